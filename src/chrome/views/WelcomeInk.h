#pragma once

#include <QList>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>

#include <optional>

// The product name as handwriting: the outlines of "Brevlo" in the bundled
// script font at 100 points, and a pen path that writes them. Outlines and
// pen path are made once per process, in glyph space: the outlines' bounding
// box starts at the origin and y grows downwards. Main thread only.
namespace WelcomeInk {

// The width of the round brush that follows the pen path, in glyph space.
constexpr double brushWidth = 16;

// The letters' outlines. When the script font cannot be loaded another font
// stands in, and scriptFontPresent() says so.
const QPainterPath &glyphOutlines();
bool scriptFontPresent();

// The pen's strokes in writing order, each a polyline; a 16-point round
// brush along all of them covers every glyph.
const QList<QPolygonF> &penPath();
// The outline of the brush along the first `progress` (0…1) of the pen
// path's length.
QPainterPath brushOutline(double progress);

// How the glyph space maps into `rect`: scaled uniformly to fit `rect` inset
// by 5 on every side and centred. None when that leaves no room.
std::optional<QTransform> fitting(const QRectF &rect);

// The letters written so far, fitted into `rect`: empty at progress 0 or
// without room, the whole outlines at 1 or when another font stands in,
// else the outlines cut to the brush.
QPainterPath writtenShape(const QRectF &rect, double progress);

} // namespace WelcomeInk
