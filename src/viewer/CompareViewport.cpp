/*
 * Carries one comparison pane's view over to another. relativeViewport reduces the first pane to a
 * scale against its fit and a centre in fractions; matchViewport applies these to the second
 * pane's own fit and frame. Scale 0.5 at fit 0.25 gives 2, so a pane with fit 0.1 is asked for
 * 0.2.
 */
#include "viewer/CompareViewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double clampedFraction(double value)
{
    // An empty frame can give 0/0, and std::clamp would pass not-a-number through.
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

namespace CompareViewport {

Relative relativeViewport(const ViewportTransform &transform, QPointF origin)
{
    const double fit = std::max(transform.fitScale(), std::numeric_limits<double>::min());
    const QRectF frame = transform.imageFrame();
    const QSizeF viewport = transform.viewportSize;
    return {transform.scale / fit,
            QPointF(clampedFraction((origin.x() + viewport.width() / 2 - frame.left()) / frame.width()),
                    clampedFraction((origin.y() + viewport.height() / 2 - frame.top()) / frame.height()))};
}

bool isFitted(const Relative &relative)
{
    return std::abs(relative.scale - 1) < 0.000001;
}

std::pair<ViewportTransform, QPointF> matchViewport(ViewportTransform target, const Relative &relative)
{
    // fit() takes the fit scale as it is, whereas zoom() would raise one that lies below the
    // minimum scale.
    if (isFitted(relative))
        target.fit();
    else
        target.zoom(relative.scale * target.fitScale(), {}, {});
    const QRectF frame = target.imageFrame();
    const QSizeF viewport = target.viewportSize;
    const QPointF origin(frame.left() + relative.centre.x() * frame.width() - viewport.width() / 2,
                         frame.top() + relative.centre.y() * frame.height() - viewport.height() / 2);
    return {target, target.clampedOrigin(origin)};
}

} // namespace CompareViewport
