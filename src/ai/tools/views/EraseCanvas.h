#pragma once

#include "viewer/views/CanvasEraseOverlay.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class EraseState;
class ImageScrollView;
class QVariantAnimation;
class ReduceMotion;

// The erase tool over the image canvas: turns drags over the picture into
// strokes of the open erase session, shows the painted strokes in the
// selection colour at 45 % opacity, draws the brush outline under the
// pointer (and, while the brush size is adjusted, a filled preview), pulses
// the strokes while an erase is computed, shows the image before the
// session's first erase while the compare button is held, and takes the
// tool's keys: Return erases, Escape cancels, Space pans, the arrow keys do
// nothing. It keeps no editing state of its own: every change goes through
// the session.
//
// The strokes stay in image pixels and are drawn under one transform onto
// the image rectangle, clipped to it, so zooming and scrolling never change
// them; a stroke that grows repaints only its new segment.
//
// The view never takes the mouse by itself (see CanvasEraseOverlay). It is
// hidden without a session and takes the keyboard focus when one is
// attached. Main thread only.
class EraseCanvas final : public QWidget, public CanvasEraseOverlay
{
    Q_OBJECT

public:
    static constexpr double strokeOpacity = 0.45;
    // The pulse while an erase runs: the strokes' opacity swings between
    // these, each way over this time, easing in and out.
    static constexpr double breathLow = 0.34;
    static constexpr double breathHigh = 0.53;
    static constexpr int breathMilliseconds = 650;
    // The brush outline's radius never drops below this many pixels.
    static constexpr double minimumBrushRadius = 2;

    // The pulse follows `motion`, which must outlive the canvas.
    explicit EraseCanvas(ReduceMotion &motion, QWidget *parent = nullptr);
    ~EraseCanvas() override;

    // The image canvas that hosts this one: it shows the before-image and
    // pans. Held weakly.
    void setOwner(ImageScrollView *owner);
    // Attaches the open session, or detaches with none; a before-image shown
    // for the previous session is taken down.
    void setState(const std::shared_ptr<EraseState> &state);
    const std::shared_ptr<EraseState> &state() const { return m_state; }

    // CanvasEraseOverlay.
    QWidget *view() override { return this; }
    void setImageRect(const QRectF &rect) override;
    bool isActive() const override { return m_state != nullptr; }
    bool takesMouse(const QPointF &point) const override;
    void pointerMoved(const std::optional<QPointF> &point) override;
    bool handleKeyDown(QKeyEvent &event) override;

    const QRectF &imageRect() const { return m_imageRect; }
    // A point of the canvas in image pixels; (0, 0) without a session or an
    // image rectangle.
    QPointF imagePoint(const QPointF &point) const;
    // The strokes' opacity now, and whether they pulse.
    double strokesOpacity() const;
    bool isBreathing() const;
    // Where the brush outline is drawn and its radius, in canvas pixels;
    // none while no outline shows.
    std::optional<QPointF> brushCentre() const;
    double brushRadius() const;
    // The before-image is shown on the host.
    bool isShowingOriginal() const { return m_showingOriginal; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void stateDidChange();
    void strokesDidChange();
    void rebuildStrokes();
    void updateProcessingAnimation();
    // Image pixels to canvas pixels.
    QTransform imageTransform() const;
    // The canvas area the brush outline covers at `centre`.
    QRect brushArea(const std::optional<QPointF> &centre) const;

    ReduceMotion &m_motion;
    QPointer<ImageScrollView> m_owner;
    std::shared_ptr<EraseState> m_state;
    QRectF m_imageRect;
    // How much of the session's strokes has been painted.
    qsizetype m_strokeCount = 0;
    qsizetype m_lastStrokePoints = 0;
    bool m_drawing = false;
    std::optional<QPointF> m_hover;
    bool m_showingOriginal = false;
    QVariantAnimation *m_breath;
};
