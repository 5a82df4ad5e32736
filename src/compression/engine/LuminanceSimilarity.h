#pragma once

#include "platform/Cancellation.h"

#include <QImage>
#include <QSize>

#include <vector>

// Perceptual closeness of a compressed image to its source: a block-wise
// structural similarity index on luminance alone, computed on planes of at
// most 1440 pixels on their longer side. Everything here is a pure function
// of its inputs and may run on any thread at the same time.

// The luminance of `image` drawn at `width` × `height` (reduced with libvips'
// Lanczos 3 kernel when that is not its own size, so that detail the plane
// can hold is kept rather than blurred away) over an opaque grey of
// level `background` (1 white, 0 black), colour-managed into sRGB, one value
// in 0...1 per pixel, rows from the top: 0.2126 R + 0.7152 G + 0.0722 B on
// the 8-bit sRGB values, without linearisation. Throws ExportError::encode()
// when the image is null or the plane cannot be made.
std::vector<double> luminance(const QImage &image, int width, int height, double background);

// The pixel-weighted mean of the SSIM of 8 × 8 blocks (narrower and shorter
// on the right and bottom edges) of two planes of `width` × `height` values.
// Checks `cancellation` before every block row (CancelledError).
double blockSimilarity(const double *reference, const double *candidate, int width, int height,
                       const CancellationToken &cancellation = {});

// The size of the reference plane for a source: the source scaled to at most
// 1440 pixels on its longer side, each side rounded halves away from zero and
// at least 1.
QSize referenceSize(int sourceWidth, int sourceHeight);

// The luminance plane of one source over one background, against which
// decoded candidates are scored. Immutable once made; shared freely.
struct LuminanceSSIM
{
    int width = 0;
    int height = 0;
    std::vector<double> reference;
    int sourceWidth = 0;
    int sourceHeight = 0;
    double background = 1.0;

    // 1 for identical luminance structure, down to -1. Throws
    // ExportError::encode() when the candidate's pixel size is not exactly
    // the source's or its plane cannot be made, and CancelledError
    // once `cancellation` is cancelled.
    double score(const QImage &candidate, const CancellationToken &cancellation = {}) const;
};

// The references of one source, white first: white only unless `keepsAlpha`
// is set and the image has an alpha channel (even a fully opaque one), then
// white and black. Throws ExportError::encode() when a plane cannot be made.
std::vector<LuminanceSSIM> referenceImages(const QImage &source, bool keepsAlpha);

// The lowest score of `candidate` over `references` (0 for an empty set); the
// first failure ends the computation.
double similarity(const QImage &candidate, const std::vector<LuminanceSSIM> &references,
                  const CancellationToken &cancellation = {});
