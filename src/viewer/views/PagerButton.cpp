/*
 * Draws and fades one round button and limits its clicks to the circle. setShown switches mouse
 * transparency at once and starts the fade, whose steps set the opacity that paintEvent applies to
 * everything it draws. Hover state passes through setHovering, which repaints and signals on real
 * changes alone, whether the pointer left or the button was hidden under it.
 */
#include "viewer/views/PagerButton.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double diameter = 36;
// Room around the circle for its shadow.
constexpr double margin = 8;
constexpr int fadeMilliseconds = 150;
constexpr double shadowRadius = 6;
constexpr double shadowOffset = 2;
constexpr double shadowAlpha = 0.12;
constexpr double backdropAlpha = 0.85;
constexpr double borderWidth = 0.5;
constexpr double secondaryAlpha = 0.6;

} // namespace

PagerButton::PagerButton(Direction direction, const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_direction(direction)
{
    setFocusPolicy(Qt::NoFocus);
    setToolTip(title);
    setAccessibleName(title);
    // Matches the initial m_shown of false; setShown returns early when nothing changes, so it
    // would not set this for a button that starts hidden.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
    m_fade.setDuration(fadeMilliseconds);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
}

QSize PagerButton::sizeHint() const
{
    // 36 + 2 * 8 = 52 on each side, which puts the centre at (26, 26).
    const int side = int(diameter + 2 * margin);
    return QSize(side, side);
}

QRectF PagerButton::circle() const
{
    return QRectF(margin, margin, diameter, diameter);
}

void PagerButton::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Hiding ends the hover directly instead of relying on a leave event to come.
    if (!shown)
        setHovering(false);
    m_fade.stop();
    // The fade starts from the present opacity, so reversing it midway does not jump: a button
    // shown again at 0.4 goes from 0.4 to 1.
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(shown ? 1.0 : 0.0);
    m_fade.start();
}

bool PagerButton::hitButton(const QPoint &position) const
{
    const QPointF offset = QPointF(position) - circle().center();
    // Compares squared distances, with 36 * 36 / 4 = 324 for the radius of 18. The widget's
    // corner, 26 away on both axes, gives 1352 and misses, so the shadow's margin does not click.
    return offset.x() * offset.x() + offset.y() * offset.y() <= diameter * diameter / 4;
}

void PagerButton::enterEvent(QEnterEvent *event)
{
    // An enter event during a fade-out must not count as hovering.
    setHovering(m_shown);
    QAbstractButton::enterEvent(event);
}

void PagerButton::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void PagerButton::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    update();
    Q_EMIT hoveringChanged(hovering);
}

void PagerButton::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF round = circle();

    // A soft shadow below the circle: rings fading outwards.
    painter.setPen(Qt::NoPen);
    // The six discs overlap, each with alpha 0.12 / 6 = 0.02. A point 4.5 outside the shifted
    // circle is covered by rings 5 and 6 alone, about 0.04, while all six add up to nearly 0.12 at
    // the circle's edge.
    for (int ring = int(shadowRadius); ring > 0; --ring) {
        painter.setBrush(QColor::fromRgbF(0, 0, 0, shadowAlpha / shadowRadius));
        painter.drawEllipse(round.translated(0, shadowOffset).adjusted(-ring, -ring, ring, ring));
    }

    QColor backdrop = palette().color(QPalette::Window);
    backdrop.setAlphaF(backdropAlpha);
    QColor border = palette().color(QPalette::Mid);
    painter.setBrush(backdrop);
    painter.setPen(QPen(border, borderWidth));
    // A pen paints half its width to either side of the path, so moving the path in by 0.25 keeps
    // the border within the circle.
    const double inset = borderWidth / 2;
    painter.drawEllipse(round.adjusted(inset, inset, -inset, -inset));

    QColor symbol = palette().color(QPalette::WindowText);
    if (!m_hovering)
        symbol.setAlphaF(secondaryAlpha);
    painter.setPen(QPen(symbol, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF centre = round.center();
    const double reach = 3.5;
    const double height = 7;
    // The sign mirrors the chevron: for previous its ends lie at x = 29.5 and its tip at 22.5, so
    // it points left; for next it is the reverse.
    const double side = m_direction == Direction::previous ? 1 : -1;
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(side * reach, -height));
    chevron.lineTo(centre + QPointF(-side * reach, 0));
    chevron.lineTo(centre + QPointF(side * reach, height));
    painter.drawPath(chevron);
}
