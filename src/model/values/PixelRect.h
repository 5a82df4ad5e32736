#pragma once

#include "model/values/PixelSize.h"

#include <QHashFunctions>
#include <QRect>

// An integer rectangle in the pixel coordinates of the image it was drawn on:
// origin at the top-left corner, y growing downwards.
struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    PixelSize size() const { return PixelSize{width, height}; }
    QRect toRect() const { return QRect(x, y, width, height); }

    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

inline size_t qHash(const PixelRect &rect, size_t seed = 0) noexcept
{
    return qHashMulti(seed, rect.x, rect.y, rect.width, rect.height);
}
