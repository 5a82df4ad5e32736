#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// PNG files for the bridge's tests, written and read with libspng so that
// the checks never lean on the optimiser's own reader.
namespace PngTestFiles {

struct Spec
{
    uint32_t width = 24;
    uint32_t height = 17;
    uint8_t colourType = 6;
    uint8_t bitDepth = 8;
    bool interlaced = false;
    // Packed rows as PNG stores them (16-bit samples big-endian).
    std::vector<uint8_t> rows;
    // Palette images: R, G, B, A per entry (alpha goes into tRNS).
    std::vector<std::array<uint8_t, 4>> palette;
    // Grey (first value) and RGB images: the transparent colour.
    std::optional<std::array<uint16_t, 3>> transparentKey;
};

int channels(uint8_t colourType);
size_t rowBytes(const Spec &spec);
// Stores a sample into packed rows (rows must start zeroed).
void putSample(std::vector<uint8_t> &rows, size_t rowBytes, uint32_t y, size_t index, int bitDepth, uint16_t value);

// Fills `spec.rows` with a deterministic textured pattern using the whole
// sample range (palette images: every palette index).
void fillPattern(Spec &spec, uint32_t seed = 1);

std::vector<uint8_t> write(const Spec &spec);

struct Decoded
{
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t colourType = 0;
    uint8_t bitDepth = 0;
    uint8_t interlace = 0;
    // R, G, B, A per pixel, 16 bits each, transparency applied.
    std::vector<uint16_t> rgba16;
};

Decoded read(const std::vector<uint8_t> &png);

// Chunk types in file order.
std::vector<std::string> chunkTypes(const std::vector<uint8_t> &png);
// The body of the first chunk of `type`, if any.
std::optional<std::vector<uint8_t>> chunkBody(const std::vector<uint8_t> &png, const std::string &type);
// Inserts a chunk right after IHDR (or right before IEND when `atEnd`).
std::vector<uint8_t> withChunk(const std::vector<uint8_t> &png, const std::string &type,
                               const std::vector<uint8_t> &body, bool atEnd = false);
std::vector<uint8_t> chunkBytes(const std::string &type, const std::vector<uint8_t> &body);

// EXIF (TIFF, big-endian) holding one orientation tag.
std::vector<uint8_t> exifWithOrientation(uint16_t orientation);

// The profile of the iCCP chunk, inflated by libspng; empty when there is none.
std::vector<uint8_t> iccProfile(const std::vector<uint8_t> &png);
// A zlib stream at a libdeflate level.
std::vector<uint8_t> zlibStream(const std::vector<uint8_t> &data, int level);

struct Optimized
{
    int status = 0;
    std::vector<uint8_t> bytes;
};
Optimized optimize(const std::vector<uint8_t> &png, int level, bool strip = false);

} // namespace PngTestFiles
