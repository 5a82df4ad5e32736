#pragma once

#include "viewer/ViewportTransform.h"

// How a canvas's scale follows its view.
enum class CanvasSizingMode {
    // The fit scale; every layout re-fits.
    fit,
    // One image pixel per device pixel; every layout and display change
    // re-applies it.
    actual,
    // A scale the user chose; layouts leave it unchanged.
    custom,
};

namespace CanvasSizing {

// The window's backing scale factor as zoom arithmetic uses it: a factor
// below 1 (or not a number) counts as 1.
double effectiveBackingScale(double backingScaleFactor);
// The scale that shows one image pixel per device pixel.
double actualSizeScale(double backingScaleFactor);
// The zoom shown to the user: 1 is one image pixel per device pixel on
// every display.
double deviceZoom(double scale, double backingScaleFactor);

struct Layout
{
    ViewportTransform transform;
    QPointF origin;

    friend bool operator==(const Layout &, const Layout &) = default;
};

// The transform and visible origin after the view took `viewportSize`, given
// the transform and visible origin before: `fit` re-fits at origin (0, 0);
// `actual` and `custom` keep the image point at the centre of the visible
// area there, `actual` at the actual-size scale, `custom` at the old scale.
Layout resized(const ViewportTransform &old, QPointF oldOrigin, QSizeF viewportSize, CanvasSizingMode mode,
               double backingScaleFactor);

} // namespace CanvasSizing
