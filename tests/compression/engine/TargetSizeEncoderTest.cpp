/*
 * Checks the search that brings an export under a byte budget. Many tests wrap a fake encoder
 * whose output size is set by sizeFor, so the path of the search follows from plain arithmetic and
 * can be compared with the recorded calls. For a lossy format, a round tries a high quality, then
 * a low one, and bisects between them if only the low one fits; if neither fits, the next round
 * works on a smaller image. Later tests run the real JPEG encoder and read its files back. sizeFor
 * and beforeWrite have to be set before encode is called.
 */
#include "compression/engine/TargetSizeEncoder.h"

#include "SearchTestEncoders.h"
#include "compression/engine/MozJPEGEncoder.h"
#include "compression/engine/SearchTrialFolder.h"
#include "model/errors/ExportError.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

namespace {

QImage imageOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    return image;
}

// Runs the search around the fake encoder. The destination and its folder come from
// SearchEncoderTest; tests for other formats change destination before they call encode.
class TargetSize : public SearchEncoderTest
{
protected:
    // Shared with each TargetSizeEncoder that encode builds, so the recorded calls can still be
    // read once that encoder is gone.
    std::shared_ptr<SizedTestEncoder> wrapped = std::make_shared<SizedTestEncoder>();

    void encode(quint64 target, const QImage &image, ExportFormat format = ExportFormat::jpeg,
                CancellationToken token = {}, ImageProperties metadata = {})
    {
        ExportOptions options;
        options.format = format;
        TargetSizeEncoder(target, wrapped, token)
            .encode(image, QUrl::fromLocalFile(destination), options, metadata);
    }

    // QFileInfo reports 0 for a file that does not exist, so an upper bound on this value also
    // passes when nothing was written.
    quint64 destinationSize() const { return quint64(QFileInfo(destination).size()); }
};

TEST_F(TargetSize, QualityNinetyThatFitsIsWrittenAtOnce)
{
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(400'000); };
    encode(500'000, imageOfSize(800, 600));
    EXPECT_EQ(wrapped->qualities(), (std::vector<int>{90}));
    EXPECT_EQ(destinationSize(), 400'000u);
    expectNoTrialsLeft();
}

TEST_F(TargetSize, BisectionWritesTheHighestFittingQuality)
{
    // Each quality point adds 1,000 bytes. The 0.5 rounds to the nearest byte, as the conversion
    // would otherwise cut a product that falls just below 68,000.
    wrapped->sizeFor = [](QSize, const ExportOptions &options) { return quint64(options.quality * 100'000 + 0.5); };
    encode(70'500, imageOfSize(800, 600));
    // Against 70,500 bytes, 90 is too big and 40 fits, so the gap is halved: 65 fits, 77 (from
    // 77.5) is too big, 71 is too big, 68 fits. The search stops there and keeps 68, the highest
    // tried quality that fitted.
    EXPECT_EQ(wrapped->qualities(), (std::vector<int>{90, 40, 65, 77, 71, 68}));
    EXPECT_EQ(destinationSize(), 68'000u);
    // Trial names carry the round and the quality.
    EXPECT_TRUE(wrapped->calls()[2].path.endsWith(QStringLiteral("/0-65.jpeg")));
    EXPECT_TRUE(QFileInfo(wrapped->calls()[0].path).dir().dirName().startsWith(QStringLiteral(".target-")));
    expectNoTrialsLeft();
}

TEST_F(TargetSize, HEICSearchesThirtyFiveToEightyFive)
{
    wrapped->sizeFor = [](QSize, const ExportOptions &options) { return quint64(options.quality * 100'000 + 0.5); };
    destination = folder.filePath(QStringLiteral("out.heic"));
    encode(60'000, imageOfSize(800, 600), ExportFormat::heic);
    const std::vector<int> qualities = wrapped->qualities();
    ASSERT_GE(qualities.size(), 2u);
    EXPECT_EQ(qualities[0], 85);
    EXPECT_EQ(qualities[1], 35);
    // 85 gives 85,000 bytes and 35 gives 35,000, so the first midpoint is 60, with exactly 60,000.
    // A file equal to the target therefore counts as fitting.
    EXPECT_EQ(destinationSize(), 60'000u);
}

TEST_F(TargetSize, TooLargeAtLowestQualityShrinksTheLongestSide)
{
    // 2,000,000 bytes at a 4000-pixel longest side against 500,000: the next
    // round works at 1900 pixels (√0.25 × 0.95 = 0.475).
    wrapped->sizeFor = [](QSize size, const ExportOptions &) {
        return quint64(size.width() >= 4000 ? 2'000'000 : 400'000);
    };
    ImageProperties metadata{{QStringLiteral("Orientation"), 1}};
    encode(500'000, imageOfSize(4000, 10), ExportFormat::jpeg, {}, metadata);
    const std::vector<RecordedEncode> calls = wrapped->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].imageSize, QSize(4000, 10));
    EXPECT_EQ(calls[1].quality(), 40);
    // The height scales along with the width: 10 × 0.475 = 4.75, rounded to 5.
    EXPECT_EQ(calls[2].imageSize, QSize(1900, 5));
    EXPECT_EQ(calls[2].quality(), 90);
    EXPECT_TRUE(calls[2].path.endsWith(QStringLiteral("/1-90.jpeg")));
    // The pixel-size entries follow the shrunken image; the rest is kept.
    EXPECT_EQ(calls[0].metadata.value(QStringLiteral("PixelWidth")).toInt(), 4000);
    // The caller passed only Orientation, so the search adds the pixel-size entries itself and has
    // to renew them after shrinking.
    EXPECT_EQ(calls[2].metadata.value(QStringLiteral("PixelWidth")).toInt(), 1900);
    EXPECT_EQ(calls[2].metadata.value(QStringLiteral("PixelHeight")).toInt(), 5);
    EXPECT_EQ(calls[2].metadata.value(QStringLiteral("Orientation")).toInt(), 1);
    EXPECT_EQ(destinationSize(), 400'000u);
    expectNoTrialsLeft();
}

// One step of the shrinking rule: a file of size bytes at longestSide missed target, and expected
// is the side to try next.
struct ShrinkCase
{
    const char *name;
    int longestSide;
    quint64 target;
    quint64 size;
    int expected;
};

class Shrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(Shrink, NextLongestSide)
{
    const ShrinkCase &c = GetParam();
    EXPECT_EQ(TargetSizeEncoder::shrunkLongestSide(c.longestSide, c.target, c.size), c.expected);
}

// The factor is √(target ÷ size) × 0.95, at most 0.9, and the result is never under 320. 999,999
// of 1,000,000 would give about 0.95, so the cap makes it 900. From 330 the cap gives 297, which
// is raised to 320. One byte against a billion gives less than a pixel, so again 320.
INSTANTIATE_TEST_SUITE_P(
    TargetSize, Shrink,
    ::testing::Values(ShrinkCase{"quarter_budget", 4000, 500'000, 2'000'000, 1900},
                      ShrinkCase{"slightly_too_big_capped_at_ninety_percent", 1000, 999'999, 1'000'000, 900},
                      ShrinkCase{"never_below_320", 330, 500'000, 510'000, 320},
                      ShrinkCase{"hopeless_ratio_stops_at_320", 4000, 1, 1'000'000'000, 320}),
    [](const auto &info) { return std::string(info.param.name); });

// At 320 pixels there is no smaller round to go to, so the search gives up after trying 90 and 40
// once.
TEST_F(TargetSize, ImageAt320PixelsThatCannotFitIsUnreachable)
{
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(900'000); };
    try {
        encode(500'000, imageOfSize(320, 200));
        ADD_FAILURE() << "no error";
    } catch (const TargetSizeError &error) {
        EXPECT_EQ(error, TargetSizeError::unreachable(500'000));
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Couldn't get this image under 500 KB."));
    }
    EXPECT_EQ(wrapped->qualities(), (std::vector<int>{90, 40}));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
}

TEST_F(TargetSize, FourRoundsWithoutAFitAreUnreachable)
{
    // A file already at the destination has to survive a failed search, so it may be replaced only
    // once a trial fits.
    writeExistingDestination();

    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(1'000'001); };
    EXPECT_THROW(encode(1'000'000, imageOfSize(4000, 3000)), TargetSizeError);
    std::vector<int> longestSides;
    for (const RecordedEncode &call : wrapped->calls())
        longestSides.push_back(call.imageSize.width());
    // One byte over the target means the 0.9 cap applies each time, and each side appears twice,
    // for qualities 90 and 40. The round limit ends this search, since 2916 is still far above the
    // 320 floor.
    EXPECT_EQ(longestSides, (std::vector<int>{4000, 4000, 3600, 3600, 3240, 3240, 2916, 2916}));
    EXPECT_EQ(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

TEST_F(TargetSize, PNGThatFitsLosslesslyIsWrittenWithoutQuantising)
{
    destination = folder.filePath(QStringLiteral("out.png"));
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(10'000); };
    encode(50'000, imageOfSize(640, 480), ExportFormat::png);
    const std::vector<RecordedEncode> calls = wrapped->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].path.endsWith(QStringLiteral("/0-lossless.png")));
    EXPECT_EQ(calls[0].options.quality, ExportOptions().quality);
    EXPECT_EQ(QFileInfo(destination).size(), 10'000);
}

// When the lossless trial is too large, a palette version is made at the same pixel size. It does
// not go through the wrapped encoder, so only one call is recorded and the output is a real PNG
// that can be decoded.
TEST_F(TargetSize, PNGTooLargeLosslesslyTakesTheSmallerPaletteVersion)
{
    destination = folder.filePath(QStringLiteral("out.png"));
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(5'000'000); };
    QImage image(200, 150, QImage::Format_ARGB32);
    // A single colour fits any palette, so the pixel can be compared exactly after quantising.
    image.fill(QColor(30, 60, 200));
    encode(1'000'000, image, ExportFormat::png);

    EXPECT_EQ(wrapped->calls().size(), 1u);
    EXPECT_LE(destinationSize(), 1'000'000u);
    const QImage written = QImage::fromData(destinationBytes(), "PNG");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), image.size());
    EXPECT_EQ(written.pixel(10, 10), image.pixel(10, 10));
    expectNoTrialsLeft();
}

TEST_F(TargetSize, TIFFHasOnlyTheLosslessTrialPerRound)
{
    destination = folder.filePath(QStringLiteral("out.tiff"));
    wrapped->sizeFor = [](QSize size, const ExportOptions &) {
        return quint64(size.width() >= 1000 ? 100'000 : 10'000);
    };
    // The longest side is cut, not rounded: 794.8 becomes 794.
    encode(70'000, imageOfSize(1000, 500), ExportFormat::tiff);
    std::vector<int> widths;
    for (const RecordedEncode &call : wrapped->calls()) {
        widths.push_back(call.imageSize.width());
        EXPECT_TRUE(call.path.contains(QStringLiteral("-lossless.")));
    }
    // 100,000 bytes at 1000 pixels: min(√0.7 × 0.95, 0.9) = 0.794... gives 794.
    EXPECT_EQ(widths, (std::vector<int>{1000, 794}));
    EXPECT_EQ(QFileInfo(destination).size(), 10'000);
}

// The error comes on the second trial, after the one at 90 has been written, so the clean-up has
// to remove earlier trials too. The wrapped encoder's error reaches the caller.
TEST_F(TargetSize, EncoderFailureLeavesNothingBehind)
{
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(900'000); };
    wrapped->beforeWrite = [](const RecordedEncode &call) {
        if (call.quality() == 40)
            throw ExportError::encode();
    };
    EXPECT_THROW(encode(500'000, imageOfSize(800, 600)), ExportError);
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
}

TEST_F(TargetSize, CancellationEndsTheCallAndRemovesTrials)
{
    // cancel works on a const token, and through the copy captured further down, because copies
    // share one cancelled state.
    const CancellationToken cancelledAtOnce;
    cancelledAtOnce.cancel();
    wrapped->sizeFor = [](QSize, const ExportOptions &) { return quint64(900'000); };
    EXPECT_THROW(encode(500'000, imageOfSize(800, 600), ExportFormat::jpeg, cancelledAtOnce),
                 CancelledError);
    EXPECT_TRUE(wrapped->calls().empty());

    // Cancelled during the first round: the round ends, the next does not start.
    const CancellationToken token;
    wrapped->beforeWrite = [token](const RecordedEncode &) { token.cancel(); };
    EXPECT_THROW(encode(500'000, imageOfSize(800, 600), ExportFormat::jpeg, token), CancelledError);
    // The trial at 90 cancels, yet 40 still runs, because cancelling does not cut short these two
    // trials. The list holds only this call's trials, as the earlier call recorded none.
    EXPECT_EQ(wrapped->qualities(), (std::vector<int>{90, 40}));
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
}

TEST_F(TargetSize, RealJPEGsNeverExceedTheBudget)
{
    TestImageSpec spec;
    spec.width = 1200;
    spec.height = 800;
    const QImage photo = Vips::toQImage(TestImages::pattern(spec));
    ExportOptions options;
    const auto jpeg = std::make_shared<MozJPEGEncoder>();
    for (const quint64 target : {6'000ull, 15'000ull, 40'000ull, 400'000ull}) {
        // The targets rise, so a smaller file left from the last pass would meet the new bound and
        // hide a search that wrote nothing.
        QFile::remove(destination);
        TargetSizeEncoder(target, jpeg).encode(photo, QUrl::fromLocalFile(destination), options, {});
        EXPECT_GT(destinationSize(), 0u) << target;
        EXPECT_LE(destinationSize(), target);
        expectNoTrialsLeft();
    }
}

// A JPEG whose EXIF (IFD0 and Exif IFD) and XMP give its size as
// `width` × `height`, as a metadata tree to write.
MetadataTree treeWithPixelSize(int width, int height)
{
    const MetadataTree started; // sets exiv2 up for threads first
    const QByteArray jpeg = TestImages::encode({.width = 16, .height = 16, .format = QStringLiteral("jpg")});
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.ImageWidth"] = uint32_t(width);
    exif["Exif.Image.ImageLength"] = uint32_t(height);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
    exif["Exif.Image.Make"] = "Maker";
    Exiv2::XmpData xmp;
    xmp["Xmp.exif.PixelXDimension"] = std::to_string(width);
    xmp["Xmp.exif.PixelYDimension"] = std::to_string(height);
    xmp["Xmp.tiff.ImageWidth"] = std::to_string(width);
    xmp["Xmp.tiff.ImageLength"] = std::to_string(height);
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    // The image lives in memory and writeMetadata has changed that buffer. Reading starts at the
    // current position, so it has to go back to the beginning first.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(long(io.size()));
    const std::optional<MetadataTree> tree = MetadataTree::fromEncoded(
        QByteArray(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_)));
    return tree.value_or(MetadataTree());
}

// One tag to look up in the written file. xmp picks XMP over EXIF, key is exiv2's name for the
// tag, and width tells whether it must equal the written width or height.
struct PixelEntry
{
    bool xmp;
    const char *key;
    bool width;
};

struct PixelSizeCase
{
    const char *name;
    // Small enough that the search must shrink the image.
    quint64 target;
    ImageProperties metadata;
    std::vector<PixelEntry> entries;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; otherwise it would
// print the struct's raw bytes.
void PrintTo(const PixelSizeCase &c, std::ostream *out)
{
    *out << c.name;
}

// WithParamInterface is used because the fixture already derives from ::testing::Test, and
// TestWithParam would bring in that base a second time.
class ShrunkMetadata : public SearchEncoderTest, public ::testing::WithParamInterface<PixelSizeCase> {};

// The file is read back with exiv2: every pixel-size entry that was written
// names the written image's size, not the source's.
TEST_P(ShrunkMetadata, PixelSizeEntriesFollowTheWrittenImage)
{
    TestImageSpec spec;
    spec.width = 1200;
    spec.height = 800;
    const QImage photo = Vips::toQImage(TestImages::pattern(spec));
    TargetSizeEncoder(GetParam().target, std::make_shared<MozJPEGEncoder>())
        .encode(photo, QUrl::fromLocalFile(destination), {}, GetParam().metadata);

    Exiv2::Image::AutoPtr written = Exiv2::ImageFactory::open(QFile::encodeName(destination).toStdString());
    written->readMetadata();
    // exiv2 takes these from the JPEG's frame header, not from the EXIF tags, which makes them an
    // independent measure for the entries below.
    const int width = written->pixelWidth();
    const int height = written->pixelHeight();
    ASSERT_LT(width, 1200) << "the search had to shrink the image";
    for (const PixelEntry &entry : GetParam().entries) {
        long value = -1;
        if (entry.xmp) {
            const auto found = written->xmpData().findKey(Exiv2::XmpKey(entry.key));
            ASSERT_NE(found, written->xmpData().end()) << entry.key;
            value = found->toLong();
        } else {
            const auto found = written->exifData().findKey(Exiv2::ExifKey(entry.key));
            ASSERT_NE(found, written->exifData().end()) << entry.key;
            value = found->toLong();
        }
        EXPECT_EQ(value, entry.width ? width : height) << entry.key;
    }
}

// Metadata arrives in two ways: as property groups, from which tags are built, or as a ready
// MetadataTree, whose own tags have to be rewritten in XMP as well as EXIF.
INSTANTIATE_TEST_SUITE_P(
    TargetSize, ShrunkMetadata,
    ::testing::Values(
        // What the export service passes: the EXIF group names the size.
        PixelSizeCase{"property_groups", 4'000,
                      {{QString::fromLatin1(ImageProperty::exifDictionary),
                        QVariantMap{{QStringLiteral("PixelXDimension"), 1200},
                                    {QStringLiteral("PixelYDimension"), 800},
                                    {QStringLiteral("DateTimeOriginal"), QStringLiteral("2020:01:02 03:04:05")}}},
                       {QString::fromLatin1(ImageProperty::tiffDictionary),
                        QVariantMap{{QStringLiteral("ImageWidth"), 1200}, {QStringLiteral("ImageLength"), 800}}},
                       {QStringLiteral("PixelWidth"), 1200},
                       {QStringLiteral("PixelHeight"), 800}},
                      {{false, "Exif.Photo.PixelXDimension", true},
                       {false, "Exif.Photo.PixelYDimension", false},
                       {false, "Exif.Image.ImageWidth", true},
                       {false, "Exif.Image.ImageLength", false}}},
        // A whole metadata tree written unchanged but for the size.
        PixelSizeCase{"metadata_tree", 8'000,
                      {{QString::fromLatin1(ImageProperty::destinationMetadata),
                        QVariant::fromValue(treeWithPixelSize(1200, 800))}},
                      {{false, "Exif.Photo.PixelXDimension", true},
                       {false, "Exif.Photo.PixelYDimension", false},
                       {false, "Exif.Image.ImageWidth", true},
                       {false, "Exif.Image.ImageLength", false},
                       {true, "Xmp.exif.PixelXDimension", true},
                       {true, "Xmp.exif.PixelYDimension", false},
                       {true, "Xmp.tiff.ImageWidth", true},
                       {true, "Xmp.tiff.ImageLength", false}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TargetSizeError, MessageNamesTheTarget)
{
    EXPECT_EQ(TargetSizeError::unreachable(2'000'000).localizedDescription(),
              QStringLiteral("Couldn't get this image under 2 MB."));
    EXPECT_EQ(TargetSizeError::unreachable(1'500'000).localizedDescription(),
              QStringLiteral("Couldn't get this image under 1.5 MB."));
    // The largest quint64 is about 18.4 EB, but the text stops at 9.22 EB, the largest qint64, so
    // bigger targets are capped for display.
    EXPECT_EQ(TargetSizeError::unreachable(std::numeric_limits<quint64>::max()).localizedDescription(),
              QStringLiteral("Couldn't get this image under 9.22 EB."));
}

} // namespace
