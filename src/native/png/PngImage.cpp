/*
 * Describes PNG pixel layouts and compares images across them. Rows of any colour type are
 * expanded to one common form, 16-bit RGBA, so that a palette image and a truecolour one can be
 * checked for equality value by value. The comparison first tries the stored data as it is and
 * expands row pairs only when that differs.
 */
#include "native/png/PngImage.h"

#include <cstring>

namespace PngNative {

// A palette pixel is a single index, hence one channel. The final return covers a value outside
// the enumerators.
int PixelFormat::channels() const
{
    switch (colourType) {
    case ColourType::Grey:
    case ColourType::Palette:
        return 1;
    case ColourType::GreyAlpha:
        return 2;
    case ColourType::RGB:
        return 3;
    case ColourType::RGBA:
        return 4;
    }
    return 1;
}

bool PixelFormat::isValid() const
{
    switch (colourType) {
    case ColourType::Grey:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case ColourType::Palette:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case ColourType::RGB:
    case ColourType::GreyAlpha:
    case ColourType::RGBA:
        return bitDepth == 8 || bitDepth == 16;
    }
    return false;
}

// Samples are widened by an exact factor: 65535 for 1 bit, 21845 for 2, 4369 for 4, 257 for 8 and
// 1 for 16. Full intensity thus becomes 65535 at every depth.
void expandRow(const Image &image, uint32_t y, uint16_t *out)
{
    const uint8_t *row = image.row(y);
    const int depth = image.format.bitDepth;
    const uint16_t scale = sixteenBitScale(depth);
    const uint32_t width = image.width;
    const auto &key = image.transparentKey;
    switch (image.format.colourType) {
    case ColourType::Grey:
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t value = sampleAt(row, x, depth);
            const uint16_t grey = uint16_t(value * scale);
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = grey;
            // The key is matched against the unscaled sample, since it is stored at the image's
            // own bit depth. A matching pixel keeps its colour and only its alpha becomes 0.
            out[4 * x + 3] = key && (*key)[0] == value ? 0 : 65535;
        }
        break;
    case ColourType::GreyAlpha:
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t grey = uint16_t(sampleAt(row, 2 * size_t(x), depth) * scale);
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = grey;
            out[4 * x + 3] = uint16_t(sampleAt(row, 2 * size_t(x) + 1, depth) * scale);
        }
        break;
    case ColourType::RGB:
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t r = sampleAt(row, 3 * size_t(x), depth);
            const uint16_t g = sampleAt(row, 3 * size_t(x) + 1, depth);
            const uint16_t b = sampleAt(row, 3 * size_t(x) + 2, depth);
            out[4 * x] = uint16_t(r * scale);
            out[4 * x + 1] = uint16_t(g * scale);
            out[4 * x + 2] = uint16_t(b * scale);
            // All three samples must match the key; a pixel sharing just one or two of them stays
            // opaque.
            out[4 * x + 3] = key && (*key)[0] == r && (*key)[1] == g && (*key)[2] == b ? 0 : 65535;
        }
        break;
    case ColourType::RGBA:
        for (size_t i = 0; i < size_t(width) * 4; ++i)
            out[i] = uint16_t(sampleAt(row, i, depth) * scale);
        break;
    case ColourType::Palette:
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t index = sampleAt(row, x, depth);
            // The reader refuses indices beyond the palette; stay safe anyway.
            const PaletteEntry entry = index < image.palette.size() ? image.palette[index] : PaletteEntry{0, 0, 0, 255};
            // Palette entries are 8-bit whatever the index depth, so they use 257 rather than
            // `scale`: 128 becomes 32896.
            out[4 * x] = uint16_t(entry.red * 257);
            out[4 * x + 1] = uint16_t(entry.green * 257);
            out[4 * x + 2] = uint16_t(entry.blue * 257);
            out[4 * x + 3] = uint16_t(entry.alpha * 257);
        }
        break;
    }
}

// Colours under zero alpha count too, so two fully transparent pixels of different colour make the
// images differ.
bool samePixels(const Image &a, const Image &b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    // The same bytes in the same format show the same pixels.
    if (a.format == b.format && a.palette == b.palette && a.transparentKey == b.transparentKey && a.rows == b.rows)
        return true;
    // Differing stored data proves nothing yet: reordered palettes with matching indices, for
    // example, still show the same pixels. One buffer per image is reused for each row, and the
    // first mismatch ends the search.
    std::vector<uint16_t> rowA(size_t(a.width) * 4);
    std::vector<uint16_t> rowB(size_t(a.width) * 4);
    for (uint32_t y = 0; y < a.height; ++y) {
        expandRow(a, y, rowA.data());
        expandRow(b, y, rowB.data());
        if (std::memcmp(rowA.data(), rowB.data(), rowA.size() * sizeof(uint16_t)) != 0)
            return false;
    }
    return true;
}

} // namespace PngNative
