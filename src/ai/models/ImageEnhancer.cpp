#include "ai/models/ImageEnhancer.h"

#include <algorithm>
#include <cmath>

QSize ImageEnhancer::outputSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QSize(width, height);
    const double pixels = double(width) * double(height);
    const double scale = std::min({4.0, std::sqrt(40'000'000.0 / pixels), 32768.0 / double(std::max(width, height))});
    const auto side = [scale](int length) { return std::max(1, int(std::floor(scale * length))); };
    return QSize(side(width), side(height));
}
