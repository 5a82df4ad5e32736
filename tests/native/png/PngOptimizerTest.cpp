/*
 * Checks that lossless optimisation keeps the decoded picture while it picks a smaller encoding.
 * The tests build a Spec, turn it into PNG bytes with write, add chunks with withChunk where
 * needed, and pass the result to the optimiser. They then decode input and output with read, which
 * yields 16-bit RGBA whatever the stored format, so files of different colour types compare sample
 * by sample. Parameterised suites cover the pixel formats, the expected reductions and the limits
 * set by an ICC profile; single tests cover threads, ancillary chunks and the refusal of
 * animations. Test images come from formulas, so a builder can be called twice and give the same
 * bytes.
 */
#include "PngTestFiles.h"

#include "native/png/PngOptimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace PngTestFiles;

namespace {

// One row of the format table. Rows are initialised by position, so the defaulted fields come last
// and a row stops after the last value it needs; a new field in the middle would shift the
// existing rows.
struct FormatCase
{
    const char *name;
    uint8_t colourType;
    uint8_t bitDepth;
    bool interlaced = false;
    // Used with grey and RGB formats, the two colour types for which PNG defines a single
    // transparent colour.
    bool transparentKey = false;
    // Zero leaves the palette empty. The count must fit the depth: at 4 bits an index reaches 15,
    // so the 11 entries of that row fit.
    int paletteEntries = 0;
    // An odd width leaves unused bits at the end of each row below 8 bits: 23 one-bit pixels fill
    // 3 bytes with 1 bit spare, and 23 two-bit pixels fill 6 bytes with 2 spare.
    uint32_t width = 23;
    uint32_t height = 11;
};

// Turns a table row into an image. The key is chosen after fillPattern because it is read back
// from the finished rows.
Spec specFor(const FormatCase &format)
{
    Spec spec;
    spec.width = format.width;
    spec.height = format.height;
    spec.colourType = format.colourType;
    spec.bitDepth = format.bitDepth;
    spec.interlaced = format.interlaced;
    for (int i = 0; i < format.paletteEntries; ++i) {
        // Some entries translucent, some fully transparent.
        const uint8_t alpha = i % 5 == 0 ? 0 : i % 3 == 0 ? 128 : 255;
        // The casts wrap modulo 256, which spreads the colours. Entry 7 becomes (3, 178, 35) with
        // alpha 255, as 7 * 37 is 259. Alpha tests the multiples of 5 first, so entry 15 is fully
        // transparent although 3 divides it too.
        spec.palette.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5), alpha});
    }
    fillPattern(spec);
    if (format.transparentKey) {
        // The key is the colour of the first pixel, so it occurs.
        const size_t samples = spec.colourType == 0 ? 1 : 3;
        std::array<uint16_t, 3> key{};
        for (size_t c = 0; c < samples; ++c) {
            // PNG stores 16-bit samples with the high byte first, so bytes 0x12 and 0x34 make
            // 0x1234. Below 8 bits the first pixel sits in the highest bits: at depth 2 the byte
            // 0xB4 shifted right by 6 gives 2. That branch can ignore c because only grey has such
            // depths with a key.
            key[c] = spec.bitDepth == 16 ? uint16_t(spec.rows[2 * c] << 8 | spec.rows[2 * c + 1])
                     : spec.bitDepth == 8 ? spec.rows[c]
                                          : uint16_t(spec.rows[0] >> (8 - spec.bitDepth));
        }
        spec.transparentKey = key;
    }
    return spec;
}

class OptimizerFormats : public testing::TestWithParam<FormatCase>
{
};

// Every colour type and depth, plain and interlaced: the output shows exactly
// the input's pixels (transparent colours included), is never larger, and
// real 16-bit samples stay 16-bit.
TEST_P(OptimizerFormats, KeepsEveryPixelAndNeverGrows)
{
    const std::vector<uint8_t> input = write(specFor(GetParam()));
    ASSERT_FALSE(input.empty());
    const Decoded original = read(input);
    ASSERT_TRUE(original.ok);
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        const Optimized optimized = optimize(input, level);
        // The bytes are only worth decoding after success, so a failure ends the test here instead
        // of causing misleading mismatches below.
        ASSERT_EQ(optimized.status, 1);
        // Equal size is accepted, since a tiny image may leave nothing to gain.
        EXPECT_LE(optimized.bytes.size(), input.size());
        const Decoded result = read(optimized.bytes);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.width, original.width);
        EXPECT_EQ(result.height, original.height);
        EXPECT_TRUE(result.rgba16 == original.rgba16);
        // This relies on a pattern whose 16-bit samples need their low bytes. Samples with two
        // equal bytes may drop to 8 bits, which the reduction table expects.
        if (GetParam().bitDepth == 16) {
            EXPECT_EQ(result.bitDepth, 16);
        }
    }
}

// After the name come colour type, depth, interlacing, key, palette entries, width and height. The
// last three rows leave some Adam7 passes without pixels: a 1 by 1 image fills only the first
// pass, a 5 by 1 row has nothing in passes 3, 5 and 7, and a 1 by 9 column has nothing in 2, 4 and
// 6. The names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, OptimizerFormats,
    testing::Values(FormatCase{"grey1", 0, 1}, FormatCase{"grey2", 0, 2}, FormatCase{"grey4", 0, 4},
                    FormatCase{"grey8", 0, 8}, FormatCase{"grey16", 0, 16},
                    FormatCase{"grey2_key", 0, 2, false, true}, FormatCase{"grey8_key", 0, 8, false, true},
                    FormatCase{"grey16_key", 0, 16, false, true}, FormatCase{"grey_alpha8", 4, 8},
                    FormatCase{"grey_alpha16", 4, 16}, FormatCase{"rgb8", 2, 8}, FormatCase{"rgb16", 2, 16},
                    FormatCase{"rgb8_key", 2, 8, false, true}, FormatCase{"rgb16_key", 2, 16, false, true},
                    FormatCase{"rgba8", 6, 8}, FormatCase{"rgba16", 6, 16},
                    FormatCase{"palette1_trns", 3, 1, false, false, 2},
                    FormatCase{"palette2_trns", 3, 2, false, false, 4},
                    FormatCase{"palette4_trns", 3, 4, false, false, 11},
                    FormatCase{"palette8_trns", 3, 8, false, false, 200},
                    FormatCase{"grey1_interlaced", 0, 1, true}, FormatCase{"grey4_interlaced", 0, 4, true},
                    FormatCase{"grey16_interlaced", 0, 16, true},
                    FormatCase{"grey_alpha8_interlaced", 4, 8, true},
                    FormatCase{"rgb8_key_interlaced", 2, 8, true, true}, FormatCase{"rgb16_interlaced", 2, 16, true},
                    FormatCase{"rgba8_interlaced", 6, 8, true}, FormatCase{"rgba16_interlaced", 6, 16, true},
                    FormatCase{"palette2_trns_interlaced", 3, 2, true, false, 3},
                    FormatCase{"palette8_trns_interlaced", 3, 8, true, false, 97},
                    FormatCase{"one_pixel_interlaced", 6, 8, true, false, 0, 1, 1},
                    FormatCase{"thin_row_interlaced", 2, 16, true, false, 0, 5, 1},
                    FormatCase{"thin_column_grey2", 0, 2, true, false, 0, 1, 9}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

// An image large enough to be compressed in several segments: the threads
// share the trials and the segments, and the bytes must not depend on how
// many there are.
TEST(OptimizerThreads, BytesDoNotDependOnTheNumberOfThreads)
{
    Spec spec;
    spec.width = 1024;
    spec.height = 720;
    spec.colourType = 2;
    fillPattern(spec, 11);
    const std::vector<uint8_t> input = write(spec);
    const Decoded original = read(input);
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> serial, parallel;
        // Calls the optimiser directly to set the thread count, the last option. The two calls
        // differ in nothing else.
        ASSERT_TRUE(PngNative::optimizePng(input.data(), input.size(), {level, false, 1}, serial));
        ASSERT_TRUE(PngNative::optimizePng(input.data(), input.size(), {level, false, 7}, parallel));
        // Comparing whole files rather than pixels also catches a choice that depends on which
        // thread finishes first, since two different encodings can show the same picture.
        EXPECT_EQ(parallel, serial);
        EXPECT_LT(serial.size(), input.size());
        EXPECT_TRUE(read(serial).rgba16 == original.rgba16);
    }
}

// An image together with the format its optimised file must have. The format of the input is kept
// in spec, which lets the test tell whether a reduction was expected.
struct ReductionCase
{
    const char *name;
    Spec spec;
    uint8_t expectedColourType;
    uint8_t expectedBitDepth;
};

// Builds RGBA pixels that differ only in how their transparency can be stored. A key makes all
// pixels of one colour transparent, so it can replace alpha only if the transparent pixels share a
// colour that no opaque pixel has. With singleTransparentColour that colour is (1, 2, 3); without
// it the transparent pixels keep their varied pattern colours.
Spec rgbaPicture(bool opaque, bool singleTransparentColour)
{
    Spec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colourType = 6;
    spec.bitDepth = 8;
    fillPattern(spec, 7);
    for (size_t i = 0; i < spec.rows.size(); i += 4) {
        uint8_t *pixel = spec.rows.data() + i;
        // The offset i counts bytes, so i / 4 is the pixel number: pixels 0, 7, 14 and so on are
        // transparent, 172 of the 1,200.
        const bool transparent = !opaque && (i / 4) % 7 == 0;
        pixel[3] = transparent ? 0 : 255;
        if (transparent && singleTransparentColour) {
            pixel[0] = 1;
            pixel[1] = 2;
            pixel[2] = 3;
        } else if (!transparent && pixel[0] == 1 && pixel[1] == 2 && pixel[2] == 3) {
            // An opaque pixel of (1, 2, 3) would vanish under a key of that colour, so its red is
            // moved to 9.
            pixel[0] = 9;
        }
    }
    return spec;
}

// A pseudo-random value below `range` for each pixel.
uint32_t scattered(uint32_t x, uint32_t y, uint32_t range)
{
    // Unsigned arithmetic wraps, so the result is the same on every run. The pixel at (0, 0)
    // hashes to 0 and therefore gives 0 for any range.
    uint32_t hash = x * 374761393u + y * 668265263u;
    hash = (hash ^ (hash >> 13)) * 1274126177u;
    return (hash ^ (hash >> 16)) % range;
}

// Builds a 40 by 30 image by asking value for each sample, with c as the channel. For colour type
// 3 the value is a palette index, and the caller has to add the palette afterwards.
Spec filled(uint8_t colourType, uint8_t bitDepth, const std::function<uint16_t(uint32_t x, uint32_t y, int c)> &value)
{
    Spec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colourType = colourType;
    spec.bitDepth = bitDepth;
    // The stride follows from width, colour type and depth, so these are set first. Samples are
    // then addressed by their place in the row: in RGB, channel 1 of pixel 2 is sample 7.
    const size_t stride = rowBytes(spec);
    spec.rows.assign(stride * spec.height, 0);
    const int samples = channels(colourType);
    for (uint32_t y = 0; y < spec.height; ++y) {
        for (uint32_t x = 0; x < spec.width; ++x) {
            for (int c = 0; c < samples; ++c)
                putSample(spec.rows, stride, y, size_t(x) * samples + c, bitDepth, value(x, y, c));
        }
    }
    return spec;
}

std::vector<ReductionCase> reductionCases()
{
    const auto noise = [](uint32_t x, uint32_t y) { return uint16_t((x * 73 + y * 151 + (x * y) % 13) % 256); };
    // Only indices 0, 1 and 2 occur although 256 entries are added. Three used entries need 2
    // bits, as 1 bit can address just two.
    Spec palette = filled(3, 8, [](uint32_t x, uint32_t, int) { return uint16_t(x % 3); });
    for (int i = 0; i < 256; ++i)
        palette.palette.push_back({uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 255});
    // The last two values are the expected colour type and depth. Multiplying by 257 repeats a
    // byte, 0x2B giving 0x2B2B, so 8 bits lose nothing; shifting x by c keeps the channels
    // different and rules out grey. Levels 0 and 255 are exactly the two that 1-bit grey can show.
    // Ten colours exceed the 4 a 2-bit palette holds but fit the 16 of a 4-bit one. Varied colours
    // under zero alpha must survive, so that picture stays RGBA.
    return {
        {"grey_rgb_becomes_grey", filled(2, 8, [&](uint32_t x, uint32_t y, int) { return noise(x, y); }), 0, 8},
        {"opaque_rgba_becomes_rgb", rgbaPicture(true, false), 2, 8},
        {"one_transparent_colour_becomes_key", rgbaPicture(false, true), 2, 8},
        {"transparent_colours_keep_alpha", rgbaPicture(false, false), 6, 8},
        {"sixteen_bit_holding_eight_bit_values",
         filled(2, 16, [&](uint32_t x, uint32_t y, int c) { return uint16_t(noise(x + c, y) * 257); }), 2, 8},
        {"two_grey_levels_become_one_bit",
         filled(0, 8, [](uint32_t x, uint32_t y, int) { return uint16_t((x / 3 + y) % 2 ? 255 : 0); }), 0, 1},
        {"ten_colours_become_four_bit_palette",
         filled(2, 8, [](uint32_t x, uint32_t y, int c) { return uint16_t(scattered(x, y, 10) * 20 + c * 7); }), 3, 4},
        {"unused_palette_entries_go", palette, 3, 2},
    };
}

class OptimizerReductions : public testing::TestWithParam<ReductionCase>
{
};

TEST_P(OptimizerReductions, ChoosesTheSmallerFormatLosslessly)
{
    const std::vector<uint8_t> input = write(GetParam().spec);
    ASSERT_FALSE(input.empty());
    const Optimized optimized = optimize(input, 2);
    ASSERT_EQ(optimized.status, 1);
    const Decoded original = read(input);
    const Decoded result = read(optimized.bytes);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.colourType, GetParam().expectedColourType);
    EXPECT_EQ(result.bitDepth, GetParam().expectedBitDepth);
    EXPECT_TRUE(result.rgba16 == original.rgba16);
    // False only for transparent_colours_keep_alpha, whose format must not change. The other cases
    // must come out strictly smaller.
    const bool reduced = GetParam().expectedColourType != GetParam().spec.colourType
                         || GetParam().expectedBitDepth != GetParam().spec.bitDepth;
    if (reduced) {
        EXPECT_LT(optimized.bytes.size(), input.size());
    } else {
        EXPECT_LE(optimized.bytes.size(), input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Reductions, OptimizerReductions, testing::ValuesIn(reductionCases()),
                         [](const testing::TestParamInfo<ReductionCase> &info) {
                             return std::string(info.param.name);
                         });

// Filler with long runs of 3, not a real profile: the tests need only bytes that compress well and
// can be compared after a round trip.
std::vector<uint8_t> testProfile()
{
    std::vector<uint8_t> profile(900);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = uint8_t(i % 17 == 0 ? i : 3);
    return profile;
}

std::vector<uint8_t> pictureWithChunks()
{
    Spec spec;
    spec.width = 48;
    spec.height = 32;
    spec.colourType = 2;
    fillPattern(spec, 3);
    std::vector<uint8_t> png = write(spec);
    // An iCCP body is the profile name, a zero terminator, a compression method of 0 (zlib) and
    // then the compressed profile.
    std::vector<uint8_t> iccp{'t', 'e', 's', 't', 0, 0};
    const std::vector<uint8_t> compressed = zlibStream(testProfile(), 1);
    iccp.insert(iccp.end(), compressed.begin(), compressed.end());
    png = withChunk(png, "iCCP", iccp);
    png = withChunk(png, "gAMA", {0, 0, 0xb1, 0x8f});
    png = withChunk(png, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    // The case of the fourth letter tells editors whether an unknown chunk may be copied after the
    // image data changes. Lower case allows it, so prVt may stay while prVT may not; the two names
    // differ in nothing else.
    png = withChunk(png, "prVt", {1, 2, 3});
    png = withChunk(png, "prVT", {4, 5, 6});
    png = withChunk(png, "tIME", {0x07, 0xea, 12, 17, 1, 2, 3}, true);
    return withChunk(png, "eXIf", exifWithOrientation(1), true);
}

bool has(const std::vector<std::string> &types, const char *type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

TEST(OptimizerChunks, WithoutStripKeepsMetadataButDropsChunksTiedToTheOldData)
{
    const Optimized optimized = optimize(pictureWithChunks(), 2, false);
    ASSERT_EQ(optimized.status, 1);
    const auto types = chunkTypes(optimized.bytes);
    for (const char *kept : {"iCCP", "gAMA", "tEXt", "prVt", "tIME", "eXIf"})
        EXPECT_TRUE(has(types, kept)) << kept;
    // Unknown and marked unsafe to copy: it may describe the old IDAT.
    EXPECT_FALSE(has(types, "prVT"));
    EXPECT_EQ(chunkBody(optimized.bytes, "tEXt"), chunkBody(pictureWithChunks(), "tEXt"));
}

TEST(OptimizerChunks, StripDropsMetadataAndKeepsWhatChangesTheLook)
{
    const Optimized optimized = optimize(pictureWithChunks(), 2, true);
    ASSERT_EQ(optimized.status, 1);
    const auto types = chunkTypes(optimized.bytes);
    EXPECT_TRUE(has(types, "iCCP"));
    EXPECT_TRUE(has(types, "gAMA"));
    // The eXIf chunk here holds orientation 1, which shows the picture as stored, so dropping it
    // changes nothing visible.
    for (const char *dropped : {"tEXt", "prVt", "prVT", "tIME", "eXIf"})
        EXPECT_FALSE(has(types, dropped)) << dropped;
}

TEST(OptimizerChunks, StripKeepsAnExifOrientationAndTheProfileStaysTheSame)
{
    std::vector<uint8_t> png = pictureWithChunks();
    png = withChunk(png, "sRGB", {0});
    // Orientation 6 asks viewers to turn the picture by a quarter, so losing it would change the
    // look even though the pixels are intact.
    png = withChunk(png, "eXIf", exifWithOrientation(6), true);
    const Optimized optimized = optimize(png, 3, true);
    ASSERT_EQ(optimized.status, 1);
    EXPECT_EQ(chunkBody(optimized.bytes, "eXIf"), exifWithOrientation(6));
    EXPECT_TRUE(has(chunkTypes(optimized.bytes), "sRGB"));
    // Compares the inflated profile, so the chunk may be recompressed as long as its content is
    // the same.
    EXPECT_EQ(iccProfile(optimized.bytes), testProfile());
}

TEST(OptimizerChunks, BackgroundFollowsThePaletteOrKeepsTheFormat)
{
    Spec tenColours =
        filled(2, 8, [](uint32_t x, uint32_t y, int c) { return uint16_t(scattered(x, y, 10) * 20 + c * 7); });
    // The colour of the pixel at (0, 0).
    const uint16_t first = uint16_t(scattered(0, 0, 10) * 20);
    // For RGB, bKGD holds three 16-bit samples with the high byte first. As scattered gives 0 at
    // (0, 0), this colour is (0, 7, 14).
    const std::vector<uint8_t> inImage{0, uint8_t(first), 0, uint8_t(first + 7), 0, uint8_t(first + 14)};
    // Red in the image is always a multiple of 20, so (1, 1, 1) cannot occur.
    const std::vector<uint8_t> notInImage{0, 1, 0, 1, 0, 1};

    const Optimized indexed = optimize(withChunk(write(tenColours), "bKGD", inImage), 2);
    ASSERT_EQ(indexed.status, 1);
    EXPECT_EQ(read(indexed.bytes).colourType, 3);
    const auto index = chunkBody(indexed.bytes, "bKGD");
    const auto palette = chunkBody(indexed.bytes, "PLTE");
    // In a palette image bKGD shrinks to one index. PLTE has 3 bytes an entry, so index 2 would
    // select bytes 6 to 8; these must spell the original background colour.
    ASSERT_TRUE(index && palette && index->size() == 1);
    EXPECT_EQ(std::vector<uint8_t>(palette->begin() + 3 * (*index)[0], palette->begin() + 3 * (*index)[0] + 3),
              (std::vector<uint8_t>{uint8_t(first), uint8_t(first + 7), uint8_t(first + 14)}));

    // The same pixels with a background outside their colours: the file has to stay RGB and the
    // chunk unchanged.
    const Optimized truecolour = optimize(withChunk(write(tenColours), "bKGD", notInImage), 2);
    ASSERT_EQ(truecolour.status, 1);
    EXPECT_EQ(read(truecolour.bytes).colourType, 2);
    EXPECT_EQ(chunkBody(truecolour.bytes, "bKGD"), notInImage);
}

TEST(OptimizerChunks, AnimatedPngIsRefusedRatherThanReturnedAsItIs)
{
    Spec spec;
    spec.colourType = 6;
    fillPattern(spec);
    // The acTL body is two 32-bit numbers, 1 frame and 0 plays. No frame chunks are added, so acTL
    // alone must be enough for a refusal.
    const std::vector<uint8_t> animated =
        withChunk(withChunk(write(spec), "tEXt", {'a', 0, 'b'}), "acTL", {0, 0, 0, 1, 0, 0, 0, 0});
    // Refusal must hold with stripping too, where acTL could otherwise be dropped like metadata
    // and leave a still image.
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip);
        const Optimized optimized = optimize(animated, 2, strip);
        EXPECT_EQ(optimized.status, 0);
        EXPECT_TRUE(optimized.bytes.empty());
    }
}

} // namespace

namespace {

// A profile body whose header declares `space` ("RGB " or "GRAY").
std::vector<uint8_t> iccpDeclaring(const char *space)
{
    std::vector<uint8_t> profile = testProfile();
    // An ICC header names its colour space in the four bytes at offset 16, which is why "RGB " has
    // a trailing space. The change is made before compression, so the optimiser has to inflate the
    // profile to see it.
    std::copy(space, space + 4, profile.begin() + 16);
    std::vector<uint8_t> body{'p', 0, 0}; // name, terminator, zlib method
    const std::vector<uint8_t> compressed = zlibStream(profile, 1);
    body.insert(body.end(), compressed.begin(), compressed.end());
    return body;
}

struct ProfileCase
{
    const char *name;
    const char *space;
    uint8_t colourType;
    std::vector<uint8_t> allowedColourTypes;

    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const ProfileCase &c, std::ostream *os) { *os << c.name; }
};

class OptimizerProfiles : public testing::TestWithParam<ProfileCase>
{
};

// PNG readers drop a profile that does not match the colour type, so the
// optimiser must not reduce an image out of its profile's family.
TEST_P(OptimizerProfiles, ReductionsStayInTheFamilyOfTheProfile)
{
    const ProfileCase &c = GetParam();
    // Grey pixels with few levels: both grey and palette forms are tempting.
    Spec spec = filled(c.colourType, 8, [](uint32_t x, uint32_t y, int) { return uint16_t(((x + y) % 4) * 60); });
    // Levels 0, 60, 120 and 180 do not lie on the 2-bit grey scale of 0, 85, 170 and 255, but four
    // palette entries fit 2 bits. A palette is thus the smaller form that a grey profile has to
    // rule out.
    const std::vector<uint8_t> input = withChunk(write(spec), "iCCP", iccpDeclaring(c.space));
    for (int level : {2, 3}) {
        const Optimized optimized = optimize(input, level, true);
        ASSERT_EQ(optimized.status, 1);
        const Decoded result = read(optimized.bytes);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.rgba16, read(input).rgba16);
        // A palette counts as colour, so an RGB profile allows types 2 and 3 but not grey, while a
        // grey profile allows only type 0.
        EXPECT_TRUE(std::count(c.allowedColourTypes.begin(), c.allowedColourTypes.end(), result.colourType))
            << "colour type " << int(result.colourType);
        // The profile must still be there, since dropping it would get round the restriction.
        EXPECT_FALSE(iccProfile(optimized.bytes).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OptimizerProfiles,
                         testing::Values(ProfileCase{"rgb_profile_keeps_colour", "RGB ", 2, {2, 3}},
                                         ProfileCase{"grey_profile_allows_no_palette", "GRAY", 0, {0}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
