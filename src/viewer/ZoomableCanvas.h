#pragma once

#include "viewer/CanvasSizing.h"
#include "viewer/ViewportTransform.h"

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>

class QObject;

// What the zoom state of a window drives on the canvas attached to it: the
// canvas's zoom operations and the two observers through which the canvas
// reports its scale. The image canvas implements it. Main thread only.
class ZoomableCanvas
{
public:
    // The object whose destruction ends the canvas; the zoom state holds it
    // weakly.
    virtual QObject *canvasObject() = 0;
    // Absent until the first image is laid out.
    virtual std::optional<ViewportTransform> viewportTransform() const = 0;
    virtual void zoomToFit(bool animated) = 0;
    // Zooms to `scale` (clamped) about `anchor`, a point of the visible
    // area; the sizing mode becomes custom.
    virtual void setScale(double scale, QPointF anchor, bool animated) = 0;
    // The pointer when it is over the visible area, else its centre.
    virtual QPointF zoomAnchor() const = 0;
    // Tells the user-zoom observer the device-pixel zoom.
    virtual void reportUserZoom() = 0;
    virtual void setSizingMode(CanvasSizingMode mode) = 0;
    // The window's backing scale factor, 1 without a window.
    virtual double backingScaleFactor() const = 0;
    // The size of the visible area in points.
    virtual QSizeF visibleSize() const = 0;
    // Told of the scale after every layout; none clears.
    virtual void setScaleObserver(std::function<void(double scale)> observer) = 0;
    // Told of the device-pixel zoom after every zoom the user asked for.
    virtual void setUserZoomObserver(std::function<void(double zoom)> observer) = 0;

protected:
    ~ZoomableCanvas() = default;
};
