/*
 * Turns raw pixel rows into PNG-filtered rows and back, and chooses a filter type for each row. A
 * fixed strategy applies one type throughout; the other strategies filter each row all five ways,
 * score the results and keep the cheapest. Prediction works on unfiltered bytes in both
 * directions, so the row above is handed over raw, not as it was written out. Each output row is
 * one filter type byte followed by the filtered bytes, and the brute-force scoring reads those
 * finished rows back as context.
 */
#include "native/png/PngFilters.h"

#include <libdeflate.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace PngNative {

namespace {

// Picks whichever of left (a), up (b) and upper left (c) lies nearest to a + b - c. Ties go to a,
// then b, then c, an order the PNG format fixes, so changing it would make files decode wrongly.
// With a = 100, b = 110, c = 100 the estimate is 110, the distances are 10, 0 and 10, and b is
// returned. The sums are done in int because the estimate can run from -255 to 510.
inline uint8_t paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Reads each byte as a signed difference, so 255 counts as 1 and 128 as 128. Small steps up and
// down then cost the same.
uint64_t absoluteSum(const uint8_t *bytes, size_t length)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += uint64_t(std::abs(int(int8_t(bytes[i]))));
    return sum;
}

// The result is zero or negative, and comparable only between rows of equal length. Four equal
// bytes give -8, two pairs give -4 and four different bytes give 0.
double entropyCost(const uint8_t *bytes, size_t length)
{
    std::array<uint32_t, 256> counts{};
    for (size_t i = 0; i < length; ++i)
        ++counts[bytes[i]];
    // Lower is better: -sum(c * log2(c)) differs from the entropy in bits
    // only by a constant per row.
    double cost = 0;
    for (uint32_t count : counts) {
        // A count of 1 would add 1 * log2(1) = 0, and log2(0) is not finite, so both are skipped.
        if (count > 1)
            cost -= double(count) * std::log2(double(count));
    }
    return cost;
}

// Counts distinct adjacent byte pairs without clearing its table on each call: a pair counts as
// seen only if its entry holds the current call's generation number.
class BigramCounter
{
public:
    BigramCounter() : seen(65536, 0) {}

    size_t distinct(const uint8_t *bytes, size_t length)
    {
        ++generation;
        // After 65535 calls the 16-bit number wraps to 0. Old marks could then match again, so the
        // table is wiped and numbering restarts at 1, keeping 0 for "not seen".
        if (generation == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            generation = 1;
        }
        size_t count = 0;
        for (size_t i = 1; i < length; ++i) {
            // Pairs overlap, and the first byte forms the high half: 0x12, 0x34 becomes index
            // 0x1234. A row shorter than two bytes has no pairs and scores 0.
            const size_t pair = size_t(bytes[i - 1]) << 8 | bytes[i];
            if (seen[pair] != generation) {
                seen[pair] = generation;
                ++count;
            }
        }
        return count;
    }

private:
    std::vector<uint16_t> seen;
    uint16_t generation = 0;
};

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

} // namespace

// Differences wrap modulo 256, so 5 - 10 is stored as 251. Neighbours outside the image count as
// 0. `out` must not overlap `row`, because later bytes still need the unfiltered ones to their
// left.
void filterRow(int type, const uint8_t *row, const uint8_t *previous, uint8_t *out, size_t rowBytes, int stride)
{
    const size_t s = size_t(stride);
    switch (type) {
    case 0:
        std::memcpy(out, row, rowBytes);
        break;
    case 1:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t(row[i] - (i >= s ? row[i - s] : 0));
        break;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t(row[i] - (previous ? previous[i] : 0));
        break;
    case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= s ? row[i - s] : 0;
            const int up = previous ? previous[i] : 0;
            // The sum is taken in int to keep its ninth bit: 255 and 254 average to 254.
            out[i] = uint8_t(row[i] - ((left + up) >> 1));
        }
        break;
    default:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= s ? row[i - s] : 0;
            const int up = previous ? previous[i] : 0;
            const int upLeft = previous && i >= s ? previous[i - s] : 0;
            out[i] = uint8_t(row[i] - paethPredictor(left, up, upLeft));
        }
        break;
    }
}

// The left neighbour comes from `out`, so bytes must be rebuilt in ascending order, and `previous`
// must already be unfiltered. An unknown type leaves `out` untouched.
bool unfilterRow(uint8_t type, const uint8_t *filtered, const uint8_t *previous, uint8_t *out, size_t rowBytes,
                 int stride)
{
    const size_t s = size_t(stride);
    switch (type) {
    case 0:
        std::memcpy(out, filtered, rowBytes);
        return true;
    case 1:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t(filtered[i] + (i >= s ? out[i - s] : 0));
        return true;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t(filtered[i] + (previous ? previous[i] : 0));
        return true;
    case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= s ? out[i - s] : 0;
            const int up = previous ? previous[i] : 0;
            out[i] = uint8_t(filtered[i] + ((left + up) >> 1));
        }
        return true;
    case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= s ? out[i - s] : 0;
            const int up = previous ? previous[i] : 0;
            const int upLeft = previous && i >= s ? previous[i - s] : 0;
            out[i] = uint8_t(filtered[i] + paethPredictor(left, up, upLeft));
        }
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> filterImage(const Image &image, FilterStrategy strategy)
{
    std::vector<uint8_t> out;
    filterRows(image, strategy, 0, image.height, out);
    return out;
}

void filterRows(const Image &image, FilterStrategy strategy, uint32_t firstRow, uint32_t rowCount,
                std::vector<uint8_t> &out)
{
    const size_t rowBytes = image.rowBytes();
    const int stride = image.format.filterStride();
    out.resize((rowBytes + 1) * rowCount);
    // The strategies before MinimumSum have the values 0 to 4, which double as PNG filter types
    // below; reordering the enum would break both uses.
    const bool perRow = strategy >= FilterStrategy::MinimumSum;
    std::array<std::vector<uint8_t>, 5> trials;
    if (perRow) {
        for (auto &trial : trials)
            trial.resize(rowBytes);
    }
    BigramCounter bigrams;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
    std::vector<uint8_t> window, packed;
    if (strategy == FilterStrategy::Brute) {
        compressor.reset(libdeflate_alloc_compressor(1));
        // Room for the largest window, three earlier rows plus the candidate, each with its type
        // byte. A result that did not fit would be reported as size 0 and win the comparison.
        packed.resize(libdeflate_deflate_compress_bound(nullptr, 4 * (rowBytes + 1)));
    }

    // Even when starting mid-image, the first row is predicted from the real row above it, so
    // separately filtered ranges can be put end to end.
    const uint8_t *previous = firstRow > 0 ? image.row(firstRow - 1) : nullptr;
    for (uint32_t y = 0; y < rowCount; ++y) {
        const uint8_t *row = image.row(firstRow + y);
        uint8_t *target = out.data() + (rowBytes + 1) * y;
        if (!perRow) {
            const int type = int(strategy);
            target[0] = uint8_t(type);
            filterRow(type, row, previous, target + 1, rowBytes, stride);
            previous = row;
            continue;
        }
        int best = 0;
        double bestCost = 0;
        for (int type = 0; type < 5; ++type) {
            filterRow(type, row, previous, trials[type].data(), rowBytes, stride);
            double cost = 0;
            switch (strategy) {
            case FilterStrategy::MinimumSum:
                cost = double(absoluteSum(trials[type].data(), rowBytes));
                break;
            case FilterStrategy::Entropy:
                cost = entropyCost(trials[type].data(), rowBytes);
                break;
            case FilterStrategy::Bigrams:
                cost = double(bigrams.distinct(trials[type].data(), rowBytes));
                break;
            default: {
                // Up to three rows before this one, then the candidate row.
                const size_t before = std::min<size_t>(size_t(y), 3) * (rowBytes + 1);
                // The rows already written lie contiguously just before `target`; at y = 2 the
                // window takes two of them.
                window.assign(target - before, target);
                window.push_back(uint8_t(type));
                window.insert(window.end(), trials[type].begin(), trials[type].end());
                cost = compressor ? double(libdeflate_deflate_compress(compressor.get(), window.data(), window.size(),
                                                                       packed.data(), packed.size()))
                                  : 0;
                break;
            }
            }
            // Type 0 sets the starting cost, and the strict comparison lets the lowest type win
            // ties. Without a compressor every Brute cost is 0, so type 0 is kept.
            if (type == 0 || cost < bestCost) {
                bestCost = cost;
                best = type;
            }
        }
        target[0] = uint8_t(best);
        std::memcpy(target + 1, trials[best].data(), rowBytes);
        previous = row;
    }
}

} // namespace PngNative
