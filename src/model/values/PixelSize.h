#pragma once

#include <QHashFunctions>
#include <QSize>
#include <QSizeF>

// An integer pixel size. A plain value with equality and hashing.
struct PixelSize
{
    int width = 0;
    int height = 0;

    // Each side rounded to the nearest integer, halves away from zero. The
    // size must be finite; sides beyond the int range are clamped to it.
    static PixelSize rounded(const QSizeF &size);

    QSizeF toSizeF() const { return QSizeF(width, height); }
    QSize toSize() const { return QSize(width, height); }

    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

inline size_t qHash(const PixelSize &size, size_t seed = 0) noexcept
{
    return qHashMulti(seed, size.width, size.height);
}
