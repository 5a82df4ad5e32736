/*
 * Turns mouse and key input over the picture into calls on a shared cutout state, and shows that
 * state's preview through the host view. The state's signals meet in one delayed refresh, which
 * hands the preview to the host and repaints the brush outline. Points are converted from canvas
 * to image pixels through the image rectangle, so that rectangle must be set before strokes can
 * start. Two flags decide where a press or move goes: to a stroke while drawing, to the host while
 * panning.
 */
#include "ai/tools/views/CutoutCanvas.h"

#include "viewer/views/ImageScrollView.h"
#include "workspace/CutoutState.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

CutoutCanvas::CutoutCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cutoutCanvas"));
    setAccessibleName(tr("Cutout", "Cutout canvas"));
    setAccessibleDescription(tr("Paint to remove or restore. Hold Space to pan. Escape cancels; Return finishes.",
                                "Cutout help"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves must arrive without a pressed button too, or the outline could not follow a hovering
    // pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void CutoutCanvas::setState(std::shared_ptr<CutoutState> state)
{
    // Starting over for the same state would break off a stroke in progress.
    if (state == m_state)
        return;
    // Otherwise a replaced session that is still alive elsewhere would go on triggering refreshes
    // here.
    for (const QMetaObject::Connection &connection : std::as_const(m_observation))
        disconnect(connection);
    m_observation.clear();
    m_state = std::move(state);
    m_drawing = false;
    m_panning = false;
    m_hover.reset();
    setVisible(bool(m_state));
    setFocusPolicy(m_state ? Qt::StrongFocus : Qt::NoFocus);
    // A null image goes to the host when there is no session, which brings its own image back, or
    // no preview yet.
    if (m_host)
        m_host->setOverriddenImage(m_state ? m_state->preview().value_or(QImage()) : QImage());
    if (!m_state) {
        unsetCursor();
        return;
    }
    CutoutState *observed = m_state.get();
    for (auto signal : {&CutoutState::previewChanged, &CutoutState::draftChanged, &CutoutState::brushChanged,
                        &CutoutState::diameterChanged, &CutoutState::isProcessingChanged,
                        &CutoutState::isAdjustingBrushChanged})
        m_observation.append(connect(observed, signal, this, &CutoutCanvas::scheduleRefresh));
    update();
}

void CutoutCanvas::setImageRect(const QRectF &rect)
{
    m_imageRect = rect;
    update();
}

QPointF CutoutCanvas::imagePoint(QPointF point) const
{
    // Also keeps the divisions below from dividing by zero.
    if (!m_state || m_imageRect.width() <= 0 || m_imageRect.height() <= 0)
        return {};
    // With the rectangle's left edge at 100, its width 400 and an image 2000 pixels wide, x = 300
    // gives (300 - 100) * 2000 / 400 = 1000. Nothing is clamped: a point outside the rectangle
    // gives a pixel outside the image.
    const PixelSize &size = m_state->imageSize();
    return QPointF((point.x() - m_imageRect.left()) * size.width / m_imageRect.width(),
                   (point.y() - m_imageRect.top()) * size.height / m_imageRect.height());
}

UndoManager *CutoutCanvas::undoManager() const
{
    return m_state && !m_state->isProcessing() ? &m_state->undoManager() : nullptr;
}

// State changes reach the screen one turn of the event loop later, once per
// turn.
void CutoutCanvas::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, &CutoutCanvas::refresh);
}

void CutoutCanvas::refresh()
{
    // Cleared first, so that a change arriving during the refresh can schedule another one.
    m_refreshPending = false;
    // The session may have been closed between the request and this turn.
    if (!m_state)
        return;
    if (m_host)
        m_host->setOverriddenImage(m_state->preview().value_or(QImage()));
    update();
}

// The pointer's place wins. Without one over the picture, the outline sits in the middle of the
// visible picture while the brush is being adjusted. The caller must have checked that a state is
// set.
std::optional<QPointF> CutoutCanvas::outlineCentre() const
{
    if (m_hover && m_imageRect.contains(*m_hover))
        return m_hover;
    if (!m_state->isAdjustingBrush())
        return std::nullopt;
    const QRectF visible = m_imageRect.intersected(QRectF(visibleRegion().boundingRect()));
    if (visible.isEmpty())
        return std::nullopt;
    return visible.center();
}

void CutoutCanvas::paintEvent(QPaintEvent *)
{
    if (!m_state || !m_state->original() || !m_state->draft() || m_state->isProcessing() || m_imageRect.width() <= 0)
        return;
    const std::optional<QPointF> centre = outlineCentre();
    if (!centre)
        return;
    // A 50-pixel brush on a 2000-pixel-wide image drawn 400 wide gives 10; drawn 40 wide it would
    // give 1 and is raised to 4.
    const double diameter =
        std::max(m_state->diameter() * m_imageRect.width() / m_state->imageSize().width, minimumOutlineDiameter);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QRectF circle(centre->x() - diameter / 2, centre->y() - diameter / 2, diameter, diameter);
    // A wide dark ring under a thin white one keeps the outline visible on light and dark pictures
    // alike.
    painter.setPen(QPen(QColor(0, 0, 0, 128), 3));
    painter.drawEllipse(circle);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(circle);
    if (m_state->brush() == CutoutBrush::restore) {
        painter.drawLine(*centre - QPointF(3, 0), *centre + QPointF(3, 0));
        painter.drawLine(*centre - QPointF(0, 3), *centre + QPointF(0, 3));
    }
}

void CutoutCanvas::mousePressEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    // An ignored press goes on to the parent widget, which is how panning and clicks beside the
    // picture get through.
    if (m_panning || event->button() != Qt::LeftButton || !m_state || !m_state->isReady()
        || !m_imageRect.contains(point)) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_drawing = true;
    m_state->beginStroke(imagePoint(point));
}

void CutoutCanvas::mouseMoveEvent(QMouseEvent *event)
{
    m_hover = event->position();
    if (m_state && !m_panning && m_imageRect.contains(*m_hover))
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    update();
    // A stroke that has begun goes on even when the pointer leaves the picture; only its start is
    // bound to the rectangle.
    if (m_panning || !m_drawing || !m_state) {
        event->ignore();
        return;
    }
    m_state->continueStroke(imagePoint(event->position()));
}

void CutoutCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    // The state gets no call here: the stroke simply receives no more points.
    const bool drew = std::exchange(m_drawing, false);
    if (!drew || m_panning)
        event->ignore();
}

void CutoutCanvas::leaveEvent(QEvent *event)
{
    m_hover.reset();
    update();
    QWidget::leaveEvent(event);
}

void CutoutCanvas::keyPressEvent(QKeyEvent *event)
{
    if (!m_state) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_state->onCancel)
            m_state->onCancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Leaves the switch, so the key is ignored and passed on while processing.
        if (m_state->isProcessing())
            break;
        if (m_state->onDone)
            m_state->onDone();
        return;
    case Qt::Key_Space:
        // The host holds pan mode; the presses that follow go on to it.
        m_panning = true;
        unsetCursor();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return;
    default:
        break;
    }
    event->ignore();
}

void CutoutCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // A held key sends repeated releases, which must not end panning.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        m_panning = false;
    event->ignore();
}

void CutoutCanvas::focusOutEvent(QFocusEvent *event)
{
    // Once focus is gone the release of Space no longer arrives here, so panning would stay stuck
    // on.
    m_drawing = false;
    m_panning = false;
    QWidget::focusOutEvent(event);
}
