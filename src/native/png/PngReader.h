#pragma once

#include "native/png/PngImage.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace PngNative {

// Images the reader refuses before allocating anything for their pixels.
struct ReadLimits
{
    uint32_t maximumSide = 32767;
    uint64_t maximumPixels = 100'000'000;
};

// An ancillary chunk kept as it was read, with where it stood.
struct Chunk
{
    enum class Place {
        BeforePalette, // between IHDR and PLTE (or IDAT when there is no PLTE)
        BeforeData,    // between PLTE and IDAT
        AfterData,     // between IDAT and IEND
    };

    std::array<char, 4> type{};
    std::vector<uint8_t> data;
    Place place = Place::BeforePalette;

    bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

struct PngFile
{
    Image image;
    bool interlaced = false;
    // acTL, fcTL or fdAT present: an animated PNG.
    bool animated = false;
    // Every chunk except IHDR, PLTE, tRNS, IDAT and IEND, in file order.
    std::vector<Chunk> chunks;
};

// Reads and fully decodes PNG bytes: signature, chunk lengths and CRCs,
// chunk order, header values, the zlib stream (never inflated beyond the
// size the header declares, and refused before allocation when the declared
// size is out of reach of the compressed data), the five filters and Adam7
// interlacing. Palette indices beyond the palette are refused. Returns false
// for anything that is not a well-formed PNG within `limits`.
bool readPng(const uint8_t *data, size_t length, PngFile &file, const ReadLimits &limits = {});

// The number of bytes the filtered (and possibly interlaced) image data of
// a header takes once inflated.
uint64_t filteredDataSize(uint32_t width, uint32_t height, const PixelFormat &format, bool interlaced);

} // namespace PngNative
