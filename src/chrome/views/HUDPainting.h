#pragma once

#include <QColor>
#include <QMargins>
#include <QRectF>
#include <QPainterPath>
#include <QPalette>
#include <QPointF>

class QPainter;

// Drawing shared by the window's floating displays: soft shadows, the
// translucent material they sit on and their hairline border.
namespace HUDPainting {

// The rounded rectangle `rect` with corners of `cornerRadius`.
QPainterPath roundedRect(const QRectF &rect, double cornerRadius);

// The space around a body that its shadow of `radius` moved by `offset`
// paints into, rounded up to whole pixels.
QMargins shadowMargins(double radius, QPointF offset);

// The shadow of the rounded rectangle `rect` (corners of `cornerRadius`):
// black at `opacity`, blurred over `radius` and moved by `offset`. Painted as
// growing rounded rectangles of low opacity, which approximates a Gaussian
// blur closely enough at these sizes.
void paintShadow(QPainter &painter, const QRectF &rect, double cornerRadius, double opacity, double radius,
                 QPointF offset);

// The nearly opaque window colour that stands for the system's material.
QColor materialColor(const QPalette &palette);

// The separator colour: the text colour at a tenth of its strength, so that
// it suits light and dark palettes alike.
QColor separatorColor(const QPalette &palette);

// Fills `shape` with the material and draws its 0.5 px border inside its edge.
void paintMaterial(QPainter &painter, const QPainterPath &shape, const QPalette &palette);

} // namespace HUDPainting
