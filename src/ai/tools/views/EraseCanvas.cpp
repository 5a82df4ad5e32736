/*
 * Turns drags over a picture into strokes and paints them, while the session holds everything that
 * is drawn. Mouse handlers convert canvas points to image pixels and pass them to the session. Its
 * signals come back through strokesDidChange() and stateDidChange(), which choose what to repaint,
 * and paintEvent() then reads the session afresh. setOwner() has to come before a session that
 * shows its before-image, because without an owner that image has nowhere to go. Whether the
 * strokes pulse is worked out again on show, on hide and on session or motion changes.
 */
#include "ai/tools/views/EraseCanvas.h"

#include "platform/ReduceMotion.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/EraseState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Room around a repainted segment or outline for anti-aliasing and the
// outline's own width.
constexpr int repaintMargin = 3;

// The brush outline: a dark ring under a light one.
constexpr double outlineShadowAlpha = 0.45;
constexpr double outlineShadowWidth = 3;
constexpr double outlineWidth = 1.5;
constexpr double previewFillAlpha = 0.3;

// The path of one stroke in image pixels: a dot for a single point (drawn
// as a zero-length line with round caps), else the polyline.
QPainterPath strokePath(const EraseState::Stroke &stroke)
{
    // Needs at least one point, since first() requires a non-empty list; paintEvent() skips empty
    // strokes before calling.
    QPainterPath path(stroke.points.first());
    if (stroke.points.size() == 1)
        path.lineTo(stroke.points.first());
    for (qsizetype index = 1; index < stroke.points.size(); ++index)
        path.lineTo(stroke.points[index]);
    return path;
}

} // namespace

EraseCanvas::EraseCanvas(ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_motion(motion), m_breath(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("eraseCanvas"));
    setAccessibleName(tr("Erase Objects…", "Erase canvas"));
    setAccessibleDescription(tr("Paint over an object, then press Return to erase. Escape cancels.", "Erase help"));
    // Qt routes pointer events past this widget to what lies beneath, so the mouse handlers below
    // run only for events handed to the canvas directly.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::StrongFocus);

    m_breath->setStartValue(breathLow);
    m_breath->setEndValue(breathHigh);
    m_breath->setDuration(breathMilliseconds);
    m_breath->setEasingCurve(QEasingCurve::InOutSine);
    // Back and forth without end.
    connect(m_breath, &QVariantAnimation::finished, this, [this] {
        // A swing that ends at 0.53 runs back to 0.34 and then up again. A backward start begins
        // at the end value, so the opacity does not jump. Stopping in mid-swing emits no
        // finished(), which is how the loop ends.
        m_breath->setDirection(m_breath->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
        m_breath->start();
    });
    connect(m_breath, &QVariantAnimation::valueChanged, this, [this] { update(m_imageRect.toAlignedRect()); });
    connect(&m_motion, &ReduceMotion::changed, this, &EraseCanvas::updateProcessingAnimation);
    hide();
}

EraseCanvas::~EraseCanvas() = default;

void EraseCanvas::setOwner(ImageScrollView *owner)
{
    m_owner = owner;
}

void EraseCanvas::setState(const std::shared_ptr<EraseState> &state)
{
    if (state == m_state)
        return;
    // Lifts the previous session's image before m_state is replaced; stateDidChange() at the end
    // puts one up again if the new session asks for it.
    if (m_showingOriginal) {
        m_showingOriginal = false;
        if (m_owner)
            m_owner->setOverriddenImage({});
    }
    if (m_state)
        disconnect(m_state.get(), nullptr, this, nullptr);
    // Must come before setVisible(): the show and hide events run updateProcessingAnimation(),
    // which reads m_state. Ending the drag keeps its next move from adding to the new session's
    // strokes.
    m_state = state;
    m_drawing = false;
    setVisible(m_state != nullptr);
    rebuildStrokes();
    if (m_state) {
        EraseState *session = m_state.get();
        connect(session, &EraseState::strokesChanged, this, &EraseCanvas::strokesDidChange);
        for (auto signal : {&EraseState::isProcessingChanged, &EraseState::isShowingOriginalChanged,
                            &EraseState::isAdjustingBrushChanged})
            connect(session, signal, this, &EraseCanvas::stateDidChange);
        connect(session, &EraseState::originalChanged, this, &EraseCanvas::stateDidChange);
        connect(session, &EraseState::diameterChanged, this, &EraseCanvas::stateDidChange);
        setFocus(Qt::OtherFocusReason);
    }
    // The new session may already be processing or showing its original, and no signal reports
    // what was set before the connections were made.
    stateDidChange();
}

void EraseCanvas::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    // Strokes, outline and clip all move with the rectangle, so the whole canvas is out of date.
    update();
}

bool EraseCanvas::takesMouse(const QPointF &point) const
{
    return m_state && m_imageRect.contains(point);
}

void EraseCanvas::pointerMoved(const std::optional<QPointF> &point)
{
    if (point == m_hover)
        return;
    if (m_state) {
        // brushCentre() reads m_hover, so the old outline's area is invalidated before the change
        // and the new one after it; without the first call the old ring would stay on screen. With
        // no outline the area is empty and nothing is repainted.
        update(brushArea(brushCentre()));
        m_hover = point;
        update(brushArea(brushCentre()));
    } else {
        m_hover = point;
    }
}

QPointF EraseCanvas::imagePoint(const QPointF &point) const
{
    if (!m_state || m_imageRect.width() <= 0 || m_imageRect.height() <= 0)
        return {};
    const PixelSize &size = m_state->imageSize();
    // With the rectangle at x = 100 and 500 wide over an image 1000 pixels wide, x = 350 gives
    // (350 - 100) * 1000 / 500 = 500. Nothing is clamped: x = 90 gives -20.
    return {(point.x() - m_imageRect.x()) * size.width / m_imageRect.width(),
            (point.y() - m_imageRect.y()) * size.height / m_imageRect.height()};
}

// The inverse of imagePoint(). The scale applies first although it is called last: with the
// numbers there, image x = 500 becomes 250 and then moves to 350. Needs a session, which
// paintEvent() checks and strokesDidChange() has while it is connected.
QTransform EraseCanvas::imageTransform() const
{
    const PixelSize &size = m_state->imageSize();
    QTransform transform;
    transform.translate(m_imageRect.x(), m_imageRect.y());
    transform.scale(m_imageRect.width() / size.width, m_imageRect.height() / size.height);
    return transform;
}

// Counts the session's strokes afresh and repaints everything. strokesDidChange() compares against
// these two counts to tell a grown stroke from any other change.
void EraseCanvas::rebuildStrokes()
{
    m_strokeCount = 0;
    m_lastStrokePoints = 0;
    if (m_state) {
        m_strokeCount = m_state->strokes().size();
        m_lastStrokePoints = m_strokeCount ? m_state->strokes().last().points.size() : 0;
    }
    update();
}

void EraseCanvas::strokesDidChange()
{
    const QList<EraseState::Stroke> &strokes = m_state->strokes();
    // A stroke that grew by a point repaints its new segment only.
    const bool grew = strokes.size() == m_strokeCount && m_strokeCount > 0
        && strokes.last().points.size() == m_lastStrokePoints + 1;
    // With 5 points counted, a sixth gives the segment from points[4] to points[5]. A stroke added
    // or removed changes the stroke count and takes the full repaint instead.
    if (grew && m_imageRect.width() > 0) {
        const EraseState::Stroke &stroke = strokes.last();
        const QPointF from = stroke.points[stroke.points.size() - 2];
        const QPointF to = stroke.points.last();
        const double reach = stroke.width / 2;
        // A drag up or to the left gives a negative size, hence normalized(). Half the stroke's
        // width on each side covers the round caps and gives a level or upright segment an area.
        // This is in image pixels; the repaint margin is added after the mapping, in canvas
        // pixels.
        const QRectF segment = QRectF(from, to).normalized().adjusted(-reach, -reach, reach, reach);
        m_lastStrokePoints = stroke.points.size();
        update(imageTransform().mapRect(segment).toAlignedRect().adjusted(-repaintMargin, -repaintMargin,
                                                                          repaintMargin, repaintMargin));
    } else {
        rebuildStrokes();
    }
    // The pulse needs at least one stroke, so a first stroke or a clear can switch it.
    updateProcessingAnimation();
}

void EraseCanvas::stateDidChange()
{
    const bool showOriginal = m_state && m_state->isShowingOriginal() && !m_state->original().isNull();
    // The owner is told only when the answer flips, so the diameter and processing changes that
    // also arrive here do not hand it the image again.
    if (showOriginal != m_showingOriginal) {
        m_showingOriginal = showOriginal;
        if (m_owner)
            m_owner->setOverriddenImage(showOriginal ? m_state->original() : QImage());
    }
    update();
    updateProcessingAnimation();
}

bool EraseCanvas::isBreathing() const
{
    return m_breath->state() == QAbstractAnimation::Running;
}

double EraseCanvas::strokesOpacity() const
{
    return isBreathing() ? m_breath->currentValue().toDouble() : strokeOpacity;
}

void EraseCanvas::updateProcessingAnimation()
{
    const QWidget *window = this->window();
    const bool breathes = m_state && m_state->isProcessing() && !m_state->strokes().isEmpty()
        && !m_state->isShowingOriginal() && window && window->isVisible() && isVisible() && !m_motion.isOn();
    // Comparing with the running state lets this be called for every stroke point without
    // restarting the pulse.
    if (breathes == isBreathing())
        return;
    if (breathes) {
        // The last run may have stopped on its way down; a new pulse begins at 0.34 going up.
        m_breath->setDirection(QAbstractAnimation::Forward);
        m_breath->start();
    } else {
        m_breath->stop();
    }
    // After a stop strokesOpacity() returns the fixed 0.45, and no further value change would
    // bring that to the screen.
    update(m_imageRect.toAlignedRect());
}

std::optional<QPointF> EraseCanvas::brushCentre() const
{
    if (!m_state || m_state->isShowingOriginal() || m_state->isProcessing() || m_imageRect.width() <= 0)
        return std::nullopt;
    if (m_hover && m_imageRect.contains(*m_hover))
        return m_hover;
    if (!m_state->isAdjustingBrush())
        return std::nullopt;
    // While the size is adjusted the pointer may be on the slider, so the preview goes to the
    // middle of the part of the picture in view. The middle of the whole image could be scrolled
    // away.
    const QRectF visible = QRectF(visibleRegion().boundingRect()).intersected(m_imageRect);
    if (visible.isEmpty())
        return std::nullopt;
    return visible.center();
}

double EraseCanvas::brushRadius() const
{
    if (!m_state || m_state->imageSize().width <= 0)
        return minimumBrushRadius;
    // A 40 pixel brush on a 1000 pixel wide image shown 500 wide has radius 40 * 500 / 1000 * 0.5
    // = 10. Shown 50 wide it would be 1, and the minimum of 2 applies.
    return std::max(m_state->diameter() * m_imageRect.width() / m_state->imageSize().width * 0.5,
                    minimumBrushRadius);
}

QRect EraseCanvas::brushArea(const std::optional<QPointF> &centre) const
{
    if (!centre)
        return {};
    // The pen straddles the radius, so its full width is more than the ring needs. Radius 10 gives
    // a reach of 13, a square of 26 and, with the margins, 32 for a centre on whole pixels.
    const double reach = brushRadius() + outlineShadowWidth;
    return QRectF(*centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach))
        .toAlignedRect()
        .adjusted(-repaintMargin, -repaintMargin, repaintMargin, repaintMargin);
}

void EraseCanvas::paintEvent(QPaintEvent *event)
{
    if (!m_state || m_state->isShowingOriginal() || m_imageRect.isEmpty())
        return;
    QPainter painter(this);
    const QRect area = event->rect().intersected(m_imageRect.toAlignedRect());
    if (!m_state->strokes().isEmpty() && !area.isEmpty()) {
        // The strokes go opaque into a layer that is then laid over the
        // picture at the strokes' opacity, so that overlaps are no darker.
        const double ratio = devicePixelRatioF();
        // The layer is in device pixels: an area of 200 by 100 at ratio 2 needs 400 by 200.
        // Setting the ratio on the image lets the drawing below keep to canvas units.
        QImage layer(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        QPainter strokes(&layer);
        strokes.setRenderHint(QPainter::Antialiasing);
        strokes.translate(-area.topLeft());
        // The clip is in canvas units, so it is set before the image transform. That transform is
        // combined with the translation; replacing it would lose the shift to the layer's corner.
        strokes.setClipRect(m_imageRect);
        strokes.setTransform(imageTransform(), true);
        const QColor colour = palette().color(QPalette::Highlight);
        for (const EraseState::Stroke &stroke : m_state->strokes()) {
            if (stroke.points.isEmpty())
                continue;
            strokes.setPen(QPen(colour, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            strokes.drawPath(strokePath(stroke));
        }
        strokes.end();
        // Drawn straight onto the picture at 0.45, two crossing strokes would cover 1 - 0.55 *
        // 0.55, about 0.70, where they meet.
        painter.setOpacity(strokesOpacity());
        painter.drawImage(area.topLeft(), layer);
        // The brush outline below must not fade with the strokes.
        painter.setOpacity(1);
    }

    const std::optional<QPointF> centre = brushCentre();
    if (!centre)
        return;
    const double radius = brushRadius();
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_state->isAdjustingBrush()) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(previewFillAlpha);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(*centre, radius, radius);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, outlineShadowAlpha), outlineShadowWidth));
    painter.drawEllipse(*centre, radius, radius);
    painter.setPen(QPen(Qt::white, outlineWidth));
    painter.drawEllipse(*centre, radius, radius);
}

void EraseCanvas::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // The event is already accepted, so other buttons and presses during an erase are used up
    // without drawing.
    if (!m_state || m_state->isProcessing() || event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_drawing = true;
    m_state->beginStroke(imagePoint(event->position()));
}

void EraseCanvas::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    pointerMoved(event->position());
    // Moves with no press before them only shift the outline. A drag may leave the picture; its
    // points are passed on as they are and paintEvent() clips what shows.
    if (m_drawing && m_state)
        m_state->continueStroke(imagePoint(event->position()));
}

void EraseCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_drawing = false;
}

bool EraseCanvas::handleKeyDown(QKeyEvent &event)
{
    if (!m_state)
        return false;
    switch (event.key()) {
    case Qt::Key_Escape:
        if (m_state->onCancel)
            m_state->onCancel();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With nothing to erase, or an erase running, the key counts as unused and keyPressEvent()
        // lets it go on. Escape has no such test and also works during an erase.
        if (m_state->strokes().isEmpty() || m_state->isProcessing())
            return false;
        if (m_state->onApply)
            m_state->onApply();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // No paging while erasing.
        return true;
    default:
        return false;
    }
}

void EraseCanvas::keyPressEvent(QKeyEvent *event)
{
    // Space pans: it goes on to the image canvas, as every key not used here.
    if (event->key() == Qt::Key_Space || !handleKeyDown(*event))
        event->ignore();
}

void EraseCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // The press of Space was passed on, so its release has to follow it.
    event->ignore();
}

void EraseCanvas::focusOutEvent(QFocusEvent *event)
{
    // The mouse release may never arrive here once the focus is gone, and later moves would go on
    // drawing.
    m_drawing = false;
    // Focus that leaves the image canvas altogether ends a pan this canvas
    // armed there with Space.
    const QWidget *focus = QApplication::focusWidget();
    // The application's focus widget is already the new one here. It is null when no widget has
    // the focus, which also counts as leaving.
    if (m_owner && focus != m_owner && !m_owner->isAncestorOf(focus))
        m_owner->endPanning();
    QWidget::focusOutEvent(event);
}

void EraseCanvas::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateProcessingAnimation();
}

void EraseCanvas::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateProcessingAnimation();
}
