/*
 * Checks the conversion of RGBA pixels to a PNG with a limited number of colours. The quantize
 * helper calls the C interface, copies the returned buffer and frees it, and the tests decode the
 * copy to compare colours and chunks. Synthetic images with known colours test exactness and row
 * handling, while a photo-like pattern tests real reduction. The k-means test instead drives
 * libimagequant itself with the encoder's own options, because the number of rounds cannot be read
 * from a finished file.
 */
#include "PngTestFiles.h"

#include "native/png/PngBridge.h"
#include "native/png/PngQuantizer.h"
#include "support/TestImages.h"

#include <libimagequant.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace PngTestFiles;

namespace {

struct Rgba
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // 4 bytes a pixel, rows packed
};

struct Quantized
{
    int status = 0;
    std::vector<uint8_t> bytes;
};

// Leaving bytesPerRow at 0 means packed rows, so a width of 50 gives 200 bytes. A caller with
// padded rows must pass the real stride.
Quantized quantize(const Rgba &image, int colours, bool dither, const unsigned char *icc = nullptr,
                   uint64_t iccLength = 0, uint64_t bytesPerRow = 0)
{
    Quantized result;
    unsigned char *output = nullptr;
    uint64_t length = 0;
    result.status = png_encode_quantized(image.pixels.data(), image.width, image.height,
                                         bytesPerRow ? bytesPerRow : uint64_t(image.width) * 4, colours,
                                         dither ? 1 : 0, icc, iccLength, &output, &length);
    // The encoder owns the allocation, so the bytes are copied before png_buffer_free takes the
    // buffer back with the length it came with.
    if (output)
        result.bytes.assign(output, output + length);
    png_buffer_free(output, length);
    return result;
}

// Packs the four 16-bit samples into one 64-bit number so a set can count them; opaque red becomes
// 0xFFFF00000000FFFF. Alpha is part of the value, so one colour at two opacities counts twice, as
// it would in a palette.
std::set<uint64_t> distinctColours(const Decoded &decoded)
{
    std::set<uint64_t> colours;
    for (size_t i = 0; i + 3 < decoded.rgba16.size(); i += 4) {
        colours.insert(uint64_t(decoded.rgba16[i]) << 48 | uint64_t(decoded.rgba16[i + 1]) << 32
                       | uint64_t(decoded.rgba16[i + 2]) << 16 | decoded.rgba16[i + 3]);
    }
    return colours;
}

Rgba photo()
{
    TestImageSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.alpha = true;
    vips::VImage image = TestImages::pattern(spec);
    Rgba rgba;
    rgba.width = uint32_t(image.width());
    rgba.height = uint32_t(image.height());
    size_t size = 0;
    // libvips hands over a newly allocated buffer that the caller must release with g_free, hence
    // the copy into the vector first. Rgba expects four 8-bit bands, which the alpha setting
    // provides for.
    void *memory = image.write_to_memory(&size);
    rgba.pixels.assign(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size);
    g_free(memory);
    return rgba;
}

// 200 distinct colours; some fully transparent pixels carry colours.
Rgba twoHundredColours()
{
    Rgba image{50, 40, {}};
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        // The 2,000 pixels go through the 200 colours ten times, and red alone tells them apart.
        // Colours 0 to 9 are fully transparent and 10 to 19 have alpha 100; colour 5 is (5, 15,
        // 250) with alpha 0.
        const uint32_t colour = i % 200;
        const uint8_t alpha = colour < 10 ? 0 : colour < 20 ? 100 : 255;
        image.pixels.insert(image.pixels.end(), {uint8_t(colour), uint8_t(colour * 3), uint8_t(255 - colour), alpha});
    }
    return image;
}

TEST(PngQuantizer, FewColoursComeBackExactWithTransparentBlack)
{
    // With 200 colours under a limit of 256 nothing needs to be approximated, so dithering must
    // make no difference either.
    const Rgba image = twoHundredColours();
    for (bool dither : {false, true}) {
        const Quantized quantized = quantize(image, 256, dither);
        ASSERT_EQ(quantized.status, 1);
        const Decoded decoded = read(quantized.bytes);
        ASSERT_TRUE(decoded.ok);
        ASSERT_EQ(decoded.rgba16.size(), image.pixels.size());
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            const bool transparent = image.pixels[i + 3] == 0;
            for (size_t c = 0; c < 4; ++c) {
                // Multiplying by 257 widens 8 bits to 16, 255 becoming 65535. Fully transparent
                // pixels must lose their hidden colour, so those ten colours merge into one and
                // 191 remain.
                const uint16_t expected = transparent ? 0 : uint16_t(image.pixels[i + c] * 257);
                ASSERT_EQ(decoded.rgba16[i + c], expected) << "sample " << i + c;
            }
        }
    }
}

TEST(PngQuantizer, PhotoKeepsAtMostTheMaximumColours)
{
    const Rgba image = photo();
    for (int colours : {2, 16, 256}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << colours << " colours, dither " << dither);
            const Quantized quantized = quantize(image, colours, dither);
            ASSERT_EQ(quantized.status, 1);
            const Decoded decoded = read(quantized.bytes);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, image.width);
            EXPECT_LE(distinctColours(decoded).size(), size_t(colours));
            // A picture flattened to a single colour would satisfy the upper limit, so a lower one
            // is checked too.
            EXPECT_GE(distinctColours(decoded).size(), 2u);
        }
    }
}

// libimagequant reports its progress once when it has chosen the palette
// and once after every round of k-means, the first round reporting the same
// value as the choice, then a last value when it is done.
int kMeansRoundsReported(const std::vector<float> &progress)
{
    // Searches from the end for the last pair of equal neighbours, whose second value is the
    // report of round one. For a, a, b, c, d, e the pair ends at index 1 and 6 - 1 - 1 gives 4:
    // the closing value e stands in for round one in the count. Without a pair, or with fewer than
    // two values, the result is 0.
    for (size_t i = progress.size(); i-- > 1;) {
        if (progress[i] == progress[i - 1])
            return int(progress.size() - 1 - i);
    }
    return 0;
}

TEST(PngQuantizer, RefinesThePaletteByFourRoundsOfKMeans)
{
    // 4,096 colours: more than the maximum, and fewer than the 5,000 above
    // which libimagequant cuts the rounds short.
    constexpr int side = 64;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < side; ++y) {
        // Steps of 4 keep each channel within 0 to 252, and red and green together identify the
        // pixel, so no colour repeats.
        for (int x = 0; x < side; ++x)
            pixels.insert(pixels.end(), {uint8_t(x * 4), uint8_t(y * 4), uint8_t((x ^ y) * 4), 255});
    }
    // Taking the options from the encoder's own function makes the test follow its settings. They
    // are declared before the image, so the image is destroyed first.
    const std::unique_ptr<liq_attr, void (*)(liq_attr *)> options(PngNative::createQuantizerOptions(16),
                                                                   liq_attr_destroy);
    ASSERT_TRUE(options);
    std::vector<float> progress;
    liq_attr_set_progress_callback(
        options.get(),
        [](float percent, void *seen) {
            static_cast<std::vector<float> *>(seen)->push_back(percent);
            // A nonzero return tells libimagequant to go on; zero would abort the quantisation.
            return 1;
        },
        &progress);
    // libimagequant refers to these pixels without copying them, so the vector has to outlive the
    // image. The final 0 selects the default gamma.
    const std::unique_ptr<liq_image, void (*)(liq_image *)> image(
        liq_image_create_rgba(options.get(), pixels.data(), side, side, 0), liq_image_destroy);
    ASSERT_TRUE(image);
    liq_result *result = nullptr;
    ASSERT_EQ(liq_image_quantize(image.get(), options.get(), &result), LIQ_OK);
    liq_result_destroy(result);
    EXPECT_EQ(kMeansRoundsReported(progress), 4);
}

TEST(PngQuantizer, ReadsOnlyTheFirstWidthTimesFourBytesOfEachRow)
{
    const Rgba packed = twoHundredColours();
    Rgba padded{packed.width, packed.height, {}};
    // Each row takes 212 bytes, 200 of pixels and 12 of filler. Ignoring the stride would make the
    // second row start with three pixels of 0x55, which the comparison with the packed image would
    // show.
    const size_t stride = size_t(packed.width) * 4 + 12;
    for (uint32_t y = 0; y < packed.height; ++y) {
        padded.pixels.insert(padded.pixels.end(), packed.pixels.begin() + std::ptrdiff_t(y * packed.width * 4),
                             packed.pixels.begin() + std::ptrdiff_t((y + 1) * packed.width * 4));
        padded.pixels.insert(padded.pixels.end(), 12, 0x55);
    }
    const Quantized fromPadded = quantize(padded, 256, false, nullptr, 0, stride);
    ASSERT_EQ(fromPadded.status, 1);
    EXPECT_TRUE(read(fromPadded.bytes).rgba16 == read(quantize(packed, 256, false).bytes).rgba16);
}

TEST(PngQuantizer, ProfileGoesIntoAnIccpChunkOnlyWhenGiven)
{
    const Rgba image = photo();
    const QByteArray srgb = TestImages::srgbProfile();
    ASSERT_FALSE(srgb.isEmpty());
    const std::vector<uint8_t> profile(srgb.begin(), srgb.end());
    const Quantized withProfile = quantize(image, 64, true, profile.data(), profile.size());
    ASSERT_EQ(withProfile.status, 1);
    EXPECT_EQ(iccProfile(withProfile.bytes), profile);
    EXPECT_EQ(chunkBody(withProfile.bytes, "iCCP").value_or(std::vector<uint8_t>{}).size() > 4, true);
    EXPECT_EQ(chunkBody(withProfile.bytes, "iCCP")->at(0), 'i');

    // The length decides, not the pointer: a valid pointer with length 0 means no profile and
    // still succeeds.
    const Quantized emptyProfile = quantize(image, 64, true, profile.data(), 0);
    ASSERT_EQ(emptyProfile.status, 1);
    const auto types = chunkTypes(emptyProfile.bytes);
    EXPECT_EQ(std::find(types.begin(), types.end(), "iCCP"), types.end());
}

TEST(PngQuantizer, RefusesInvalidArgumentsWithoutOutput)
{
    const Rgba image = twoHundredColours();
    const unsigned char icc = 0;
    struct Case
    {
        const char *name;
        const unsigned char *pixels;
        uint64_t width, height, bytesPerRow;
        int32_t colours;
        const unsigned char *icc;
        uint64_t iccLength;
    };
    const uint64_t w = image.width, h = image.height;
    // The colour limits 1 and 257 lie just outside the accepted 2 to 256. The row length of 2^34
    // matches a width of 2^32, so only the width is at fault, and a stride of w * 4 - 1 is one
    // byte short. INT64_MAX times 40 rows does not fit in 64 bits. The buffer has only 8,000
    // bytes, so the largest case also depends on being refused before any pixel is read.
    const Case cases[] = {
        {"one colour", image.pixels.data(), w, h, w * 4, 1, nullptr, 0},
        {"257 colours", image.pixels.data(), w, h, w * 4, 257, nullptr, 0},
        {"zero width", image.pixels.data(), 0, h, w * 4, 256, nullptr, 0},
        {"zero height", image.pixels.data(), w, 0, w * 4, 256, nullptr, 0},
        {"width beyond 32 bits", image.pixels.data(), uint64_t(1) << 32, 1, uint64_t(1) << 34, 256, nullptr, 0},
        {"short rows", image.pixels.data(), w, h, w * 4 - 1, 256, nullptr, 0},
        {"rows overflow", image.pixels.data(), w, h, uint64_t(INT64_MAX), 256, nullptr, 0},
        {"null pixels", nullptr, w, h, w * 4, 256, nullptr, 0},
        {"null profile with a length", image.pixels.data(), w, h, w * 4, 256, nullptr, 10},
        // 200 million pixels: refused before anything is read or allocated.
        {"too many pixels", image.pixels.data(), 200000, 1000, 800000, 256, &icc, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with values that are neither null nor zero, which proves that a
        // refused call resets them. The pointer is only compared and must not be dereferenced.
        unsigned char *output = reinterpret_cast<unsigned char *>(0x1);
        uint64_t length = 7;
        EXPECT_EQ(png_encode_quantized(c.pixels, c.width, c.height, c.bytesPerRow, c.colours, 0, c.icc, c.iccLength,
                                       &output, &length),
                  0);
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0u);
    }
    // Without a place for the output pointer the call must fail as well, even though the image
    // itself is valid.
    uint64_t length = 0;
    EXPECT_EQ(png_encode_quantized(image.pixels.data(), w, h, w * 4, 256, 0, nullptr, 0, nullptr, &length), 0);
}

} // namespace
