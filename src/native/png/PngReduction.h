#pragma once

#include "native/png/PngImage.h"

#include <array>
#include <optional>
#include <vector>

namespace PngNative {

// What the pixels of an image allow, seen as a decoder shows them.
struct PixelAnalysis
{
    bool grey = true;
    bool opaque = true;
    // Every sample is an 8-bit value scaled to 16 bits.
    bool eightBit = true;
    // The one colour (16-bit R, G, B) of every fully transparent pixel, when
    // all other pixels are opaque and none of them has that colour.
    std::optional<std::array<uint16_t, 3>> transparentKey;
    // Smallest depth that holds every grey value (grey, 8-bit images only).
    int greyDepth = 1;
    // Distinct colours with their pixel counts, when there are at most 256
    // and the image is 8-bit; empty otherwise.
    struct Colour
    {
        PaletteEntry entry;
        uint64_t count = 0;
    };
    std::vector<Colour> colours;
};

PixelAnalysis analysePixels(const Image &image);

// How palette entries are ordered when a palette is built.
enum class PaletteOrder {
    // Translucent entries first (a short tRNS chunk), then the most used.
    Popularity,
    // Translucent entries first, then by luminance.
    Luminance,
};

// Images that show exactly the pixels of `source` in smaller formats: the
// smallest grey or truecolour form, and a palette form when there are at
// most 256 colours. Formats equal to the source's are left out; 16-bit
// samples are only narrowed when every sample is an 8-bit value.
std::vector<Image> reducedImages(const Image &source, const PixelAnalysis &analysis,
                                 const std::vector<PaletteOrder> &paletteOrders);

} // namespace PngNative
