/*
 * Checks the block-wise SSIM score that compares a compressed candidate with its source on
 * luminance planes. An image first becomes one or two reference planes, reduced when its longer
 * side exceeds 1440 and drawn over a background; candidates are then scored against them. The
 * tests cover each stage apart: plane size, background, reduction and block statistics. Whole
 * scores are compared with a second, plain implementation kept here, which works on unreduced
 * opaque pixels.
 */
#include "compression/engine/LuminanceSimilarity.h"

#include "SearchTestEncoders.h"
#include "model/errors/ExportError.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <stdexcept>

namespace {

QImage patternImage(int width, int height, bool alpha = false)
{
    TestImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.alpha = alpha;
    return Vips::toQImage(TestImages::pattern(spec));
}

// A lossy round trip through libvips' own JPEG writer.
QImage jpegRoundTrip(const QImage &image, int quality)
{
    // libvips allocates this buffer and the caller has to release it with g_free().
    void *buffer = nullptr;
    size_t length = 0;
    opaqueVipsImage(image).write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", quality));
    const vips::VImage decoded = vips::VImage::new_from_buffer(buffer, length, "");
    // The decoded image reads lazily from the buffer without copying it. copy_memory() finishes
    // the decoding into memory of its own, so it has to run before the buffer is freed.
    const QImage result = Vips::toQImage(decoded.copy_memory());
    g_free(buffer);
    return result;
}

// The measure written out again from its definition over plain arrays:
// Rec. 709 weights on 8-bit values, 8 × 8 blocks, two-pass statistics.
std::vector<double> referenceLuminance(const QImage &opaque)
{
    const QImage rgb = opaque.convertToFormat(QImage::Format_RGB888);
    std::vector<double> plane;
    for (int y = 0; y < rgb.height(); ++y) {
        // Rows of a 24-bit QImage are padded to four bytes, so each row is fetched by its own
        // address instead of running on from the last one.
        const uchar *row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            plane.push_back(0.2126 * row[3 * x] / 255 + 0.7152 * row[3 * x + 1] / 255
                            + 0.0722 * row[3 * x + 2] / 255);
    }
    return plane;
}

// Walks the planes in 8 × 8 blocks, cut short at the right and bottom edges, and weights each
// block's score by its pixel count. A 10 × 10 plane gives blocks of 64, 16, 16 and 4 pixels, which
// add up to the 100 it is divided by.
double referenceSSIM(const std::vector<double> &a, const std::vector<double> &b, int width, int height)
{
    double total = 0;
    for (int top = 0; top < height; top += 8) {
        for (int left = 0; left < width; left += 8) {
            std::vector<double> r, c;
            for (int y = top; y < std::min(top + 8, height); ++y)
                for (int x = left; x < std::min(left + 8, width); ++x) {
                    r.push_back(a[size_t(y) * width + x]);
                    c.push_back(b[size_t(y) * width + x]);
                }
            const double n = double(r.size());
            double mr = 0, mc = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                mr += r[i] / n;
                mc += c[i] / n;
            }
            // The second pass needs the finished means. Dividing by n, not n - 1, keeps a block of
            // a single pixel defined: its variances are 0.
            double vr = 0, vc = 0, cov = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                vr += (r[i] - mr) * (r[i] - mr) / n;
                vc += (c[i] - mc) * (c[i] - mc) / n;
                cov += (r[i] - mr) * (c[i] - mc) / n;
            }
            // The constants are 0.01² and 0.03² for values between 0 and 1. They keep the quotient
            // defined for black or flat blocks: with both planes at 0 it is (1e-4 × 9e-4) / (1e-4
            // × 9e-4) = 1.
            double s = ((2 * mr * mc + 1e-4) * (2 * cov + 9e-4))
                       / ((mr * mr + mc * mc + 1e-4) * (vr + vc + 9e-4));
            // std::clamp would let NaN through, and one such block would spoil the whole sum, so
            // it counts as the worst score instead.
            s = std::isnan(s) ? -1 : std::clamp(s, -1.0, 1.0);
            total += s * n;
        }
    }
    return total / (double(width) * height);
}

} // namespace

TEST(LuminanceSimilarity, IdenticalImagesScoreOne)
{
    // The first size is used as it is; the second is over the limit and is reduced to 1440 × 1080,
    // so both paths have to treat source and candidate alike.
    for (const QSize size : {QSize(300, 200), QSize(2000, 1500)}) {
        const QImage image = patternImage(size.width(), size.height());
        const std::vector<LuminanceSSIM> references = referenceImages(image, false);
        ASSERT_EQ(references.size(), 1u);
        EXPECT_NEAR(similarity(image, references), 1.0, 1e-12) << size.width();
    }
}

TEST(LuminanceSimilarity, FlatBlocksScoreExactlyOne)
{
    for (const double level : {0.0, 0.37, 1.0}) {
        // Ten by ten also brings in the cut-off edge blocks. 0.37 has no exact binary form, so
        // rounding in the means or variances could show up in the score, yet exact equality is
        // asked for.
        const std::vector<double> plane(10 * 10, level);
        EXPECT_EQ(blockSimilarity(plane.data(), plane.data(), 10, 10), 1.0) << level;
    }
}

TEST(LuminanceSimilarity, CandidateOfAnotherSizeIsAnEncodeError)
{
    const QImage source = patternImage(64, 48);
    const std::vector<LuminanceSSIM> references = referenceImages(source, false);
    // One size differs only in width, the other only in height, so each side has to be checked on
    // its own.
    for (const QSize size : {QSize(65, 48), QSize(64, 47)}) {
        try {
            similarity(patternImage(size.width(), size.height()), references);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "a candidate of another size was scored";
        } catch (const ExportError &error) {
            EXPECT_EQ(error, ExportError::encode());
        }
    }
}

struct ReferenceSizeCase
{
    const char *name;
    QSize source;
    QSize reference;
};

class ReferenceSize : public ::testing::TestWithParam<ReferenceSizeCase> {};

TEST_P(ReferenceSize, ScalesTheLongerSideTo1440)
{
    const ReferenceSizeCase &c = GetParam();
    EXPECT_EQ(referenceSize(c.source.width(), c.source.height()), c.reference);
}

// The shorter side is scaled by the same factor and rounded: 10 × 1440 / 3000 = 4.8 gives 5, and 5
// × 1440 / 2880 = 2.5 gives 3. For the column, 1 × 1440 / 5000 = 0.288 would round to 0, but a
// side never drops below 1 here.
INSTANTIATE_TEST_SUITE_P(
    LuminanceSimilarity, ReferenceSize,
    ::testing::Values(ReferenceSizeCase{"wide_strip", {3000, 10}, {1440, 5}},
                      ReferenceSizeCase{"one_pixel_column", {1, 5000}, {1, 1440}},
                      ReferenceSizeCase{"exactly_1440_kept", {1440, 900}, {1440, 900}},
                      ReferenceSizeCase{"small_kept", {10, 10}, {10, 10}},
                      ReferenceSizeCase{"half_rounds_away_from_zero", {2880, 5}, {1440, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LuminanceSimilarity, ReferencesFollowTheAlphaChannel)
{
    // Every pixel is opaque, but the format has an alpha channel. The test expects two references
    // for it all the same, so the format counts and not the pixel values.
    QImage opaqueWithAlpha(20, 20, QImage::Format_RGBA8888);
    opaqueWithAlpha.fill(QColor(10, 200, 30));
    QImage skippedAlpha(20, 20, QImage::Format_RGBX8888);
    skippedAlpha.fill(QColor(10, 200, 30));

    EXPECT_EQ(referenceImages(skippedAlpha, true).size(), 1u);
    EXPECT_EQ(referenceImages(opaqueWithAlpha, false).size(), 1u);
    const std::vector<LuminanceSSIM> both = referenceImages(opaqueWithAlpha, true);
    ASSERT_EQ(both.size(), 2u);
    // The order matters to callers that use an index: white comes first, then black.
    EXPECT_EQ(both[0].background, 1.0);
    EXPECT_EQ(both[1].background, 0.0);
}

TEST(LuminanceSimilarity, TransparentPixelsShowTheBackground)
{
    QImage clear(12, 12, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const std::vector<LuminanceSSIM> references = referenceImages(clear, true);
    ASSERT_EQ(references.size(), 2u);
    // White is a sum of three rounded weights, so it may miss 1.0 by a hair; black is a sum of
    // zeros and has to be exact.
    for (const double value : references[0].reference)
        ASSERT_NEAR(value, 1.0, 1e-12);
    for (const double value : references[1].reference)
        ASSERT_EQ(value, 0.0);

    // Content that differs only where it is fully transparent scores 1 over
    // both backgrounds; content drawn over black differs over white.
    QImage candidate = clear;
    // Over white, this one black pixel sits in a block of 64 whose variance becomes 63/64², about
    // 0.0154, against 0 in the reference. The block then scores about 0.055 and the 12 × 12 image
    // about 0.58, far below the 0.99 limit.
    candidate.setPixel(3, 3, qRgba(0, 0, 0, 255));
    EXPECT_NEAR(references[1].score(candidate), 1.0, 1e-12);
    EXPECT_LT(references[0].score(candidate), 0.99);
    // The perfect score over black must not hide the damage over white.
    EXPECT_LT(similarity(candidate, references), 0.99);
}

TEST(LuminanceSimilarity, ColoursUnderFullTransparencyNeverShow)
{
    // Opaque stripes beside fully transparent ones whose hidden colour is
    // black in one image and white in the other: drawn over either
    // background, reduced or not, the two give the same plane.
    for (const QSize size : {QSize(40, 20), QSize(2880, 24)}) {
        // The format stores straight alpha and so keeps the colour of fully transparent pixels. A
        // premultiplied format would turn both hidden colours into zeros and leave nothing to
        // test.
        QImage hiddenBlack(size, QImage::Format_ARGB32);
        QImage hiddenWhite(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const bool opaque = (x / 5) % 2 == 0;
                hiddenBlack.setPixel(x, y, opaque ? qRgba(40, 160, 90, 255) : qRgba(0, 0, 0, 0));
                hiddenWhite.setPixel(x, y, opaque ? qRgba(40, 160, 90, 255) : qRgba(255, 255, 255, 0));
            }
        }
        // The 40-pixel image keeps its size, while 2880 is halved to 1440. The 5-pixel stripes
        // then become 2.5 pixels wide, so some reduced pixels mix opaque and transparent ones,
        // which is where a hidden colour could leak in.
        const QSize plane = referenceSize(size.width(), size.height());
        for (const double background : {0.0, 1.0}) {
            const std::vector<double> a = luminance(hiddenBlack, plane.width(), plane.height(), background);
            const std::vector<double> b = luminance(hiddenWhite, plane.width(), plane.height(), background);
            ASSERT_EQ(a.size(), b.size());
            double largest = 0;
            for (size_t i = 0; i < a.size(); ++i)
                largest = std::max(largest, std::fabs(a[i] - b[i]));
            // Allows one and a half 8-bit levels for rounding on the way; a leak of white against
            // black would be far larger.
            EXPECT_LE(largest, 1.5 / 255) << size.width() << " wide over " << background;
        }
    }
}

TEST(LuminanceSimilarity, CancelledTokenEndsScoring)
{
    const std::vector<double> plane(20 * 17, 0.5);
    CancellationToken token;
    // Scoring with the token not yet cancelled shows that the exception below comes from the
    // cancellation and not from the input.
    EXPECT_DOUBLE_EQ(blockSimilarity(plane.data(), plane.data(), 20, 17, token), 1.0);
    token.cancel();
    EXPECT_THROW(blockSimilarity(plane.data(), plane.data(), 20, 17, token), CancelledError);

    const QImage image = patternImage(40, 40);
    const std::vector<LuminanceSSIM> references = referenceImages(image, false);
    EXPECT_THROW(similarity(image, references, token), CancelledError);
}

// A vertical grating of `cycles` per reference pixel, 100 levels either side
// of mid-grey, on a source `width` pixels wide.
QImage grating(int width, int height, double cycles)
{
    // Converts the frequency from reference to source pixels. At 2880 wide the reference is 1440,
    // so 0.2 cycles per reference pixel are 0.1 per source pixel.
    const double perSourcePixel = cycles * double(referenceSize(width, height).width()) / width;
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        // Levels stay between 28 and 228, so nothing is clipped and the wave keeps its sine shape.
        const int level = int(std::lround(128 + 100 * std::sin(2 * M_PI * perSourcePixel * x)));
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb(level, level, level));
    }
    return image;
}

// The amplitude of the component at `cycles` per pixel of one row.
double amplitudeAt(const double *row, int width, double cycles)
{
    // Correlating with both a sine and a cosine makes the result independent of phase, so a small
    // shift from the reduction does not count as loss. The mid-grey offset cancels out over whole
    // cycles, and 1440 pixels hold 144, 288 or 432 of them at the frequencies used.
    double sine = 0, cosine = 0;
    for (int x = 0; x < width; ++x) {
        sine += row[x] * std::sin(2 * M_PI * cycles * x);
        cosine += row[x] * std::cos(2 * M_PI * cycles * x);
    }
    return 2 * std::hypot(sine, cosine) / width;
}

// Detail the reference plane can hold survives the reduction to it: a
// blurring reduction would flatten it in the source and the candidate alike
// and so let compression damage at that scale pass unseen.
TEST(LuminanceSimilarity, ReductionKeepsDetailTheReferenceCanHold)
{
    // 2880 is reduced by exactly 2, 4000 by about 2.78, so a ratio that is not whole is covered
    // too. All frequencies lie below 0.5 cycles per pixel, the most a plane can hold.
    for (const int width : {2880, 4000}) {
        for (const double cycles : {0.1, 0.2, 0.3}) {
            const QSize size = referenceSize(width, 40);
            const std::vector<double> plane = luminance(grating(width, 40, cycles), size.width(), size.height(), 1.0);
            const double *middleRow = plane.data() + size_t(size.height() / 2) * size_t(size.width());
            // Grey has equal channels and the weights add up to 1, so 100 levels become about
            // 0.392 in luminance. The 3% tolerance is about 0.012.
            const double sourceAmplitude = 100 / 255.0;
            EXPECT_NEAR(amplitudeAt(middleRow, size.width(), cycles), sourceAmplitude, 0.03 * sourceAmplitude)
                << width << " pixels, " << cycles << " cycles per reference pixel";
        }
    }
}

struct IndependentCase
{
    const char *name;
    QSize size;
    int quality;
};

class IndependentFormula : public ::testing::TestWithParam<IndependentCase> {};

// Opaque images no larger than the reference size: the planes are the raw
// pixels, so the score can be recomputed from nothing but the formula.
TEST_P(IndependentFormula, AgreesWithAPlainImplementation)
{
    const IndependentCase &c = GetParam();
    const QImage source = patternImage(c.size.width(), c.size.height());
    const QImage candidate = jpegRoundTrip(source, c.quality);
    ASSERT_EQ(candidate.size(), source.size());

    const double expected = referenceSSIM(referenceLuminance(source), referenceLuminance(candidate),
                                          c.size.width(), c.size.height());
    const double actual = similarity(candidate, referenceImages(source, false));
    EXPECT_NEAR(actual, expected, 1e-9);
    // A score of exactly 1 would mean that the round trip changed nothing and the comparison
    // proved little.
    EXPECT_LT(actual, 1.0);
    EXPECT_GT(actual, 0.5);
}

// 10 × 10 leaves strips 2 pixels wide, 37 × 21 strips of 5 on both edges, 1200 × 900 a strip of 4
// at the bottom, and 640 × 480 divides evenly. All stay within 1440, as the plain formula does no
// reduction.
INSTANTIATE_TEST_SUITE_P(
    LuminanceSimilarity, IndependentFormula,
    ::testing::Values(IndependentCase{"ten_by_ten_four_blocks", {10, 10}, 30},
                      IndependentCase{"odd_edges", {37, 21}, 50},
                      IndependentCase{"photo_sized", {1200, 900}, 60},
                      IndependentCase{"poor_quality", {640, 480}, 5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LuminanceSimilarity, BlockStatisticsAgreeOnNoisyPlanes)
{
    // Large planes of noise, as a reduced photo would give, including edge
    // blocks of every width.
    QRandomGenerator random(7);
    // The fixed seed makes a failure repeatable. 961 rows leave a strip one pixel high, the second
    // size has blocks one pixel wide, and 13 × 3 gives blocks 8 and 5 wide that are only 3 high.
    for (const QSize size : {QSize(1440, 961), QSize(1, 1440), QSize(13, 3)}) {
        std::vector<double> a(size_t(size.width()) * size.height());
        std::vector<double> b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = random.generateDouble();
            // Shifts each value by up to 0.1 either way and keeps it between 0 and 1, the range
            // the constants of the formula assume.
            b[i] = std::clamp(a[i] + (random.generateDouble() - 0.5) * 0.2, 0.0, 1.0);
        }
        EXPECT_NEAR(blockSimilarity(a.data(), b.data(), size.width(), size.height()),
                    referenceSSIM(a, b, size.width(), size.height()), 1e-9)
            << size.width() << "x" << size.height();
    }
}
