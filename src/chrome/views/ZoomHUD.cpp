/*
 * Paints a capsule with the zoom percentage and drives its appearance from the canvas state's
 * feedback. Each change goes to showFeedback, which sets the text, places and shows the widget,
 * and gives the fade its target; the fade's value then triggers repaints, and its end hides the
 * widget. Size, position and painting share textFont and roomForShadow, so a change to either
 * affects all three.
 */
#include "chrome/views/ZoomHUD.h"

#include "chrome/views/DisplayFade.h"
#include "chrome/views/HiddenFromAccessibility.h"
#include "chrome/views/HUDPainting.h"
#include "viewer/CanvasState.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr QMargins textInsets{16, 8, 16, 8};
constexpr double shadowOpacity = 0.12;
constexpr double shadowRadius = 12;
constexpr QPointF shadowOffset{0, 4};

// sizeHint adds this margin and paintEvent takes it off again; both must use the same value or the
// capsule no longer fits its text.
QMargins roomForShadow()
{
    return HUDPainting::shadowMargins(shadowRadius, shadowOffset);
}

} // namespace

// Fading is the plain variant already, so Reduce Motion changes nothing here.
ZoomHUD::ZoomHUD(CanvasState &canvas, ReduceMotion &, QWidget *parent)
    : QWidget(parent), m_canvas(canvas),
      m_fade(new DisplayFade(std::chrono::milliseconds(fadeMilliseconds), this))
{
    HiddenFromAccessibility::hide(*this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    if (parent)
        parent->installEventFilter(this);
    connect(m_fade, &DisplayFade::valueChanged, this, qOverload<>(&QWidget::update));
    connect(m_fade, &DisplayFade::finished, this, [this] {
        // Feedback may return while the display fades out, so the end of a fade hides it only if
        // nothing is presented by then.
        if (!m_presented)
            hide();
    });
    connect(&m_canvas, &CanvasState::zoomFeedbackChanged, this, &ZoomHUD::showFeedback);
    // The signal tells only of later changes, so feedback already set at construction is picked up
    // here.
    showFeedback(m_canvas.zoomFeedback());
}

QString ZoomHUD::percentText(double zoom, const QLocale &locale)
{
    // The choice is made before rounding: 0.055 gives 5.5 percent and 0.25 gives 25, while 0.0996
    // still gets one digit and reads 10.0.
    const int fractionDigits = zoom < 0.1 ? 1 : 0;
    return locale.toString(zoom * 100, 'f', fractionDigits) + locale.percent();
}

QSize ZoomHUD::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    const QSize textSize(metrics.horizontalAdvance(m_text), metrics.height());
    // Text of 40 by 18 pixels becomes 72 by 34 with the insets, before the shadow's room is added.
    return textSize.grownBy(textInsets).grownBy(roomForShadow());
}

bool ZoomHUD::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        centreInParent();
    return QWidget::eventFilter(watched, event);
}

void ZoomHUD::changeEvent(QEvent *event)
{
    // The user's locale may change while a percentage is shown.
    if (event->type() == QEvent::LocaleChange && m_zoom) {
        m_text = percentText(*m_zoom, locale());
        centreInParent();
        update();
    }
    QWidget::changeEvent(event);
}

// Empty feedback leaves m_text and the geometry alone and does not hide the widget, so the last
// percentage remains readable while it fades.
void ZoomHUD::showFeedback(std::optional<double> zoom)
{
    m_zoom = zoom;
    m_presented = zoom.has_value();
    if (zoom) {
        m_text = percentText(*zoom, locale());
        centreInParent();
        show();
        raise();
    }
    m_fade->setTarget(m_presented ? 1 : 0);
    update();
}

void ZoomHUD::centreInParent()
{
    if (!parentWidget())
        return;
    QRect frame(QPoint(), sizeHint());
    frame.moveCenter(parentWidget()->rect().center());
    setGeometry(frame);
}

QFont ZoomHUD::textFont() const
{
    // The title-3 size (15 points where body text is 13), semibold.
    QFont titleFont = font();
    // A font set in pixels reports a point size of -1 and keeps its size; only the weight changes
    // then.
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 15 / 13);
    titleFont.setWeight(QFont::DemiBold);
    return titleFont;
}

void ZoomHUD::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_fade->value());
    const QRectF body = QRectF(rect()).marginsRemoved(roomForShadow().toMarginsF());
    // A radius of half the height makes the short ends full half circles.
    const double capsule = body.height() / 2;
    HUDPainting::paintShadow(painter, body, capsule, shadowOpacity, shadowRadius, shadowOffset);
    HUDPainting::paintMaterial(painter, HUDPainting::roundedRect(body, capsule), palette());
    painter.setFont(textFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(body, Qt::AlignCenter, m_text);
}
