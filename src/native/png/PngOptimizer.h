#pragma once

#include "native/png/PngImage.h"
#include "native/png/PngReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PngNative {

struct OptimizeSettings
{
    // 2: a handful of filter strategies; 3: every strategy, a second
    // palette order, and more DEFLATE effort while ranking them.
    int level = 2;
    // Drops metadata chunks; chunks that change how the image is shown stay.
    bool strip = false;
    // Threads the trials run on; 0 means one per core. The bytes written do
    // not depend on it.
    unsigned threads = 0;
};

// Rewrites PNG bytes losslessly: smaller colour type, bit depth and palette
// where that loses nothing, the best of several filter strategies, strong
// DEFLATE, and the chunk policy of `keptChunks` (PngChunkPolicy.h). The
// result is read back and compared pixel by pixel with the input before it
// is given out. When it is longer than the input, `output` is a copy of the
// input instead. Returns false, with `output` empty, when the input is not a
// readable PNG within the default read limits, is animated (rebuilding the
// frames is not done here), or the rewrite fails or does not read back.
bool optimizePng(const uint8_t *data, size_t length, const OptimizeSettings &settings,
                 std::vector<uint8_t> &output);

// Writes `image` with `chunks` (already filtered by `keptChunks`, see
// PngChunkPolicy.h) as a small PNG and checks that it reads back to the
// same pixels.
bool writeOptimizedPng(const Image &image, const std::vector<Chunk> &chunks, const OptimizeSettings &settings,
                       const ReadLimits &limits, std::vector<uint8_t> &output);

// A zlib stream of `data` at a libdeflate level (1-12); empty on failure.
std::vector<uint8_t> zlibCompress(const uint8_t *data, size_t length, int level);

} // namespace PngNative
