#pragma once

#include "workspace/CropState.h"

#include <optional>

class QKeyEvent;
class QPointF;
class QRectF;
class QWidget;

// The crop rectangle over the image canvas's picture, as the canvas sees it.
// The canvas makes view() a child of its viewport that covers the whole
// document and moves with it, so the overlay's coordinates are the canvas's
// document coordinates. The view never takes the mouse by itself: the canvas
// asks takesMouse() at each press and, when it answers true, sends the view
// that press and the moves and the release that follow (never while Space
// pans). An event the view ignores comes back to the canvas, which handles
// it as if the overlay were not there. Keys reach handleKeyDown() from the
// canvas before its own keys, and reach the view itself while it has the
// focus; what the view ignores goes on to the canvas. Main thread only.
class CanvasCropOverlay
{
public:
    virtual ~CanvasCropOverlay() = default;

    virtual QWidget *view() = 0;
    // Where the picture lies in the overlay; set after every layout.
    virtual void setImageRect(const QRectF &rect) = 0;
    // Keeps the size label in the visible part; called after every layout
    // and scroll.
    virtual void updateSizeLabel() = 0;

    // The crop shown; none hides the overlay.
    virtual const std::optional<CropState> &state() const = 0;
    virtual void setState(const std::optional<CropState> &state) = 0;
    // Editing (the crop tool is open) rather than showing a selection.
    virtual bool isEditing() const = 0;
    virtual void setEditing(bool editing) = 0;
    // Tells whoever owns the crop that the user cancelled it.
    virtual void cancel() = 0;

    // Whether a press at `point` is the overlay's: anywhere while editing,
    // only on a handle while showing a selection, never without a state.
    virtual bool takesMouse(const QPointF &point) const = 0;
    // The overlay's keys; answers whether it took the key.
    virtual bool handleKeyDown(QKeyEvent &event) = 0;
};
