/*
 * Checks two calculations made from an image's header numbers, with no file opened: whether a
 * decode request is allowed, and the smallest size a PNG of a given layout can have. Both tests
 * are driven by tables whose rows pair an input with its expected result. The tables meet in the
 * minimum file size, which the first passes in as a plain number and the second computes.
 */
#include "platform/DecodeBudget.h"

#include <gtest/gtest.h>

namespace {

using DecodeBudget::Decoder;

// The defaults describe a non-interlaced file of 1 MiB with no minimum size, so rows that leave
// them out test the decoder and the dimensions, not the forged-size check.
DecodeBudget::Request request(Decoder decoder, qint64 width, qint64 height, int maximumPixelSize,
                              std::optional<qint64> minimumFileSize = std::nullopt, qint64 fileSize = 1 << 20,
                              bool interlaced = false)
{
    DecodeBudget::Request r;
    r.decoder = decoder;
    r.width = width;
    r.height = height;
    r.maximumPixelSize = maximumPixelSize;
    r.minimumFileSize = minimumFileSize;
    r.fileSize = fileSize;
    r.interlaced = interlaced;
    return r;
}

struct BudgetCase
{
    // Becomes the test's name suffix, so it must be unique in its table and hold just letters,
    // digits and underscores.
    const char *name;
    DecodeBudget::Request request;
    bool allowed;
};

class DecodeBudgetTest : public ::testing::TestWithParam<BudgetCase>
{
};

TEST_P(DecodeBudgetTest, DecidesBeforeAnyPixelIsRead)
{
    EXPECT_EQ(DecodeBudget::allows(GetParam().request), GetParam().allowed);
}

// A file below its minimum is refused: 80 bytes against 400'000. Equality passes, as 970 against
// 970 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBudgetTest,
    ::testing::Values(
        BudgetCase{"small_image", request(Decoder::other, 4000, 3000, 1024), true},
        BudgetCase{"huge_jpeg_shrinks_on_load", request(Decoder::jpeg, 65000, 65000, 2048), true},
        BudgetCase{"huge_jpeg_at_full_size", request(Decoder::jpeg, 40000, 40000, 40000), false},
        BudgetCase{"huge_webp_scales_on_load", request(Decoder::webp, 16383, 16383, 4096), true},
        BudgetCase{"huge_png_streams", request(Decoder::png, 40000, 40000, 4096, 200'000, 250'000), true},
        BudgetCase{"huge_interlaced_png_is_held_whole", request(Decoder::png, 40000, 40000, 4096, 200'000, 250'000, true),
                   false},
        BudgetCase{"huge_tiff_streams", request(Decoder::tiff, 50000, 50000, 4096), true},
        BudgetCase{"huge_gif_is_held_whole", request(Decoder::other, 40000, 40000, 4096), false},
        BudgetCase{"forged_huge_png", request(Decoder::png, 60000, 60000, 4096, 3'500'000, 80), false},
        BudgetCase{"forged_png_within_the_pixel_budget", request(Decoder::png, 20000, 20000, 4096, 400'000, 80),
                   false},
        BudgetCase{"png_exactly_at_its_bound", request(Decoder::png, 1000, 1000, 100, 970, 970), true},
        BudgetCase{"no_pixels", request(Decoder::other, 0, 10, 100), false}),
    [](const auto &info) { return std::string(info.param.name); });

struct PngCase
{
    const char *name;
    DecodeBudget::PngLayout layout;
    std::optional<qint64> minimum;
};

class MinimumPngFileSizeTest : public ::testing::TestWithParam<PngCase>
{
};

// Raw scanlines (a filter byte per row and the packed samples) over 1032.
TEST_P(MinimumPngFileSizeTest, IsTheRawDataAtDeflatesLargestRatio)
{
    EXPECT_EQ(DecodeBudget::minimumPngFileSize(GetParam().layout), GetParam().minimum);
}

// Results round up: ten 2-bit pixels pack into 3 bytes, the filter byte makes 4, and 12 bytes over
// 1032 become 1. The 60000-pixel case has 7'200'060'000 raw bytes, more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimumPngFileSizeTest,
    ::testing::Values(PngCase{"one_bit_grey", {32769, 32769, 1, 0, false}, 130'124},  // 32769 × 4098 bytes
                      PngCase{"rgba_16_bit", {1000, 1000, 16, 6, false}, 7'753},     // 1000 × 8001 bytes
                      PngCase{"palette_2_bit", {10, 3, 2, 3, false}, 1},             // 3 × 4 bytes
                      PngCase{"grey_alpha_8_bit", {60000, 60000, 8, 4, true}, 6'976'803},
                      PngCase{"unknown_colour_type", {10, 10, 8, 5, false}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
