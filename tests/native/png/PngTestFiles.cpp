/*
 * Builds, takes apart and decodes PNG files in memory for the bridge's tests. A Spec gets its rows
 * from fillPattern or putSample, write encodes them with libspng, and read turns a file back into
 * 16-bit RGBA for comparison. The chunk helpers work on the raw bytes instead: they share one walk
 * over the chunk offsets, so that tests can look for a chunk or splice one in. Only optimize calls
 * the bridge under test, copying its output into a vector. Failures come back as empty vectors or
 * unset flags, not as exceptions from libspng.
 */
#include "PngTestFiles.h"

#include "native/png/PngBridge.h"

#include <libdeflate.h>
#include <spng.h>

#include <cstring>
#include <memory>

namespace PngTestFiles {

namespace {

struct ContextDeleter
{
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Each byte is widened to 32 unsigned bits before its shift, because a top byte of 128 or more
// would not fit a signed int. The bytes 0, 0, 1, 2 give 258.
uint32_t bigEndian32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Offsets of every chunk (at its length field) in a PNG.
std::vector<size_t> chunkOffsets(const std::vector<uint8_t> &png)
{
    std::vector<size_t> offsets;
    // The first chunk follows the 8-byte PNG signature.
    size_t offset = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC at four bytes each, around an empty
    // body.
    while (offset + 12 <= png.size()) {
        offsets.push_back(offset);
        // The length field counts the body alone. IHDR at 8 with its 13-byte body puts the next
        // chunk at 8 + 13 + 12 = 33.
        offset += size_t(bigEndian32(png.data() + offset)) + 12;
    }
    return offsets;
}

} // namespace

// Samples per pixel. Grey (0) and palette (3) both fall to the default, since a palette pixel is a
// single index however many colours its entry holds.
int channels(uint8_t colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Rounds up to whole bytes, as each PNG row starts on a byte boundary: 5 grey pixels at 2 bits are
// 10 bits, and (10 + 7) / 8 gives 2 bytes.
size_t rowBytes(const Spec &spec)
{
    return (size_t(spec.width) * channels(spec.colourType) * spec.bitDepth + 7) / 8;
}

void putSample(std::vector<uint8_t> &rows, size_t stride, uint32_t y, size_t index, int bitDepth, uint16_t value)
{
    uint8_t *row = rows.data() + size_t(y) * stride;
    if (bitDepth == 16) {
        row[2 * index] = uint8_t(value >> 8);
        row[2 * index + 1] = uint8_t(value);
    } else if (bitDepth == 8) {
        row[index] = uint8_t(value);
    } else {
        // Small samples fill a byte from its high end. At 2 bits, index 5 starts at bit 10, so it
        // goes to byte 1 shifted left by 8 - 2 - 2 = 4. The OR keeps the neighbours already stored
        // there, but would also mix with an old value of the same sample.
        const size_t bit = index * size_t(bitDepth);
        row[bit / 8] |= uint8_t(value << (8 - bitDepth - int(bit % 8)));
    }
}

void fillPattern(Spec &spec, uint32_t seed)
{
    const size_t stride = rowBytes(spec);
    spec.rows.assign(stride * spec.height, 0);
    const int samples = channels(spec.colourType);
    // Palette samples are limited by the number of entries, so no index points past the palette,
    // which must therefore be filled before this call.
    const uint32_t range = spec.colourType == 3 ? uint32_t(spec.palette.size()) : (1u << spec.bitDepth);
    uint32_t state = seed * 2654435761u + 12345;
    for (uint32_t y = 0; y < spec.height; ++y) {
        for (uint32_t x = 0; x < spec.width; ++x) {
            for (int c = 0; c < samples; ++c) {
                state = state * 1664525u + 1013904223u;
                // A gradient with noise: compressible, but every value occurs.
                const uint64_t gradient = (uint64_t(x) * 7 + uint64_t(y) * 3 + uint64_t(c) * 11) * range / 64;
                // The top four bits of state add 0 to 15. At 8 bits, x = 10, y = 2, c = 1 gives
                // (70 + 6 + 11) * 256 / 64 = 348; with noise 5 that is 353, and modulo 256 leaves
                // 97.
                const uint32_t value = uint32_t((gradient + (state >> 28)) % range);
                putSample(spec.rows, stride, y, size_t(x) * samples + c, spec.bitDepth, uint16_t(value));
            }
        }
    }
}

// Returns an empty vector when libspng rejects the header, fails to encode or yields no buffer.
std::vector<uint8_t> write(const Spec &spec)
{
    Context context(spng_ctx_new(SPNG_CTX_ENCODER));
    // Has to be set before encoding: it makes libspng collect the file in memory, where
    // spng_get_png_buffer picks it up below.
    spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{spec.width, spec.height, spec.bitDepth, spec.colourType, 0, 0,
                     uint8_t(spec.interlaced ? 1 : 0)};
    if (spng_set_ihdr(context.get(), &header) != 0)
        return {};
    if (spec.colourType == 3) {
        spng_plte palette{};
        spng_trns transparency{};
        palette.n_entries = uint32_t(spec.palette.size());
        for (size_t i = 0; i < spec.palette.size(); ++i) {
            palette.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 0};
            transparency.type3_alpha[i] = spec.palette[i][3];
            // A tRNS chunk may be shorter than the palette, and entries past its end count as
            // opaque. The count thus stops after the last entry that is not: alphas 255, 0, 255,
            // 128, 255 give 4. An opaque palette gives 0 and no chunk.
            if (spec.palette[i][3] != 255)
                transparency.n_type3_entries = uint32_t(i + 1);
        }
        spng_set_plte(context.get(), &palette);
        if (transparency.n_type3_entries > 0)
            spng_set_trns(context.get(), &transparency);
    } else if (spec.transparentKey) {
        spng_trns transparency{};
        // The first key value serves both grey and red, because the colour type decides which of
        // the fields applies.
        transparency.gray = (*spec.transparentKey)[0];
        transparency.red = (*spec.transparentKey)[0];
        transparency.green = (*spec.transparentKey)[1];
        transparency.blue = (*spec.transparentKey)[2];
        spng_set_trns(context.get(), &transparency);
    }
    if (spng_encode_image(context.get(), spec.rows.data(), spec.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        return {};
    size_t length = 0;
    int error = 0;
    void *buffer = spng_get_png_buffer(context.get(), &length, &error);
    if (!buffer || error != 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + length);
    // spng_get_png_buffer hands ownership to the caller, so the buffer is released here once
    // copied; the context no longer frees it.
    std::free(buffer);
    return bytes;
}

// Sets ok and the header fields only after the pixels have decoded. A failed decode can leave
// rgba16 already sized, so callers have to look at ok first.
Decoded read(const std::vector<uint8_t> &png)
{
    Decoded decoded;
    Context context(spng_ctx_new(0));
    if (spng_set_png_buffer(context.get(), png.data(), png.size()) != 0)
        return decoded;
    spng_ihdr header{};
    if (spng_get_ihdr(context.get(), &header) != 0)
        return decoded;
    size_t size = 0;
    if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA16, &size) != 0)
        return decoded;
    // The size is in bytes and each element holds two: 24 × 17 pixels take 3264 bytes, or 1632
    // elements.
    decoded.rgba16.resize(size / 2);
    if (spng_decode_image(context.get(), decoded.rgba16.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) != 0)
        return decoded;
    decoded.ok = true;
    decoded.width = header.width;
    decoded.height = header.height;
    decoded.colourType = header.color_type;
    decoded.bitDepth = header.bit_depth;
    decoded.interlace = header.interlace_method;
    return decoded;
}

std::vector<std::string> chunkTypes(const std::vector<uint8_t> &png)
{
    std::vector<std::string> types;
    for (size_t offset : chunkOffsets(png))
        types.emplace_back(reinterpret_cast<const char *>(png.data() + offset + 4), 4);
    return types;
}

std::optional<std::vector<uint8_t>> chunkBody(const std::vector<uint8_t> &png, const std::string &type)
{
    for (size_t offset : chunkOffsets(png)) {
        // Compares exactly four bytes, so type must hold at least that many.
        if (std::memcmp(png.data() + offset + 4, type.data(), 4) == 0) {
            const size_t length = bigEndian32(png.data() + offset);
            return std::vector<uint8_t>(png.begin() + std::ptrdiff_t(offset + 8),
                                        png.begin() + std::ptrdiff_t(offset + 8 + length));
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> chunkBytes(const std::string &type, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> chunk;
    const uint32_t length = uint32_t(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(uint8_t(length >> shift));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    // The CRC covers type and body but not the length field, hence the start at byte 4 and the
    // four extra bytes.
    const uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, body.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(uint8_t(crc >> shift));
    return chunk;
}

std::vector<uint8_t> withChunk(const std::vector<uint8_t> &png, const std::string &type,
                               const std::vector<uint8_t> &body, bool atEnd)
{
    const std::vector<size_t> offsets = chunkOffsets(png);
    // Inserting in front of the second chunk lands right behind IHDR. A file with fewer than two
    // chunks makes at() throw.
    const size_t at = atEnd ? offsets.back() : offsets.at(1);
    std::vector<uint8_t> result(png.begin(), png.begin() + std::ptrdiff_t(at));
    const std::vector<uint8_t> chunk = chunkBytes(type, body);
    result.insert(result.end(), chunk.begin(), chunk.end());
    result.insert(result.end(), png.begin() + std::ptrdiff_t(at), png.end());
    return result;
}

std::vector<uint8_t> exifWithOrientation(uint16_t orientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8,
            0, 1,                                   // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1,           // orientation, SHORT, count 1
            uint8_t(orientation >> 8), uint8_t(orientation), 0, 0,
            0, 0, 0, 0};                            // no next directory
}

std::vector<uint8_t> iccProfile(const std::vector<uint8_t> &png)
{
    Context context(spng_ctx_new(0));
    spng_set_png_buffer(context.get(), png.data(), png.size());
    spng_iccp profile{};
    if (spng_get_iccp(context.get(), &profile) != 0)
        return {};
    // The profile memory belongs to the context, so it is copied before the context is destroyed
    // on return.
    return std::vector<uint8_t>(profile.profile, profile.profile + profile.profile_len);
}

std::vector<uint8_t> zlibStream(const std::vector<uint8_t> &data, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    // The bound is the largest size the stream can reach, so compression cannot run out of room;
    // the resize then trims to the bytes written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
    out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Optimized optimize(const std::vector<uint8_t> &png, int level, bool strip)
{
    Optimized result;
    unsigned char *output = nullptr;
    uint64_t length = 0;
    result.status = png_optimize_lossless(png.data(), int64_t(png.size()), level, strip ? 1 : 0, &output, &length);
    // Without output, bytes stays empty and status alone carries the result. The copy has to come
    // before png_buffer_free.
    if (output)
        result.bytes.assign(output, output + length);
    png_buffer_free(output, length);
    return result;
}

} // namespace PngTestFiles
