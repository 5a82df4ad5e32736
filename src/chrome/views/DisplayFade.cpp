/*
 * Runs one QVariantAnimation whose steps pass through setValue, which drops repeats so that
 * valueChanged means a real change. setTarget restarts the animation from the value reached, while
 * jumpTo stops it and sets value and target together.
 */
#include "chrome/views/DisplayFade.h"

#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

DisplayFade::DisplayFade(std::chrono::milliseconds duration, QObject *parent)
    : QObject(parent), m_duration(duration), m_animation(new QVariantAnimation(this))
{
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setValue(value.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        setValue(m_target);
        Q_EMIT finished();
    });
}

void DisplayFade::setTarget(double target)
{
    if (target == m_target && m_animation->state() == QAbstractAnimation::Running)
        return;
    m_target = target;
    m_animation->stop();
    // With nothing to animate, finished is emitted before setTarget returns, so callers must have
    // their own state ready first.
    if (m_value == target) {
        Q_EMIT finished();
        return;
    }
    // A fade reversed halfway takes half the time back.
    const double distance = std::abs(target - m_value);
    // With a duration of 200 ms, going from 0.25 to 1 takes 150 ms; the minimum of 1 keeps a tiny
    // distance from rounding to 0.
    m_animation->setDuration(std::max(1, int(std::lround(double(m_duration.count()) * distance))));
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void DisplayFade::jumpTo(double value)
{
    m_animation->stop();
    m_target = value;
    setValue(value);
}

void DisplayFade::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(value);
}
