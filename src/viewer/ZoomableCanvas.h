#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ImageAsset.h"
#include "viewer/CanvasSizing.h"
#include "viewer/ViewportTransform.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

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

    // Live Text over the picture. A canvas without it answers false, none
    // and the empty text, and ignores the rest.
    virtual bool isLiveTextActive() const { return false; }
    virtual void setLiveTextActive(bool active) { Q_UNUSED(active); }
    // Told after every change of the Live Text mode and when Live Text,
    // turned on, finds no text; none clears.
    virtual void setLiveTextObservers(std::function<void()> interactionChanged, std::function<void()> noText)
    {
        Q_UNUSED(interactionChanged);
        Q_UNUSED(noText);
    }
    virtual QString selectedLiveText() const { return {}; }
    // Whether the canvas shows `asset` with `recipe`, not overridden, at no
    // less than the 4096-pixel preview size (within a pixel).
    virtual bool showsPreview(const ImageAsset &asset, const EditRecipe &recipe) const
    {
        Q_UNUSED(asset);
        Q_UNUSED(recipe);
        return false;
    }
    // Whether the finished analysis of the shown picture found text; none
    // without one.
    virtual std::optional<bool> liveTextHasText() const { return std::nullopt; }
    // The same once a running analysis has ended; none when it was reset.
    virtual QCoro::Task<std::optional<bool>> liveTextContainsText() { co_return std::nullopt; }

protected:
    ~ZoomableCanvas() = default;
};
