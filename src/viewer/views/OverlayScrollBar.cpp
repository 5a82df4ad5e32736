#include "viewer/views/OverlayScrollBar.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace {

constexpr double knobInset = 2;
constexpr double knobAlpha = 0.45;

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
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(isSliderDown() ? 2 * knobAlpha : knobAlpha);
    painter.setPen(QPen(palette().color(QPalette::Base), 0.5));
    painter.setBrush(color);
    const double radius = std::min(knob.width(), knob.height()) / 2;
    painter.drawRoundedRect(knob, radius, radius);
}
