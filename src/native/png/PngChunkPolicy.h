#pragma once

#include "native/png/PngImage.h"
#include "native/png/PngReader.h"

#include <optional>
#include <vector>

namespace PngNative {

// The chunks worth keeping: without `strip`, every chunk except unknown
// chunks marked unsafe to copy (they describe the old image data); with
// `strip`, only those that change how the image is shown (colour space,
// gamma, significant bits, background, physical pixel size, and an eXIf
// chunk whose orientation is not 1).
std::vector<Chunk> keptChunks(const std::vector<Chunk> &chunks, bool strip);

// The orientation tag of an eXIf chunk's TIFF data, when it has one.
std::optional<int> exifOrientation(const std::vector<uint8_t> &exif);

// An iCCP chunk body with its profile recompressed at the strongest
// level, when that is smaller; otherwise the body unchanged.
std::vector<uint8_t> recompressedProfileChunk(const std::vector<uint8_t> &body);

// The data colour space an iCCP body's profile declares. PNG allows an RGB
// profile only in colour images (truecolour or palette) and a grey profile
// only in grey ones.
enum class ProfileColourSpace { Rgb, Grey, Other };
ProfileColourSpace profileColourSpace(const std::vector<uint8_t> &body);

// The bKGD body that gives `target` the background `body` gives `source`;
// nothing when `target`'s format cannot express that colour.
std::optional<std::vector<uint8_t>> convertedBackground(const std::vector<uint8_t> &body, const Image &source,
                                                         const Image &target);

} // namespace PngNative
