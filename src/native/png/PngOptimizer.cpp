#include "native/png/PngOptimizer.h"

#include "native/png/PngChunkPolicy.h"
#include "native/png/PngFilters.h"
#include "native/png/PngReduction.h"

#include <libdeflate.h>
#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace PngNative {

namespace {

constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t maximumDataChunk = size_t(1) << 30;

// Filtered data up to this size gets a zopfli pass at level 3.
constexpr size_t zopfliLimit = 512 * 1024;
// Images up to this size try every filter strategy and every format,
// whatever the level: it costs little and small files gain most. Tiny ones
// compress every strategy at full strength instead of ranking them first.
constexpr size_t smallImageBytes = 128 * 1024;
constexpr size_t tinyImageBytes = 16 * 1024;

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

// One way to write the pixels, with the chunks that depend on its format.
struct Candidate
{
    const Image *image = nullptr;
    std::vector<Chunk> chunks;
};

void appendBigEndian32(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value >> 24));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// The chunks for writing `image` when they were read with `source`; false
// when a chunk cannot be carried over to `image`'s format.
bool chunksFor(const Image &image, const Image &source, const std::vector<Chunk> &chunks, std::vector<Chunk> &out)
{
    const bool sameFormat = image.format == source.format;
    const bool samePalette = sameFormat && image.palette == source.palette;
    out.clear();
    for (const Chunk &chunk : chunks) {
        Chunk copy = chunk;
        if (chunk.is("bKGD")) {
            auto body = convertedBackground(chunk.data, source, image);
            if (!body)
                return false;
            copy.data = std::move(*body);
            // Must follow PLTE.
            copy.place = Chunk::Place::BeforeData;
        } else if (chunk.is("sBIT") || chunk.is("hIST")) {
            // Significant bits and the palette histogram describe the old
            // layout and play no part in display.
            if (chunk.is("sBIT") ? !sameFormat : !samePalette)
                continue;
            if (chunk.is("hIST"))
                copy.place = Chunk::Place::BeforeData;
        } else if (chunk.is("iCCP")) {
            copy.data = recompressedProfileChunk(chunk.data);
        }
        // Colour space chunks belong before PLTE, wherever the input had them.
        const bool colourSpace = chunk.is("iCCP") || chunk.is("sRGB") || chunk.is("gAMA") || chunk.is("cHRM")
                                 || chunk.is("cICP") || chunk.is("sBIT");
        if (colourSpace && copy.place == Chunk::Place::BeforeData)
            copy.place = Chunk::Place::BeforePalette;
        out.push_back(std::move(copy));
    }
    return true;
}

// libdeflate compressors by level, made once per optimisation.
class Compressors
{
public:
    libdeflate_compressor *at(int level)
    {
        auto &slot = byLevel[size_t(level)];
        if (!slot)
            slot.reset(libdeflate_alloc_compressor(level));
        return slot.get();
    }

    // The zlib size of `data` at `level`; SIZE_MAX on failure.
    size_t compressedSize(int level, const std::vector<uint8_t> &data)
    {
        libdeflate_compressor *compressor = at(level);
        if (!compressor)
            return SIZE_MAX;
        const size_t bound = libdeflate_zlib_compress_bound(compressor, data.size());
        if (scratch.size() < bound)
            scratch.resize(bound);
        const size_t size =
            libdeflate_zlib_compress(compressor, data.data(), data.size(), scratch.data(), scratch.size());
        return size == 0 ? SIZE_MAX : size;
    }

    std::vector<uint8_t> compress(int level, const std::vector<uint8_t> &data)
    {
        const size_t size = compressedSize(level, data);
        if (size == SIZE_MAX)
            return {};
        return std::vector<uint8_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(size));
    }

private:
    std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> byLevel;
    std::vector<uint8_t> scratch;
};

std::vector<uint8_t> zopfliCompress(const std::vector<uint8_t> &data)
{
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = data.size() < 64 * 1024 ? 15 : 5;
    unsigned char *out = nullptr;
    size_t outSize = 0;
    ZopfliZlibCompress(&options, data.data(), data.size(), &out, &outSize);
    std::vector<uint8_t> result(out, out + outSize);
    std::free(out);
    return result;
}

struct CompressedData
{
    std::vector<uint8_t> stream;
    std::vector<uint8_t> filtered;
};

// The zlib stream of the image data: the best of several filter strategies.
CompressedData compressImageData(const Image &image, int level, Compressors &compressors)
{
    std::vector<FilterStrategy> strategies;
    const bool subByte = image.format.bitDepth < 8 || image.format.colourType == ColourType::Palette;
    const bool small = image.rows.size() <= smallImageBytes;
    const bool tiny = image.rows.size() <= tinyImageBytes;
    if (level >= 3 || small) {
        strategies = {FilterStrategy::None,    FilterStrategy::Sub,        FilterStrategy::Up,
                      FilterStrategy::Average, FilterStrategy::Paeth,      FilterStrategy::MinimumSum,
                      FilterStrategy::Entropy, FilterStrategy::Bigrams};
        if (level >= 3)
            strategies.push_back(FilterStrategy::Brute);
    } else if (subByte) {
        strategies = {FilterStrategy::None, FilterStrategy::MinimumSum, FilterStrategy::Bigrams};
    } else {
        strategies = {FilterStrategy::None, FilterStrategy::MinimumSum, FilterStrategy::Entropy,
                      FilterStrategy::Bigrams};
    }
    const int trialLevel = level >= 3 ? 8 : 5;
    const size_t finalists = tiny ? strategies.size() : (small || level >= 3) ? 3 : 1;

    std::vector<std::pair<size_t, FilterStrategy>> ranked;
    if (finalists < strategies.size()) {
        for (FilterStrategy strategy : strategies)
            ranked.emplace_back(compressors.compressedSize(trialLevel, filterImage(image, strategy)), strategy);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        ranked.resize(finalists);
    } else {
        for (FilterStrategy strategy : strategies)
            ranked.emplace_back(0, strategy);
    }

    CompressedData best;
    for (const auto &[size, strategy] : ranked) {
        std::vector<uint8_t> filtered = filterImage(image, strategy);
        std::vector<uint8_t> stream = compressors.compress(12, filtered);
        if (!stream.empty() && (best.stream.empty() || stream.size() < best.stream.size()))
            best = CompressedData{std::move(stream), std::move(filtered)};
    }
    return best;
}

// At level 3, a zopfli pass over the chosen filtering when it is small enough.
void squeeze(CompressedData &data, int level)
{
    if (level < 3 || data.filtered.empty() || data.filtered.size() > zopfliLimit)
        return;
    std::vector<uint8_t> stream = zopfliCompress(data.filtered);
    if (!stream.empty() && stream.size() < data.stream.size())
        data.stream = std::move(stream);
}

// A quick measure of how small `image` gets, to choose between formats.
size_t quickSize(const Image &image, Compressors &compressors)
{
    size_t best = SIZE_MAX;
    for (FilterStrategy strategy : {FilterStrategy::None, FilterStrategy::MinimumSum})
        best = std::min(best, compressors.compressedSize(4, filterImage(image, strategy)));
    return best + 3 * image.palette.size();
}

std::vector<uint8_t> assemble(const Image &image, const std::vector<Chunk> &chunks, const std::vector<uint8_t> &stream)
{
    std::vector<uint8_t> out(signature, signature + 8);
    std::vector<uint8_t> header;
    appendBigEndian32(header, image.width);
    appendBigEndian32(header, image.height);
    header.push_back(uint8_t(image.format.bitDepth));
    header.push_back(uint8_t(image.format.colourType));
    header.insert(header.end(), {0, 0, 0});
    appendChunk(out, "IHDR", header.data(), header.size());

    const auto appendPlaced = [&](Chunk::Place place) {
        for (const Chunk &chunk : chunks) {
            if (chunk.place == place)
                appendChunk(out, chunk.type.data(), chunk.data.data(), chunk.data.size());
        }
    };
    appendPlaced(Chunk::Place::BeforePalette);
    if (image.format.colourType == ColourType::Palette) {
        std::vector<uint8_t> entries;
        size_t translucent = 0;
        for (size_t i = 0; i < image.palette.size(); ++i) {
            const PaletteEntry &e = image.palette[i];
            entries.insert(entries.end(), {e.red, e.green, e.blue});
            if (e.alpha != 255)
                translucent = i + 1;
        }
        appendChunk(out, "PLTE", entries.data(), entries.size());
        if (translucent > 0) {
            std::vector<uint8_t> alphas;
            for (size_t i = 0; i < translucent; ++i)
                alphas.push_back(image.palette[i].alpha);
            appendChunk(out, "tRNS", alphas.data(), alphas.size());
        }
    } else if (image.transparentKey) {
        std::vector<uint8_t> key;
        const size_t samples = image.format.colourType == ColourType::Grey ? 1 : 3;
        for (size_t i = 0; i < samples; ++i)
            key.insert(key.end(), {uint8_t((*image.transparentKey)[i] >> 8), uint8_t((*image.transparentKey)[i])});
        appendChunk(out, "tRNS", key.data(), key.size());
    }
    appendPlaced(Chunk::Place::BeforeData);
    for (size_t offset = 0; offset < stream.size(); offset += maximumDataChunk)
        appendChunk(out, "IDAT", stream.data() + offset, std::min(maximumDataChunk, stream.size() - offset));
    appendPlaced(Chunk::Place::AfterData);
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

// Never hand out bytes that do not read back to the very same pixels.
bool readsBackAs(const Image &image, const std::vector<uint8_t> &written, const ReadLimits &limits)
{
    PngFile check;
    return readPng(written.data(), written.size(), check, limits) && samePixels(image, check.image);
}

} // namespace

void appendChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t length)
{
    appendBigEndian32(out, uint32_t(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    appendBigEndian32(out, libdeflate_crc32(0, out.data() + start, length + 4));
}

std::vector<uint8_t> zlibCompress(const uint8_t *data, size_t length, int level)
{
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return {};
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), length));
    const size_t written = libdeflate_zlib_compress(compressor.get(), data, length, out.data(), out.size());
    if (written == 0)
        return {};
    out.resize(written);
    return out;
}

bool writeOptimizedPng(const Image &image, const std::vector<Chunk> &chunks, const OptimizeSettings &settings,
                       const ReadLimits &limits, std::vector<uint8_t> &output)
{
    output.clear();
    PixelAnalysis analysis = analysePixels(image);
    // A kept colour profile fixes the family of colour types: grey pixels
    // under an RGB profile stay colour, and a grey profile allows no palette.
    for (const Chunk &chunk : chunks) {
        if (!chunk.is("iCCP"))
            continue;
        const ProfileColourSpace space = profileColourSpace(chunk.data);
        if (space == ProfileColourSpace::Rgb)
            analysis.grey = false;
        else if (space == ProfileColourSpace::Grey)
            analysis.colours.clear();
    }
    std::vector<PaletteOrder> orders{PaletteOrder::Popularity};
    if (settings.level >= 3)
        orders.push_back(PaletteOrder::Luminance);
    const std::vector<Image> reduced = reducedImages(image, analysis, orders);

    std::vector<Candidate> candidates;
    const auto consider = [&](const Image &candidateImage) {
        Candidate candidate{&candidateImage, {}};
        if (chunksFor(candidateImage, image, chunks, candidate.chunks))
            candidates.push_back(std::move(candidate));
    };
    for (const Image &candidateImage : reduced)
        consider(candidateImage);
    consider(image);

    Compressors compressors;
    size_t chosen = 0;
    CompressedData data;
    // The candidates in the order of a quick trial compression.
    std::vector<std::pair<size_t, size_t>> ranked;
    for (size_t i = 0; i < candidates.size(); ++i)
        ranked.emplace_back(candidates.size() > 1 ? quickSize(*candidates[i].image, compressors) : 0, i);
    std::stable_sort(ranked.begin(), ranked.end());
    if (image.rows.size() <= smallImageBytes) {
        // Small: compress the two best candidates in full, keep the smaller.
        size_t smallest = SIZE_MAX;
        for (size_t rank = 0; rank < std::min<size_t>(2, ranked.size()); ++rank) {
            const size_t i = ranked[rank].second;
            CompressedData candidateData = compressImageData(*candidates[i].image, settings.level, compressors);
            if (candidateData.stream.empty())
                continue;
            const size_t size = candidateData.stream.size() + 3 * candidates[i].image->palette.size();
            if (size < smallest) {
                smallest = size;
                chosen = i;
                data = std::move(candidateData);
            }
        }
    } else {
        chosen = ranked.front().second;
        data = compressImageData(*candidates[chosen].image, settings.level, compressors);
    }
    if (data.stream.empty())
        return false;
    squeeze(data, settings.level);
    const Candidate &candidate = candidates[chosen];
    std::vector<uint8_t> written = assemble(*candidate.image, candidate.chunks, data.stream);
    if (!readsBackAs(image, written, limits))
        return false;
    output = std::move(written);
    return true;
}

bool optimizePng(const uint8_t *data, size_t length, const OptimizeSettings &settings,
                 std::vector<uint8_t> &output)
{
    output.clear();
    PngFile file;
    if (!readPng(data, length, file))
        return false;
    // A result that fails its check, is not smaller, or would have to
    // rebuild an animation gives way to the input as it is.
    std::vector<uint8_t> optimized;
    const bool written = !file.animated
                         && writeOptimizedPng(file.image, keptChunks(file.chunks, settings.strip), settings,
                                              ReadLimits(), optimized);
    if (!written || optimized.size() >= length)
        output.assign(data, data + length);
    else
        output = std::move(optimized);
    return true;
}

} // namespace PngNative
