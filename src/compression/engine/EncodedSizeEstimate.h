#pragma once

#include "model/values/ExportFormat.h"
#include "platform/Cancellation.h"
#include "platform/ImageDestination.h"

#include <QImage>
#include <QString>

#include <cstdint>

// Sizes of images as the system encoder would write them, and the short texts
// that show them.

// Counts below 100 unchanged; otherwise rounded to two significant digits,
// halves away from zero (12,345 -> 12,000; 995 -> 1,000; 150 -> 150).
uint64_t roundedToTwoSignificantDigits(uint64_t count);

// A byte count as the file manager shows file sizes: decimal units, whole
// kilobytes, megabytes to one decimal, larger units to two, trailing zeros
// dropped ("999 bytes", "12 KB", "2.3 MB").
QString byteCountText(uint64_t count);

// "About 2.3 MB": the count rounded to two significant digits.
QString estimatedSizeText(uint64_t count);

// The exact byte size of `image` encoded in memory as `typeIdentifier`, with
// `metadata` plus its pixel size and, for formats with a lossy quality,
// `quality` clamped to 0...1. Throws ExportError::encode().
uint64_t encodedSize(const QImage &image, const QString &typeIdentifier, ExportFormat format,
                     const ImageProperties &metadata, double quality);

// The predicted encoded size: exact for images of at most 4,000,000 pixels,
// for lossy formats and for images narrower or lower than 256 pixels; large
// PNG and TIFF images are sampled from nine 256 × 256 tiles plus the cost of
// the container and metadata. Throws ExportError::encode(), or CancelledError
// when `cancellation` is found cancelled before a sampled tile.
uint64_t estimateEncodedSize(const QImage &image, const QString &typeIdentifier, ExportFormat format,
                             const ImageProperties &metadata, double quality,
                             const CancellationToken &cancellation = {});
