#pragma once

class QRectF;
class QWidget;

// The enhance comparison over the image canvas's picture, as the canvas sees
// it. The canvas makes view() a child of its document that covers the whole
// document and moves with it, so the overlay's coordinates are the canvas's
// document coordinates. The view takes the pointer itself where it wants it
// and hands back to the canvas what it does not take. Main thread only.
class CanvasEnhanceOverlay
{
public:
    virtual ~CanvasEnhanceOverlay() = default;

    virtual QWidget *view() = 0;
    // Where the picture lies in the overlay; set after every layout.
    virtual void setImageRect(const QRectF &rect) = 0;
    // Lays the comparison out for the part in view; called after every
    // layout and scroll.
    virtual void updateLayers() = 0;
};
