#pragma once

#include "compression/engine/ImageEncoding.h"
#include "platform/ImageDestination.h"

#include <optional>

// The system encoder: writes every format of ExportFormat through our image
// destination (libvips, with the property dictionary as metadata). JPEG,
// HEIC and WebP get the options' quality clamped to 0...1 (NaN and negative
// values count as 0); PNG and TIFF get none. Throws ExportError::encode() when
// the image cannot be encoded and a FileSystemError, with the system's
// reason, when the file cannot be written; a half-written file is left to
// the caller.
class ImageIOEncoder : public ImageEncoding
{
public:
    // PNGs are compressed as `png` says.
    explicit ImageIOEncoder(ImageDestination::PngCompression png = ImageDestination::PngCompression::standard)
        : m_png(png)
    {
    }

    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    // The lossy quality the destination receives for `quality`.
    static double clampedQuality(double quality);

    // Encodes `image` as `typeIdentifier` with `metadata` (and `quality`, for
    // the lossy types) and writes it to `path`; throws as encode() does.
    static void write(const QImage &image, const QString &typeIdentifier, const QString &path,
                      const ImageProperties &metadata, std::optional<double> quality,
                      ImageDestination::PngCompression png = ImageDestination::PngCompression::standard);

private:
    ImageDestination::PngCompression m_png;
};
