/*
 * Computes how an image lies in a viewport at a given scale: its centred frame, the fit scale, and
 * the scroll origin that keeps a point still while zooming. Sizes and frames are derived from
 * imageSize, viewportSize and scale at each call, so a changed scale shows in the next
 * imageFrame(). Origins are document coordinates, and zoom passes its result through
 * clampedOrigin.
 */
#include "viewer/ViewportTransform.h"

#include <algorithm>
#include <cmath>

namespace {

// The fit tolerance and the distinctness of actual size, as parts of the fit scale.
constexpr double fitTolerance = 0.01;
constexpr double actualSizeDistinctness = 0.05;

double clampedOriginCoordinate(double proposed, double contentSide, double viewportSide)
{
    // Content 900 wide in a viewport of 500 scrolls from 0 to 400, so 450 becomes 400; content
    // that fits stays at 0.
    const double lower = proposed >= 0 ? proposed : 0; // not-a-number fails the test too
    double limit = std::max(contentSide, viewportSide) - viewportSide;
    if (!(limit >= 0))
        limit = 0;
    return std::min(lower, limit);
}

} // namespace

QSizeF ViewportTransform::contentSize() const
{
    return QSizeF(imageSize.width() * scale, imageSize.height() * scale);
}

QSizeF ViewportTransform::documentSize() const
{
    const QSizeF content = contentSize();
    return QSizeF(std::max(viewportSize.width(), content.width()), std::max(viewportSize.height(), content.height()));
}

QRectF ViewportTransform::imageFrame() const
{
    const QSizeF content = contentSize();
    const QSizeF document = documentSize();
    return QRectF(QPointF((document.width() - content.width()) * 0.5, (document.height() - content.height()) * 0.5),
                  content);
}

double ViewportTransform::fitScale() const
{
    const double width = imageSize.width();
    const double height = imageSize.height();
    // Written as a negated test so that not-a-number sizes are caught along with zero and negative
    // ones.
    if (!(width > 0 && height > 0))
        return 1;
    // A viewport side below 1 counts as 1, so that a collapsed viewport does not give a zero or
    // negative scale.
    const double fit = std::min(std::max(viewportSize.width(), 1.0) / width,
                                std::max(viewportSize.height(), 1.0) / height);
    return std::isnan(fit) ? maximumScale : std::min(fit, maximumScale);
}

bool ViewportTransform::fitsViewport() const
{
    const QSizeF content = contentSize();
    // The half point absorbs rounding in the scaled size, so a fitted image still counts as
    // fitting.
    return content.width() <= viewportSize.width() + 0.5 && content.height() <= viewportSize.height() + 0.5;
}

double ViewportTransform::fit()
{
    scale = fitScale();
    return scale;
}

QPointF ViewportTransform::zoom(double requested, QPointF anchor, QPointF origin)
{
    const double oldScale = scale;
    // The old frame must be taken before the scale changes, as it turns the anchor into an image
    // point. At scale 1, with the image 1000 wide, the viewport 500, the origin 100 and the anchor
    // 250, that point is 350; at scale 2 the new origin is 700 − 250 = 450.
    const QRectF oldFrame = imageFrame();
    scale = clampedScale(requested);
    const QPointF imagePoint((anchor.x() + origin.x() - oldFrame.left()) / oldScale,
                             (anchor.y() + origin.y() - oldFrame.top()) / oldScale);
    const QRectF newFrame = imageFrame();
    return clampedOrigin(QPointF(imagePoint.x() * scale + newFrame.left() - anchor.x(),
                                 imagePoint.y() * scale + newFrame.top() - anchor.y()));
}

QPointF ViewportTransform::clampedOrigin(QPointF proposed) const
{
    const QSizeF content = contentSize();
    return QPointF(clampedOriginCoordinate(proposed.x(), content.width(), viewportSize.width()),
                   clampedOriginCoordinate(proposed.y(), content.height(), viewportSize.height()));
}

double ViewportTransform::clampedScale(double scale)
{
    // std::clamp would return not-a-number unchanged.
    if (std::isnan(scale))
        return minimumScale;
    return std::clamp(scale, minimumScale, maximumScale);
}

std::optional<double> ViewportTransform::toggleScale(double current, double fit, double actual)
{
    if (!(std::abs(current - fit) <= fit * fitTolerance))
        return std::nullopt;
    // At fit 0.5 an actual scale of 1 differs by more than 0.025 and is chosen; at fit 0.98 it
    // differs by only 0.02, under 0.049, so the target is 1.96 and the toggle still makes a
    // visible change.
    const double target = fit * actualSizeDistinctness < std::abs(actual - fit) ? actual : 2 * fit;
    return clampedScale(target);
}
