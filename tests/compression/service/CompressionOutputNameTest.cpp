/*
 * Pins down the file name that compression chooses for its result, given the source, the output
 * format, the output mode and the names already taken. The table cases set up a folder, call
 * compressionOutputURL once and compare the URL it returns; nothing is compressed. Two further
 * tests cover a name held by a broken link and the error for a missing output folder.
 */
#include "ExportTestFiles.h"

#include "compression/service/CompressionError.h"
#include "compression/service/CompressionOutputName.h"
#include "platform/ContentType.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace ExportTestFiles;

struct NameCase
{
    const char *name;
    const char *source;
    ExportFormat format;
    // The mode decides the base of the name: suffix adds "_compressed" beside the source,
    // overwrite keeps the source's name or changes only its extension, and folder uses the plain
    // name inside the chosen folder.
    CompressionOutput output;
    // Files already there besides the source.
    QStringList taken;
    // Relative to the source's folder ("out/" for the chosen folder).
    const char *expected;
};

void PrintTo(const NameCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionOutputNames : public ::testing::TestWithParam<NameCase>
{
protected:
    // The fixture is built anew for each case, so files taken in one row cannot push up the number
    // in another.
    QTemporaryDir folder;
};

TEST_P(CompressionOutputNames, NameTheFirstFreeFile)
{
    const NameCase &row = GetParam();
    // Links in the temporary path are resolved once here, so the source, the taken files and the
    // expected URL share one spelling.
    const QString root = QDir(folder.path()).canonicalPath();
    // Must exist before the taken files are written, since some of their names start with "out/".
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("out")));
    const bool isPNG = QString::fromLatin1(row.source).endsWith(QLatin1String(".png"));
    write(root + u'/' + QLatin1String(row.source), image(isPNG ? ContentType::png : ContentType::jpeg, 8, 6));
    for (const QString &name : row.taken)
        write(root + u'/' + name, "taken");

    CompressionOptions options;
    options.output = row.output;
    // Set for the suffix and overwrite rows too, which shows that those modes ignore it.
    options.folder = QUrl::fromLocalFile(root + QStringLiteral("/out"));
    const QUrl source = url(root + u'/' + QLatin1String(row.source));
    EXPECT_EQ(compressionOutputURL(source, row.format, options), url(root + u'/' + QLatin1String(row.expected)));
}

// Numbering starts at 2 after a space: with "photo_compressed.jpeg" and "photo_compressed 2.jpeg"
// taken, the next name is "photo_compressed 3.jpeg". JPEG results get ".jpeg" even from a ".jpg"
// source, except when overwriting in the same format, where the source's own name stays and an
// existing "photo.jpeg" does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionOutputNames,
    ::testing::Values(
        NameCase{"suffixBesideTheSource", "photo.jpg", ExportFormat::jpeg, CompressionOutput::suffix, {},
                 "photo_compressed.jpeg"},
        NameCase{"suffixNumberedWhileTaken", "photo.jpg", ExportFormat::jpeg, CompressionOutput::suffix,
                 {"photo_compressed.jpeg", "photo_compressed 2.jpeg"}, "photo_compressed 3.jpeg"},
        NameCase{"suffixTakesTheFormatsExtension", "photo.png", ExportFormat::webp, CompressionOutput::suffix, {},
                 "photo_compressed.webp"},
        NameCase{"onlyTheLastExtensionGoes", "holiday.2024.jpg", ExportFormat::png, CompressionOutput::suffix, {},
                 "holiday.2024_compressed.png"},
        NameCase{"overwriteInTheSameFormatIsTheSource", "photo.jpg", ExportFormat::jpeg,
                 CompressionOutput::overwrite, {"photo.jpeg"}, "photo.jpg"},
        NameCase{"overwriteInANewFormatBesideIt", "photo.png", ExportFormat::jpeg, CompressionOutput::overwrite,
                 {}, "photo.jpeg"},
        NameCase{"overwriteInANewFormatNumbered", "photo.png", ExportFormat::jpeg, CompressionOutput::overwrite,
                 {"photo.jpeg"}, "photo 2.jpeg"},
        NameCase{"folderUsesThePlainName", "photo.jpg", ExportFormat::jpeg, CompressionOutput::folder, {},
                 "out/photo.jpeg"},
        NameCase{"folderNumberedWhileTaken", "photo.jpg", ExportFormat::jpeg, CompressionOutput::folder,
                 {"out/photo.jpeg"}, "out/photo 2.jpeg"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// An existence check that follows links reports a dangling link as missing, and would then hand
// out a name that is occupied. The link has to count as taken, so the result moves on to number 2.
TEST(CompressionOutputName, ADanglingLinkTakesItsName)
{
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    write(root + QStringLiteral("/photo.jpg"), image(ContentType::jpeg, 8, 6));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/photo_compressed.jpeg")));
    CompressionOptions options;
    EXPECT_EQ(compressionOutputURL(url(root + QStringLiteral("/photo.jpg")), ExportFormat::jpeg, options),
              url(root + QStringLiteral("/photo_compressed 2.jpeg")));
}

TEST(CompressionOutputName, FolderOutputWithoutAFolderAsksForOne)
{
    CompressionOptions options;
    options.output = CompressionOutput::folder;
    // The test writes no source file, so the error has to come from the options alone.
    const std::optional<CompressionError> error = thrown<CompressionError>(
        [&] { compressionOutputURL(url(QStringLiteral("/tmp/photo.jpg")), ExportFormat::jpeg, options); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Choose an output folder.");
}

} // namespace
