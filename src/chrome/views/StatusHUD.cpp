/*
 * Lays out and paints a rounded panel whose widget is larger than its visible body. The layout's
 * margins add the shadow room to the row's insets, and paintEvent() takes the same room off again
 * to find the body, so content and painting stay aligned.
 */
#include "chrome/views/StatusHUD.h"

#include "chrome/views/HUDPainting.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace {

struct Shadow
{
    double opacity;
    double radius;
    QPointF offset;
};

// A tight contact shadow and a wide soft one.
constexpr Shadow shadows[] = {{0.08, 2, {0, 1}}, {0.12, 14, {0, 6}}};

QMargins roomForShadows()
{
    // The largest margin on each side is taken, not the sum, because the shadows overlap around
    // the same body.
    QMargins room;
    for (const Shadow &shadow : shadows) {
        const QMargins margins = HUDPainting::shadowMargins(shadow.radius, shadow.offset);
        room = QMargins(std::max(room.left(), margins.left()), std::max(room.top(), margins.top()),
                        std::max(room.right(), margins.right()), std::max(room.bottom(), margins.bottom()));
    }
    return room;
}

} // namespace

const QMargins StatusHUD::insets{14, 9, 14, 9};
const QMargins StatusHUD::shadowMargins = roomForShadows();

StatusHUD::StatusHUD(QWidget *parent) : QWidget(parent), m_row(new QHBoxLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_row->setSpacing(spacing);
    m_row->setContentsMargins(shadowMargins + insets);
    m_row->setAlignment(Qt::AlignVCenter);
    // The widget follows the row's size hint, so it grows and shrinks with its content.
    m_row->setSizeConstraint(QLayout::SetFixedSize);
}

void StatusHUD::addWidget(QWidget *widget)
{
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

QFont StatusHUD::smallControlFont(const QFont &font)
{
    // Small controls are set in 11 points where regular ones use 13.
    QFont small = font;
    // pointSizeF() is negative for a font set in pixels. 13 points give 11, while 8 would give 6.8
    // and are held at 7.
    if (font.pointSizeF() > 0)
        small.setPointSizeF(std::max(7.0, font.pointSizeF() * 11 / 13));
    else
        small.setPixelSize(std::max(9, font.pixelSize() * 11 / 13));
    return small;
}

void StatusHUD::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = bodyRect();
    for (const Shadow &shadow : shadows)
        HUDPainting::paintShadow(painter, body, cornerRadius, shadow.opacity, shadow.radius, shadow.offset);
    HUDPainting::paintMaterial(painter, HUDPainting::roundedRect(body, cornerRadius), palette());
}
