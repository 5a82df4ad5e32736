#pragma once

#include "viewer/views/CanvasToolOverlay.h"
#include "viewer/views/ImageScrollView.h"

#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class CutoutState;
class UndoManager;

// The background-removal brushes over the image canvas. Drags over the
// picture become remove or restore strokes of the open session's state; the
// canvas shows the session's rendered preview instead of the image (through
// the host's overridden image) and draws nothing itself but the brush
// outline under the pointer. Return finishes, Escape cancels (also while
// processing), Space pans (the key and the presses then go on to the host),
// the arrow keys are swallowed. Presses outside the picture, and all input
// while no session is open, go on to the views below. Main thread only.
class CutoutCanvas : public QWidget, public CanvasToolOverlay
{
    Q_OBJECT

public:
    // The smallest outline drawn, in points, however far the image is zoomed
    // out.
    static constexpr double minimumOutlineDiameter = 4;

    explicit CutoutCanvas(QWidget *parent = nullptr);

    // The canvas whose image the preview replaces; held weakly.
    void setHost(ImageScrollView *host) { m_host = host; }
    // Installs the open session (none hides the canvas and shows the image
    // again); the same state again changes nothing.
    void setState(std::shared_ptr<CutoutState> state);
    const std::shared_ptr<CutoutState> &state() const { return m_state; }

    QWidget *view() override { return this; }
    void setImageRect(const QRectF &rect) override;
    const QRectF &imageRect() const { return m_imageRect; }
    // A point of the canvas in image pixels; (0, 0) without a session or an
    // image rectangle.
    QPointF imagePoint(QPointF point) const;
    // The session's own history while it is not processing.
    UndoManager *undoManager() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    std::optional<QPointF> outlineCentre() const;

    QPointer<ImageScrollView> m_host;
    std::shared_ptr<CutoutState> m_state;
    QRectF m_imageRect;
    QList<QMetaObject::Connection> m_observation;
    bool m_drawing = false;
    bool m_panning = false;
    std::optional<QPointF> m_hover;
    bool m_refreshPending = false;
};
