/*
 * Turns fractional sides into whole pixels, each independently.
 */
#include "model/values/PixelSize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int roundedSide(qreal value)
{
    constexpr qreal lowest = std::numeric_limits<int>::min();
    constexpr qreal highest = std::numeric_limits<int>::max();
    // std::clamp lets NaN through, and converting NaN to int is undefined.
    if (std::isnan(value))
        return 0;
    // Clamping must precede the cast, which is undefined outside int.
    return static_cast<int>(std::round(std::clamp(value, lowest, highest)));
}

} // namespace

PixelSize PixelSize::rounded(const QSizeF &size)
{
    return PixelSize{roundedSide(size.width()), roundedSide(size.height())};
}
