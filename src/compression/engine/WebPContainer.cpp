/*
 * Builds an extended WebP file in memory around the image data of an existing one. The input's
 * RIFF header is checked first, then its chunks are walked once to gather the image bytes and the
 * alpha flag. Only then is the output put together, because the header with the flags comes before
 * the chunks it describes. Nothing is shared between calls, and a failure throws before any bytes
 * are returned.
 */
#include "compression/engine/WebPContainer.h"

#include "model/errors/ExportError.h"

#include <QtEndian>

namespace {

constexpr std::uint8_t iccFlag = 0x20;
constexpr std::uint8_t alphaFlag = 0x10;
constexpr std::uint8_t xmpFlag = 0x04;
// The header stores each side minus one in three bytes, so 16777216 is kept as FF FF FF.
constexpr int maximumCanvasSide = 1 << 24;
// The largest even number that fits the 32-bit RIFF size; padding keeps the body length even.
constexpr std::uint64_t maximumBodyLength = 4'294'967'294ull;

} // namespace

QByteArray littleEndianBytes(std::uint64_t value, int count)
{
    char bytes[sizeof value];
    // All eight bytes are written and the front ones kept: 1023 with a count of 3 gives FF 03 00.
    // Higher bytes are dropped without an error, so callers check the range first.
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, qBound(0, count, int(sizeof value)));
}

QByteArray makeRIFFChunk(const QByteArray &fourCC, const QByteArray &payload)
{
    QByteArray chunk;
    chunk.reserve(8 + payload.size() + 1);
    chunk += fourCC;
    chunk += littleEndianBytes(std::uint64_t(payload.size()), 4);
    chunk += payload;
    if (payload.size() % 2 != 0)
        chunk += '\0';
    return chunk;
}

QByteArray writeWebPContainer(const QByteArray &encoded, int width, int height,
                              const QByteArray &iccProfile, const QByteArray &xmp)
{
    if (width < 1 || height < 1 || width > maximumCanvasSide || height > maximumCanvasSide)
        throw ExportError::encode();
    if (encoded.size() < 12 || !encoded.startsWith("RIFF") || encoded.mid(8, 4) != "WEBP")
        throw ExportError::encode();

    bool hasAlpha = false;
    QByteArray imageChunks;
    qsizetype offset = 12;
    while (offset != encoded.size()) {
        // A chunk header takes eight bytes; this test also keeps the size read below inside the
        // array.
        if (encoded.size() - offset < 8)
            throw ExportError::encode();
        const std::uint64_t size = qFromLittleEndian<std::uint32_t>(encoded.constData() + offset + 4);
        // Computed in 64 bits so that a size near 4 GiB cannot wrap. A 5-byte payload at offset 12
        // ends at 12 + 8 + 5 + 1 = 26.
        const std::uint64_t end = std::uint64_t(offset) + 8 + size + (size % 2);
        if (end > std::uint64_t(encoded.size()))
            throw ExportError::encode();
        if (encoded.mid(offset, 4) == "VP8X") {
            // The fixed length guarantees that the flag byte read next exists.
            if (size != 10)
                throw ExportError::encode();
            hasAlpha = (std::uint8_t(encoded[offset + 8]) & alphaFlag) != 0;
        } else {
            // Copied with its header and pad byte, so it needs no new padding.
            imageChunks += encoded.mid(offset, qsizetype(end) - offset);
        }
        offset = qsizetype(end);
    }

    std::uint8_t flags = 0;
    if (!iccProfile.isEmpty())
        flags |= iccFlag;
    if (hasAlpha)
        flags |= alphaFlag;
    if (!xmp.isEmpty())
        flags |= xmpFlag;
    QByteArray header;
    header += char(flags);
    header += littleEndianBytes(0, 3);
    // Sides are stored minus one: a width of 1920 becomes 1919, bytes 7F 07 00.
    header += littleEndianBytes(std::uint64_t(width - 1), 3);
    header += littleEndianBytes(std::uint64_t(height - 1), 3);

    QByteArray body = QByteArrayLiteral("WEBP");
    // The format wants the profile before the image data and the XMP after it. Both chunks are
    // added under the same tests that set their flags, so flags and chunks agree.
    body += makeRIFFChunk("VP8X", header);
    if (!iccProfile.isEmpty())
        body += makeRIFFChunk("ICCP", iccProfile);
    body += imageChunks;
    if (!xmp.isEmpty())
        body += makeRIFFChunk("XMP ", xmp);
    if (std::uint64_t(body.size()) > maximumBodyLength)
        throw ExportError::encode();
    // The size counts "WEBP" and the chunks, but not the eight bytes in front of them.
    return QByteArrayLiteral("RIFF") + littleEndianBytes(std::uint64_t(body.size()), 4) + body;
}
