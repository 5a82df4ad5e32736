/*
 * Draws a circular track and over it an arc whose length follows a known fraction or a fixed
 * indeterminate one. setProgress() and a change of the reduce-motion setting both go through the
 * private update(), which works out the target, eases or jumps m_drawnFraction to it and then
 * starts or stops the rotation. Show and hide events touch the rotation alone. The private
 * update() hides QWidget::update(), so a plain repaint has to be asked for by its qualified name.
 */
#include "system/views/UpdateProgressRing.h"

#include "platform/ReduceMotion.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double indeterminateFraction = 0.26;

} // namespace

UpdateProgressRing::UpdateProgressRing(ReduceMotion &reduceMotion, QWidget *parent)
    : QWidget(parent), m_reduceMotion(reduceMotion)
{
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());
    m_fraction.setDuration(160);
    m_fraction.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fraction, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_drawnFraction = value.toDouble();
        // A repaint only: the ring's own update() would stop and restart the easing at each step.
        QWidget::update();
    });
    m_rotation.setStartValue(0.0);
    m_rotation.setEndValue(360.0);
    m_rotation.setDuration(900);
    m_rotation.setLoopCount(-1);
    connect(&m_rotation, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    connect(&m_reduceMotion, &ReduceMotion::changed, this, [this] { update(); });
    update();
}

void UpdateProgressRing::setProgress(std::optional<double> progress)
{
    m_progress = progress;
    update();
}

bool UpdateProgressRing::isIndeterminate() const
{
    // NaN has to be caught here, because std::clamp() in shownFraction() would pass it through to
    // the painter.
    return !m_progress || !std::isfinite(*m_progress);
}

double UpdateProgressRing::shownFraction() const
{
    return isIndeterminate() ? indeterminateFraction : std::clamp(*m_progress, 0.0, 1.0);
}

bool UpdateProgressRing::isSpinning() const
{
    return isIndeterminate() && !m_reduceMotion.isOn();
}

void UpdateProgressRing::update()
{
    const double target = shownFraction();
    // Compares with what is drawn now, not with the previous target: a new value that arrives when
    // an easing from 0.2 to 0.5 has reached 0.3 starts its own easing at 0.3, without a jump back.
    if (target != m_drawnFraction) {
        m_fraction.stop();
        if (m_reduceMotion.isOn() || isIndeterminate()) {
            m_drawnFraction = target;
        } else {
            m_fraction.setStartValue(m_drawnFraction);
            m_fraction.setEndValue(target);
            m_fraction.start();
        }
    }
    // During construction isVisible() is still false, so an indeterminate ring begins to turn only
    // with its first showEvent().
    syncRotation(isVisible());
    QWidget::update();
}

void UpdateProgressRing::syncRotation(bool shown)
{
    const bool rotate = shown && isSpinning();
    if (rotate && !isRotating())
        m_rotation.start();
    else if (!rotate && isRotating())
        m_rotation.stop();
}

void UpdateProgressRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncRotation(true);
}

void UpdateProgressRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncRotation(false);
}

void UpdateProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The accent stays while the button is disabled: the ring is its busy state.
    const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
    // Inset by 1 and by half the line width: a 16-point circle.
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);

    QColor track = accent;
    track.setAlphaF(0.18);
    QPen trackPen(track, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trackPen.setMiterLimit(10);
    painter.setPen(trackPen);
    painter.drawEllipse(circle);

    const double fraction = m_drawnFraction;
    if (fraction <= 0)
        return;
    const double rotation = isRotating() ? m_rotation.currentValue().toDouble() : 0.0;
    QPen arcPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arcPen.setMiterLimit(10);
    painter.setPen(arcPen);
    // Qt's angles run anticlockwise from three o'clock: start at the top and
    // sweep clockwise.
    const int start = int(std::lround((90.0 - rotation) * 16));
    // A full ring is drawn as a closed ellipse, which has no ends for the round caps to show.
    if (fraction >= 1)
        painter.drawEllipse(circle);
    else
        painter.drawArc(circle, start, -int(std::lround(fraction * 360 * 16)));
}
