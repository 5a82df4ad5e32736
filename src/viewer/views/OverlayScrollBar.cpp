/*
 * Paints the scroll bar's knob from a cached image. Each paint asks the style for the slider's
 * rectangle, splits its position into whole device pixels and a remainder, and redraws the cache
 * only if the size, remainder, pixel ratio or colours differ from the last drawing. The image is
 * then placed at the whole-pixel position.
 */
#include "viewer/views/OverlayScrollBar.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <cmath>

namespace {

constexpr double knobInset = 2;
constexpr double knobAlpha = 0.45;
constexpr double outlineWidth = 0.5;
// Device pixels around the knob's rectangle in its drawing, for the outline
// and the antialiasing beyond it.
constexpr int knobMargin = 2;

} // namespace

OverlayScrollBar::OverlayScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    hide();
}

void OverlayScrollBar::paintEvent(QPaintEvent *)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRectF knob =
        QRectF(style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this))
            .adjusted(knobInset, knobInset, -knobInset, -knobInset);
    if (knob.isEmpty())
        return;
    QColor fill = palette().color(QPalette::WindowText);
    // Twice the usual alpha, 0.9 instead of 0.45, while the knob is held; pressing and releasing
    // therefore each change the look and cause a redraw.
    fill.setAlphaF(isSliderDown() ? 2 * knobAlpha : knobAlpha);
    const QColor outline = palette().color(QPalette::Base);
    const qreal ratio = devicePixelRatioF();
    // The knob's drawing lands on whole device pixels; the rest of its place
    // is part of the drawing.
    const QPointF device = knob.topLeft() * ratio;
    // At ratio 1.5 a knob starting at x = 5 lies at device pixel 7.5: 7 places the image and 0.5
    // goes into the drawing. At a whole-number ratio the remainder is 0.
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const KnobLook look{knob.size(), device - whole, ratio, fill.rgba(), outline.rgba()};
    if (m_knob.isNull() || look != m_knobLook) {
        m_knobLook = look;
        // Margins on both sides plus one pixel for the fractional offset: a knob 6 wide at ratio
        // 1.5 needs 9 + 5 = 14 pixels.
        const QSizeF extent = knob.size() * ratio + QSizeF(2 * knobMargin + 1, 2 * knobMargin + 1);
        m_knob = QImage(int(std::ceil(extent.width())), int(std::ceil(extent.height())),
                        QImage::Format_ARGB32_Premultiplied);
        m_knob.fill(Qt::transparent);
        // Set before the painter is opened, so that it works in logical units; this is why the
        // shape's device-pixel origin below is divided by the ratio.
        m_knob.setDevicePixelRatio(ratio);
        QPainter painter(&m_knob);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outline, outlineWidth));
        painter.setBrush(fill);
        // Half the shorter side gives fully round ends in either orientation.
        const double radius = std::min(knob.width(), knob.height()) / 2;
        const QRectF shape(QPointF(knobMargin + look.offset.x(), knobMargin + look.offset.y()) / ratio, knob.size());
        painter.drawRoundedRect(shape, radius, radius);
        ++m_knobDrawings;
    }
    QPainter painter(this);
    painter.drawImage((whole - QPointF(knobMargin, knobMargin)) / ratio, m_knob);
}
