#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// The marker segments of a JPEG up to its first scan, for tests that check
// which markers a writer kept.
struct JpegSegment
{
    int marker = 0; // 0xE0 for APP0, 0xDB for DQT, ...
    QByteArray data; // the payload after the length field

    bool startsWith(const char *prefix) const { return data.startsWith(QByteArray(prefix)); }
};

inline QList<JpegSegment> jpegSegments(const QByteArray &bytes)
{
    QList<JpegSegment> segments;
    if (bytes.size() < 4 || uchar(bytes[0]) != 0xFF || uchar(bytes[1]) != 0xD8)
        return segments;
    qsizetype offset = 2;
    while (offset + 4 <= bytes.size() && uchar(bytes[offset]) == 0xFF) {
        const int marker = uchar(bytes[offset + 1]);
        if (marker == 0xFF) {
            ++offset;
            continue;
        }
        const int length = (uchar(bytes[offset + 2]) << 8) | uchar(bytes[offset + 3]);
        if (length < 2 || offset + 2 + length > bytes.size())
            break;
        segments.append({marker, bytes.mid(offset + 4, length - 2)});
        if (marker == 0xDA)
            break;
        offset += 2 + length;
    }
    return segments;
}

// The segments with one marker code, in file order.
inline QList<JpegSegment> jpegSegments(const QByteArray &bytes, int marker)
{
    QList<JpegSegment> result;
    for (const JpegSegment &segment : jpegSegments(bytes))
        if (segment.marker == marker)
            result.append(segment);
    return result;
}

// The DQT segments' bytes joined: equal tables give equal bytes.
inline QByteArray jpegQuantisationTables(const QByteArray &bytes)
{
    QByteArray tables;
    for (const JpegSegment &segment : jpegSegments(bytes, 0xDB))
        tables += segment.data;
    return tables;
}
