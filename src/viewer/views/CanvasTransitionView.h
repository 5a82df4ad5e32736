#pragma once

#include "model/edit/RecipeChange.h"
#include "platform/Clock.h"
#include "viewer/PictureTransition.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;
class ReduceMotion;

// The overlay of an image canvas that carries the old picture into the new
// one when an edit changes it, and slides the picture from its old place to
// its new one when the canvas zooms. It lies over the canvas's visible area,
// takes no clicks and is no element of its own for assistive tools; it shows
// only while something plays, so that the canvas scrolls cheaply otherwise.
//
// At most one transition plays: a new one, a zoom move or finish() ends the
// running one at once in its final state. While a picture stands in for the
// canvas's own, the canvas hides its own through the callback it passes and
// gets it back at the end. Each move, turn and fade is a QVariantAnimation
// on the same curve; the end comes from the clock, so that a loaded machine
// or a test decides nothing about when the canvas shows its own picture
// again. Main thread only.
class CanvasTransitionView : public QWidget
{
    Q_OBJECT

public:
    // Hides (true) or shows again (false) the canvas's own picture.
    using PictureHiding = std::function<void(bool hidden)>;

    // The end of each transition is read from `clock`, which must outlive
    // the view.
    explicit CanvasTransitionView(const Clock &clock, QWidget *parent = nullptr);
    ~CanvasTransitionView() override;

    // Nothing plays while `motion` is on, and a transition playing when it
    // comes on ends at once. Without one nothing is reduced.
    void followReduceMotion(ReduceMotion &motion);

    // Plays `change` from `before`, shown at `oldFrame`, to `after`, to be
    // shown at `newFrame` (both in this view's coordinates). Ends what runs
    // first; plays nothing under reduced motion or when a frame has no
    // width, and then leaves the canvas's picture as it is.
    void animate(const RecipeChange &change, const QImage &before, const QImage &after, const QRectF &oldFrame,
                 const QRectF &newFrame, const PictureHiding &hidePicture);
    // The zoom move: `picture` slides and scales from `oldFrame` to
    // `newFrame`, with the same conditions.
    void animateZoom(const QImage &picture, const QRectF &oldFrame, const QRectF &newFrame,
                     const PictureHiding &hidePicture);
    // Ends what runs at once: the overlay empties and the canvas's own
    // picture shows again.
    void finish();
    // After a layout, the running picture heads for `frame` instead, within
    // the time left; past the end it finishes.
    void retarget(const QRectF &frame);

    // Asked when the time of a transition is up: while it answers true (the
    // canvas is still preparing its new picture) the final state stays on
    // screen until pictureArrived() or finish().
    std::function<bool()> isPictureComing;
    // The canvas's picture is ready: a transition whose time is up ends.
    void pictureArrived();

    bool isAnimating() const { return m_isAnimating; }
    // The plan being played.
    const std::optional<PictureTransition::Plan> &plan() const { return m_plan; }
    const QList<PictureTransition::Particle> &particles() const { return m_particles; }
    // The animations being played, each stepped by setCurrentTime() in
    // tests: "frame" (the new picture's rectangle), "turn" (radians),
    // "oldOpacity", "newOpacity" and "particles" (progress 0…1), those the
    // plan needs.
    const QList<QVariantAnimation *> &animations() const { return m_animations; }
    QVariantAnimation *animation(const QString &name) const;
    // Where the new picture is drawn now, before its turn.
    QRectF pictureFrame() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void start(const PictureTransition::Plan &plan, const QImage &before, const QImage &after,
               const PictureHiding &hidePicture);
    QVariantAnimation *addAnimation(const QString &name, const QVariant &from, const QVariant &to, int ms);
    double value(const QString &name, double otherwise) const;
    bool reducesMotion() const;
    void timeIsUp();

    const Clock &m_clock;
    QPointer<ReduceMotion> m_motion;
    // Gone when the running transition ends: the pending end is dropped.
    QObject *m_ending = nullptr;
    PictureHiding m_restore;
    std::optional<PictureTransition::Plan> m_plan;
    QImage m_before;
    QImage m_after;
    QList<PictureTransition::Particle> m_particles;
    QList<QVariantAnimation *> m_animations;
    Clock::TimePoint m_finishTime{};
    bool m_isAnimating = false;
    // The time is up, and the canvas's picture is still coming.
    bool m_waitsForPicture = false;
};
