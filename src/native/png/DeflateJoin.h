#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Joins raw DEFLATE streams compressed one by one (on several threads) into
// the single zlib stream a PNG holds.
namespace PngNative {

// A complete raw DEFLATE stream with the Adler-32 and the length of the bytes it holds.
struct DeflatePiece
{
    std::vector<uint8_t> stream;
    uint32_t adler = 1;
    size_t length = 0;
};

// Bit positions (from the first bit of the stream, bits taken from the low
// end of each byte first) where the final block of a raw DEFLATE stream
// starts and where its end-of-block code ends.
struct FinalBlock
{
    size_t start = 0;
    size_t end = 0;
};

// Walks the blocks of a raw DEFLATE stream without inflating it. Nothing
// when the stream is not well formed or ends before its final block does.
std::optional<FinalBlock> finalBlock(const uint8_t *stream, size_t size);

// One zlib stream (header of the strongest level) that inflates to the
// bytes of `pieces` in order: every piece but the last loses its final-block
// flag and is followed by an empty stored block, which brings the next piece
// to a byte boundary. Empty when there is no piece or a piece is not a well
// formed DEFLATE stream.
std::vector<uint8_t> joinDeflatePieces(const std::vector<DeflatePiece> &pieces);

} // namespace PngNative
