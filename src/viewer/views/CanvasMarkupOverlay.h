#pragma once

class QKeyEvent;
class QPointF;
class QRectF;
class QWidget;

// The markup editor over the image canvas's picture, as the canvas sees it.
// The canvas makes view() a child of its document that covers the whole
// document and moves with it, so the overlay's coordinates are the canvas's
// document coordinates. The view never takes the mouse by itself: the canvas
// asks takesMouse() at each press that the crop overlay declines and, when it
// answers true, sends the view that press and the moves and the release that
// follow (never while Space pans). Keys reach it through the canvas's
// `markupKeys` after the crop overlay's, and reach the view itself while it
// has the focus; Space never does. Main thread only.
class CanvasMarkupOverlay
{
public:
    virtual ~CanvasMarkupOverlay() = default;

    virtual QWidget *view() = 0;
    // Where the picture lies in the overlay; set after every layout.
    virtual void setImageRect(const QRectF &rect) = 0;
    // Whether a press at `point` is the editor's: on the picture while a
    // markup session is open, and on a handle of the selected annotation
    // outside it.
    virtual bool takesMouse(const QPointF &point) const = 0;
    // The editor's keys; answers whether it took the key.
    virtual bool handleKeyDown(QKeyEvent &event) = 0;
};
