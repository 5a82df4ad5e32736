// Fuzzes the lossless PNG optimiser with arbitrary bytes: chunk framing,
// CRCs, headers, zlib streams, filters and interlacing. The first byte picks
// the level and the strip flag; the rest is the file, whose chunk CRCs are
// set right first so that mutations reach past the chunk checks. Every
// accepted input must give a PNG no longer than itself.

#include "native/png/PngBridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <libdeflate.h>

namespace {

void fixChunkCrcs(std::vector<uint8_t> &png)
{
    size_t offset = 8;
    while (offset + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[offset]) << 24 | uint32_t(png[offset + 1]) << 16
                                | uint32_t(png[offset + 2]) << 8 | png[offset + 3];
        if (length > png.size() - offset - 12)
            return;
        const uint32_t crc = libdeflate_crc32(0, png.data() + offset + 4, size_t(length) + 4);
        uint8_t *stored = png.data() + offset + 8 + length;
        stored[0] = uint8_t(crc >> 24);
        stored[1] = uint8_t(crc >> 16);
        stored[2] = uint8_t(crc >> 8);
        stored[3] = uint8_t(crc);
        offset += size_t(length) + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Big inputs only slow the search down.
    if (size < 2 || size > (1 << 20))
        return 0;
    const int level = (data[0] & 1) ? 3 : 2;
    const int strip = (data[0] >> 1) & 1;
    // Large declared images only repeat the same code paths, slowly.
    if (size >= 25) {
        const uint64_t width = uint64_t(data[17]) << 24 | uint64_t(data[18]) << 16 | uint64_t(data[19]) << 8 | data[20];
        const uint64_t height = uint64_t(data[21]) << 24 | uint64_t(data[22]) << 16 | uint64_t(data[23]) << 8 | data[24];
        if (width * height > 64 * 64)
            return 0;
    }
    std::vector<uint8_t> png(data + 1, data + size);
    fixChunkCrcs(png);
    unsigned char *output = nullptr;
    uint64_t length = 0;
    const int ok = png_optimize_lossless(png.data(), int64_t(png.size()), level, strip, &output, &length);
    if (ok && (length == 0 || length > size - 1 || !output))
        std::abort();
    if (!ok && (output || length != 0))
        std::abort();
    png_buffer_free(output, length);
    return 0;
}
