#pragma once

#include "compression/engine/ImageEncoding.h"

#include <QByteArray>

#include <optional>

// Writes lossy WebP files through libwebp (slowest method, sharp RGB to YUV
// conversion) and wraps the result in a container of our own that always has
// the extended header, the colour profile of the image (sRGB included) and
// the metadata of the property dictionary as an XMP packet. Reentrant.
class WebPEncoder : public ImageEncoding
{
public:
    // The largest width or height accepted.
    static constexpr int maximumSide = 16383;

    WebPEncoder() = default;

    // WebP only.
    QList<ExportFormat> supportedFormats() const override;

    // Throws ExportError::encode() for anything but WebP, a quality that is
    // not finite, a side over maximumSide, a libwebp failure or a group
    // property with no EXIF, IPTC or GPS counterpart; a FileSystemError when
    // the final plain write fails.
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    // The XMP packet of the dictionary's group entries with orientation 1; none
    // when they hold no property (a metadata tree under the
    // destination-metadata key is not used). Throws ExportError::encode() for
    // a property that cannot be mapped or a packet that cannot be written.
    static std::optional<QByteArray> makeWebPXMP(const ImageProperties &metadata);

    // libwebp's quality for `quality`: 0 below 0, else min(quality, 1) × 100.
    static float libwebpQuality(double quality);
};
