/*
 * Plays a short animation over the canvas when its picture or zoom changes, drawing copies of the
 * pictures while the real one may be hidden. animate() and animateZoom() end what is running,
 * obtain a plan and pass it to start(), which sets up named animations and one deadline.
 * paintEvent() looks the current values up by name at each repaint. At the deadline timeIsUp()
 * either ends the transition or holds the last frame until pictureArrived(). Each ending goes
 * through finish(), which releases the copies and brings the hidden picture back.
 */
#include "viewer/views/CanvasTransitionView.h"

#include "platform/ReduceMotion.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QVariantAnimation>

#include <chrono>
#include <utility>

using PictureTransition::Plan;

namespace {

constexpr double particleEndScale = 0.2;
constexpr double particleOpacity = 0.75;
// A turned corner this close to the viewer's plane or behind it is not drawn.
constexpr double nearestDepth = 0.05;

// The overlay only repeats what the canvas shows: assistive tools skip it.
class InvisibleWidget final : public QAccessibleWidget
{
public:
    explicit InvisibleWidget(QWidget *widget) : QAccessibleWidget(widget) {}
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface *invisibleOverlay(const QString &className, QObject *object)
{
    // A null answer leaves the object to the other accessibility factories, so other widgets keep
    // their usual interface.
    if (className == QLatin1String("CanvasTransitionView") && object && object->isWidgetType())
        return new InvisibleWidget(static_cast<QWidget *>(object));
    return nullptr;
}

// `image`, cut down without smoothing when it has more than twice the pixels
// that drawing it at `size` device pixels needs: the overlay draws each
// frame from a copy it can smooth quickly.
QImage drawingCopy(const QImage &image, QSizeF size)
{
    const QSize twice = (size * 2).toSize().expandedTo(QSize(1, 1));
    // One side within the limit is enough to keep the image. For a frame of 300 x 200 device
    // pixels the limit is 600 x 400: 4000 x 3000 is cut to that, 4000 x 400 stays whole.
    if (image.width() <= twice.width() || image.height() <= twice.height())
        return image;
    return image.scaled(twice, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QSizeF largest(QSizeF first, QSizeF second)
{
    return first.expandedTo(second);
}

// Whether every corner of `rect` maps in front of the viewer.
bool inFront(const QTransform &transform, const QRectF &rect)
{
    if (!transform.isAffine()) {
        for (const QPointF &corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
            // This sum is the divisor of the perspective projection. Near zero the projected point
            // runs off towards infinity, and below zero it lies behind the viewer. It changes
            // linearly across the rectangle, so the four corners speak for the whole of it.
            if (transform.m13() * corner.x() + transform.m23() * corner.y() + transform.m33() < nearestDepth)
                return false;
        }
    }
    return true;
}

} // namespace

CanvasTransitionView::CanvasTransitionView(const Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    // The static makes the first view install the factory for the whole process; later views find
    // it done.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(invisibleOverlay);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Presses and moves go to the canvas below, which stays usable during a transition.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

CanvasTransitionView::~CanvasTransitionView()
{
    // Destroying the view in mid-transition must still call the restore callback, or the canvas's
    // picture would stay hidden. That callback therefore has to remain callable until here.
    finish();
}

void CanvasTransitionView::followReduceMotion(ReduceMotion &motion)
{
    if (m_motion)
        m_motion->disconnect(this);
    m_motion = &motion;
    // Turning the setting on cuts a running transition short; turning it off starts nothing.
    connect(&motion, &ReduceMotion::changed, this, [this](bool on) {
        if (on)
            finish();
    });
}

bool CanvasTransitionView::reducesMotion() const
{
    return m_motion && m_motion->isOn();
}

void CanvasTransitionView::animate(const RecipeChange &change, const QImage &before, const QImage &after,
                                   const QRectF &oldFrame, const QRectF &newFrame, const PictureHiding &hidePicture)
{
    // Comes before the checks, so that a running transition ends and its picture returns even when
    // no new one follows.
    finish();
    if (reducesMotion())
        return;
    if (const std::optional<Plan> plan = PictureTransition::plan(change, oldFrame, newFrame))
        start(*plan, before, after, hidePicture);
}

void CanvasTransitionView::animateZoom(const QImage &picture, const QRectF &oldFrame, const QRectF &newFrame,
                                       const PictureHiding &hidePicture)
{
    finish();
    if (reducesMotion())
        return;
    if (const std::optional<Plan> plan = PictureTransition::zoomMove(oldFrame, newFrame))
        start(*plan, QImage(), picture, hidePicture);
}

void CanvasTransitionView::start(const Plan &plan, const QImage &before, const QImage &after,
                                 const PictureHiding &hidePicture)
{
    // Expects finish() to have run: animations are appended to the list and the restore callback
    // is overwritten. The ratio turns frame sizes in points into device pixels for the drawing
    // copies.
    const qreal ratio = devicePixelRatioF();
    m_plan = plan;
    m_isAnimating = true;
    m_finishTime = m_clock.now() + std::chrono::milliseconds(plan.durationMs);
    if (plan.oldFadeMs > 0) {
        m_before = drawingCopy(before, plan.oldFrame.size() * ratio);
        addAnimation(QStringLiteral("oldOpacity"), 1.0, 0.0, plan.oldFadeMs);
    }
    if (plan.scattersRemovedPixels) {
        // Works on the full images rather than the reduced copies. When nothing is scattered no
        // animation is added.
        m_particles = PictureTransition::scatterRemovedPixels(before, after, plan.oldFrame);
        if (!m_particles.isEmpty())
            addAnimation(QStringLiteral("particles"), 0.0, 1.0, PictureTransition::particleMs);
    }
    if (plan.showsNewPicture) {
        // Sized for the larger side of both frames, so the copy has enough pixels at either end of
        // a growing or shrinking move.
        m_after = drawingCopy(after, largest(plan.start.size(), plan.end.size()) * ratio);
        addAnimation(QStringLiteral("frame"), plan.start, plan.end, plan.durationMs);
        if (plan.turn != PictureTransition::Turn::none)
            addAnimation(QStringLiteral("turn"), plan.turnFrom, 0.0, plan.durationMs);
        if (plan.newFadeInMs > 0)
            addAnimation(QStringLiteral("newOpacity"), 0.0, 1.0, plan.newFadeInMs);
        if (hidePicture) {
            // Hides the canvas's own picture, which would otherwise show beneath the moving copy.
            // The same callback is kept for finish() to call with false.
            hidePicture(true);
            m_restore = hidePicture;
        }
    }
    // The deadline is tied to this object, which finish() deletes, so that the deadline of an
    // ended transition does not cut off the next one.
    m_ending = new QObject(this);
    m_clock.callAt(m_finishTime, m_ending, [this] { timeIsUp(); });
    show();
    raise();
    update();
}

QVariantAnimation *CanvasTransitionView::addAnimation(const QString &name, const QVariant &from, const QVariant &to,
                                                      int ms)
{
    auto *animation = new QVariantAnimation(this);
    animation->setObjectName(name);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(PictureTransition::curve());
    connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    m_animations.append(animation);
    // Once done it keeps its last value until the transition ends.
    animation->start();
    return animation;
}

void CanvasTransitionView::timeIsUp()
{
    // While a new picture is still on its way, the overlay stays on its last frame instead of
    // uncovering the outdated one. Without the callback the transition simply ends.
    if (isPictureComing && isPictureComing())
        m_waitsForPicture = true;
    else
        finish();
}

void CanvasTransitionView::pictureArrived()
{
    // A picture that arrives before the deadline changes nothing here; the animation runs its full
    // time.
    if (m_waitsForPicture)
        finish();
}

void CanvasTransitionView::finish()
{
    // Works with nothing running too, as at the first animate() call. Members are emptied before
    // their old contents are deleted or called, so a nested finish() from the restore callback
    // would not call it again.
    m_waitsForPicture = false;
    delete std::exchange(m_ending, nullptr);
    qDeleteAll(std::exchange(m_animations, {}));
    m_particles.clear();
    m_before = QImage();
    m_after = QImage();
    m_plan.reset();
    if (const PictureHiding restore = std::exchange(m_restore, {}))
        restore(false);
    m_isAnimating = false;
    hide();
}

void CanvasTransitionView::retarget(const QRectF &frame)
{
    QVariantAnimation *moving = animation(QStringLiteral("frame"));
    if (!m_isAnimating || !moving)
        return;
    // The deadline stays fixed: a 300 ms move retargeted after 100 ms goes from where it is now to
    // the new frame in the remaining 200 ms.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_finishTime - m_clock.now()).count();
    // Also met while waiting for a picture: the time is used up, so a layout change ends the
    // transition rather than leaving the copy in the old place.
    if (remaining <= 0) {
        finish();
        return;
    }
    // Restarting towards the same frame would begin the easing curve again and make the movement
    // uneven.
    if (moving->endValue().toRectF() == frame)
        return;
    const QRectF now = moving->currentValue().toRectF();
    m_animations.removeOne(moving);
    delete moving;
    m_plan->end = frame;
    addAnimation(QStringLiteral("frame"), now, frame, int(remaining));
}

QVariantAnimation *CanvasTransitionView::animation(const QString &name) const
{
    for (QVariantAnimation *animation : m_animations) {
        if (animation->objectName() == name)
            return animation;
    }
    return nullptr;
}

// The fallback stands for an animation the plan left out: a picture without a fade-in is drawn at
// opacity 1, one without a turn at angle 0.
double CanvasTransitionView::value(const QString &name, double otherwise) const
{
    const QVariantAnimation *found = animation(name);
    return found ? found->currentValue().toDouble() : otherwise;
}

QRectF CanvasTransitionView::pictureFrame() const
{
    const QVariantAnimation *moving = animation(QStringLiteral("frame"));
    return moving ? moving->currentValue().toRectF() : QRectF();
}

void CanvasTransitionView::paintEvent(QPaintEvent *)
{
    if (!m_plan)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_before.isNull()) {
        painter.setOpacity(value(QStringLiteral("oldOpacity"), 0));
        painter.drawImage(m_plan->oldFrame, m_before);
    }
    if (m_plan->showsNewPicture && !m_after.isNull()) {
        const QRectF frame = pictureFrame();
        // Centred on the origin, because the transform receives the frame's centre and carries the
        // picture there.
        const QRectF picture(-frame.width() / 2, -frame.height() / 2, frame.width(), frame.height());
        const QTransform transform = PictureTransition::turnTransform(
            m_plan->turn, value(QStringLiteral("turn"), 0), frame.center(), QRectF(rect()).center());
        if (inFront(transform, picture)) {
            // Restoring afterwards keeps the turn from applying to the particles, which are placed
            // in the view's own coordinates.
            painter.save();
            painter.setOpacity(value(QStringLiteral("newOpacity"), 1));
            painter.setTransform(transform);
            painter.drawImage(picture, m_after);
            painter.restore();
        }
    }
    if (!m_particles.isEmpty()) {
        const double progress = value(QStringLiteral("particles"), 0);
        // Halfway, the scale is 1 - 0.8 * 0.5 = 0.6 and the opacity 0.75 * 0.5 = 0.375; at the end
        // the squares have a fifth of their side and are fully transparent.
        const double scale = 1 + (particleEndScale - 1) * progress;
        painter.setOpacity(particleOpacity * (1 - progress));
        painter.setPen(Qt::NoPen);
        for (const PictureTransition::Particle &particle : std::as_const(m_particles)) {
            const double side = particle.side * scale;
            const QPointF centre = particle.centre + particle.drift * progress;
            painter.setBrush(particle.color);
            painter.drawRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), side / 3,
                                    side / 3);
        }
    }
}
