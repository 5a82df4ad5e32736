#pragma once

#include "viewer/views/CanvasCropOverlay.h"
#include "workspace/CropState.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;

// Shows a crop over the image canvas and edits it by mouse, keys and
// accessibility actions. Editing (the crop tool is open) dims the picture
// outside the crop and takes every press the canvas hands it; a selection
// (a rectangle dragged out on the canvas) is not dimmed and takes presses on
// its handles only. Every state the user produces goes to onChange; the view
// never decides what happens to it.
//
// The view never takes the mouse by itself (see CanvasCropOverlay): the
// canvas sends it the presses it takes and the moves and releases after
// them, and handles every event the view ignores. It takes the keyboard
// focus only while it shows a crop. Main thread only.
class CropOverlay final : public QWidget, public CanvasCropOverlay
{
    Q_OBJECT

public:
    using Handle = CropState::Handle;

    // Starts hidden, editing, with no state and an empty image rectangle.
    explicit CropOverlay(QWidget *parent = nullptr);

    // Told of every state the user produces, by mouse, key or accessibility
    // action.
    std::function<void(const CropState &)> onChange;
    // Return or Enter while editing.
    std::function<void()> onApply;
    // Escape, or a press outside the crop while editing.
    std::function<void()> onCancel;

    QWidget *view() override { return this; }

    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) override;

    // Sizes the label to the crop's width × height and puts it 8 points
    // below the crop, right-aligned with it, pushed back into the part of the
    // view that its parent shows. Does nothing without a state.
    void updateSizeLabel() override;

    const std::optional<CropState> &state() const override { return m_state; }
    // Shows the view for a state and hides it for none; repaints only the
    // area that the change touches, then refreshes the accessibility and
    // the size label.
    void setState(const std::optional<CropState> &state) override;

    bool isEditing() const override { return m_editing; }
    void setEditing(bool editing) override;

    // Calls onCancel.
    void cancel() override;

    bool takesMouse(const QPointF &point) const override;

    // Escape cancels; Return and Enter apply while editing and are taken in
    // both modes; arrows move by 1 (10 with Shift), or resize at the
    // bottom-right corner with Alt. Takes nothing without a state, and
    // never an arrow with Ctrl.
    bool handleKeyDown(QKeyEvent &event) override;

    // The handle within 11 points of `point` on both axes, the nearest one
    // when several are; ties go to the one first in handle order. `move`
    // when none is, and always without a state.
    Handle handleAt(const QPointF &point) const;

    // The points of the eight resize handles of `rect`, in handle order
    // (corners and edge midpoints, starting top-left, clockwise).
    static std::array<QPointF, 8> handlePoints(const QRectF &rect);

    // Refreshes the accessible description (the keys of the mode) and the
    // accessible value (the crop's origin and size).
    void updateAccessibility();
    // What assistive tools read as the crop's value; empty before the first
    // state.
    QString accessibilityValue() const { return m_accessibilityValue; }

    // Moves the crop by (dx, dy) pixels, or resizes it at the bottom-right
    // corner when `resize` is set, and reports the result to onChange.
    // Refuses (answers false) only without a state; a step that changes
    // nothing still succeeds.
    bool performCropAction(bool resize, int dx, int dy);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    QRectF cropRect() const;
    // Where the border and handles of `state` are drawn.
    QRegion paintedBorder(const CropState &state) const;
    void dragTo(const QPointF &point);
    void publish(const CropState &state);
    void handFocusBack();

    std::optional<CropState> m_state;
    bool m_editing = true;
    QRectF m_imageRect;
    QWidget *m_labelBackground;
    QLabel *m_sizeLabel;
    QPointF m_dragStart;
    std::optional<CropState> m_dragState;
    Handle m_handle = Handle::move;
    QString m_accessibilityValue;
};
