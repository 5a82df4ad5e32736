#pragma once

#include "model/rendering/OpenedImage.h"
#include "model/values/ExportFormat.h"
#include "model/values/ExportOptions.h"
#include "platform/Cancellation.h"

#include <QImage>
#include <QUrl>

// The pixels of a write: the source decoded the way every export decodes it,
// and the rendered image flattened for formats that keep no transparency.
namespace ExportPixels {

// The first image of `source` at full resolution with its orientation
// applied. A file named ".svg" in any letter case is rasterised at full
// size; anything else that does not open as an image fails with
// OpenImageError::cannotDecode (the file name). The loader's limits and
// errors apply; CancelledError once `token` is cancelled.
OpenedImage decodeSource(const QUrl &source, const CancellationToken &token = {});

// For JPEG and HEIC: the image drawn over an opaque white or black bitmap of
// its size (8 bits per component, no alpha) in its own RGB colour space,
// else sRGB; an image without transparency keeps its pixels (and, moved in,
// its memory) without being drawn. Every other format gets `image` unchanged.
// Throws ExportError::encode() when the bitmap cannot be made.
QImage flattenedImage(QImage image, ExportFormat format, ExportOptions::Background background);

} // namespace ExportPixels
