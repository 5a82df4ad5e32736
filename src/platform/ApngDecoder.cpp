/*
 * Splits an animated PNG into its frames and composes them into full canvases. parse walks the
 * chunks once and notes where each frame's data lies; decodeFrameRegion later turns those ranges
 * into a PNG of its own for libvips. frame() draws the regions in order onto one kept canvas, so
 * moving forward continues from the last picture while moving back starts again at frame 0.
 */
#include "platform/ApngDecoder.h"

#include "platform/PngChunk.h"
#include "platform/Vips.h"

#include <QPainter>
#include <QtEndian>

#include <array>
#include <cstring>

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Generous bound on the frames one file may declare; playback refuses more
// than 20,000 anyway.
constexpr int maximumFrames = 100000;

// Chunk types are four bytes without a terminator, so strcmp would not do.
bool typeIs(const unsigned char *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Chunks that change how the frame's pixels decode (palette, transparency,
// colour description), copied from before the first IDAT into every frame.
bool isSharedChunk(const unsigned char *type)
{
    for (const char *name : {"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT"})
        if (typeIs(type, name))
            return true;
    return false;
}

} // namespace

// A wrong signature or header gives null at once. Damage further on only ends the walk, and the
// frames collected up to there are kept.
std::unique_ptr<ApngDecoder> ApngDecoder::parse(const unsigned char *bytes, size_t size)
{
    // The signature's 8 bytes and a whole IHDR chunk: 4 for the length, 4 for the type, 13 of
    // payload and 4 for the CRC.
    if (size < 8 + 25 || std::memcmp(bytes, pngSignature, 8) != 0)
        return nullptr;
    std::unique_ptr<ApngDecoder> decoder(new ApngDecoder);
    decoder->m_bytes = bytes;
    decoder->m_size = size;

    bool haveHeader = false;
    bool haveControl = false;
    bool seenImageData = false;
    int declaredFrames = 0;
    std::optional<Frame> pending; // the frame whose data chunks are being collected
    // Stores the frame being collected, or drops it when no data chunk followed its fcTL. It runs
    // at each fcTL and once more after the loop, for the last frame.
    auto finishPending = [&] {
        if (pending && !pending->data.empty())
            decoder->m_frames.push_back(std::move(*pending));
        pending.reset();
    };

    size_t offset = 8;
    // Data chunks are kept as byte ranges; bound how many a file may list.
    size_t chunks = 0;
    // 12 bytes are the length, type and CRC of a chunk without payload, the smallest there can be.
    while (offset + 12 <= size && ++chunks <= 1'000'000) {
        const uint32_t length = qFromBigEndian<quint32>(bytes + offset);
        const unsigned char *type = bytes + offset + 4;
        const size_t dataStart = offset + 8;
        // The loop condition keeps dataStart within size, so these subtractions cannot wrap, as
        // adding a huge length to the offset might.
        if (length > 0x7fffffffu || length > size - dataStart || size - dataStart - length < 4)
            break; // truncated: keep the frames read so far
        const unsigned char *data = bytes + dataStart;
        if (typeIs(type, "IHDR")) {
            if (haveHeader || length != 13)
                return nullptr;
            haveHeader = true;
            // The payload is kept for its bit depth, colour type and interlace bytes, which the
            // frames share; decodeFrameRegion replaces the size.
            decoder->m_header.assign(data, data + 13);
            decoder->m_width = int(std::min<uint32_t>(qFromBigEndian<quint32>(data), 0x7fffffff));
            decoder->m_height = int(std::min<uint32_t>(qFromBigEndian<quint32>(data + 4), 0x7fffffff));
        } else if (!haveHeader) {
            return nullptr;
        } else if (typeIs(type, "acTL") && !seenImageData && length == 8) {
            // An acTL after the first IDAT does not get here, and without one the file is refused
            // at the end.
            haveControl = true;
            declaredFrames = int(std::min<uint32_t>(qFromBigEndian<quint32>(data), maximumFrames));
            decoder->m_loopCount = int(std::min<uint32_t>(qFromBigEndian<quint32>(data + 4), 0x7fffffff));
        } else if (typeIs(type, "fcTL") && length == 26) {
            // The previous frame is stored before the count is checked: with 3 frames declared,
            // the fourth fcTL finds 3 stored and ends the walk.
            finishPending();
            if (int(decoder->m_frames.size()) >= std::max(declaredFrames, 1))
                break;
            Frame frame;
            // The four bytes before the width are the sequence number, which is not used: frames
            // follow file order. The check below tests x and y first so that the subtractions
            // cannot wrap: on a canvas 100 wide, x = 60 leaves room for a width of 40.
            const uint32_t width = qFromBigEndian<quint32>(data + 4);
            const uint32_t height = qFromBigEndian<quint32>(data + 8);
            const uint32_t x = qFromBigEndian<quint32>(data + 12);
            const uint32_t y = qFromBigEndian<quint32>(data + 16);
            // A frame must lie inside the canvas.
            if (width == 0 || height == 0 || x > uint32_t(decoder->m_width) || y > uint32_t(decoder->m_height)
                || width > uint32_t(decoder->m_width) - x || height > uint32_t(decoder->m_height) - y)
                break;
            frame.width = int(width);
            frame.height = int(height);
            frame.x = int(x);
            frame.y = int(y);
            frame.delayNumerator = qFromBigEndian<quint16>(data + 20);
            frame.delayDenominator = qFromBigEndian<quint16>(data + 22);
            // Unknown dispose and blend values fall back to 0, which leaves the frame in place and
            // replaces the pixels under it.
            frame.dispose = data[24] <= 2 ? data[24] : 0;
            frame.blend = data[25] <= 1 ? data[25] : 0;
            pending = std::move(frame);
        } else if (typeIs(type, "IDAT")) {
            // From here on, acTL and shared chunks are no longer accepted.
            seenImageData = true;
            // The default image is the first frame only when an fcTL came first.
            if (pending && decoder->m_frames.empty())
                pending->data.emplace_back(dataStart, length);
        } else if (typeIs(type, "fdAT")) {
            // The first 4 bytes are the fdAT's sequence number, not image data.
            if (pending && length > 4)
                pending->data.emplace_back(dataStart + 4, length - 4);
        } else if (typeIs(type, "IEND")) {
            break;
        } else if (!seenImageData && isSharedChunk(type)) {
            // The range covers the whole chunk, so it can be copied unchanged with its length,
            // type and CRC.
            decoder->m_sharedChunks.emplace_back(offset, size_t(length) + 12);
        }
        offset = dataStart + length + 4;
    }
    finishPending();
    if (!haveControl || decoder->m_frames.empty() || decoder->m_width <= 0 || decoder->m_height <= 0)
        return nullptr;
    return decoder;
}

// A delay of 5/0 is read as 5/100, or 0.05 seconds. An index out of range gives 0.
double ApngDecoder::delay(int index) const
{
    if (index < 0 || index >= frameCount())
        return 0;
    const Frame &frame = m_frames[size_t(index)];
    const int denominator = frame.delayDenominator == 0 ? 100 : frame.delayDenominator;
    return double(frame.delayNumerator) / double(denominator);
}

QImage ApngDecoder::decodeFrameRegion(const Frame &frame) const
{
    std::vector<unsigned char> png(pngSignature, pngSignature + 8);
    std::vector<unsigned char> header = m_header;
    // IHDR starts with width and height as big-endian 32-bit numbers; they become the frame's
    // size, since its data covers only its own region.
    qToBigEndian<quint32>(quint32(frame.width), header.data());
    qToBigEndian<quint32>(quint32(frame.height), header.data() + 4);
    PngChunk::append(png, "IHDR", header.data(), header.size());
    for (const auto &[start, length] : m_sharedChunks)
        png.insert(png.end(), m_bytes + start, m_bytes + start + length);
    // fdAT data is written as IDAT too, the only chunk a plain PNG decoder takes pixels from.
    // Consecutive IDAT chunks form one zlib stream, so where the pieces are split does not matter.
    for (const auto &[start, length] : frame.data)
        PngChunk::append(png, "IDAT", m_bytes + start, length);
    PngChunk::append(png, "IEND", nullptr, 0);

    try {
        // libvips decodes lazily from this buffer without copying it, so png has to live until the
        // pixels have been read.
        vips::VImage image = vips::VImage::new_from_buffer(
            png.data(), png.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (image.width() != frame.width || image.height() != frame.height)
            return {};
        QImage decoded = Vips::toQImage(image);
        if (decoded.isNull())
            return {};
        return decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    } catch (const vips::VError &) {
        // libvips collects its messages in a buffer, which would otherwise still hold this one at
        // the next error.
        vips_error_clear();
        return {};
    }
}

// Asking for the same index again decodes nothing. Going from frame 5 back to 3 draws frames 0 to
// 3 anew.
QImage ApngDecoder::frame(int index, qint64 maximumCanvasPixels)
{
    // The product is taken in 64 bits, as 100,000 by 100,000 pixels would overflow an int.
    if (index < 0 || index >= frameCount() || qint64(m_width) * qint64(m_height) > maximumCanvasPixels)
        return {};
    if (index < m_composedIndex || m_canvas.isNull()) {
        m_canvas = QImage(m_width, m_height, QImage::Format_RGBA8888_Premultiplied);
        if (m_canvas.isNull())
            return {};
        m_canvas.fill(Qt::transparent);
        m_composedIndex = -1;
        m_savedRegion = {};
    }
    while (m_composedIndex < index) {
        // Dispose of the last drawn frame's region.
        if (m_composedIndex >= 0) {
            // A frame is disposed of only when the next one is due, because the canvas handed out
            // for it must still show it. Source mode is needed to clear: drawing transparent over
            // existing pixels would change nothing.
            const Frame &previous = m_frames[size_t(m_composedIndex)];
            QPainter painter(&m_canvas);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            if (previous.dispose == 1 || (previous.dispose == 2 && m_savedRegion.isNull()))
                painter.fillRect(previous.x, previous.y, previous.width, previous.height, Qt::transparent);
            else if (previous.dispose == 2)
                painter.drawImage(previous.x, previous.y, m_savedRegion);
        }
        const int next = m_composedIndex + 1;
        const Frame &current = m_frames[size_t(next)];
        const QImage region = decodeFrameRegion(current);
        if (region.isNull()) {
            // The last frame's region may already be disposed of, so the canvas matches no frame
            // any more and the next call starts over.
            m_canvas = {};
            m_composedIndex = -1;
            return {};
        }
        if (next == 0)
            m_canvas.setColorSpace(region.colorSpace());
        // The first frame's "previous" disposal means clearing to the background.
        m_savedRegion = current.dispose == 2 && next > 0
                            ? m_canvas.copy(current.x, current.y, current.width, current.height)
                            : QImage();
        // The region under the frame has been saved by now; after painting, the pixels to restore
        // would be gone.
        QPainter painter(&m_canvas);
        painter.setCompositionMode(current.blend == 1 ? QPainter::CompositionMode_SourceOver
                                                      : QPainter::CompositionMode_Source);
        painter.drawImage(current.x, current.y, region);
        painter.end();
        m_composedIndex = next;
    }
    return m_canvas.copy();
}
