/*
 * Parses a PNG held in memory into pixels, palette, transparency and leftover chunks. readPng
 * walks the chunks once, checking bounds, CRC and order as it goes, and gathers the IDAT bodies
 * into one buffer. Only after IEND does decodeData inflate that buffer, undo the row filters and,
 * for interlaced files, spread the seven passes over the full image. filteredDataSize predicts the
 * inflated size exactly, and both the allocation and the walk through the passes rely on it.
 * Palette images finish with a check that each index has an entry.
 */
#include "native/png/PngReader.h"

#include "native/png/PngFilters.h"
#include "platform/PngChunk.h"

#include <QtEndian>

#include <libdeflate.h>

#include <cstring>
#include <memory>

namespace PngNative {

namespace {

constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// DEFLATE cannot expand one input byte into more than 1032 output bytes
// (a one-bit literal/length code plus a one-bit distance code for 258
// bytes); the slack covers stream headers.
constexpr uint64_t maximumInflateRatio = 1032;
// Added before multiplying, so even an empty stream is allowed 1024 * 1032 = 1,056,768 output
// bytes.
constexpr uint64_t inflateSlack = 1024;

struct AdamPass
{
    uint32_t startX, startY, stepX, stepY;
};
// Passes are listed in the order their data is stored, which decodeData depends on. The second
// entry, for example, takes columns 4, 12, 20 and so on of rows 0, 8, 16.
constexpr AdamPass adamPasses[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step)
{
    // Rounds up, so a partly covered step still counts: size 5, start 4, step 8 gives (1 + 7) / 8
    // = 1. The comparison keeps the unsigned subtraction from wrapping when the pass starts beyond
    // the image.
    return size > start ? (size - start + step - 1) / step : 0;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool typeIs(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// Unfilters `height` rows of `rowBytes` bytes (each preceded by its filter
// type) from `filtered` into `out`.
bool unfilterRows(const uint8_t *filtered, uint32_t height, size_t rowBytes, int stride, uint8_t *out)
{
    // The first row has no row above it, which null stands for. Each interlace pass calls this
    // function anew and so starts without one too.
    const uint8_t *previous = nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t type = filtered[0];
        uint8_t *row = out + size_t(y) * rowBytes;
        if (!unfilterRow(type, filtered + 1, previous, row, rowBytes, stride))
            return false;
        // Filters refer to the restored bytes of the row above, not the filtered ones, so rows
        // must be handled from top to bottom.
        previous = row;
        filtered += rowBytes + 1;
    }
    return true;
}

bool decodeData(const std::vector<uint8_t> &compressed, bool interlaced, Image &image)
{
    const PixelFormat &format = image.format;
    const uint64_t expected = filteredDataSize(image.width, image.height, format, interlaced);
    // Tested before the allocation, so a tiny file that declares huge dimensions cannot claim
    // memory its data could never fill.
    if (expected > (uint64_t(compressed.size()) + inflateSlack) * maximumInflateRatio)
        return false;
    std::vector<uint8_t> filtered(expected);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor.get(), compressed.data(), compressed.size(), filtered.data(), filtered.size(), &produced);
    // libdeflate reports success for a short stream when given a place for the count, so the size
    // is compared as well; a stream that is too long fails for lack of space.
    if (result != LIBDEFLATE_SUCCESS || produced != expected)
        return false;

    const size_t rowBytes = image.rowBytes();
    const int stride = format.filterStride();
    image.rows.assign(rowBytes * image.height, 0);
    if (!interlaced)
        return unfilterRows(filtered.data(), image.height, rowBytes, stride, image.rows.data());

    const int bitsPerPixel = format.bitsPerPixel();
    // This is 0 for depths below 8 bits, and is used only in the branch for whole-byte pixels.
    const size_t bytesPerPixel = size_t(bitsPerPixel / 8);
    const uint8_t *source = filtered.data();
    for (const AdamPass &pass : adamPasses) {
        const uint32_t passWidth = passExtent(image.width, pass.startX, pass.stepX);
        const uint32_t passHeight = passExtent(image.height, pass.startY, pass.stepY);
        // An empty pass stores nothing, not even filter bytes, so `source` must not move;
        // filteredDataSize skips the same passes.
        if (passWidth == 0 || passHeight == 0)
            continue;
        const size_t passRowBytes = format.rowBytes(passWidth);
        // Within a pass, the filters' neighbours are pixels of that pass, so it is unfiltered in a
        // buffer of its own before its pixels are spread out.
        std::vector<uint8_t> passRows(passRowBytes * passHeight);
        if (!unfilterRows(source, passHeight, passRowBytes, stride, passRows.data()))
            return false;
        source += (passRowBytes + 1) * passHeight;
        for (uint32_t py = 0; py < passHeight; ++py) {
            const uint8_t *passRow = passRows.data() + size_t(py) * passRowBytes;
            uint8_t *row = image.row(pass.startY + py * pass.stepY);
            for (uint32_t px = 0; px < passWidth; ++px) {
                // In the fourth pass (start 2, 0 and step 4, 4), px = 3 and py = 1 land on column
                // 2 + 3 * 4 = 14 of row 4.
                const size_t x = pass.startX + size_t(px) * pass.stepX;
                // Smaller pixels share a byte with their neighbours, so they are moved sample by
                // sample instead of copied.
                if (bitsPerPixel >= 8)
                    std::memcpy(row + x * bytesPerPixel, passRow + px * bytesPerPixel, bytesPerPixel);
                else
                    putSample(row, x, bitsPerPixel, sampleAt(passRow, px, bitsPerPixel));
            }
        }
    }
    return true;
}

bool indicesWithinPalette(const Image &image)
{
    const size_t entries = image.palette.size();
    // When the palette covers each value the depth can express, no index can be out of range and
    // the scan is skipped. With 10 entries at 4 bits, the scan runs and an index of 12 is refused.
    if (entries >= (size_t(1) << image.format.bitDepth))
        return true;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.row(y);
        for (uint32_t x = 0; x < image.width; ++x) {
            if (sampleAt(row, x, image.format.bitDepth) >= entries)
                return false;
        }
    }
    return true;
}

} // namespace

uint64_t filteredDataSize(uint32_t width, uint32_t height, const PixelFormat &format, bool interlaced)
{
    // Each row carries one extra byte for its filter type. An 8-bit grey image of 3 by 2 takes (3
    // + 1) * 2 = 8 bytes; interlaced, it has four non-empty passes of one row each, 2 + 2 + 2 + 4
    // = 10 bytes.
    if (!interlaced)
        return (uint64_t(format.rowBytes(width)) + 1) * height;
    uint64_t total = 0;
    for (const AdamPass &pass : adamPasses) {
        const uint32_t passWidth = passExtent(width, pass.startX, pass.stepX);
        const uint32_t passHeight = passExtent(height, pass.startY, pass.stepY);
        if (passWidth != 0 && passHeight != 0)
            total += (uint64_t(format.rowBytes(passWidth)) + 1) * passHeight;
    }
    return total;
}

bool readPng(const uint8_t *data, size_t length, PngFile &file, const ReadLimits &limits)
{
    // Clears earlier contents, but a later failure can leave `file` partly filled, so it is
    // meaningful only when true is returned.
    file = PngFile();
    if (!data || length < 8 || std::memcmp(data, signature, 8) != 0)
        return false;

    Image &image = file.image;
    bool sawHeader = false, sawPalette = false, sawTransparency = false, sawEnd = false;
    bool dataStarted = false, dataEnded = false;
    std::vector<uint8_t> compressed;
    size_t offset = 8;
    while (offset < length) {
        // Twelve bytes are the length, type and CRC of an empty chunk. Having them also keeps the
        // subtraction in the next length check from wrapping.
        if (length - offset < 12)
            return false;
        const uint32_t chunkLength = qFromBigEndian<quint32>(data + offset);
        const uint8_t *type = data + offset + 4;
        if (chunkLength > 0x7fffffffu || chunkLength > length - offset - 12)
            return false;
        for (int i = 0; i < 4; ++i) {
            if (!isLetter(char(type[i])))
                return false;
        }
        const uint8_t *body = type + 4;
        const uint32_t storedCrc = qFromBigEndian<quint32>(body + chunkLength);
        // The CRC covers the type and the body but not the length field.
        if (PngChunk::checksum(reinterpret_cast<const char *>(type), body, chunkLength) != storedCrc)
            return false;
        offset += size_t(chunkLength) + 12;

        if (!sawHeader) {
            if (!typeIs(type, "IHDR") || chunkLength != 13)
                return false;
            sawHeader = true;
            image.width = qFromBigEndian<quint32>(body);
            image.height = qFromBigEndian<quint32>(body + 4);
            image.format.bitDepth = body[8];
            image.format.colourType = ColourType(body[9]);
            // The limits apply before any chunk data is gathered or pixels are allocated, and the
            // area is computed in 64 bits.
            if (image.width == 0 || image.height == 0 || image.width > limits.maximumSide
                || image.height > limits.maximumSide
                || uint64_t(image.width) * image.height > limits.maximumPixels)
                return false;
            if (body[9] > 6 || !image.format.isValid() || body[10] != 0 || body[11] != 0 || body[12] > 1)
                return false;
            file.interlaced = body[12] == 1;
            continue;
        }
        // Any other chunk closes the run of IDAT chunks, so IDAT, tEXt, IDAT is refused at the
        // second IDAT.
        if (dataStarted && !typeIs(type, "IDAT"))
            dataEnded = true;
        if (typeIs(type, "IHDR")) {
            return false;
        } else if (typeIs(type, "PLTE")) {
            if (sawPalette || dataStarted || sawTransparency || chunkLength % 3 != 0 || chunkLength == 0
                || chunkLength > 768 || image.format.colourType == ColourType::Grey
                || image.format.colourType == ColourType::GreyAlpha)
                return false;
            sawPalette = true;
            // A suggested palette of a truecolour image plays no part in display.
            if (image.format.colourType == ColourType::Palette) {
                // Entries start out opaque; a tRNS chunk may lower their alpha afterwards, which
                // is why PLTE must come first.
                for (uint32_t i = 0; i < chunkLength; i += 3)
                    image.palette.push_back(PaletteEntry{body[i], body[i + 1], body[i + 2], 255});
            }
        } else if (typeIs(type, "tRNS")) {
            if (sawTransparency || dataStarted)
                return false;
            sawTransparency = true;
            const int depth = image.format.bitDepth;
            switch (image.format.colourType) {
            case ColourType::Palette:
                if (!sawPalette || chunkLength > image.palette.size())
                    return false;
                // tRNS may be shorter than the palette: two bytes for four entries leave the last
                // two at 255.
                for (uint32_t i = 0; i < chunkLength; ++i)
                    image.palette[i].alpha = body[i];
                break;
            case ColourType::Grey:
                if (chunkLength != 2)
                    return false;
                image.transparentKey = std::array<uint16_t, 3>{qFromBigEndian<quint16>(body), 0, 0};
                break;
            case ColourType::RGB:
                if (chunkLength != 6)
                    return false;
                image.transparentKey = std::array<uint16_t, 3>{
                    qFromBigEndian<quint16>(body), qFromBigEndian<quint16>(body + 2), qFromBigEndian<quint16>(body + 4)};
                break;
            default:
                // The remaining colour types already store alpha with each pixel and may not have
                // a tRNS chunk.
                return false;
            }
            // A key outside the sample range matches no pixel.
            if (image.transparentKey) {
                for (uint16_t value : *image.transparentKey) {
                    if (value >= (1u << depth))
                        image.transparentKey.reset();
                }
            }
        } else if (typeIs(type, "IDAT")) {
            if (dataEnded || (image.format.colourType == ColourType::Palette && !sawPalette))
                return false;
            dataStarted = true;
            // The zlib stream may be split at any byte between IDAT chunks, so it is joined here
            // and inflated only once complete.
            compressed.insert(compressed.end(), body, body + chunkLength);
        } else if (typeIs(type, "IEND")) {
            if (chunkLength != 0)
                return false;
            sawEnd = true;
            // Bytes after IEND are not looked at.
            break;
        } else {
            // An unknown critical chunk means we cannot show the image.
            if (!(type[0] & 0x20))
                return false;
            Chunk chunk;
            std::memcpy(chunk.type.data(), type, 4);
            chunk.data.assign(body, body + chunkLength);
            // Records where the chunk stood relative to the palette and the data. Without a PLTE,
            // anything ahead of the data counts as BeforePalette.
            chunk.place = dataStarted ? Chunk::Place::AfterData
                          : sawPalette ? Chunk::Place::BeforeData
                                       : Chunk::Place::BeforePalette;
            // Animation chunks only set the flag and are kept like others; the still image is
            // decoded as usual.
            if (chunk.is("acTL") || chunk.is("fcTL") || chunk.is("fdAT"))
                file.animated = true;
            file.chunks.push_back(std::move(chunk));
        }
    }
    // The loop also ends when the bytes run out, so a file cut off between chunks is caught by the
    // absent IEND.
    if (!sawHeader || !sawEnd || !dataStarted)
        return false;
    if (image.format.colourType == ColourType::Palette && !sawPalette)
        return false;
    if (!decodeData(compressed, file.interlaced, image))
        return false;
    return image.format.colourType != ColourType::Palette || indicesWithinPalette(image);
}

} // namespace PngNative
