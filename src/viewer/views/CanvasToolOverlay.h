#pragma once

class QRectF;
class QWidget;

// A tool's view over the image canvas's picture (the cutout brushes, the
// enhance comparison). The canvas makes view() a child of its document that covers the
// whole document and moves with it, and tells it after every layout where the
// picture lies, in the view's coordinates. The view takes the mouse presses
// and keys it wants and ignores the others, which then reach the canvas as
// usual (Space to pan, the wheel, presses outside the picture). Main thread
// only.
class CanvasToolOverlay
{
public:
    virtual ~CanvasToolOverlay() = default;

    virtual QWidget *view() = 0;
    virtual void setImageRect(const QRectF &rect) = 0;
    // Called after every layout and scroll, for a view that draws only the
    // part of the picture in view (the enhance comparison).
    virtual void updateLayers() {}
};
