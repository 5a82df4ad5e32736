/*
 * Turns a block of RGBA rows into a PNG with a limited number of colours. The rows are copied into
 * a tightly packed image, with fully transparent pixels reduced to one value, and libimagequant is
 * called only when the distinct colours exceed the requested maximum. Its result is written back
 * over the same pixels as RGBA, so images that were quantised and images that were not reach
 * writeOptimizedPng in the same form. An ICC profile, if given, travels along as a chunk.
 */
#include "native/png/PngQuantizer.h"

#include "native/png/PngOptimizer.h"

#include <libimagequant.h>

#include <cstring>
#include <memory>
#include <unordered_set>

namespace PngNative {

namespace {

constexpr uint64_t maximumPixels = 100'000'000;
constexpr uint64_t maximumSide = 0x7fffffff;
// The rounds of k-means libimagequant refines its palette by at `speed`
// (n + n * n / 2 for n = 8 - speed); it runs fewer when the histogram holds
// more than 5,000 colours or a round no longer lowers the error.
constexpr int kMeansRoundsAt(int speed)
{
    // Speed 6 gives n = 2 and so 2 + 4 / 2 = 4 rounds, while speed 5 gives 3 + 9 / 2 = 7 because
    // the division is integral. Speeds of 8 and above give none.
    const int n = speed < 8 ? 8 - speed : 0;
    return n + n * n / 2;
}
// Four rounds of k-means refine the palette at this speed, the only one that gives four.
constexpr int quantizerSpeed = 6;
static_assert(kMeansRoundsAt(quantizerSpeed) == 4);

// These deleters let unique_ptr free the library's handles on each early return.
struct AttributesDeleter
{
    void operator()(liq_attr *attributes) const { liq_attr_destroy(attributes); }
};
struct ImageDeleter
{
    void operator()(liq_image *image) const { liq_image_destroy(image); }
};
struct ResultDeleter
{
    void operator()(liq_result *result) const { liq_result_destroy(result); }
};

// Whether the packed pixels hold more than `limit` distinct colours.
bool moreColoursThan(const std::vector<uint8_t> &packed, size_t limit)
{
    // Stopping at the first colour past the limit keeps the set at no more than limit + 1 entries,
    // however large the image.
    std::unordered_set<uint32_t> colours;
    uint32_t last = 0;
    bool haveLast = false;
    for (size_t i = 0; i < packed.size(); i += 4) {
        uint32_t colour;
        std::memcpy(&colour, packed.data() + i, 4);
        // Runs of equal pixels skip the hash lookup; haveLast is needed because 0 is itself a
        // possible colour.
        if (haveLast && colour == last)
            continue;
        last = colour;
        haveLast = true;
        colours.insert(colour);
        if (colours.size() > limit)
            return true;
    }
    return false;
}

// Replaces every pixel by its palette colour; false when the quantiser fails.
bool quantize(std::vector<uint8_t> &packed, int width, int height, int maximumColours, bool dither)
{
    std::unique_ptr<liq_attr, AttributesDeleter> attributes(createQuantizerOptions(maximumColours));
    if (!attributes)
        return false;
    std::unique_ptr<liq_image, ImageDeleter> image(
        liq_image_create_rgba(attributes.get(), packed.data(), width, height, 0));
    if (!image)
        return false;
    liq_result *rawResult = nullptr;
    if (liq_image_quantize(image.get(), attributes.get(), &rawResult) != LIQ_OK || !rawResult)
        return false;
    std::unique_ptr<liq_result, ResultDeleter> result(rawResult);
    if (liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f) != LIQ_OK)
        return false;
    const size_t pixelCount = size_t(width) * size_t(height);
    // One byte per index is enough because the palette holds at most 256 colours.
    std::vector<uint8_t> indices(pixelCount);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        return false;
    // The palette is fetched only after remapping, since libimagequant may still adjust it during
    // that step.
    const liq_palette *palette = liq_get_palette(result.get());
    if (!palette)
        return false;
    for (size_t i = 0; i < pixelCount; ++i) {
        if (indices[i] >= palette->count)
            return false;
        const liq_color &colour = palette->entries[indices[i]];
        uint8_t *pixel = packed.data() + 4 * i;
        pixel[0] = colour.r;
        pixel[1] = colour.g;
        pixel[2] = colour.b;
        pixel[3] = colour.a;
        // A transparent palette entry can carry any RGB, so it is brought back to the all-zero
        // form encodeQuantized gives transparent pixels.
        if (colour.a == 0)
            std::memset(pixel, 0, 4);
    }
    return true;
}

} // namespace

liq_attr *createQuantizerOptions(int maximumColours)
{
    std::unique_ptr<liq_attr, AttributesDeleter> attributes(liq_attr_create());
    // The unique_ptr frees the options if either setting is refused; on success, release hands
    // ownership to the caller.
    if (!attributes || liq_set_max_colors(attributes.get(), maximumColours) != LIQ_OK
        || liq_set_speed(attributes.get(), quantizerSpeed) != LIQ_OK)
        return nullptr;
    return attributes.release();
}

bool encodeQuantized(const QuantizeRequest &request, std::vector<uint8_t> &output)
{
    output.clear();
    // The sides are checked first, so the 64-bit product cannot wrap and the casts to int below
    // lose nothing.
    if (request.width > maximumSide || request.height > maximumSide
        || request.width * request.height > maximumPixels)
        return false;
    const int width = int(request.width);
    const int height = int(request.height);

    Image image;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PixelFormat{ColourType::RGBA, 8};
    image.rows.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Source rows may be padded: each starts bytesPerRow after the last, but only width * 4
        // bytes are copied.
        const unsigned char *source = request.pixels + size_t(y) * request.bytesPerRow;
        uint8_t *row = image.row(uint32_t(y));
        std::memcpy(row, source, size_t(width) * 4);
        for (int x = 0; x < width; ++x) {
            // Invisible RGB differences would otherwise count as colours: (12, 34, 56, 0) and (9,
            // 9, 9, 0) both become (0, 0, 0, 0).
            if (row[4 * x + 3] == 0)
                std::memset(row + 4 * x, 0, 4);
        }
    }
    if (moreColoursThan(image.rows, size_t(request.maximumColours))
        && !quantize(image.rows, width, height, request.maximumColours, request.dither))
        return false;

    std::vector<Chunk> chunks;
    if (request.iccLength > 0) {
        std::vector<uint8_t> compressed = zlibCompress(request.iccProfile, size_t(request.iccLength), 1);
        if (!compressed.empty()) {
            Chunk profile;
            std::memcpy(profile.type.data(), "iCCP", 4);
            // An iCCP body is a profile name, its terminating zero and a compression method byte,
            // here 0 for zlib, followed by the compressed profile.
            profile.data = {'i', 'c', 'c', 0, 0};
            profile.data.insert(profile.data.end(), compressed.begin(), compressed.end());
            chunks.push_back(std::move(profile));
        }
    }
    // The read-back check gets the same bounds as the request, so an accepted size is not refused
    // there.
    const ReadLimits limits{uint32_t(maximumSide), maximumPixels};
    return writeOptimizedPng(image, chunks, OptimizeSettings{2, false}, limits, output);
}

} // namespace PngNative
