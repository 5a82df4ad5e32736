/*
 * Encodes an image in memory through ImageDestination, then writes the finished bytes to disk. The
 * member call takes type, path and quality from its arguments and passes them to the static write,
 * which needs no encoder object.
 */
#include "compression/engine/ImageIOEncoder.h"

#include "compression/engine/EncoderSupport.h"
#include "model/errors/ExportError.h"

#include <algorithm>
#include <cmath>

double ImageIOEncoder::clampedQuality(double quality)
{
    // std::clamp would hand a NaN back unchanged, because every comparison with it is false.
    if (std::isnan(quality))
        return 0.0;
    return std::clamp(quality, 0.0, 1.0);
}

void ImageIOEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                            const ImageProperties &metadata) const
{
    if (!destination.isLocalFile())
        throw ExportError::encode();
    // Stays empty for formats without a quality setting, which keeps "no quality" distinct from a
    // quality of 0.
    std::optional<double> quality;
    if (options.format.supportsQuality())
        quality = clampedQuality(options.quality);
    write(image, options.format.contentType().identifier(), destination.toLocalFile(), metadata, quality, m_png);
}

void ImageIOEncoder::write(const QImage &image, const QString &typeIdentifier, const QString &path,
                           const ImageProperties &metadata, std::optional<double> quality,
                           ImageDestination::PngCompression png)
{
    const std::optional<QByteArray> bytes = ImageDestination::encode(image, typeIdentifier, metadata, quality, png);
    // Thrown before the path is opened, so a failed encode leaves an existing file untouched.
    if (!bytes)
        throw ExportError::encode();
    // A write that fails says why (a full disk), which an encoding error would hide.
    EncoderSupport::writeFile(path, *bytes);
}
