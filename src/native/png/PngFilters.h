#pragma once

#include "native/png/PngImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PngNative {

// How the rows of an image get their filter types.
enum class FilterStrategy {
    None,
    Sub,
    Up,
    Average,
    Paeth,
    // Per row, the filter with the smallest sum of absolute signed bytes.
    MinimumSum,
    // Per row, the filter whose bytes have the lowest order-0 entropy.
    Entropy,
    // Per row, the filter with the fewest distinct byte pairs.
    Bigrams,
    // Per row, the filter that compresses best after the rows before it.
    Brute,
};

// Filters row bytes with PNG filter `type` (0-4); `previous` is null for the first row.
void filterRow(int type, const uint8_t *row, const uint8_t *previous, uint8_t *out, size_t rowBytes, int stride);

// Reverses `filterRow`; returns false for a filter type above 4.
bool unfilterRow(uint8_t type, const uint8_t *filtered, const uint8_t *previous, uint8_t *out, size_t rowBytes,
                 int stride);

// The image data as it goes into the zlib stream: each row preceded by
// its filter type.
std::vector<uint8_t> filterImage(const Image &image, FilterStrategy strategy);

// Rows [firstRow, firstRow + rowCount) of the image data into `out`, which
// is resized to fit. Rows come out as filterImage gives them, except that
// Brute looks back at no row before `firstRow`.
void filterRows(const Image &image, FilterStrategy strategy, uint32_t firstRow, uint32_t rowCount,
                std::vector<uint8_t> &out);

} // namespace PngNative
