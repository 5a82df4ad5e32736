// libFuzzer target: the bridge's lossless rewrite and reference-table path on
// arbitrary bytes. Every input must come back as 0 or as a buffer that the
// bridge can rewrite again, without leaks or memory errors.
#include "native/jpeg/JpegBridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs beyond a few MiB add nothing but time.
    if (size > 4 * 1024 * 1024)
        return 0;
    const int copyAllMarkers = size > 0 ? data[0] & 1 : 0;
    unsigned char *output = nullptr;
    uint64_t length = 0;
    if (jpeg_recompress_lossless(data, size, copyAllMarkers, &output, &length)) {
        if (!output || length == 0)
            std::abort();
        // The rewrite of a rewrite must work as well.
        unsigned char *again = nullptr;
        uint64_t againLength = 0;
        if (!jpeg_recompress_lossless(output, length, copyAllMarkers, &again, &againLength))
            std::abort();
        jpeg_bridge_free(again);
    } else if (output || length != 0) {
        std::abort();
    }
    jpeg_bridge_free(output);

    // The same bytes as a reference JPEG for the quantisation tables.
    static const unsigned char pixels[16 * 16 * 4] = {};
    output = nullptr;
    length = 0;
    if (jpeg_encode_rgbx(pixels, 16, 16, 64, 75, 1, data, size, nullptr, 0, &output, &length)
        && (!output || length == 0))
        std::abort();
    jpeg_bridge_free(output);
    return 0;
}
