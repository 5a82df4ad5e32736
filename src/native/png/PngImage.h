#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Plain pixel data of one PNG image, as the optimiser reads and writes it.
// No outside PNG library: the fuzz target builds the optimiser from its own
// files and the platform's chunk writer.
namespace PngNative {

enum class ColourType : uint8_t {
    Grey = 0,
    RGB = 2,
    Palette = 3,
    GreyAlpha = 4,
    RGBA = 6,
};

struct PixelFormat
{
    ColourType colourType = ColourType::RGBA;
    int bitDepth = 8;

    int channels() const;
    int bitsPerPixel() const { return channels() * bitDepth; }
    // Bytes between a byte and the one it is predicted from by the filters.
    int filterStride() const { return bitsPerPixel() >= 8 ? bitsPerPixel() / 8 : 1; }
    size_t rowBytes(uint32_t width) const { return (size_t(width) * bitsPerPixel() + 7) / 8; }
    bool hasAlphaChannel() const
    {
        return colourType == ColourType::GreyAlpha || colourType == ColourType::RGBA;
    }
    // Whether the PNG format allows this colour type with this depth.
    bool isValid() const;
    friend bool operator==(const PixelFormat &, const PixelFormat &) = default;
};

struct PaletteEntry
{
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    friend bool operator==(const PaletteEntry &, const PaletteEntry &) = default;
};

// Unfiltered, non-interlaced rows, each `format.rowBytes(width)` bytes, the
// samples packed as PNG packs them (16-bit samples big-endian).
struct Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format;
    std::vector<uint8_t> rows;
    // Palette images only; entries carry the alpha of the tRNS chunk.
    std::vector<PaletteEntry> palette;
    // Grey and RGB images only: the sample values (at the bit depth) that
    // mark a pixel as transparent. Grey uses the first value.
    std::optional<std::array<uint16_t, 3>> transparentKey;

    size_t rowBytes() const { return format.rowBytes(width); }
    const uint8_t *row(uint32_t y) const { return rows.data() + size_t(y) * rowBytes(); }
    uint8_t *row(uint32_t y) { return rows.data() + size_t(y) * rowBytes(); }
};

// Sample `index` of a packed row at `bitDepth` bits.
inline uint16_t sampleAt(const uint8_t *row, size_t index, int bitDepth)
{
    switch (bitDepth) {
    case 16:
        return uint16_t(row[2 * index] << 8 | row[2 * index + 1]);
    case 8:
        return row[index];
    default: {
        const size_t bit = index * size_t(bitDepth);
        const int shift = 8 - bitDepth - int(bit & 7);
        return uint16_t((row[bit >> 3] >> shift) & ((1 << bitDepth) - 1));
    }
    }
}

// Stores sample `index`; rows of sub-byte depths must start zeroed.
inline void putSample(uint8_t *row, size_t index, int bitDepth, uint16_t value)
{
    switch (bitDepth) {
    case 16:
        row[2 * index] = uint8_t(value >> 8);
        row[2 * index + 1] = uint8_t(value);
        break;
    case 8:
        row[index] = uint8_t(value);
        break;
    default: {
        const size_t bit = index * size_t(bitDepth);
        const int shift = 8 - bitDepth - int(bit & 7);
        row[bit >> 3] |= uint8_t(value << shift);
        break;
    }
    }
}

// Factor that scales a sample of `bitDepth` bits to 16 bits exactly.
inline uint16_t sixteenBitScale(int bitDepth)
{
    return uint16_t(65535 / ((1u << bitDepth) - 1));
}

// Row `y` as a decoder shows it: R, G, B, A per pixel, each scaled to 16
// bits, grey expanded, palette and transparency applied. `out` holds
// width * 4 values. Two images look the same exactly when all their
// expanded rows are equal.
void expandRow(const Image &image, uint32_t y, uint16_t *out);

// Whether two images show exactly the same pixels (transparent colours included).
bool samePixels(const Image &a, const Image &b);

} // namespace PngNative
