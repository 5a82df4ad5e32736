#include "chrome/views/HUDPainting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace HUDPainting {

QPainterPath roundedRect(const QRectF &rect, double cornerRadius)
{
    QPainterPath path;
    const double radius = std::min({cornerRadius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QMargins shadowMargins(double radius, QPointF offset)
{
    const auto reach = [radius](double shift) { return std::max(0, int(std::ceil(radius + shift))); };
    return {reach(-offset.x()), reach(-offset.y()), reach(offset.x()), reach(offset.y())};
}

void paintShadow(QPainter &painter, const QRectF &rect, double cornerRadius, double opacity, double radius,
                 QPointF offset)
{
    // Layers from half the radius inside the body to the radius outside it:
    // just outside the edge about two thirds of them overlap, near the half
    // strength a real blur has there, and the far edge fades to nothing.
    const int layers = std::max(2, int(std::ceil(radius)));
    const double step = 1.5 * radius / layers;
    QColor color(Qt::black);
    color.setAlphaF(std::clamp(opacity * 1.5 / layers, 0.0, 1.0));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QRectF moved = rect.translated(offset);
    for (int layer = 0; layer < layers; ++layer) {
        const double grow = -radius / 2 + step * (layer + 1);
        const QRectF grown = moved.adjusted(-grow, -grow, grow, grow);
        if (grown.width() > 0 && grown.height() > 0)
            painter.drawPath(roundedRect(grown, std::max(0.0, cornerRadius + grow)));
    }
    painter.restore();
}

QColor materialColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::Window);
    color.setAlphaF(0.96);
    return color;
}

QColor separatorColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.1);
    return color;
}

void paintMaterial(QPainter &painter, const QPainterPath &shape, const QPalette &palette)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(materialColor(palette));
    painter.drawPath(shape);
    // A 1 px line centred on the edge and clipped to the inside: 0.5 px.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(separatorColor(palette), 1.0));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace HUDPainting
