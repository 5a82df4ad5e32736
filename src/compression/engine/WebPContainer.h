#pragma once

#include <QByteArray>

#include <cstdint>

// The WebP file as the program writes it: RIFF, an extended "VP8X" header,
// the colour profile ("ICCP"), the encoder's image chunks and the XMP packet
// ("XMP "). Integers are little-endian; a chunk whose payload size is odd is
// followed by one zero byte that its size does not count.

// The `count` (0...8) lowest bytes of `value`, least significant first.
QByteArray littleEndianBytes(std::uint64_t value, int count);

// `fourCC` (four characters), the payload's size as 4 bytes, the payload and
// a zero pad byte when the size is odd.
QByteArray makeRIFFChunk(const QByteArray &fourCC, const QByteArray &payload);

// Rebuilds the file libwebp wrote (`encoded`) with a "VP8X" header for a
// canvas of `width` × `height` pixels, an "ICCP" chunk when `iccProfile` is
// not empty and an "XMP " chunk when `xmp` is not empty. The image chunks
// are kept byte for byte in their order; a "VP8X" chunk of the input is
// dropped, passing on only its alpha flag. Throws ExportError::encode() for
// input that is not a well-formed RIFF WebP, a "VP8X" payload other than 10
// bytes, a canvas side outside 1...16777216, and a file over 4 GiB.
QByteArray writeWebPContainer(const QByteArray &encoded, int width, int height,
                              const QByteArray &iccProfile, const QByteArray &xmp);
