/*
 * Applies the size limits with 64-bit arithmetic; the PixelSize overload only forwards to it.
 */
#include "model/values/PixelLimits.h"

#include <algorithm>

namespace PixelLimits {

bool allowsFullResolution(qint64 width, qint64 height)
{
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide)
        return false;
    // The checks above rule out dividing by zero. At height 30000, width 3333 passes and 3334
    // fails.
    return width <= maximumPixelCount / height;
}

bool allowsFullResolution(const PixelSize &size)
{
    return allowsFullResolution(size.width, size.height);
}

int previewLongestSide(qint64 requested)
{
    return static_cast<int>(std::clamp<qint64>(requested, 1, maximumPreviewSide));
}

} // namespace PixelLimits
