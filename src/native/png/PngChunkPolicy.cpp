/*
 * Decides which ancillary chunks survive when a PNG is rewritten and adapts the ones that depend
 * on how the pixels are stored. keptChunks filters the list and looks into eXIf data through
 * exifOrientation. The iCCP functions share inflatedProfile, either to compress the profile again
 * or to read its colour space. convertedBackground carries a bKGD body from one pixel format to
 * another by way of 16-bit RGB. Data that cannot be read yields nothing, Other or the unchanged
 * body, not an exception.
 */
#include "native/png/PngChunkPolicy.h"

#include "native/png/PngOptimizer.h"

#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace PngNative {

namespace {

// Being listed here keeps a chunk even if its type marks it as not to be copied after the image
// data changes, as with gAMA.
constexpr std::array<std::string_view, 22> knownAncillary = {
    "tEXt", "zTXt", "iTXt", "tIME", "pHYs", "sPLT", "hIST", "bKGD", "sBIT", "gAMA", "cHRM",
    "sRGB", "iCCP", "cICP", "mDCv", "cLLi", "eXIf", "oFFs", "sCAL", "pCAL", "sTER", "gIFg",
};

// Chunks that change how a decoder shows the image.
constexpr std::array<std::string_view, 10> renderingChunks = {
    "gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCv", "cLLi", "sBIT", "bKGD", "pHYs",
};

// Bounds the memory that a small compressed profile can claim when it is inflated: 16 MiB.
constexpr size_t maximumProfileSize = 16 << 20;

bool contains(const auto &names, const Chunk &chunk)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return chunk.is(name); });
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// 16-bit samples as PNG chunks store them.
std::vector<uint8_t> bigEndianSamples(std::initializer_list<uint16_t> samples)
{
    std::vector<uint8_t> bytes(2 * samples.size());
    uint8_t *at = bytes.data();
    for (uint16_t sample : samples) {
        qToBigEndian<quint16>(sample, at);
        at += 2;
    }
    return bytes;
}

// The background as a decoder shows it, in 16-bit R, G, B.
std::optional<std::array<uint16_t, 3>> backgroundColour(const std::vector<uint8_t> &body, const Image &image)
{
    // Bringing samples of every depth to 16 bits lets colours of different formats be compared. A
    // sample that does not fit the depth is refused: at depth 4, 15 is the highest allowed. The
    // lambda reads two bytes unchecked, so each case tests the body size first.
    const int depth = image.format.bitDepth;
    const uint16_t scale = sixteenBitScale(depth);
    const auto value = [&](size_t at) -> std::optional<uint16_t> {
        const uint16_t raw = qFromBigEndian<quint16>(body.data() + at);
        if (raw >= (1u << depth))
            return std::nullopt;
        return uint16_t(raw * scale);
    };
    switch (image.format.colourType) {
    case ColourType::Palette:
        if (body.size() != 1 || body[0] >= image.palette.size())
            return std::nullopt;
        return std::array<uint16_t, 3>{uint16_t(image.palette[body[0]].red * 257),
                                       uint16_t(image.palette[body[0]].green * 257),
                                       uint16_t(image.palette[body[0]].blue * 257)};
    case ColourType::Grey:
    case ColourType::GreyAlpha: {
        if (body.size() != 2)
            return std::nullopt;
        const auto grey = value(0);
        if (!grey)
            return std::nullopt;
        return std::array<uint16_t, 3>{*grey, *grey, *grey};
    }
    case ColourType::RGB:
    case ColourType::RGBA: {
        if (body.size() != 6)
            return std::nullopt;
        const auto r = value(0), g = value(2), b = value(4);
        if (!r || !g || !b)
            return std::nullopt;
        return std::array<uint16_t, 3>{*r, *g, *b};
    }
    }
    return std::nullopt;
}

} // namespace

std::vector<Chunk> keptChunks(const std::vector<Chunk> &chunks, bool strip)
{
    std::vector<Chunk> kept;
    for (const Chunk &chunk : chunks) {
        const bool known = contains(knownAncillary, chunk);
        // Bit 0x20 of the fourth letter is set when it is lower case, which in PNG means that an
        // editor may copy the chunk without understanding it. Unlisted chunks without it are
        // dropped even when strip is off.
        const bool safeToCopy = chunk.type[3] & 0x20;
        if (!known && !safeToCopy)
            continue;
        if (strip) {
            // Stripping would turn a rotated picture back, so eXIf stays when its orientation is
            // not 1. Data without a readable orientation counts as 1 and goes.
            const bool orientation = chunk.is("eXIf") && exifOrientation(chunk.data).value_or(1) != 1;
            if (!orientation && !contains(renderingChunks, chunk))
                continue;
        }
        kept.push_back(chunk);
    }
    return kept;
}

std::optional<int> exifOrientation(const std::vector<uint8_t> &exif)
{
    // The TIFF data may follow a 6-byte Exif prefix. Offsets inside it count from the TIFF header,
    // hence the separate tiff pointer.
    size_t base = 0;
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        base = 6;
    const size_t size = exif.size();
    if (size < base + 8)
        return std::nullopt;
    const uint8_t *tiff = exif.data() + base;
    const size_t tiffSize = size - base;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return std::nullopt;
    const auto read16 = [&](size_t at) {
        return little ? qFromLittleEndian<quint16>(tiff + at) : qFromBigEndian<quint16>(tiff + at);
    };
    const auto read32 = [&](size_t at) {
        return little ? qFromLittleEndian<quint32>(tiff + at) : qFromBigEndian<quint32>(tiff + at);
    };
    if (read16(2) != 42)
        return std::nullopt;
    const size_t directory = read32(4);
    // The first test keeps the subtraction in the second from wrapping; two bytes are needed for
    // the entry count.
    if (directory > tiffSize || tiffSize - directory < 2)
        return std::nullopt;
    const size_t entries = read16(directory);
    // Each entry takes 12 bytes. With 26 bytes of TIFF data and the directory at 8, (26 - 8 - 2) /
    // 12 allows one entry. Passing this test keeps all reads in the loop within the data.
    if ((tiffSize - directory - 2) / 12 < entries)
        return std::nullopt;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        // Tag 0x0112 is the orientation, and type 3 with count 1 is a single 16-bit value, which
        // sits in the first two bytes of the entry's value field.
        if (read16(entry) == 0x0112 && read16(entry + 2) == 3 && read32(entry + 4) == 1)
            return int(read16(entry + 8));
    }
    return std::nullopt;
}

namespace {

// The iCCP body's name-and-method header size, when the body is well formed.
std::optional<size_t> profileHeaderSize(const std::vector<uint8_t> &body)
{
    const auto separator = std::find(body.begin(), body.end(), uint8_t(0));
    // The name may have at most 79 bytes, the method byte must be 0, and at least one compressed
    // byte must follow. A 3-byte name gives a header of 3 + 2 = 5 bytes.
    if (separator == body.end() || separator - body.begin() > 79 || body.end() - separator < 3 || separator[1] != 0)
        return std::nullopt;
    return size_t(separator - body.begin()) + 2;
}

std::optional<std::vector<uint8_t>> inflatedProfile(const std::vector<uint8_t> &body)
{
    const auto headerSize = profileHeaderSize(body);
    if (!headerSize)
        return std::nullopt;
    const uint8_t *compressed = body.data() + *headerSize;
    const size_t compressedSize = body.size() - *headerSize;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return std::nullopt;
    std::vector<uint8_t> profile;
    // The inflated size is not known beforehand, so the buffer starts at a guess and each retry
    // begins again with four times the room. 3,000 compressed bytes try 12,000, then 48,000, up to
    // the maximum.
    size_t capacity = std::max<size_t>(compressedSize * 4, 4096);
    while (true) {
        capacity = std::min(capacity, maximumProfileSize);
        profile.resize(capacity);
        size_t produced = 0;
        const auto result = libdeflate_zlib_decompress(decompressor.get(), compressed, compressedSize,
                                                       profile.data(), profile.size(), &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            profile.resize(produced);
            return profile;
        }
        // Only lack of space is worth another try. Stopping once the maximum has been tried makes
        // the loop end.
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity == maximumProfileSize)
            return std::nullopt;
        capacity *= 4;
    }
}

} // namespace

std::vector<uint8_t> recompressedProfileChunk(const std::vector<uint8_t> &body)
{
    const auto profile = inflatedProfile(body);
    if (!profile)
        return body;
    // Dereferencing is valid because inflatedProfile succeeds only after the same header check.
    const size_t headerSize = *profileHeaderSize(body);
    const std::vector<uint8_t> recompressed = zlibCompress(profile->data(), profile->size(), 12);
    // Only a strictly shorter result replaces the old data, so the returned body never grows.
    if (recompressed.empty() || recompressed.size() >= body.size() - headerSize)
        return body;
    std::vector<uint8_t> result(body.begin(), body.begin() + std::ptrdiff_t(headerSize));
    result.insert(result.end(), recompressed.begin(), recompressed.end());
    return result;
}

ProfileColourSpace profileColourSpace(const std::vector<uint8_t> &body)
{
    const auto profile = inflatedProfile(body);
    // The data colour space signature sits at bytes 16-19 of the header.
    if (!profile || profile->size() < 20)
        return ProfileColourSpace::Other;
    // Signatures are four characters long, so RGB is padded with a space. The size test above
    // guarantees that bytes 16 to 19 exist.
    const std::string signature(reinterpret_cast<const char *>(profile->data()) + 16, 4);
    if (signature == "RGB ")
        return ProfileColourSpace::Rgb;
    if (signature == "GRAY")
        return ProfileColourSpace::Grey;
    return ProfileColourSpace::Other;
}

std::optional<std::vector<uint8_t>> convertedBackground(const std::vector<uint8_t> &body, const Image &source,
                                                         const Image &target)
{
    // The palette is compared too, because a palette background is an index and would point to
    // another colour after a reorder.
    if (target.format == source.format && target.palette == source.palette)
        return body;
    const auto colour = backgroundColour(body, source);
    if (!colour)
        return std::nullopt;
    const auto [r, g, b] = *colour;
    const uint16_t scale = sixteenBitScale(target.format.bitDepth);
    // A colour is carried over only if the target depth holds it exactly; otherwise the result is
    // nothing, not a rounded colour. With a scale of 257, 4626 becomes 18, but 4660 leaves a
    // remainder of 34 and does not fit.
    const auto fits = [&](uint16_t value) { return value % scale == 0; };
    switch (target.format.colourType) {
    case ColourType::Palette:
        // The first entry with the same red, green and blue wins; a colour missing from the
        // palette gives nothing.
        for (size_t i = 0; i < target.palette.size(); ++i) {
            const PaletteEntry &e = target.palette[i];
            if (e.red * 257 == r && e.green * 257 == g && e.blue * 257 == b)
                return std::vector<uint8_t>{uint8_t(i)};
        }
        return std::nullopt;
    case ColourType::Grey:
    case ColourType::GreyAlpha:
        if (r != g || g != b || !fits(r))
            return std::nullopt;
        return bigEndianSamples({uint16_t(r / scale)});
    case ColourType::RGB:
    case ColourType::RGBA:
        if (!fits(r) || !fits(g) || !fits(b))
            return std::nullopt;
        return bigEndianSamples({uint16_t(r / scale), uint16_t(g / scale), uint16_t(b / scale)});
    }
    return std::nullopt;
}

} // namespace PngNative
