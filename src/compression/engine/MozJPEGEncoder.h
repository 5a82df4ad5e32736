#pragma once

#include "compression/engine/ImageEncoding.h"

#include <QByteArray>

// Writes JPEG files through the mozjpeg bridge: composites the image onto
// white, keeps its RGB colour profile (sRGB otherwise), and encodes either on
// mozjpeg's own quality scale (nativeScale) or with the quantisation tables
// the system encoder uses for the same quality. Metadata of the property
// dictionary is written afterwards by a lossless copy. Reentrant.
class MozJPEGEncoder : public ImageEncoding
{
public:
    explicit MozJPEGEncoder(bool fast = false, bool nativeScale = true)
        : fast(fast), nativeScale(nativeScale) {}

    // Throws ExportError::encode() for anything but JPEG, a quality that is
    // not finite, a bridge failure or a group property with no EXIF, IPTC or
    // GPS counterpart; a FileSystemError when the final plain write fails.
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    // The bytes of an 8 × 8 JPEG of one opaque colour written by the system
    // encoder at `quality` (0...1). Throws ExportError::encode().
    static QByteArray systemQuantisationProbe(double quality);

    // The same pixels as the JPEG `data` (its DCT coefficients kept) with
    // optimised, progressive entropy coding. Without preserveMetadata only the
    // colour profile is kept, and a JPEG whose orientation is not 1 is
    // refused (the rewrite would lose it). May be larger than the input.
    // Throws ExportError::encode().
    static QByteArray recompressJPEGLosslessly(const QByteArray &data, bool preserveMetadata);

    // 0 for negative qualities, else min(quality, 1) × 100 rounded half away
    // from zero. The quality must be finite.
    static int qualityPercent(double quality);

    const bool fast;
    const bool nativeScale;
};
