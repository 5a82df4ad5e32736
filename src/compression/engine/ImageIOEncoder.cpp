#include "compression/engine/ImageIOEncoder.h"

#include "compression/engine/EncoderSupport.h"
#include "model/errors/ExportError.h"
#include "platform/ImageDestination.h"

#include <algorithm>
#include <cmath>

double ImageIOEncoder::clampedQuality(double quality)
{
    if (std::isnan(quality))
        return 0.0;
    return std::clamp(quality, 0.0, 1.0);
}

void ImageIOEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                            const ImageProperties &metadata) const
{
    if (!destination.isLocalFile())
        throw ExportError::encode();
    std::optional<double> quality;
    if (options.format.supportsQuality())
        quality = clampedQuality(options.quality);
    write(image, options.format.contentType().identifier(), destination.toLocalFile(), metadata, quality);
}

void ImageIOEncoder::write(const QImage &image, const QString &typeIdentifier, const QString &path,
                           const ImageProperties &metadata, std::optional<double> quality)
{
    const std::optional<QByteArray> bytes = ImageDestination::encode(image, typeIdentifier, metadata, quality);
    if (!bytes)
        throw ExportError::encode();
    // A write that fails says why (a full disk), which an encoding error would hide.
    EncoderSupport::writeFile(path, *bytes);
}
