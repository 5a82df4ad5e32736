/*
 * Finds the final block of raw DEFLATE streams bit by bit and splices such streams into one zlib
 * stream without recompressing them. joinDeflatePieces asks finalBlock for two bit positions in
 * each piece, edits a copy of the bytes around them and combines the pieces' checksums. finalBlock
 * moves one BitReader through block after block; the Huffman codes it builds only tell how many
 * bits each symbol takes, so no decompressed byte is produced. A malformed or truncated piece
 * makes the whole join return an empty vector.
 */
#include "native/png/DeflateJoin.h"

#include <QtEndian>

#include <array>

#include <zlib.h>

namespace PngNative {

namespace {

constexpr int maximumCodeLength = 15;

// Keeps position at or below bitCount, so their difference cannot wrap; read and skip test what
// remains before they move. The data is borrowed and must outlive the reader.
class BitReader
{
public:
    BitReader(const uint8_t *data, size_t size) : data(data), bitCount(size * 8) {}

    // The next `count` (at most 16) bits, the first read in the lowest place.
    bool read(int count, uint32_t &value)
    {
        if (bitCount - position < size_t(count))
            return false;
        value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value |= uint32_t(data[position >> 3] >> (position & 7) & 1) << i;
        return true;
    }

    bool skip(size_t count)
    {
        if (bitCount - position < count)
            return false;
        position += count;
        return true;
    }

    void alignToByte() { position = (position + 7) & ~size_t(7); }
    size_t bitPosition() const { return position; }

private:
    const uint8_t *data;
    size_t bitCount;
    size_t position = 0;
};

// A canonical Huffman code as DEFLATE defines it, decoded one bit at a time.
class HuffmanCode
{
public:
    // False for lengths that describe more codes than there is room for.
    // Incomplete codes are allowed (a distance code may hold one symbol).
    bool build(const uint8_t *lengths, size_t symbolCount)
    {
        // Lengths must be 0 to 15 because they index counts directly. Length 0 marks an unused
        // symbol, and no later loop reads that slot.
        counts.fill(0);
        for (size_t i = 0; i < symbolCount; ++i)
            ++counts[lengths[i]];
        // left is the number of codes still free at the current length: it doubles with each added
        // bit and drops by the codes used. Two codes of length 1 and one of length 2 give 0, then
        // -1, and are refused.
        int left = 1;
        for (int length = 1; length <= maximumCodeLength; ++length) {
            left = 2 * left - counts[size_t(length)];
            if (left < 0)
                return false;
        }
        // offsets[n] is where the symbols with n-bit codes begin, so the second pass sorts symbols
        // by length, then by value. Lengths {2, 1, 2} give symbols {1, 0, 2}.
        std::array<uint16_t, maximumCodeLength + 1> offsets{};
        for (int length = 1; length < maximumCodeLength; ++length)
            offsets[size_t(length + 1)] = uint16_t(offsets[size_t(length)] + counts[size_t(length)]);
        symbols.assign(symbolCount, 0);
        for (size_t i = 0; i < symbolCount; ++i) {
            if (lengths[i] != 0)
                symbols[offsets[lengths[i]]++] = uint16_t(i);
        }
        return true;
    }

    // The next symbol, or -1 when the bits match no code.
    int decode(BitReader &bits) const
    {
        // first is the lowest code of the current length and index the place of its symbol. With
        // symbols {1, 0, 2} from lengths {2, 1, 2}, the bits 1, 1 find nothing at length 1; then
        // first = 2, index = 1 and code = 3 give symbols[1 + 3 - 2], which is 2.
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= maximumCodeLength; ++length) {
            uint32_t bit = 0;
            if (!bits.read(1, bit))
                return -1;
            code |= int(bit);
            const int count = counts[size_t(length)];
            if (code - first < count)
                return symbols[size_t(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<uint16_t, maximumCodeLength + 1> counts{};
    std::vector<uint16_t> symbols;
};

constexpr std::array<uint8_t, 29> lengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> distanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the symbols of one Huffman-coded block up to its end-of-block code.
bool skipCodedData(BitReader &bits, const HuffmanCode &literals, const HuffmanCode &distances)
{
    while (true) {
        const int symbol = literals.decode(bits);
        // The fixed code also assigns 286 and 287, which stand for no length. Refusing them keeps
        // the index into lengthExtraBits within 0 to 28.
        if (symbol < 0 || symbol > 285)
            return false;
        if (symbol == 256)
            return true;
        if (symbol < 256)
            continue;
        if (!bits.skip(lengthExtraBits[size_t(symbol - 257)]))
            return false;
        const int distance = distances.decode(bits);
        if (distance < 0 || distance >= int(distanceExtraBits.size()))
            return false;
        if (!bits.skip(distanceExtraBits[size_t(distance)]))
            return false;
    }
}

bool readDynamicCodes(BitReader &bits, HuffmanCode &literals, HuffmanCode &distances)
{
    uint32_t literalCount = 0, distanceCount = 0, lengthCodeCount = 0;
    if (!bits.read(5, literalCount) || !bits.read(5, distanceCount) || !bits.read(4, lengthCodeCount))
        return false;
    literalCount += 257;
    distanceCount += 1;
    lengthCodeCount += 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    constexpr std::array<uint8_t, 19> order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> lengthCodeLengths{};
    for (uint32_t i = 0; i < lengthCodeCount; ++i) {
        uint32_t length = 0;
        if (!bits.read(3, length))
            return false;
        lengthCodeLengths[order[i]] = uint8_t(length);
    }
    HuffmanCode lengthCode;
    if (!lengthCode.build(lengthCodeLengths.data(), lengthCodeLengths.size()))
        return false;
    std::array<uint8_t, 286 + 30> lengths{};
    const uint32_t total = literalCount + distanceCount;
    // Literal and distance lengths form one sequence, so a run may cross from the first set into
    // the second; they are split only when the codes are built.
    for (uint32_t i = 0; i < total;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first; 17 writes 3
        // to 10 zeros and 18 writes 11 to 138.
        if (symbol == 16) {
            if (i == 0 || !bits.read(2, repeat))
                return false;
            value = lengths[i - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!bits.read(3, repeat))
                return false;
            repeat += 3;
        } else {
            if (!bits.read(7, repeat))
                return false;
            repeat += 11;
        }
        if (repeat > total - i)
            return false;
        for (; repeat > 0; --repeat)
            lengths[i++] = value;
    }
    return literals.build(lengths.data(), literalCount)
           && distances.build(lengths.data() + literalCount, distanceCount);
}

void buildFixedCodes(HuffmanCode &literals, HuffmanCode &distances)
{
    std::array<uint8_t, 288> literalLengths{};
    for (size_t i = 0; i < literalLengths.size(); ++i)
        literalLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    // Thirty 5-bit codes leave two of the 32 patterns unassigned. build accepts such an incomplete
    // code, and decode finds no symbol for those two.
    std::array<uint8_t, 30> distanceLengths{};
    distanceLengths.fill(5);
    literals.build(literalLengths.data(), literalLengths.size());
    distances.build(distanceLengths.data(), distanceLengths.size());
}

} // namespace

std::optional<FinalBlock> finalBlock(const uint8_t *stream, size_t size)
{
    BitReader bits(stream, size);
    HuffmanCode literals, distances;
    while (true) {
        // Taken before the header is read, so it points at the final flag itself, the bit
        // joinDeflatePieces clears.
        const size_t start = bits.bitPosition();
        uint32_t last = 0, type = 0;
        if (!bits.read(1, last) || !bits.read(2, type))
            return std::nullopt;
        if (type == 0) {
            bits.alignToByte();
            uint32_t length = 0, complement = 0;
            if (!bits.read(16, length) || !bits.read(16, complement) || (length ^ 0xffff) != complement
                || !bits.skip(size_t(length) * 8))
                return std::nullopt;
        } else if (type == 1 || type == 2) {
            if (type == 1)
                buildFixedCodes(literals, distances);
            else if (!readDynamicCodes(bits, literals, distances))
                return std::nullopt;
            if (!skipCodedData(bits, literals, distances))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (last)
            return FinalBlock{start, bits.bitPosition()};
    }
}

std::vector<uint8_t> joinDeflatePieces(const std::vector<DeflatePiece> &pieces)
{
    if (pieces.empty())
        return {};
    std::vector<uint8_t> out{0x78, 0xda};
    uLong adler = ::adler32(0, nullptr, 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const DeflatePiece &piece = pieces[i];
        const auto block = finalBlock(piece.stream.data(), piece.stream.size());
        if (!block)
            return {};
        // piece.length counts uncompressed bytes. Combining comes before the break below, so that
        // the trailer covers the last piece too.
        adler = ::adler32_combine(adler, piece.adler, z_off_t(piece.length));
        // Each piece begins on a byte boundary of out, so its bit positions hold there once
        // shifted by start bytes.
        const size_t start = out.size();
        if (i + 1 == pieces.size()) {
            out.insert(out.end(), piece.stream.begin(), piece.stream.end());
            break;
        }
        // The piece up to the end of its final block, that block no longer
        // final, then an empty stored block: three zero header bits, zero
        // bits up to the byte boundary, LEN 0 and NLEN 0xffff.
        out.insert(out.end(), piece.stream.begin(), piece.stream.begin() + std::ptrdiff_t((block->end + 7) / 8));
        out[start + block->start / 8] &= uint8_t(~(1u << (block->start % 8)));
        // Whatever followed the block in its last byte would otherwise be read as the header of
        // the stored block.
        if (block->end % 8 != 0)
            out.back() &= uint8_t((1u << (block->end % 8)) - 1);
        // Makes room for the three header bits. With block->end = 21 they fill bits 21 to 23 and
        // the piece stays at (21 + 10) / 8 = 3 bytes; with 22 they spill over and a fourth, zero
        // byte is added.
        out.resize(start + (block->end + 3 + 7) / 8, 0);
        out.insert(out.end(), {0x00, 0x00, 0xff, 0xff});
    }
    uint8_t trailer[4];
    qToBigEndian<quint32>(quint32(adler), trailer);
    out.insert(out.end(), trailer, trailer + 4);
    return out;
}

} // namespace PngNative
