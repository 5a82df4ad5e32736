/*
 * Computes the scales that relate image pixels to device pixels, and carries a canvas's transform
 * and scroll origin over to a new viewport size.
 */
#include "viewer/CanvasSizing.h"

namespace CanvasSizing {

double effectiveBackingScale(double backingScaleFactor)
{
    // A comparison with NaN is false, so NaN also ends up as 1.
    return backingScaleFactor >= 1 ? backingScaleFactor : 1;
}

double actualSizeScale(double backingScaleFactor)
{
    return 1 / effectiveBackingScale(backingScaleFactor);
}

double deviceZoom(double scale, double backingScaleFactor)
{
    return scale * effectiveBackingScale(backingScaleFactor);
}

Layout resized(const ViewportTransform &old, QPointF oldOrigin, QSizeF viewportSize, CanvasSizingMode mode,
               double backingScaleFactor)
{
    const QRectF oldFrame = old.imageFrame();
    const QPointF centre = oldOrigin + QPointF(old.viewportSize.width() * 0.5, old.viewportSize.height() * 0.5);
    ViewportTransform transform{old.imageSize, viewportSize, old.scale};
    switch (mode) {
    case CanvasSizingMode::fit:
        transform.fit();
        return {transform, QPointF(0, 0)};
    case CanvasSizingMode::actual:
        // Only the new scale matters here, as the origin is worked out below.
        transform.zoom(actualSizeScale(backingScaleFactor), QPointF(), QPointF());
        break;
    case CanvasSizingMode::custom:
        break;
    }
    const QRectF newFrame = transform.imageFrame();
    // Turns the old centre into an image point and back at the new scale. With both frames at 0,
    // origin 100, width 400 and scale 0.5, the centre 300 is image point 600; at scale 1 and width
    // 500 the origin becomes 600 - 250 = 350.
    const QPointF origin((centre.x() - oldFrame.left()) / old.scale * transform.scale + newFrame.left()
                             - viewportSize.width() * 0.5,
                         (centre.y() - oldFrame.top()) / old.scale * transform.scale + newFrame.top()
                             - viewportSize.height() * 0.5);
    // Clamping comes last, so near an image edge the centre point may shift.
    return {transform, transform.clampedOrigin(origin)};
}

} // namespace CanvasSizing
