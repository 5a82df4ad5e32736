#include "compression/engine/ImageIOEncoder.h"

#include "model/errors/ExportError.h"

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
    if (!ImageDestination::write(image, options.format.contentType().identifier(),
                                 destination.toLocalFile(), metadata, quality))
        throw ExportError::encode();
}
