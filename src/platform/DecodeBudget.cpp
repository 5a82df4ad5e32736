/*
 * Judges from header values alone whether a decode would be too much work. A PNG's IHDR is read
 * into a layout, the layout gives the least file size that could hold its pixels, and a request
 * carrying that bound is tested on file size first and on pixel count second. No state is kept
 * between the steps.
 */
#include "platform/DecodeBudget.h"

#include "platform/SourceFile.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DecodeBudget {

qint64 sourcePixels(const Request &request)
{
    const qint64 width = std::max<qint64>(request.width, 0);
    const qint64 height = std::max<qint64>(request.height, 0);
    const qint64 longer = std::max(width, height);
    // At least 1, because both scaling branches below divide by a value derived from it.
    const qint64 wanted = std::max(1, request.maximumPixelSize);
    qint64 pixels = width * height;
    if (request.decoder == Decoder::jpeg) {
        const qint64 shrink = std::clamp<qint64>(longer / wanted, 1, 8);
        // Rounds down to a power of two: 8000 x 6000 wanted at 1500 gives 8000 / 1500 = 5, so
        // factor 4 and 48,000,000 / 16 = 3,000,000 pixels.
        const qint64 factor = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
        pixels /= factor * factor;
    } else if (request.decoder == Decoder::webp && longer > wanted) {
        const double scale = double(wanted) / double(longer);
        pixels = qint64(double(pixels) * scale * scale);
    }
    return pixels;
}

bool allows(const Request &request)
{
    if (request.width < 1 || request.height < 1)
        return false;
    // Comes before the pixel count, so the strip decoders exempted below still have to pass it.
    if (request.minimumFileSize && request.fileSize < *request.minimumFileSize)
        return false;
    if (sourcePixels(request) <= maximumSourcePixels)
        return true;
    return (request.decoder == Decoder::png && !request.interlaced) || request.decoder == Decoder::tiff;
}

std::optional<PngLayout> readPngLayout(const SourceFile &file)
{
    unsigned char start[29]; // signature, IHDR length and type, its 13 bytes
    // The fixed offsets below hold only once the signature, the length 13 and the type have all
    // matched.
    if (!file.readAt(0, start, sizeof start) || std::memcmp(start, "\x89PNG\r\n\x1a\n", 8) != 0
        || qFromBigEndian<quint32>(start + 8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0)
        return std::nullopt;
    PngLayout layout;
    layout.width = qFromBigEndian<quint32>(start + 16);
    layout.height = qFromBigEndian<quint32>(start + 20);
    layout.bitDepth = start[24];
    layout.colourType = start[25];
    layout.interlaced = start[28] != 0;
    return layout;
}

std::optional<qint64> minimumPngFileSize(const PngLayout &layout)
{
    int channels = 0;
    switch (layout.colourType) {
    case 0: channels = 1; break; // grey
    case 2: channels = 3; break; // RGB
    case 3: channels = 1; break; // palette index
    case 4: channels = 2; break; // grey and alpha
    case 6: channels = 4; break; // RGBA
    default: return std::nullopt;
    }
    // Each row is rounded up to whole bytes: 100 RGB samples of 8 bits take 1 + 300 bytes, and 50
    // such rows make 15,050, so at least 15 bytes compressed.
    const double rowBytes = 1.0 + std::ceil(double(layout.width) * layout.bitDepth * channels / 8.0);
    const double rawBytes = rowBytes * double(layout.height);
    // Computed in double because two 32-bit sides multiplied can exceed qint64; the cap keeps the
    // conversion back in range.
    return qint64(std::min(std::ceil(rawBytes / double(deflateMaximumRatio)), 4e18));
}

} // namespace DecodeBudget
