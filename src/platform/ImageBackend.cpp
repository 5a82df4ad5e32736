/*
 * Scales an image down smoothly and in proportion until its longer side fits a limit.
 */
#include "platform/ImageBackend.h"

#include <algorithm>
#include <cmath>

QImage ImageBackend::scaledDown(const QImage &image, int maximumPixelSize)
{
    const int longer = std::max(image.width(), image.height());
    if (image.isNull() || longer <= maximumPixelSize)
        return image;
    const double scale = double(maximumPixelSize) / double(longer);
    // At least 1 pixel: 4000 by 3 limited to 100 would otherwise become 100 by 0.
    const QSize size(std::max(1, int(std::lround(image.width() * scale))),
                     std::max(1, int(std::lround(image.height() * scale))));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
