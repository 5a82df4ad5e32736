#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes PNG chunks: the data length (big-endian), the four type bytes, the
// data, and the CRC-32 of type and data. The one chunk writer of the program:
// the optimiser, the animation decoder and the metadata writer all use it.
namespace PngChunk {

// The bytes a chunk with `length` bytes of data takes.
constexpr size_t size(size_t length)
{
    return length + 12;
}

// The CRC-32 a chunk stores: over its four type bytes followed by its data.
uint32_t checksum(const char *type, const uint8_t *data, size_t length);

// Appends one chunk of type `type` (four bytes, not terminated). `data` may be
// null when `length` is 0. The caller keeps `length` below 2^31 as PNG asks.
void append(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t length);
void append(QByteArray &out, const char *type, const QByteArray &data);

} // namespace PngChunk
