/*
 * Checks the size shown before an export: the rounding to two significant digits, the text made
 * from it and the estimate itself. Small images and lossy formats are encoded whole, so their
 * estimate equals encodedSize(); large lossless ones are judged from sampled tiles. A cancelled
 * token tells the two ways apart, because only the sampling looks at it. Further tests hold the
 * sampled result against the exact size and against the cost of metadata.
 */
#include "compression/engine/EncodedSizeEstimate.h"
#include "model/errors/ExportError.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct RoundingCase
{
    const char *name;
    uint64_t count;
    uint64_t rounded;
};

class TwoSignificantDigits : public testing::TestWithParam<RoundingCase>
{
};

TEST_P(TwoSignificantDigits, Rounds)
{
    EXPECT_EQ(roundedToTwoSignificantDigits(GetParam().count), GetParam().rounded);
}

// A half rounds up: 995 is 99.5 steps of ten and becomes 1000, and 1050 is 10.5 steps of a hundred
// and becomes 1100, while 1049 falls to 1000. For the largest count a step is 10^18, and adding
// half of it before dividing would overflow 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Counts, TwoSignificantDigits,
    testing::Values(RoundingCase{"zero", 0, 0}, RoundingCase{"below100Unchanged", 99, 99},
                    RoundingCase{"exactly100", 100, 100}, RoundingCase{"threeDigitsExact", 150, 150},
                    RoundingCase{"threeDigitsHalfUp", 995, 1000}, RoundingCase{"downToThousand", 1049, 1000},
                    RoundingCase{"halfAwayFromZero", 1050, 1100}, RoundingCase{"fiveDigits", 12345, 12000},
                    RoundingCase{"sevenDigits", 1234567, 1200000},
                    RoundingCase{"twoPointTwoFiveMillion", 2250000, 2300000},
                    RoundingCase{"largestCount", std::numeric_limits<uint64_t>::max(),
                                 18000000000000000000ULL}),
    [](const testing::TestParamInfo<RoundingCase> &info) { return std::string(info.param.name); });

TEST(EstimatedSizeText, ShowsRoundedCountInFileStyle)
{
    // The number format follows the default locale, so it is fixed here. The setting holds for the
    // whole process and stays after this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(estimatedSizeText(2250000), QStringLiteral("About 2.3 MB"));
    EXPECT_EQ(estimatedSizeText(99), QStringLiteral("About 99 bytes"));
    // 1049 is first rounded to 1000, which is 1 KB as the units here are powers of a thousand.
    EXPECT_EQ(estimatedSizeText(1049), QStringLiteral("About 1 KB"));
    EXPECT_EQ(estimatedSizeText(12345), QStringLiteral("About 12 KB"));
    EXPECT_EQ(estimatedSizeText(2000000), QStringLiteral("About 2 MB"));
    EXPECT_EQ(estimatedSizeText(1), QStringLiteral("About 1 byte"));
    EXPECT_EQ(estimatedSizeText(0), QStringLiteral("About Zero KB"));
    EXPECT_FALSE(estimatedSizeText(std::numeric_limits<uint64_t>::max()).isEmpty());
}

// The pattern plus noise, so that PNG sizes behave like a photograph's.
QImage noisyImage(int width, int height)
{
    const vips::VImage pattern = TestImages::pattern({.width = width, .height = height});
    // The fixed seed gives the same noise on each run, so the sizes compared below do not vary.
    const vips::VImage noise = vips::VImage::gaussnoise(width, height,
                                                        vips::VImage::option()->set("sigma", 6.0)
                                                            ->set("seed", 7));
    // The sum is no longer in 8 bits, so it is cast back, with values outside 0 to 255 clipped.
    // The copy only sets the colour tag and leaves the pixels alone.
    const vips::VImage noisy = (pattern + noise).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return Vips::toQImage(noisy);
}

struct SamplingCase
{
    const char *name;
    int width;
    int height;
    ExportFormat format;
    // The test asks only whether this is 0, which decides between the exact and the sampled
    // expectations.
    int tilesChecked; // 0 when the estimate is exact
};

class EncodedSizeEstimateSampling : public testing::TestWithParam<SamplingCase>
{
};

TEST_P(EncodedSizeEstimateSampling, SamplesOnlyLargeLosslessImages)
{
    const SamplingCase &sample = GetParam();
    QImage image(sample.width, sample.height, QImage::Format_RGB888);
    image.fill(QColor(40, 90, 160));
    const QString type = sample.format.contentType().identifier();
    const uint64_t estimate = estimateEncodedSize(image, type, sample.format, {}, 0.8);
    // Cancellation is looked at only before sampled tiles.
    CancellationToken cancelled;
    // Cancelled before the call, so sampling must throw at once, while a whole encoding finishes
    // and gives the same number as without the token.
    cancelled.cancel();
    if (sample.tilesChecked == 0) {
        EXPECT_EQ(estimate, encodedSize(image, type, sample.format, {}, 0.8));
        EXPECT_EQ(estimateEncodedSize(image, type, sample.format, {}, 0.8, cancelled), estimate);
    } else {
        EXPECT_THROW(estimateEncodedSize(image, type, sample.format, {}, 0.8, cancelled), CancelledError);
    }
}

// The pixel count decides, not the longer side. 2000 x 2000 is 4,000,000 pixels and is encoded
// whole, 2001 x 2000 is 4,002,000 and is sampled, and 10000 x 200 has only 2,000,000. The JPEG has
// 5,200,000 and is still encoded whole, because it is lossy.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodedSizeEstimateSampling,
    testing::Values(SamplingCase{"png2000x2000Whole", 2000, 2000, ExportFormat::png, 0},
                    SamplingCase{"png2001x2000Sampled", 2001, 2000, ExportFormat::png, 9},
                    SamplingCase{"tiff2001x2000Sampled", 2001, 2000, ExportFormat::tiff, 9},
                    SamplingCase{"png10000x200Whole", 10000, 200, ExportFormat::png, 0},
                    SamplingCase{"jpegLargeWhole", 2600, 2000, ExportFormat::jpeg, 0}),
    [](const testing::TestParamInfo<SamplingCase> &info) { return std::string(info.param.name); });

TEST(EncodedSizeEstimate, SampledPngLandsNearExactSize)
{
    // 4,800,000 pixels, enough for the PNG to be sampled. The estimate may be off by a quarter of
    // the exact size either way.
    const QImage image = noisyImage(2400, 2000);
    const uint64_t exact = encodedSize(image, ContentType::png, ExportFormat::png, {}, 1.0);
    const uint64_t estimate = estimateEncodedSize(image, ContentType::png, ExportFormat::png, {}, 1.0);
    EXPECT_NEAR(double(estimate) / double(exact), 1.0, 0.25) << estimate << " vs " << exact;
}

TEST(EncodedSizeEstimate, MetadataCostIsCountedOnce)
{
    const QImage image = noisyImage(2100, 2000);
    ImageProperties metadata;
    // A comment of 3000 characters adds about that many bytes. The bounds below leave room for its
    // packaging, but counting it even twice would add some 6000 and go over the upper one.
    metadata.insert(ImageProperty::exifDictionary, QVariantMap{{"UserComment", QString(3000, 'c')}});
    const uint64_t bare = estimateEncodedSize(image, ContentType::png, ExportFormat::png, {}, 1.0);
    const uint64_t tagged = estimateEncodedSize(image, ContentType::png, ExportFormat::png, metadata, 1.0);
    EXPECT_GT(tagged, bare + 2500);
    EXPECT_LT(tagged, bare + 4500);
}

TEST(EncodedSizeEstimate, CancellationEndsSampling)
{
    QImage image(2100, 2000, QImage::Format_RGB888);
    image.fill(Qt::gray);
    CancellationToken token;
    // The same token is used before and after it is cancelled, so only the cancellation can
    // explain the exception that follows.
    EXPECT_GT(estimateEncodedSize(image, ContentType::png, ExportFormat::png, {}, 1.0, token), 0u);
    token.cancel();
    EXPECT_THROW(estimateEncodedSize(image, ContentType::png, ExportFormat::png, {}, 1.0, token),
                 CancelledError);
    // A null image is an encoding error here too, not a size of zero.
    EXPECT_THROW(encodedSize(QImage(), ContentType::png, ExportFormat::png, {}, 1.0), ExportError);
}

} // namespace
