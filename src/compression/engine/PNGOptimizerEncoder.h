#pragma once

#include "compression/engine/ImageEncoding.h"

#include <QByteArray>

// Writes PNG files: the system encoder writes the image with its metadata,
// then our lossless optimiser rewrites the file without changing a pixel.
// Also offers, on their own, lossless optimisation of PNG bytes, a
// palette-reduced PNG of an image and re-attaching metadata to PNG bytes.
// Stateless and reentrant.
class PNGOptimizerEncoder : public ImageEncoding
{
public:
    // The most pixels quantisePNG accepts.
    static constexpr qint64 maximumQuantisedPixels = 40'000'000;

    PNGOptimizerEncoder() = default;

    // Optimises at optimisationLevel(quality), stripping metadata chunks
    // (the colour profile stays) unless preserveMetadata. Throws
    // ExportError::encode() for anything but PNG and for a failed
    // optimisation, which leaves the system encoder's PNG at the
    // destination; a FileSystemError when reading it back or the final plain
    // write fails.
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    // 3 for qualities up to 0.45, else 2 (NaN gives 2).
    static int optimisationLevel(double quality);

    // The same PNG losslessly optimised at `level` (2 or 3), never longer
    // than `png`; `strip` drops metadata chunks. Throws ExportError::encode().
    static QByteArray optimisePNGData(const QByteArray &png, int level, bool strip);

    // A PNG of `image` with at most `maximumColors` (2 to 256) colours,
    // dithered when asked, carrying the image's profile unless it is sRGB.
    // Throws ExportError::encode(), before allocating anything for images over
    // maximumQuantisedPixels.
    static QByteArray quantisePNG(const QImage &image, int maximumColors, bool dither);

    // `png` with the dictionary's metadata (the tree under the
    // destination-metadata key and every group property that can be mapped;
    // the others are skipped) and orientation 1; `png` unchanged when there is
    // none. Throws ExportError::encode().
    static QByteArray attachPNGMetadata(const QByteArray &png, const ImageProperties &metadata);
};
