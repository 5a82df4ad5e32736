/*
 * Lays a tinted, bordered rounded rectangle over the parent widget while a drop is targeted.
 * setTargeted shows the widget and starts the fade, each change of the fade's value repaints it,
 * and the end of a fade-out hides it. An event filter on the parent keeps the geometry in step
 * with its size.
 */
#include "chrome/views/DropHighlight.h"

#include "chrome/views/DisplayFade.h"
#include "chrome/views/HUDPainting.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr double fillOpacity = 0.06;

} // namespace

// Fading is the plain variant already, so Reduce Motion changes nothing here.
DropHighlight::DropHighlight(ReduceMotion &, QWidget *parent)
    : QWidget(parent), m_fade(new DisplayFade(std::chrono::milliseconds(fadeMilliseconds), this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAcceptDrops(false);
    setFocusPolicy(Qt::NoFocus);
    hide();
    if (parent) {
        parent->installEventFilter(this);
        fillParent();
    }
    connect(m_fade, &DisplayFade::valueChanged, this, qOverload<>(&QWidget::update));
    // finished also ends a fade-in, so the widget hides only if it is no longer targeted.
    connect(m_fade, &DisplayFade::finished, this, [this] {
        if (!m_targeted)
            hide();
    });
}

void DropHighlight::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    // Set before the fade starts, because setTarget can emit finished at once, as when targeting
    // ends while the value is still 0, and the constructor's handler reads this flag.
    m_targeted = targeted;
    if (targeted) {
        fillParent();
        show();
        raise();
    }
    m_fade->setTarget(targeted ? 1 : 0);
}

bool DropHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        fillParent();
    return QWidget::eventFilter(watched, event);
}

void DropHighlight::fillParent()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect().marginsRemoved(QMargins(margin, margin, margin, margin)));
}

void DropHighlight::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's opacity multiplies the fill's own alpha: at a fade value of 0.5 the fill is
    // drawn at 0.5 × 0.06 = 0.03.
    painter.setOpacity(m_fade->value());
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(fillOpacity);
    const QPainterPath shape = HUDPainting::roundedRect(rect(), cornerRadius);
    painter.fillPath(shape, fill);
    // A border inside the edge: the line's centre sits half its width in.
    const double inset = borderWidth / 2.0;
    painter.setPen(QPen(accent, borderWidth));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks with the inset so that the line stays parallel to the fill's edge: a
    // width of 2 would turn a radius of 10 into 9.
    painter.drawPath(HUDPainting::roundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                              cornerRadius - inset));
}
