#pragma once

// Files for the image source's tests that libvips cannot write: a PNG far
// larger than the decode budget whose data honestly holds every pixel, and a
// minimal camera raw file (DNG) with an embedded JPEG preview.

#include "AnimationFixtures.h"

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace ImageSourceFixtures {

// A black 1-bit greyscale PNG of `width` × `height` pixels, compressed close
// to DEFLATE's largest ratio. Made in milliseconds: the zlib stream repeats
// one independently compressed block of 256 rows (each ends with a full
// flush), one IDAT chunk per block as encoders split them.
inline QByteArray flatPng(quint32 width, quint32 height)
{
    const size_t rowBytes = 1 + (size_t(width) + 7) / 8; // filter byte and packed samples
    const quint32 rowsPerBlock = 256;
    auto compressRows = [&](quint32 rows, int flush) {
        const std::vector<unsigned char> raw(rowBytes * rows, 0);
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> out(deflateBound(&stream, uLong(raw.size())) + 64);
        stream.next_in = const_cast<unsigned char *>(raw.data());
        stream.avail_in = uInt(raw.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        const QByteArray bytes(reinterpret_cast<const char *>(out.data()), qsizetype(stream.total_out));
        deflateEnd(&stream);
        return bytes;
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AnimationFixtures::appendUint32(header, width);
    AnimationFixtures::appendUint32(header, height);
    header.append("\x01\x00\x00\x00\x00", 5); // 1-bit grey, not interlaced
    AnimationFixtures::appendChunk(png, "IHDR", header);

    const QByteArray block = compressRows(rowsPerBlock, Z_FULL_FLUSH);
    uLong checksum = adler32(0, nullptr, 0);
    const std::vector<unsigned char> zeros(rowBytes * rowsPerBlock, 0);
    const uLong blockChecksum = adler32(adler32(0, nullptr, 0), zeros.data(), uInt(zeros.size()));
    QByteArray data("\x78\xda", 2);
    for (quint32 row = 0; row + rowsPerBlock <= height; row += rowsPerBlock) {
        data += block;
        checksum = adler32_combine(checksum, blockChecksum, z_off_t(zeros.size()));
        AnimationFixtures::appendChunk(png, "IDAT", data);
        data.clear();
    }
    const quint32 rest = height % rowsPerBlock;
    data += compressRows(rest, Z_FINISH);
    checksum = adler32_combine(checksum, adler32(adler32(0, nullptr, 0), zeros.data(), uInt(rowBytes * rest)),
                               z_off_t(rowBytes * rest));
    QByteArray trailer(4, '\0');
    qToBigEndian<quint32>(quint32(checksum), trailer.data());
    AnimationFixtures::appendChunk(png, "IDAT", data + trailer);
    AnimationFixtures::appendChunk(png, "IEND", {});
    return png;
}

// A little-endian TIFF directory under construction.
class TiffDirectory
{
public:
    void add(quint16 tag, quint16 type, quint32 count, const QByteArray &value) { m_entries.push_back({tag, type, count, value}); }
    void addShort(quint16 tag, quint16 value) { add(tag, 3, 1, little<quint16>(value)); }
    void addLong(quint16 tag, quint32 value) { add(tag, 4, 1, little<quint32>(value)); }
    void addText(quint16 tag, const QByteArray &text) { add(tag, 2, quint32(text.size() + 1), text + '\0'); }
    void setLong(quint16 tag, quint32 value)
    {
        for (Entry &entry : m_entries)
            if (entry.tag == tag)
                entry.value = little<quint32>(value);
    }

    // The directory placed at `offset`, its larger values after it.
    QByteArray bytes(quint32 offset) const
    {
        std::vector<Entry> entries = m_entries;
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        QByteArray out = little<quint16>(quint16(entries.size()));
        QByteArray values;
        const quint32 valuesAt = offset + 2 + 12 * quint32(entries.size()) + 4;
        for (const Entry &entry : entries) {
            out += little<quint16>(entry.tag) + little<quint16>(entry.type) + little<quint32>(entry.count);
            if (entry.value.size() <= 4) {
                out += entry.value.leftJustified(4, '\0');
            } else {
                out += little<quint32>(valuesAt + quint32(values.size()));
                values += entry.value;
                if (values.size() % 2)
                    values += '\0';
            }
        }
        return out + little<quint32>(0) + values;
    }

    template<typename T>
    static QByteArray little(T value)
    {
        QByteArray bytes(sizeof(T), '\0');
        qToLittleEndian<T>(value, bytes.data());
        return bytes;
    }

private:
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray value;
    };
    std::vector<Entry> m_entries;
};

// A DNG whose main directory is the preview `jpeg` (of `previewWidth` ×
// `previewHeight`) and whose sub-directory holds 32 × 24 black 16-bit raw
// samples in an RGGB mosaic, from camera "Maker" "Model 1".
inline QByteArray dng(const QByteArray &jpeg, quint16 previewWidth, quint16 previewHeight)
{
    using T = TiffDirectory;
    const quint16 rawWidth = 32;
    const quint16 rawHeight = 24;
    const QByteArray samples(rawWidth * rawHeight * 2, '\0');
    const quint32 jpegAt = 8;
    const quint32 samplesAt = jpegAt + quint32(jpeg.size() + jpeg.size() % 2);
    const quint32 mainAt = samplesAt + quint32(samples.size());

    TiffDirectory main;
    main.addLong(254, 1); // a reduced-resolution image
    main.addShort(256, previewWidth);
    main.addShort(257, previewHeight);
    main.add(258, 3, 3, T::little<quint16>(8) + T::little<quint16>(8) + T::little<quint16>(8));
    main.addShort(259, 7); // JPEG
    main.addShort(262, 6); // YCbCr
    main.addText(271, "Maker");
    main.addText(272, "Model 1");
    main.addLong(273, jpegAt);
    main.addShort(277, 3);
    main.addShort(278, previewHeight);
    main.addLong(279, quint32(jpeg.size()));
    main.addLong(330, 0); // the raw directory's offset, known once this one's size is
    main.add(50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)); // DNG 1.4
    main.addText(50708, "Maker Model 1");
    const quint32 rawAt = mainAt + quint32(main.bytes(mainAt).size());
    main.setLong(330, rawAt);

    TiffDirectory raw;
    raw.addLong(254, 0);
    raw.addShort(256, rawWidth);
    raw.addShort(257, rawHeight);
    raw.addShort(258, 16);
    raw.addShort(259, 1);      // uncompressed
    raw.addShort(262, 32803);  // colour filter array
    raw.addLong(273, samplesAt);
    raw.addShort(277, 1);
    raw.addShort(278, rawHeight);
    raw.addLong(279, quint32(samples.size()));
    raw.add(33421, 3, 2, T::little<quint16>(2) + T::little<quint16>(2));
    raw.add(33422, 1, 4, QByteArray("\x00\x01\x01\x02", 4));

    QByteArray file("II*\0", 4);
    file += T::little<quint32>(mainAt);
    file += jpeg;
    if (jpeg.size() % 2)
        file += '\0';
    file += samples;
    file += main.bytes(mainAt);
    file += raw.bytes(rawAt);
    return file;
}

} // namespace ImageSourceFixtures
