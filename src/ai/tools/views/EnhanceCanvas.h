#pragma once

#include "ai/tools/views/EnhanceComparisonLayout.h"
#include "viewer/ImagePyramid.h"
#include "viewer/views/CanvasToolOverlay.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>

class EnhanceState;
class QVariantAnimation;
class ReduceMotion;

// The enhance tool over the image canvas. While the run prepares it shows
// nothing and lets the canvas's own picture through; from then on it shows
// the image as the tool opened on it (with its edits rendered), and once a
// result is ready a before/after comparison: that original left of a
// vertical divider and the enhanced image right of it, a round "↔" handle on
// the divider and the "Original Image" and "Enhanced Image" labels in the
// top corners of the part in view. The divider, handle and labels fade in
// over 0.16 s each time a result first shows, at once under reduced motion.
//
// Both images are drawn from prepared pyramids, clipped at the divider, so
// moving it repaints only the strip it crosses and never rescales an image.
// The divider follows the pointer (a press or drag on the image), the Left
// and Right keys (by 0.05) and assistive tools (a slider from 0 to 100),
// only while a result shows. Escape leaves the tool (onCancel), Return
// applies a result (onDone); Space and the pointer while Space is held go to
// the canvas below for panning, and so does every press outside the image.
// Main thread only; the state is observed, never owned beyond its session.
class EnhanceCanvas : public QWidget, public CanvasToolOverlay
{
    Q_OBJECT

public:
    static constexpr double keyStep = 0.05;
    static constexpr int fadeMilliseconds = 160;

    // Animations ask `motion`, which must outlive the canvas.
    explicit EnhanceCanvas(ReduceMotion &motion, QWidget *parent = nullptr);
    ~EnhanceCanvas() override;

    // The session shown; none hides the canvas. The same state again changes
    // nothing.
    void setState(std::shared_ptr<EnhanceState> state);
    const std::shared_ptr<EnhanceState> &state() const { return m_state; }

    // CanvasToolOverlay.
    QWidget *view() override { return this; }
    void setImageRect(const QRectF &rect) override;
    void updateLayers() override;
    QRectF imageRect() const { return m_imageRect; }

    // What shows now.
    const EnhanceComparisonLayout &layout() const { return m_layout; }
    // The opacity of the divider, handle and labels: below 1 while they fade in.
    double comparisonOpacity() const { return m_opacity; }
    // A result shows.
    bool showsResult() const;

    // Moves the divider by `delta` (clamped to 0…1) while a result shows;
    // answers whether it could.
    bool nudge(double delta);
    // Moves the divider to `fraction` (clamped) while a result shows.
    bool moveDivider(double fraction);

    static QString beforeText();
    static QString afterText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void scheduleUpdate();
    void followPointer(const QPointF &point);
    // Sends a pointer event to the canvas below, in its coordinates.
    void forwardToHost(QMouseEvent *event);
    // Repaints what changed between two layouts.
    void repaintChange(const EnhanceComparisonLayout &before, const EnhanceComparisonLayout &after);
    QRectF visiblePart() const;
    void drawImagePart(QPainter &painter, ImagePyramid &pyramid, const QRectF &part);
    void drawBackground(QPainter &painter, const QRectF &part);
    void drawComparison(QPainter &painter);

    ReduceMotion &m_motion;
    std::shared_ptr<EnhanceState> m_state;
    QMetaObject::Connection m_observation;
    bool m_updateScheduled = false;
    QRectF m_imageRect;
    EnhanceComparisonLayout m_layout;
    ImagePyramid m_original;
    qint64 m_originalKey = 0;
    ImagePyramid m_result;
    qint64 m_resultKey = 0;
    double m_opacity = 1;
    QVariantAnimation *m_fade;
    // Space is held: pointer events go to the canvas below.
    bool m_panning = false;
    // The press under way went to the canvas below, and so do its moves.
    bool m_forwarding = false;
    QFont m_labelFont;
    QFont m_handleFont;
};
