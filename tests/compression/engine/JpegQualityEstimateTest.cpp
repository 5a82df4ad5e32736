/*
 * Checks how a JPEG's encoding quality is read back from its luminance quantisation table.
 * Hand-built byte strings, joined from a start marker, segments and tables, feed
 * readLuminanceQuantTable() directly with well-formed and broken input. The file-based tests write
 * a JPEG into a temporary folder and pass its URL to estimateJPEGQuality(). The nearest-match rule
 * is checked apart from files, against a short list of made-up reference tables.
 */
#include "compression/engine/ImageIOEncoder.h"
#include "compression/engine/JpegQualityEstimate.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray segment(int marker, const QByteArray &payload)
{
    QByteArray bytes;
    bytes += char(0xFF);
    bytes += char(marker);
    // The length field counts its own two bytes but not the marker. An 8-bit table has 65 bytes of
    // payload, so the field holds 67, written as 00 43.
    bytes += char((payload.size() + 2) >> 8);
    bytes += char((payload.size() + 2) & 0xFF);
    return bytes + payload;
}

// One table: precision 0 (8-bit) or 1 (16-bit), entries start, start+1, ...
QByteArray table(int number, int precision, int start)
{
    QByteArray bytes;
    // The high half of the byte is the precision and the low half the table number: table 1 in 8
    // bits gives 0x01, table 0 in 16 bits gives 0x10.
    bytes += char((precision << 4) | number);
    for (int i = 0; i < 64; ++i) {
        if (precision)
            bytes += char((start + i) >> 8);
        bytes += char((start + i) & 0xFF);
    }
    return bytes;
}

const QByteArray soi("\xFF\xD8", 2);

// Entries run in the same order as table() writes them, so comparing the two also checks that the
// reader keeps the file's order.
QuantisationTable ascending(int start)
{
    QuantisationTable values{};
    for (int i = 0; i < 64; ++i)
        values[size_t(i)] = uint16_t(start + i);
    return values;
}

TEST(JpegQualityEstimate, ReadsSystemQualityBack)
{
    QTemporaryDir folder;
    const QImage photo = Vips::toQImage(TestImages::pattern({.width = 300, .height = 200}));
    for (const double quality : {0.8, 0.65, 0.97}) {
        const QString path = folder.filePath("photo.jpeg");
        ImageIOEncoder().encode(photo, QUrl::fromLocalFile(path),
                                {.format = ExportFormat::jpeg, .quality = quality}, {});
        const std::optional<double> estimate = estimateJPEGQuality(QUrl::fromLocalFile(path));
        ASSERT_TRUE(estimate.has_value());
        // Exactly the quality, or a lower one whose table is the same.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::optional<QuantisationTable> fileTable = readLuminanceQuantTable(file.readAll());
        ASSERT_TRUE(fileTable.has_value());
        for (const ReferenceLuminanceTable &reference : referenceLuminanceTables()) {
            // The estimate is matched by exact comparison of doubles, so the tables are compared
            // only for an entry with the very same value.
            if (reference.quality == *estimate) {
                EXPECT_EQ(reference.table, *fileTable);
            }
        }
        // The slack of 1e-9 covers rounding alone; an estimate one whole step too high still
        // fails.
        EXPECT_LE(*estimate, quality + 1e-9);
        EXPECT_NEAR(*estimate, quality, 0.0001) << "tables of the system encoder differ per quality";
    }
    // Together these three fit even steps of 0.01: from 0.5 to 1.0 there are 50 steps and so 51
    // entries.
    EXPECT_EQ(referenceLuminanceTables().size(), 51);
    EXPECT_EQ(referenceLuminanceTables().first().quality, 0.5);
    EXPECT_EQ(referenceLuminanceTables().last().quality, 1.0);
}

TEST(JpegQualityEstimate, ReadsTableZeroInAnyPrecisionAndOrder)
{
    // 16-bit entries, big-endian.
    const std::optional<QuantisationTable> wide =
        readLuminanceQuantTable(soi + segment(0xDB, table(0, 1, 300)) + segment(0xDA, "x"));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, ascending(300));

    // Table 1 first, then table 0, in one segment; fill bytes before it.
    const std::optional<QuantisationTable> second = readLuminanceQuantTable(
        soi + QByteArray("\xFF\xFF", 2) + segment(0xDB, table(1, 0, 100) + table(0, 0, 7)));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, ascending(7));

    // Other segments before it are skipped.
    EXPECT_TRUE(readLuminanceQuantTable(soi + segment(0xE1, QByteArray(500, 'e'))
                                        + segment(0xDB, table(0, 0, 1)))
                    .has_value());
}

struct MissingTableCase
{
    // Becomes the suffix of the test name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char *name;
    QByteArray bytes;
};

class JpegQualityEstimateMissing : public testing::TestWithParam<MissingTableCase>
{
};

TEST_P(JpegQualityEstimateMissing, GivesNone)
{
    EXPECT_FALSE(readLuminanceQuantTable(GetParam().bytes).has_value());
}

// Two cases differ in what is cut. "oversizedTable" has a correct segment length, but 100 bytes
// cannot hold the 129 that a 16-bit table needs. "segmentPastEnd" cuts the stream itself: 2 + 4 +
// 65 = 71 bytes are reduced to 40 while the length field still promises the full table.
INSTANTIATE_TEST_SUITE_P(
    Inputs, JpegQualityEstimateMissing,
    testing::Values(
        MissingTableCase{"empty", QByteArray()},
        MissingTableCase{"png", TestImages::encode({})},
        MissingTableCase{"cutBeforeTable", soi + segment(0xE0, QByteArray(16, 'j'))},
        MissingTableCase{"scanBeforeTable", soi + segment(0xDA, "x") + segment(0xDB, table(0, 0, 1))},
        MissingTableCase{"endBeforeTable", soi + QByteArray("\xFF\xD9\0\0", 4) + segment(0xDB, table(0, 0, 1))},
        MissingTableCase{"oversizedTable", soi + segment(0xDB, table(0, 1, 1).left(100))},
        MissingTableCase{"segmentPastEnd", soi + segment(0xDB, table(0, 0, 1)).left(40)},
        MissingTableCase{"lengthBelowTwo", soi + QByteArray("\xFF\xDB\x00\x01\x00\x00", 6)},
        MissingTableCase{"onlyTableOne", soi + segment(0xDB, table(1, 0, 1)) + segment(0xDA, "x")},
        MissingTableCase{"notAMarker", soi + QByteArray("\x12\x34\x56\x78", 4)}),
    [](const testing::TestParamInfo<MissingTableCase> &info) { return std::string(info.param.name); });

TEST(JpegQualityEstimate, FileNeedsTableWithinFirstMebibyte)
{
    QTemporaryDir folder;
    auto estimateOf = [&](const QByteArray &bytes) {
        const QString path = folder.filePath("file.jpeg");
        QFile file(path);
        // A lambda that returns a value cannot use ASSERT_TRUE, which returns void, so a failed
        // open is recorded and the run goes on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing flushes the buffered bytes, so the estimate reads the complete file.
        file.close();
        return estimateJPEGQuality(QUrl::fromLocalFile(path));
    };
    // Each padding segment takes 65,004 bytes with marker and length. Seventeen make 1,105,068
    // bytes, past the 1,048,576 of a mebibyte; fifteen make 975,060, which leaves the table inside
    // it.
    QByteArray padding;
    for (int i = 0; i < 17; ++i)
        padding += segment(0xE2, QByteArray(65000, 'i'));
    const QByteArray dqt = segment(0xDB, table(0, 0, 1));
    EXPECT_FALSE(estimateOf(soi + padding + dqt).has_value());
    QByteArray shorter;
    for (int i = 0; i < 15; ++i)
        shorter += segment(0xE2, QByteArray(65000, 'i'));
    EXPECT_TRUE(estimateOf(soi + shorter + dqt).has_value());
    EXPECT_FALSE(estimateOf(QByteArray()).has_value());
    EXPECT_FALSE(estimateJPEGQuality(QUrl::fromLocalFile(folder.filePath("absent.jpeg"))).has_value());
}

TEST(JpegQualityEstimate, NearestReferencePrefersLowerQualityOnTies)
{
    const QList<ReferenceLuminanceTable> references = {
        {0.5, ascending(10)}, {0.6, ascending(5)}, {0.7, ascending(5)}, {0.8, ascending(1)}};
    EXPECT_EQ(nearestReferenceQuality(ascending(5), references), 0.6);
    // Per entry, 6 is 1 away from the tables starting at 5, 4 away from the one at 10 and 5 away
    // from the one at 1. The tie between 0.6 and 0.7 goes to 0.6.
    EXPECT_EQ(nearestReferenceQuality(ascending(6), references), 0.6);
    EXPECT_EQ(nearestReferenceQuality(ascending(0), references), 0.8);
    EXPECT_EQ(nearestReferenceQuality(ascending(100), references), 0.5);
    EXPECT_FALSE(nearestReferenceQuality(ascending(1), {}).has_value());
}

} // namespace
