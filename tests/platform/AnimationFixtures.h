#pragma once

// Hand-built animated GIF and PNG files for tests, so that every control
// field (delays, loop counts, dispose and blend operations) is exactly what a
// test states.

#include "platform/ApngDecoder.h"
#include "platform/PngChunk.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <optional>
#include <vector>

namespace AnimationFixtures {

// A 1 × 1 GIF with one frame per delay (hundredths of a second), and a
// NETSCAPE loop extension when `loopCount` is given.
inline QByteArray gif(const std::vector<int> &delays, std::optional<int> loopCount)
{
    QByteArray bytes("GIF89a");
    bytes.append("\x01\x00\x01\x00\x80\x00\x00", 7); // 1×1, global table of 2 colours
    bytes.append("\x00\x00\x00\xff\xff\xff", 6);
    if (loopCount) {
        bytes.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        bytes.append(char(*loopCount & 0xff));
        bytes.append(char((*loopCount >> 8) & 0xff));
        bytes.append('\0');
    }
    for (int delay : delays) {
        bytes.append("\x21\xf9\x04\x00", 4);
        bytes.append(char(delay & 0xff));
        bytes.append(char((delay >> 8) & 0xff));
        bytes.append("\x00\x00", 2);
        bytes.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        bytes.append("\x02\x02\x44\x01\x00", 5); // one pixel of colour 0
    }
    bytes.append('\x3b');
    return bytes;
}

struct ApngFrame
{
    QImage image; // any format; written as 8-bit RGBA
    int x = 0;
    int y = 0;
    int delayNumerator = 1;
    int delayDenominator = 10;
    int dispose = 0;
    int blend = 0;
};

inline void appendUint32(QByteArray &out, uint32_t value)
{
    out.append(char(value >> 24));
    out.append(char(value >> 16));
    out.append(char(value >> 8));
    out.append(char(value));
}

inline void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    PngChunk::append(out, type, data);
}

// The concatenated IDAT payload and the IHDR payload of `image` as PNG.
inline std::pair<QByteArray, QByteArray> pngParts(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    const QByteArray png = buffer.data();
    QByteArray header;
    QByteArray data;
    qsizetype offset = 8;
    while (offset + 12 <= png.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(png.constData() + offset);
        const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        const QByteArray type = png.mid(offset + 4, 4);
        if (type == "IHDR")
            header = png.mid(offset + 8, length);
        else if (type == "IDAT")
            data += png.mid(offset + 8, length);
        offset += 12 + qsizetype(length);
    }
    return {header, data};
}

// An APNG of `width` × `height` whose first frame is also the default image
// (unless `defaultImage` is given: then that is a separate, non-animated
// default image).
inline QByteArray apng(int width, int height, const std::vector<ApngFrame> &frames, int plays,
                       std::optional<QImage> defaultImage = std::nullopt)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendUint32(header, uint32_t(width));
    appendUint32(header, uint32_t(height));
    header.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    appendChunk(out, "IHDR", header);
    QByteArray control;
    appendUint32(control, uint32_t(frames.size()));
    appendUint32(control, uint32_t(plays));
    appendChunk(out, "acTL", control);
    uint32_t sequence = 0;
    if (defaultImage)
        appendChunk(out, "IDAT", pngParts(*defaultImage).second);
    for (size_t i = 0; i < frames.size(); ++i) {
        const ApngFrame &frame = frames[i];
        QByteArray fc;
        appendUint32(fc, sequence++);
        appendUint32(fc, uint32_t(frame.image.width()));
        appendUint32(fc, uint32_t(frame.image.height()));
        appendUint32(fc, uint32_t(frame.x));
        appendUint32(fc, uint32_t(frame.y));
        fc.append(char(frame.delayNumerator >> 8));
        fc.append(char(frame.delayNumerator));
        fc.append(char(frame.delayDenominator >> 8));
        fc.append(char(frame.delayDenominator));
        fc.append(char(frame.dispose));
        fc.append(char(frame.blend));
        appendChunk(out, "fcTL", fc);
        const QByteArray data = pngParts(frame.image).second;
        if (i == 0 && !defaultImage) {
            appendChunk(out, "IDAT", data);
        } else {
            QByteArray fd;
            appendUint32(fd, sequence++);
            fd.append(data);
            appendChunk(out, "fdAT", fd);
        }
    }
    appendChunk(out, "IEND", {});
    return out;
}

inline QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace AnimationFixtures
