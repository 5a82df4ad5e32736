#pragma once

#include <QList>
#include <QRectF>

// The frames of the items of a drag out, relative to the drag point: each
// 80 × 64, shifted right by 4 × (index mod 4) at one height, a pile.
namespace DragPile {

inline constexpr double itemWidth = 80;
inline constexpr double itemHeight = 64;

QList<QRectF> frames(int count);
// The rectangle that holds every frame.
QRectF bounds(int count);

} // namespace DragPile
