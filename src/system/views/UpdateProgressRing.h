#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class ReduceMotion;

// The ring the inline update button shows while it downloads or prepares an
// update: a faint track and an arc that grows clockwise from the top. A known
// progress eases to its new fraction in 0.16 s; an unknown (or non-finite)
// one is a 26 % arc that spins once every 0.9 s, only while the ring is
// visible: a hidden ring runs no animation. Under reduce motion nothing
// moves: fractions jump and the unknown arc stands still at the top. Hidden
// from accessibility; the button describes the state.
class UpdateProgressRing : public QWidget
{
    Q_OBJECT

public:
    explicit UpdateProgressRing(ReduceMotion &reduceMotion, QWidget *parent = nullptr);

    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return m_progress; }

    bool isIndeterminate() const;
    // The fraction drawn once any easing has ended: 0.26 when
    // indeterminate, else the progress clamped to 0…1.
    double shownFraction() const;
    bool isSpinning() const;
    bool isRotating() const { return m_rotation.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void update();
    // Starts or stops the rotation as the spin and `shown` ask.
    void syncRotation(bool shown);

    ReduceMotion &m_reduceMotion;
    std::optional<double> m_progress;
    // The fraction drawn now, eased towards shownFraction().
    double m_drawnFraction = 0.26;
    QVariantAnimation m_fraction;
    QVariantAnimation m_rotation;
};
