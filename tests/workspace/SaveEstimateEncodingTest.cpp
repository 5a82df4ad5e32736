// How a save is written when its size is estimated: the file's own format,
// and the quality a JPEG was written with, within bounds.

#include "workspace/SaveEstimateEncoding.h"

#include "platform/ContentType.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A baseline JPEG whose luminance table is stored as table 2 instead of 0:
// decodable, but its quality cannot be read.
QByteArray jpegWithoutTableZero()
{
    // A grey image has one component, so the file carries one quantization table and one reference
    // to it, and two single-byte edits are enough.
    QByteArray bytes = TestImages::encode({.format = QStringLiteral("jpg"), .grey = true});
    const qsizetype dqt = bytes.indexOf(QByteArray("\xFF\xDB", 2));
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    // Offsets count from the marker. In DQT, two marker and two length bytes put Pq/Tq at 4. In
    // SOF0, precision, height, width, component count, id and sampling follow, which puts Tq at
    // 12. If the encoder lays the file out differently, the empty result stops the table test at
    // its isEmpty check instead of patching an unrelated byte.
    if (dqt < 0 || sof < 0 || bytes.at(dqt + 4) != 0 || bytes.at(sof + 12) != 0)
        return {};
    // Both bytes have to change together: a component that still named table 0 would point at a
    // table the file no longer defines, and the image would not decode.
    bytes[dqt + 4] = 2;     // Pq/Tq of the only table
    bytes[sof + 12] = 2; // Tq of the only component
    return bytes;
}

// The result of the save is not checked here. A save that writes nothing leaves the array empty,
// which the table test reports.
QByteArray bmp()
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

struct EncodingCase
{
    const char *name;
    // A function rather than the bytes themselves, so that encoding runs inside the test and not
    // while the table is built.
    std::function<QByteArray()> bytes;
    // None: no estimate can be made.
    std::optional<ExportFormat> format;
    // Rows without a format leave this and the fields below at their defaults, because the test
    // returns before reading them.
    const char *typeIdentifier = "";
    double quality = 0;
    // Zero demands the exact value, which suits the fixed qualities. A quality read back from JPEG
    // tables is only approximate: 0.75 with 0.02 accepts 0.73 to 0.77.
    double tolerance = 0;
};

class SaveEstimateEncodingTable : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(SaveEstimateEncodingTable, MatchesTheFile)
{
    const EncodingCase &row = GetParam();
    QTemporaryDir folder;
    // The name has no extension, so the expected type cannot come from it.
    const QString path = folder.filePath(QStringLiteral("image"));
    const QByteArray bytes = row.bytes();
    ASSERT_FALSE(bytes.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes, so the whole file is on disk before it is read.
    file.close();

    const QUrl url = QUrl::fromLocalFile(path);
    const std::optional<SaveEstimateEncoding> encoding = SaveEstimateEncoding::of(url, url);
    if (!row.format) {
        EXPECT_FALSE(encoding.has_value());
        return;
    }
    ASSERT_TRUE(encoding.has_value());
    EXPECT_EQ(encoding->options.format, *row.format);
    EXPECT_EQ(encoding->typeIdentifier, QLatin1String(row.typeIdentifier));
    EXPECT_NEAR(encoding->options.quality, row.quality, row.tolerance);
    EXPECT_TRUE(encoding->options.preserveMetadata);
    EXPECT_TRUE(encoding->options.includeLocation);
    EXPECT_EQ(encoding->options.background, ExportOptions::Background::white);
}

QByteArray encoded(const TestImageSpec &spec)
{
    return TestImages::encode(spec);
}

// JPEG qualities are held between 0.5 and 0.92: 98 comes down to 0.92, 75 stays, 10 goes up to
// 0.5. A JPEG whose quality cannot be read gets 0.9, as do the other formats, so the WebP written
// at 40 also expects 0.9. Row names become test names unchanged and must stay unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveEstimateEncodingTable,
    ::testing::Values(
        EncodingCase{"cameraJpegIsCappedAtTheHighestQuality",
                     [] { return encoded({.format = QStringLiteral("jpg"), .quality = 98}); }, ExportFormat::jpeg,
                     ContentType::jpeg, 0.92},
        EncodingCase{"jpegKeepsAQualityWithinTheRange",
                     [] { return encoded({.format = QStringLiteral("jpg"), .quality = 75}); }, ExportFormat::jpeg,
                     ContentType::jpeg, 0.75, 0.02},
        EncodingCase{"poorJpegStaysAtTheLowestQuality",
                     [] { return encoded({.format = QStringLiteral("jpg"), .quality = 10}); }, ExportFormat::jpeg,
                     ContentType::jpeg, 0.5},
        EncodingCase{"jpegWhoseTablesMatchNone", jpegWithoutTableZero, ExportFormat::jpeg, ContentType::jpeg, 0.9},
        EncodingCase{"png", [] { return encoded({.format = QStringLiteral("png")}); }, ExportFormat::png,
                     ContentType::png, 0.9},
        EncodingCase{"lossyWebpIsNotMatched",
                     [] { return encoded({.format = QStringLiteral("webp"), .quality = 40}); }, ExportFormat::webp,
                     ContentType::webp, 0.9},
        EncodingCase{"tiff", [] { return encoded({.format = QStringLiteral("tif")}); }, ExportFormat::tiff,
                     ContentType::tiff, 0.9},
        EncodingCase{"gifIsNoExportFormat", [] { return encoded({.format = QStringLiteral("gif")}); }, std::nullopt},
        EncodingCase{"bmpIsNoExportFormat", bmp, std::nullopt},
        EncodingCase{"notAnImage", [] { return QByteArray("plain text, no picture"); }, std::nullopt}),
    [](const ::testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

// The two files differ only in quality, so the result shows which argument was read: the first
// would give the capped 0.92, the second gives 0.6.
TEST(SaveEstimateEncoding, ReadsTheQualityFromTheRenderSource)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("photo.jpg"));
    const QString snapshot = folder.filePath(QStringLiteral("snapshot.jpg"));
    TestImages::write(file, {.format = QStringLiteral("jpg"), .quality = 98});
    TestImages::write(snapshot, {.format = QStringLiteral("jpg"), .quality = 60});
    const std::optional<SaveEstimateEncoding> encoding =
        SaveEstimateEncoding::of(QUrl::fromLocalFile(file), QUrl::fromLocalFile(snapshot));
    ASSERT_TRUE(encoding.has_value());
    EXPECT_NEAR(encoding->options.quality, 0.6, 0.02);
}

} // namespace
