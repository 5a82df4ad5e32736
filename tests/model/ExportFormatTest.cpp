/*
 * Fixes the strings, capabilities and error texts of the export formats, and checks how a file's
 * own format is detected. Detection runs on real files in a temporary folder whose names and
 * contents disagree, so a lookup by extension would be caught. Raw values are matched exactly,
 * including case.
 */
#include "model/errors/ExportError.h"
#include "model/values/ExportFormat.h"
#include "model/values/ExportOptions.h"

#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ExportFormatTest, RawValuesMatchExactly)
{
    QStringList raws;
    for (ExportFormat format : ExportFormat::allCases())
        raws.append(format.rawValue());
    // The order is checked as well as the spelling, so adding, renaming or moving a format means
    // updating this list.
    EXPECT_EQ(raws, QStringList({"JPEG", "PNG", "HEIC", "TIFF", "WebP"}));
    EXPECT_EQ(ExportFormat::fromRawValue("WebP"), ExportFormat::webp);
    EXPECT_FALSE(ExportFormat::fromRawValue("WEBP").has_value());
    EXPECT_FALSE(ExportFormat::fromRawValue("webp").has_value());
    EXPECT_EQ(ExportOptions::Background::fromRawValue("Black"), ExportOptions::Background::black);
    EXPECT_FALSE(ExportOptions::Background::fromRawValue("black").has_value());
}

TEST(ExportFormatTest, CapabilitiesAndTypes)
{
    struct Row
    {
        ExportFormat format;
        const char *type;
        const char *extension;
        bool quality;
        bool transparency;
    };
    const Row rows[] = {{ExportFormat::jpeg, "public.jpeg", "jpeg", true, false},
                        {ExportFormat::png, "public.png", "png", false, true},
                        {ExportFormat::heic, "public.heic", "heic", true, false},
                        {ExportFormat::tiff, "public.tiff", "tiff", false, true},
                        {ExportFormat::webp, "org.webmproject.webp", "webp", true, true}};
    for (const Row &row : rows) {
        // All rows fail on the same source lines, so the trace adds the format's name to tell them
        // apart.
        SCOPED_TRACE(row.format.rawValue().toStdString());
        EXPECT_EQ(row.format.contentType().identifier(), row.type);
        EXPECT_EQ(row.format.filenameExtension(), row.extension);
        EXPECT_EQ(row.format.supportsQuality(), row.quality);
        EXPECT_EQ(row.format.supportsTransparency(), row.transparency);
    }
    // This fails wherever writableCases() leaves out a format or changes the order.
    EXPECT_EQ(ExportFormat::writableCases(), ExportFormat::allCases());
}

TEST(ExportFormatTest, SourceFormatReadsTheContentNotTheName)
{
    QTemporaryDir folder;
    const QString pngNamedJpeg = folder.filePath("picture.jpg");
    // PNG data goes into a file named .jpg, so the name and the content give different answers.
    TestImages::write(pngNamedJpeg, TestImageSpec{.format = QStringLiteral("png")});
    const QUrl url = QUrl::fromLocalFile(pngNamedJpeg);
    EXPECT_EQ(ExportFormat::sourceFormat(url, ExportFormat::allCases()), ExportFormat::png);
    // The second argument lists the acceptable formats. A detected format outside it gives no
    // value, not the nearest match.
    EXPECT_FALSE(ExportFormat::sourceFormat(url, {ExportFormat::jpeg, ExportFormat::webp}));

    const QString webp = folder.filePath("picture.webp");
    TestImages::write(webp, TestImageSpec{.format = QStringLiteral("webp")});
    EXPECT_EQ(ExportFormat::sourceFormat(QUrl::fromLocalFile(webp),
                                         {ExportFormat::png, ExportFormat::webp}),
              ExportFormat::webp);

    const QString garbage = folder.filePath("notes.png");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image at all");
    // Closing flushes the buffered bytes; otherwise the check below could read an empty file.
    file.close();
    EXPECT_FALSE(ExportFormat::sourceFormat(QUrl::fromLocalFile(garbage), ExportFormat::allCases()));
    EXPECT_FALSE(ExportFormat::sourceFormat(QUrl::fromLocalFile(folder.filePath("missing.png")),
                                            ExportFormat::allCases()));
}

TEST(ExportErrorTest, Messages)
{
    EXPECT_EQ(ExportError::changed().localizedDescription(),
              "The file changed outside Ostrani. Export to a different name to keep both versions.");
    EXPECT_EQ(ExportError::unsupported().localizedDescription(),
              "This format cannot be saved here. Export a JPEG, PNG, HEIC, or TIFF copy.");
    // Equality follows the kind, so a named constructor and a direct construction from the same
    // kind are interchangeable.
    EXPECT_EQ(ExportError::changed(), ExportError(ExportError::Kind::changed));
    EXPECT_NE(ExportError::encode(), ExportError::extensionMismatch());
}

} // namespace
