#include "native/png/PngOptimizer.h"

#include "native/png/DeflateJoin.h"
#include "native/png/PngChunkPolicy.h"
#include "native/png/PngFilters.h"
#include "native/png/PngReduction.h"
#include "native/png/PngTasks.h"
#include "platform/PngChunk.h"

#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <numeric>

namespace PngNative {

namespace {

constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t maximumDataChunk = size_t(1) << 30;

// Images up to this size try every filter strategy and every format,
// whatever the level: it costs little and small files gain most. Tiny ones
// compress every strategy at full strength instead of ranking them first.
constexpr size_t smallImageBytes = 128 * 1024;
constexpr size_t tinyImageBytes = 16 * 1024;
// The image data is filtered and compressed in segments of whole rows of
// about this many bytes (fewer, larger ones beyond maximumSegments), each
// one a task of its own, and the pieces are joined into one zlib stream.
// The segments depend on the image alone, never on the number of threads,
// so the bytes written do not either.
constexpr size_t segmentBytes = size_t(1) << 20;
constexpr size_t maximumSegments = 64;
// Images with less pixel data than this are worked on by the calling thread alone.
constexpr size_t parallelImageBytes = 64 * 1024;
// The level of the compression that gets written.
constexpr int finalLevel = 12;
// The level of the quick comparison between formats.
constexpr int formatTrialLevel = 4;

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

size_t saturatingAdd(size_t a, size_t b)
{
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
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

// libdeflate compressors by level, made on first use, with scratch space
// for their output. Not shared between threads.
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

    // The raw DEFLATE size of `data` at `level`; SIZE_MAX on failure.
    size_t deflateSize(int level, const std::vector<uint8_t> &data)
    {
        libdeflate_compressor *compressor = at(level);
        if (!compressor)
            return SIZE_MAX;
        const size_t bound = libdeflate_deflate_compress_bound(compressor, data.size());
        if (scratch.size() < bound)
            scratch.resize(bound);
        const size_t size =
            libdeflate_deflate_compress(compressor, data.data(), data.size(), scratch.data(), scratch.size());
        return size == 0 ? SIZE_MAX : size;
    }

    // The raw DEFLATE stream of `data` at `level`; empty on failure.
    std::vector<uint8_t> deflate(int level, const std::vector<uint8_t> &data)
    {
        const size_t size = deflateSize(level, data);
        if (size == SIZE_MAX)
            return {};
        return std::vector<uint8_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(size));
    }

private:
    std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> byLevel;
    std::vector<uint8_t> scratch;
};

// What a thread keeps from one task to the next.
struct Slot
{
    Compressors compressors;
    std::vector<uint8_t> filtered;
};

// The threads of one optimisation, each with its own slot.
class Workers
{
public:
    explicit Workers(unsigned threads) : threads(std::max(threads, 1u)), states(this->threads) {}

    void run(size_t count, const std::function<void(size_t index, Slot &slot)> &task)
    {
        runTasks(count, threads, [&](size_t index, unsigned slot) { task(index, states[slot]); });
    }

private:
    unsigned threads;
    std::vector<Slot> states;
};

struct Segment
{
    uint32_t firstRow = 0;
    uint32_t rowCount = 0;
};

std::vector<Segment> segmentsOf(const Image &image)
{
    const size_t filteredRow = image.rowBytes() + 1;
    const size_t total = filteredRow * image.height;
    const size_t target = std::max(segmentBytes, (total + maximumSegments - 1) / maximumSegments);
    const size_t count = std::clamp<size_t>((total + target - 1) / target, 1, image.height);
    const uint32_t rows = uint32_t((image.height + count - 1) / count);
    std::vector<Segment> segments;
    for (uint32_t first = 0; first < image.height; first += rows)
        segments.push_back(Segment{first, std::min(rows, image.height - first)});
    return segments;
}

// One filtering of one image.
struct Trial
{
    const Image *image = nullptr;
    FilterStrategy strategy = FilterStrategy::None;
};

// A task per segment of every trial.
struct SegmentTask
{
    size_t trial = 0;
    size_t piece = 0;
    Segment segment;
};

std::vector<SegmentTask> segmentTasks(const std::vector<Trial> &trials, std::vector<size_t> *pieceCounts = nullptr)
{
    std::vector<SegmentTask> tasks;
    for (size_t trial = 0; trial < trials.size(); ++trial) {
        const std::vector<Segment> segments = segmentsOf(*trials[trial].image);
        for (size_t piece = 0; piece < segments.size(); ++piece)
            tasks.push_back(SegmentTask{trial, piece, segments[piece]});
        if (pieceCounts)
            pieceCounts->push_back(segments.size());
    }
    return tasks;
}

void filterSegment(const Trial &trial, const Segment &segment, std::vector<uint8_t> &out)
{
    filterRows(*trial.image, trial.strategy, segment.firstRow, segment.rowCount, out);
}

// How small each trial's image data gets at `level`: the sum of the raw
// DEFLATE sizes of its segments, SIZE_MAX when one fails. Only the sizes
// are kept.
std::vector<size_t> measure(const std::vector<Trial> &trials, int level, Workers &workers)
{
    const std::vector<SegmentTask> tasks = segmentTasks(trials);
    std::vector<size_t> sizes(tasks.size(), SIZE_MAX);
    workers.run(tasks.size(), [&](size_t index, Slot &slot) {
        const SegmentTask &task = tasks[index];
        filterSegment(trials[task.trial], task.segment, slot.filtered);
        sizes[index] = slot.compressors.deflateSize(level, slot.filtered);
    });
    std::vector<size_t> totals(trials.size(), 0);
    for (size_t i = 0; i < tasks.size(); ++i)
        totals[tasks[i].trial] = saturatingAdd(totals[tasks[i].trial], sizes[i]);
    return totals;
}

// The zlib stream of each trial's image data at the final level, its
// segments compressed side by side; a stream is empty when it failed.
std::vector<std::vector<uint8_t>> compressTrials(const std::vector<Trial> &trials, Workers &workers)
{
    std::vector<size_t> pieceCounts;
    const std::vector<SegmentTask> tasks = segmentTasks(trials, &pieceCounts);
    std::vector<std::vector<DeflatePiece>> pieces(trials.size());
    for (size_t trial = 0; trial < trials.size(); ++trial)
        pieces[trial].resize(pieceCounts[trial]);
    workers.run(tasks.size(), [&](size_t index, Slot &slot) {
        const SegmentTask &task = tasks[index];
        filterSegment(trials[task.trial], task.segment, slot.filtered);
        DeflatePiece &piece = pieces[task.trial][task.piece];
        piece.stream = slot.compressors.deflate(finalLevel, slot.filtered);
        piece.adler = libdeflate_adler32(1, slot.filtered.data(), slot.filtered.size());
        piece.length = slot.filtered.size();
    });
    std::vector<std::vector<uint8_t>> streams(trials.size());
    for (size_t trial = 0; trial < trials.size(); ++trial) {
        const bool complete = std::none_of(pieces[trial].begin(), pieces[trial].end(),
                                           [](const DeflatePiece &piece) { return piece.stream.empty(); });
        if (complete)
            streams[trial] = joinDeflatePieces(pieces[trial]);
    }
    return streams;
}

// The smallest stream of `trials` at the final level (the first of equal
// ones), empty when all fail. Trials of one segment each are compressed
// together; larger ones one after the other, so that no more than the best
// stream so far and the one being made are held.
std::vector<uint8_t> compressBest(const std::vector<Trial> &trials, Workers &workers)
{
    std::vector<uint8_t> best;
    const auto consider = [&](std::vector<uint8_t> &&stream) {
        if (!stream.empty() && (best.empty() || stream.size() < best.size()))
            best = std::move(stream);
    };
    const bool oneSegmentEach = std::all_of(trials.begin(), trials.end(),
                                            [](const Trial &trial) { return segmentsOf(*trial.image).size() == 1; });
    if (oneSegmentEach) {
        for (std::vector<uint8_t> &stream : compressTrials(trials, workers))
            consider(std::move(stream));
    } else {
        for (const Trial &trial : trials)
            consider(std::move(compressTrials({trial}, workers).front()));
    }
    return best;
}

// The zlib stream of the image data: the best of several filter strategies.
std::vector<uint8_t> compressImageData(const Image &image, int level, Workers &workers)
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

    std::vector<Trial> trials;
    for (FilterStrategy strategy : strategies)
        trials.push_back(Trial{&image, strategy});
    if (finalists < trials.size()) {
        // Rank the strategies by a lighter compression; the first of equals stays ahead.
        const std::vector<size_t> sizes = measure(trials, trialLevel, workers);
        std::vector<size_t> order(trials.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] < sizes[b]; });
        std::vector<Trial> ranked;
        for (size_t rank = 0; rank < finalists; ++rank)
            ranked.push_back(trials[order[rank]]);
        trials = std::move(ranked);
    }
    return compressBest(trials, workers);
}

// A quick measure of how small each candidate gets, to choose between formats.
std::vector<size_t> quickSizes(const std::vector<Candidate> &candidates, Workers &workers)
{
    std::vector<Trial> trials;
    for (const Candidate &candidate : candidates) {
        for (FilterStrategy strategy : {FilterStrategy::None, FilterStrategy::MinimumSum})
            trials.push_back(Trial{candidate.image, strategy});
    }
    const std::vector<size_t> sizes = measure(trials, formatTrialLevel, workers);
    std::vector<size_t> result;
    for (size_t i = 0; i < candidates.size(); ++i)
        result.push_back(
            saturatingAdd(std::min(sizes[2 * i], sizes[2 * i + 1]), 3 * candidates[i].image->palette.size()));
    return result;
}

std::vector<uint8_t> assemble(const Image &image, const std::vector<Chunk> &chunks, const std::vector<uint8_t> &stream)
{
    std::vector<uint8_t> out(signature, signature + 8);
    std::array<uint8_t, 13> header{};
    qToBigEndian<quint32>(image.width, header.data());
    qToBigEndian<quint32>(image.height, header.data() + 4);
    header[8] = uint8_t(image.format.bitDepth);
    header[9] = uint8_t(image.format.colourType);
    PngChunk::append(out, "IHDR", header.data(), header.size());

    const auto appendPlaced = [&](Chunk::Place place) {
        for (const Chunk &chunk : chunks) {
            if (chunk.place == place)
                PngChunk::append(out, chunk.type.data(), chunk.data.data(), chunk.data.size());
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
        PngChunk::append(out, "PLTE", entries.data(), entries.size());
        if (translucent > 0) {
            std::vector<uint8_t> alphas;
            for (size_t i = 0; i < translucent; ++i)
                alphas.push_back(image.palette[i].alpha);
            PngChunk::append(out, "tRNS", alphas.data(), alphas.size());
        }
    } else if (image.transparentKey) {
        const size_t samples = image.format.colourType == ColourType::Grey ? 1 : 3;
        std::array<uint8_t, 6> key{};
        for (size_t i = 0; i < samples; ++i)
            qToBigEndian<quint16>((*image.transparentKey)[i], key.data() + 2 * i);
        PngChunk::append(out, "tRNS", key.data(), 2 * samples);
    }
    appendPlaced(Chunk::Place::BeforeData);
    for (size_t offset = 0; offset < stream.size(); offset += maximumDataChunk)
        PngChunk::append(out, "IDAT", stream.data() + offset, std::min(maximumDataChunk, stream.size() - offset));
    appendPlaced(Chunk::Place::AfterData);
    PngChunk::append(out, "IEND", nullptr, 0);
    return out;
}

// Never hand out bytes that do not read back to the very same pixels.
bool readsBackAs(const Image &image, const std::vector<uint8_t> &written, const ReadLimits &limits)
{
    PngFile check;
    return readPng(written.data(), written.size(), check, limits) && samePixels(image, check.image);
}

} // namespace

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

    const unsigned threads = image.rows.size() < parallelImageBytes ? 1
                             : settings.threads > 0         ? settings.threads
                                                            : defaultThreadCount();
    Workers workers(threads);
    // The candidates in the order of a quick trial compression.
    std::vector<std::pair<size_t, size_t>> ranked;
    const std::vector<size_t> sizes = candidates.size() > 1 ? quickSizes(candidates, workers) : std::vector<size_t>(1, 0);
    for (size_t i = 0; i < candidates.size(); ++i)
        ranked.emplace_back(sizes[i], i);
    std::stable_sort(ranked.begin(), ranked.end());
    size_t chosen = 0;
    std::vector<uint8_t> stream;
    if (image.rows.size() <= smallImageBytes) {
        // Small: compress the two best candidates in full, keep the smaller.
        size_t smallest = SIZE_MAX;
        for (size_t rank = 0; rank < std::min<size_t>(2, ranked.size()); ++rank) {
            const size_t i = ranked[rank].second;
            std::vector<uint8_t> candidateStream = compressImageData(*candidates[i].image, settings.level, workers);
            if (candidateStream.empty())
                continue;
            const size_t size = candidateStream.size() + 3 * candidates[i].image->palette.size();
            if (size < smallest) {
                smallest = size;
                chosen = i;
                stream = std::move(candidateStream);
            }
        }
    } else {
        chosen = ranked.front().second;
        stream = compressImageData(*candidates[chosen].image, settings.level, workers);
    }
    if (stream.empty())
        return false;
    const Candidate &candidate = candidates[chosen];
    std::vector<uint8_t> written = assemble(*candidate.image, candidate.chunks, stream);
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
    if (!readPng(data, length, file) || file.animated)
        return false;
    std::vector<uint8_t> optimized;
    if (!writeOptimizedPng(file.image, keptChunks(file.chunks, settings.strip), settings, ReadLimits(), optimized))
        return false;
    if (optimized.size() > length)
        output.assign(data, data + length);
    else
        output = std::move(optimized);
    return true;
}

} // namespace PngNative
