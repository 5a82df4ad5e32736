/*
 * Puts a C boundary around the PNG optimiser and the quantiser. Each of the two working entries
 * clears its outputs, checks the arguments, lets the C++ code fill a vector and passes that to
 * handOver, which copies it into memory the caller can own.
 */
#include "native/png/PngBridge.h"

#include "native/png/PngOptimizer.h"
#include "native/png/PngQuantizer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hands `bytes` to the caller in a malloc'd buffer of exactly their size.
int handOver(const std::vector<uint8_t> &bytes, unsigned char **output, uint64_t *output_length)
{
    // An empty result counts as a failure. The outputs are written only once the copy exists, so
    // each failure here leaves them null and 0.
    if (bytes.empty())
        return 0;
    auto *buffer = static_cast<unsigned char *>(std::malloc(bytes.size()));
    if (!buffer)
        return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    *output = buffer;
    *output_length = bytes.size();
    return 1;
}

} // namespace

extern "C" int png_optimize_lossless(const unsigned char *png, int64_t length, int32_t level, int strip,
                                     unsigned char **output, uint64_t *output_length)
{
    if (!output || !output_length)
        return 0;
    *output = nullptr;
    *output_length = 0;
    if ((level != 2 && level != 3) || length <= 0 || !png)
        return 0;
    // The vectors can throw when memory runs out, and no exception may cross into a C caller.
    try {
        std::vector<uint8_t> optimized;
        const PngNative::OptimizeSettings settings{level, strip != 0};
        if (!PngNative::optimizePng(png, size_t(length), settings, optimized))
            return 0;
        return handOver(optimized, output, output_length);
    } catch (...) {
        return 0;
    }
}

extern "C" int png_encode_quantized(const unsigned char *pixels, uint64_t width, uint64_t height,
                                    uint64_t bytes_per_row, int32_t max_colors, int dither,
                                    const unsigned char *icc_profile, uint64_t icc_length, unsigned char **output,
                                    uint64_t *output_length)
{
    if (!output || !output_length)
        return 0;
    *output = nullptr;
    *output_length = 0;
    if (width < 1 || width > 0xffffffffu || height < 1 || height > 0xffffffffu || !pixels)
        return 0;
    // Dividing avoids overflow in width * 4 and bytes_per_row * height; height is known to be at
    // least 1 here. For width 3, 11 bytes a row give 2 and are refused, while 12 pass.
    if (bytes_per_row / 4 < width || bytes_per_row > uint64_t(INT64_MAX) / height)
        return 0;
    if (max_colors < 2 || max_colors > 256 || (!icc_profile && icc_length != 0))
        return 0;
    try {
        std::vector<uint8_t> encoded;
        const PngNative::QuantizeRequest request{pixels,    width,      height,    bytes_per_row, max_colors,
                                                 dither != 0, icc_profile, icc_length};
        if (!PngNative::encodeQuantized(request, encoded))
            return 0;
        return handOver(encoded, output, output_length);
    } catch (...) {
        return 0;
    }
}

extern "C" void png_buffer_free(unsigned char *buffer, uint64_t length)
{
    // The length serves only as a flag. handOver never returns an empty buffer, so a successful
    // result always comes with a length that lets it be freed.
    if (buffer && length != 0)
        std::free(buffer);
}
