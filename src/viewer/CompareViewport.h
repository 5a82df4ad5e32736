#pragma once

#include "viewer/ViewportTransform.h"

#include <QPointF>

#include <utility>

// The arithmetic that links the two panes of a comparison: one pane's view
// as a scale relative to its own fit and the image point at the centre of
// the visible area, and the other pane's transform and scroll origin that
// show the same relative view of its own image, whatever the two sizes.
namespace CompareViewport {

struct Relative
{
    // The scale divided by the fit scale.
    double scale = 1;
    // The image point at the centre of the visible area, as fractions 0…1
    // of the image's width and height.
    QPointF centre;
};

// `transform` seen from the visible `origin` (document coordinates).
Relative relativeViewport(const ViewportTransform &transform, QPointF origin);

// `target` zoomed to `relative.scale` times its own fit (fitted when that is
// 1, clamped to the zoom limits otherwise) and the origin, clamped to the
// scrollable range, that centres the relative point.
std::pair<ViewportTransform, QPointF> matchViewport(ViewportTransform target, const Relative &relative);

// Whether `relative` is the fitted view (within 0.000001).
bool isFitted(const Relative &relative);

} // namespace CompareViewport
