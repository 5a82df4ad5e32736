#pragma once

#include <optional>

class QKeyEvent;
class QPointF;
class QRectF;
class QWidget;

// The erase tool's canvas over the image canvas's picture, as the canvas
// sees it. The canvas makes view() a child of its document that covers the
// whole document and moves with it, so the overlay's coordinates are the
// canvas's document coordinates. The view never takes the mouse by itself:
// the canvas asks takesMouse() at each press that the crop and markup
// overlays decline and, when it answers true, sends the view that press and
// the moves and the release that follow (never while Space pans); a press it
// declines reaches the canvas as if the overlay were not there. Every move of
// the pointer over the canvas is reported to pointerMoved() (none when it
// leaves), and while isActive() the cursor over the points takesMouse()
// accepts is a cross. Keys reach handleKeyDown() from the canvas after the
// markup editor's, and reach the view itself while it has the focus; Space
// never does. Main thread only.
class CanvasEraseOverlay
{
public:
    virtual ~CanvasEraseOverlay() = default;

    virtual QWidget *view() = 0;
    // Where the picture lies in the overlay; set after every layout.
    virtual void setImageRect(const QRectF &rect) = 0;
    // An erase session is open.
    virtual bool isActive() const = 0;
    // Whether a press at `point` is the tool's: on the picture while a
    // session is open.
    virtual bool takesMouse(const QPointF &point) const = 0;
    virtual void pointerMoved(const std::optional<QPointF> &point) = 0;
    // The tool's keys; answers whether it took the key.
    virtual bool handleKeyDown(QKeyEvent &event) = 0;
};
