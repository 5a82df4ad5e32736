/*
 * Computes overlapping drag frames whose offsets repeat after every fourth item.
 */
#include "DragPile.h"

#include <algorithm>

namespace DragPile {

QList<QRectF> frames(int count)
{
    QList<QRectF> result;
    for (int index = 0; index < count; ++index)
        result.append(QRectF(4.0 * (index % 4), 0, itemWidth, itemHeight));
    return result;
}

QRectF bounds(int count)
{
    // Four or more items span 92 × 64; none gives a null rectangle.
    QRectF united;
    for (const QRectF &frame : frames(count))
        united = united.united(frame);
    return united;
}

} // namespace DragPile
