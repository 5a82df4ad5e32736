/*
 * Appends PNG chunks to a growing buffer: append() enlarges it by size(length), then write() fills
 * the new space in place, with checksum() supplying the last four bytes.
 */
#include "platform/PngChunk.h"

#include <QtEndian>

#include <cstring>

#include <zlib.h>

namespace PngChunk {

namespace {

// Writes the chunk into `at`, which has room for size(length) bytes.
void write(uint8_t *at, const char *type, const uint8_t *data, size_t length)
{
    qToBigEndian<quint32>(quint32(length), at);
    std::memcpy(at + 4, type, 4);
    if (length > 0)
        std::memcpy(at + 8, data, length);
    // With 13 bytes of data the chunk takes 25, and the CRC starts at offset 21.
    qToBigEndian<quint32>(checksum(type, data, length), at + 8 + length);
}

} // namespace

uint32_t checksum(const char *type, const uint8_t *data, size_t length)
{
    uLong crc = ::crc32_z(0, nullptr, 0);
    crc = ::crc32_z(crc, reinterpret_cast<const Bytef *>(type), 4);
    // For a null buffer zlib returns its initial value, which would discard the CRC of the type.
    if (length > 0)
        crc = ::crc32_z(crc, data, length);
    return uint32_t(crc);
}

void append(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t length)
{
    // An offset, not a pointer, because resize() may move the storage.
    const size_t start = out.size();
    out.resize(start + size(length));
    write(out.data() + start, type, data, length);
}

void append(QByteArray &out, const char *type, const QByteArray &data)
{
    const qsizetype start = out.size();
    out.resize(start + qsizetype(size(size_t(data.size()))));
    write(reinterpret_cast<uint8_t *>(out.data()) + start, type,
          reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

} // namespace PngChunk
