/*
 * Checks that separately compressed raw deflate streams can be joined into one valid zlib stream.
 * Pieces are made with libdeflate, joined by the code under test, and inflated again by
 * libdeflate, which also verifies the combined checksum. The input generators are deterministic
 * and chosen for the block types they lead to, because the join has to find where the last block
 * of a piece ends, to the bit.
 */
#include "native/png/DeflateJoin.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using PngNative::DeflatePiece;

namespace {

// Raw means without zlib header or checksum. The buffer starts at libdeflate's worst-case size, so
// compression cannot run out of room, and is then cut to the length written.
std::vector<uint8_t> rawDeflate(const std::vector<uint8_t> &data, int level)
{
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

DeflatePiece piece(const std::vector<uint8_t> &data, int level)
{
    // The checksum covers the uncompressed data of this piece alone and starts from 1, Adler-32's
    // initial value. Combining the pieces' checksums is left to the join.
    return DeflatePiece{rawDeflate(data, level), libdeflate_adler32(1, data.data(), data.size()), data.size()};
}

// Inflates a zlib stream, checking its Adler-32; nothing when it is broken.
std::optional<std::vector<uint8_t>> inflated(const std::vector<uint8_t> &zlib, size_t size)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::vector<uint8_t> out(size);
    size_t produced = 0;
    // Because `produced` is passed, libdeflate also reports success for output shorter than the
    // buffer, so the size has to be compared separately.
    if (libdeflate_zlib_decompress(decompressor.get(), zlib.data(), zlib.size(), out.data(), out.size(), &produced)
            != LIBDEFLATE_SUCCESS
        || produced != size)
        return std::nullopt;
    return out;
}

std::vector<uint8_t> noise(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t &byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which would make the data compressible.
        byte = uint8_t(seed >> 24);
    }
    return bytes;
}

std::vector<uint8_t> text(size_t size)
{
    const std::string line = "every row of a picture, filtered and joined; ";
    std::vector<uint8_t> bytes;
    // Appends ever longer prefixes of the line, "e", "ev", "eve" and so on, then starts again at
    // one character. text(10) is "eeveveever".
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes.insert(bytes.end(), line.begin(), line.begin() + std::ptrdiff_t(1 + i % line.size()));
    bytes.resize(size);
    return bytes;
}

struct JoinCase
{
    const char *name;
    std::vector<std::pair<std::vector<uint8_t>, int>> pieces; // data and level
};

class DeflateJoinCases : public testing::TestWithParam<JoinCase>
{
};

// Pieces ending in stored blocks (noise), fixed-code blocks (a few bytes),
// dynamic-code blocks (text) and an empty piece, at several levels: the
// joined stream inflates to their bytes in order with the right checksum.
TEST_P(DeflateJoinCases, InflatesToThePiecesInOrder)
{
    std::vector<DeflatePiece> pieces;
    std::vector<uint8_t> expected;
    for (const auto &[data, level] : GetParam().pieces) {
        pieces.push_back(piece(data, level));
        expected.insert(expected.end(), data.begin(), data.end());
    }
    const std::vector<uint8_t> joined = PngNative::joinDeflatePieces(pieces);
    // Two header bytes and four checksum bytes are the least a zlib stream needs around its data.
    ASSERT_GE(joined.size(), 6u);
    EXPECT_EQ(joined[0], 0x78);
    EXPECT_EQ(joined[1], 0xda);
    // A broken stream inflates to an empty optional, which never equals a vector, so it fails here
    // too.
    EXPECT_EQ(inflated(joined, expected.size()), expected);
}

// The 100,000 bytes of noise exceed the 65,535 a stored block can hold, so storing them takes
// several blocks. The empty piece adds no data but still has a final block to deal with.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DeflateJoinCases,
    testing::Values(JoinCase{"one_piece", {{text(5000), 12}}},
                    JoinCase{"text_pieces", {{text(70000), 12}, {text(300000), 6}, {text(1000), 1}}},
                    JoinCase{"stored_between_coded", {{text(4000), 9}, {noise(100000, 3), 12}, {text(4000), 12}}},
                    JoinCase{"tiny_pieces", {{{'a'}, 12}, {{'b', 'c'}, 1}, {{}, 6}, {{'d', 'e', 'f'}, 12}}},
                    JoinCase{"noise_only", {{noise(20000, 1), 1}, {noise(33333, 2), 12}}}),
    [](const testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

TEST(DeflateJoin, RefusesPiecesThatAreNotWholeStreams)
{
    const std::vector<uint8_t> whole = rawDeflate(text(50000), 12);
    const auto block = PngNative::finalBlock(whole.data(), whole.size());
    ASSERT_TRUE(block);
    EXPECT_LT(block->start, block->end);
    EXPECT_LE(block->end, whole.size() * 8);
    // Positions are in bits. The final block must end within the last byte, leaving at most 7 bits
    // of filler: for 1,000 bytes, between 7,993 and 8,000.
    EXPECT_GT(block->end + 8, whole.size() * 8);

    const std::vector<uint8_t> truncated(whole.begin(), whole.end() - 3);
    const std::vector<uint8_t> reservedType{0x07}; // final block of the reserved type 3
    // A stored block repeats its length as the bitwise complement. Length 5 would need 0xFFFA, but
    // 5 is given twice.
    const std::vector<uint8_t> badStoredLength{0x01, 0x05, 0x00, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'};
    for (const auto &broken : {truncated, reservedType, badStoredLength, std::vector<uint8_t>{}}) {
        EXPECT_FALSE(PngNative::finalBlock(broken.data(), broken.size()));
        // The second piece is sound, so an empty result shows that one bad piece refuses the whole
        // join and is not just left out.
        EXPECT_TRUE(PngNative::joinDeflatePieces({DeflatePiece{broken, 1, 0}, piece(text(10), 6)}).empty());
    }
    EXPECT_TRUE(PngNative::joinDeflatePieces({}).empty());
}

} // namespace
