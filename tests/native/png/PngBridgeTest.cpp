/*
 * Exercises lossless PNG optimisation through the bridge: bad arguments, results that cannot get
 * smaller, allocation failure and malformed files. Most tests use the optimize() helper, whose
 * result pairs a status with the output bytes; a refusal is status 0 with no bytes. Valid input
 * comes from samplePng(), while broken input is either a damaged copy of it or a file put together
 * chunk by chunk with header(), chunkBytes() and assemble(). The malformed files form a table that
 * is run at both accepted levels.
 */
#include "PngTestFiles.h"

#include "native/png/PngBridge.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace PngTestFiles;

namespace {

// An RGB picture of grey pixels: the optimiser can always make it smaller.
std::vector<uint8_t> samplePng()
{
    Spec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colourType = 0;
    fillPattern(spec, 5);
    Spec rgb = spec;
    rgb.colourType = 2;
    // The grey rows are dropped and refilled with each byte written three times. Red, green and
    // blue are then equal, so colour type 2 holds nothing that type 0 could not.
    rgb.rows.clear();
    for (uint8_t grey : spec.rows)
        rgb.rows.insert(rgb.rows.end(), {grey, grey, grey});
    return write(rgb);
}

// Stands for an output that was never set. It must not be dereferenced or freed.
unsigned char *const garbagePointer = reinterpret_cast<unsigned char *>(0x1);

TEST(PngBridgeLossless, RefusesBadArgumentsAndLeavesOutputsEmpty)
{
    const std::vector<uint8_t> png = samplePng();
    struct Case
    {
        const char *name;
        const unsigned char *bytes;
        int64_t length;
        int32_t level;
    };
    // Levels 1 and 4 lie just outside the accepted 2 and 3. The other rows use level 2, so that
    // only the bytes or the length can be the reason for refusal.
    const Case cases[] = {
        {"level 1", png.data(), int64_t(png.size()), 1},
        {"level 4", png.data(), int64_t(png.size()), 4},
        {"length 0", png.data(), 0, 2},
        {"negative length", png.data(), -5, 2},
        {"null bytes", nullptr, 10, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every case, so a cleared output cannot be left over from the case before.
        unsigned char *output = garbagePointer;
        uint64_t length = 99;
        EXPECT_EQ(png_optimize_lossless(c.bytes, c.length, c.level, 0, &output, &length), 0);
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0u);
    }
    uint64_t length = 0;
    unsigned char *output = nullptr;
    EXPECT_EQ(png_optimize_lossless(png.data(), int64_t(png.size()), 2, 0, nullptr, &length), 0);
    EXPECT_EQ(png_optimize_lossless(png.data(), int64_t(png.size()), 2, 0, &output, nullptr), 0);
    // Either a null pointer or a length of 0 must make the call do nothing. Actually freeing the
    // junk address would crash the test.
    png_buffer_free(nullptr, 5);
    png_buffer_free(garbagePointer, 0);
}

TEST(PngBridgeLossless, APngThatCannotShrinkComesBackByteForByte)
{
    const Optimized once = optimize(samplePng(), 2);
    ASSERT_EQ(once.status, 1);
    // The first pass has to shrink the file, or the second could return its input simply because
    // nothing ever changes.
    ASSERT_LT(once.bytes.size(), samplePng().size());
    const Optimized twice = optimize(once.bytes, 2);
    ASSERT_EQ(twice.status, 1);
    EXPECT_EQ(twice.bytes, once.bytes);
}

// The same PNG with the IDAT's zlib header claiming the fastest level: a
// field that only informs, so the file keeps its length and its pixels.
std::vector<uint8_t> relabelledAsFastest(const std::vector<uint8_t> &png)
{
    std::vector<uint8_t> relabelled{137, 80, 78, 71, 13, 10, 26, 10};
    for (const std::string &type : chunkTypes(png)) {
        // The body is looked up by type, so this suits files in which no chunk type occurs twice.
        // The caller's length comparison would expose a lost or doubled chunk.
        std::vector<uint8_t> body = *chunkBody(png, type);
        if (type == "IDAT")
            body[1] = 0x01; // level 0 and the check bits that make 0x7801 a multiple of 31
        // The chunk is built again from the changed body because its CRC has to match the new
        // contents.
        const std::vector<uint8_t> chunk = chunkBytes(type, body);
        relabelled.insert(relabelled.end(), chunk.begin(), chunk.end());
    }
    return relabelled;
}

TEST(PngBridgeLossless, AResultAsLongAsTheInputIsReturnedRatherThanTheInput)
{
    const Optimized once = optimize(samplePng(), 2);
    ASSERT_EQ(once.status, 1);
    // The relabelling changes something only if the optimised file does not already carry the
    // fastest label.
    ASSERT_EQ(chunkBody(once.bytes, "IDAT")->at(1), 0xda);
    const std::vector<uint8_t> relabelled = relabelledAsFastest(once.bytes);
    ASSERT_EQ(relabelled.size(), once.bytes.size());
    ASSERT_NE(relabelled, once.bytes);

    const Optimized again = optimize(relabelled, 2);
    ASSERT_EQ(again.status, 1);
    // The two candidates are equally long and differ in the header label. Getting the 0xda version
    // back shows that a tie goes to the new result.
    EXPECT_EQ(again.bytes, once.bytes);
}

// libdeflate allocations above 64 KiB fail: the decompressors that read the
// input still work, the compressors cannot be made.
void *smallAllocationsOnly(size_t size)
{
    // A request of exactly 65,536 bytes still succeeds; one byte more gets null.
    return size > 64 * 1024 ? nullptr : std::malloc(size);
}

TEST(PngBridgeLossless, ACompressorThatCannotBeMadeFailsTheCall)
{
    // Made before the allocator is swapped, so that building the test file does not run into the
    // limit.
    const std::vector<uint8_t> png = samplePng();
    libdeflate_set_memory_allocator(smallAllocationsOnly, std::free);
    const Optimized level2 = optimize(png, 2);
    const Optimized level3 = optimize(png, 3, true);
    // The allocator is global to the process, so it is restored before any check runs and later
    // tests are not affected.
    libdeflate_set_memory_allocator(std::malloc, std::free);
    for (const Optimized &optimized : {level2, level3}) {
        EXPECT_EQ(optimized.status, 0);
        EXPECT_TRUE(optimized.bytes.empty());
    }
}

std::vector<uint8_t> header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType)
{
    std::vector<uint8_t> body;
    // PNG stores numbers with the high byte first: 32768 becomes 00 00 80 00.
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(uint8_t(value >> shift));
    }
    // The three zeros are the compression method, the filter method and no interlacing, which
    // completes the 13 bytes of IHDR.
    body.insert(body.end(), {depth, colourType, 0, 0, 0});
    return chunkBytes("IHDR", body);
}

// A PNG from a header and zlib data, each piece a finished chunk.
std::vector<uint8_t> assemble(const std::vector<std::vector<uint8_t>> &chunks)
{
    // The eight signature bytes come first. Nothing checks the chunks or their order, which is
    // what lets the cases below build invalid files.
    std::vector<uint8_t> png{137, 80, 78, 71, 13, 10, 26, 10};
    for (const auto &chunk : chunks)
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

struct HostileCase
{
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<HostileCase> hostileCases()
{
    const std::vector<uint8_t> good = samplePng();
    std::vector<uint8_t> badCrc = good;
    // The signature takes 8 bytes, the chunk length 4, the type 4 and the body 13, so the CRC
    // occupies offsets 29 to 32.
    badCrc[30] ^= 0x40; // inside IHDR's CRC
    // IEND takes 12 bytes, so cutting 20 also removes the last 8 bytes of the chunk before it.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
    const std::vector<uint8_t> end = chunkBytes("IEND", {});
    // Rows of a 4x2 RGB image with filter bytes.
    const std::vector<uint8_t> rows(2 * (1 + 12), 0);
    std::vector<uint8_t> longer = rows;
    longer.resize(rows.size() + 4000, 0);
    std::vector<uint8_t> badFilter = rows;
    // The first byte of a row names its filter, and PNG defines only 0 to 4.
    badFilter[0] = 9;
    // Size cases pass the limits they are not about: 30000 x 3000 is 90 million pixels, under the
    // 100 million cap, and 20000 is below 32767. The short-data case declares 3 rows of 13 bytes,
    // 39 in all, but supplies 26. The palette case has one colour, so the index 1 in its row
    // points past the end.
    return {
        {"not a png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
        {"bad crc", badCrc},
        {"truncated", truncated},
        {"missing end", std::vector<uint8_t>(good.begin(), good.end() - 12)},
        {"wider than 32767", assemble({header(32768, 1, 8, 0), chunkBytes("IDAT", zlibStream(rows, 1)), end})},
        {"more than 100 million pixels",
         assemble({header(20000, 20000, 1, 0), chunkBytes("IDAT", zlibStream(rows, 1)), end})},
        // 720 MB declared, a few bytes of data: refused before allocating.
        {"tiny data for a huge image",
         assemble({header(30000, 3000, 16, 6), chunkBytes("IDAT", zlibStream(rows, 1)), end})},
        {"data longer than declared", assemble({header(4, 2, 8, 2), chunkBytes("IDAT", zlibStream(longer, 6)), end})},
        {"data shorter than declared", assemble({header(4, 3, 8, 2), chunkBytes("IDAT", zlibStream(rows, 6)), end})},
        {"unknown filter", assemble({header(4, 2, 8, 2), chunkBytes("IDAT", zlibStream(badFilter, 6)), end})},
        {"palette index beyond palette",
         assemble({header(4, 1, 8, 3), chunkBytes("PLTE", {1, 2, 3}),
                   chunkBytes("IDAT", zlibStream({0, 0, 0, 1, 0}, 6)), end})},
        {"palette image without palette",
         assemble({header(4, 1, 8, 3), chunkBytes("IDAT", zlibStream({0, 0, 0, 0, 0}, 6)), end})},
        {"unknown critical chunk",
         assemble({header(4, 2, 8, 2), chunkBytes("ABCD", {1}), chunkBytes("IDAT", zlibStream(rows, 6)), end})},
        {"bad colour type and depth",
         assemble({header(4, 2, 4, 2), chunkBytes("IDAT", zlibStream(rows, 6)), end})},
        {"chunk length beyond the file", std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10, 0x7f, 0xff, 0xff,
                                                              0xff, 'I', 'H', 'D', 'R', 0, 0, 0, 0}},
    };
}

class PngBridgeHostile : public testing::TestWithParam<HostileCase>
{
};

TEST_P(PngBridgeHostile, IsRefused)
{
    // Both levels are run, since a malformed file has to be refused whatever effort is asked for.
    for (int level : {2, 3}) {
        const Optimized optimized = optimize(GetParam().bytes, level);
        EXPECT_EQ(optimized.status, 0);
        EXPECT_TRUE(optimized.bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PngBridgeHostile, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             // GoogleTest does not allow spaces in test names, so "bad crc"
                             // becomes "bad_crc".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
