#pragma once

#include "model/annotation/Annotation.h"
#include "platform/Cancellation.h"

#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QSizeF>

class QPainter;

// How annotations become pixels: one annotation as vector drawing into a
// painter, and a list of annotations flattened over a copy of a bitmap. Both
// keep no state and run on any thread, each call on its own painter.

// Draws `annotation` into `painter`, whose transform maps annotation canvas
// coordinates (origin top-left, y downwards) to the target. Draws nothing for
// an annotation without content or a mosaic (mosaics exist only as pixels).
// Colours, given in sRGB, are converted to `target` when that is another
// valid colour space. Leaves the painter's state as it found it.
void drawAnnotation(const Annotation &annotation, QPainter &painter,
                    const QColorSpace &target = QColorSpace());

// The colour space of bitmaps rendered or flattened from `image`: its own
// when that is an RGB space, otherwise sRGB (grey bitmaps and those without
// a colour space).
QColorSpace renderColorSpace(const QImage &image);

// A copy of `image` (same pixel size, 8-bit RGBA premultiplied, in
// renderColorSpace()) with `annotations` drawn over it in list order, their
// coordinates being those of a canvas of `canvasSize` stretched over the
// image. Mosaics pixelate the bitmap as drawn so far, on a grid of cells
// anchored at the canvas origin. An empty list returns `image` itself.
// Throws RenderError::failed when a bitmap cannot be made, CancelledError
// when `token` is cancelled before an annotation with content.
QImage flattenAnnotations(const QList<Annotation> &annotations, const QImage &image, const QSizeF &canvasSize,
                          const CancellationToken &token = {});
