#pragma once

#include "platform/ImageDestination.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QSize>
#include <QString>

// What the program's own encoders share: the bitmap they hand to their codec,
// the metadata tree they start from and the plain write of the finished file.
namespace EncoderSupport {

// The colour space the codecs work in: the image's own when it has a valid
// (RGB) one, else sRGB.
QColorSpace workingColorSpace(const QImage &image);

// The image drawn into a packed 8-bit R, G, B, A bitmap (exactly width × 4
// bytes per row) with premultiplied alpha, then un-premultiplied in place:
// for alpha a between 1 and 254 each colour value becomes
// (value × 255 + a ÷ 2) ÷ a, capped at 255; alpha 0 and 255 stay as drawn.
// Returned as Format_RGBA8888 tagged with `colorSpace`; null when the bitmap
// cannot be made.
QImage straightRGBA(const QImage &image, const QColorSpace &colorSpace);

// The metadata tree under the dictionary's destination-metadata key (an
// empty tree when the entry holds none), or an empty tree when there is no
// such entry. `present` tells whether the entry exists.
MetadataTree destinationMetadataTree(const ImageProperties &metadata, bool *present);

// `metadata` describing an image of `size`: the top-level pixel width and
// height are set, and so are the pixel-size entries it already has in its
// EXIF and TIFF groups (PixelXDimension/PixelYDimension, ImageWidth/
// ImageLength) and in the tree under the destination-metadata key (EXIF and
// XMP alike). Nothing else changes.
ImageProperties withPixelSize(const ImageProperties &metadata, QSize size);

// Writes `bytes` to `path` (created or truncated) with a plain, non-atomic
// write. Throws FileSystemError with the system's error.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace EncoderSupport
