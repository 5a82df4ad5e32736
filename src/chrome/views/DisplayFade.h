#pragma once

#include <QObject>

#include <chrono>

class QVariantAnimation;

// The visibility of a transient display as a value from 0 (gone) to 1
// (shown) that eases out towards its target over a fixed time. Displays
// paint or place themselves from value(). Main thread only.
class DisplayFade : public QObject
{
    Q_OBJECT

public:
    DisplayFade(std::chrono::milliseconds duration, QObject *parent = nullptr);

    double value() const { return m_value; }
    double target() const { return m_target; }
    // Moves towards `target` from the value reached so far; nothing when it
    // is already the target.
    void setTarget(double target);
    // Takes `value` as the value and the target at once, without animating.
    void jumpTo(double value);

Q_SIGNALS:
    void valueChanged(double value);
    // The value has reached the target.
    void finished();

private:
    void setValue(double value);

    std::chrono::milliseconds m_duration;
    double m_value = 0;
    double m_target = 0;
    QVariantAnimation *m_animation;
};
