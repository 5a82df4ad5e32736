#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// The arithmetic of one zoomable view of one image: the scale that fits the
// image into the view, where a smaller image sits, how a zoom keeps the image
// point under an anchor in place, how far the view may scroll, and which
// scale a double click toggles to. Coordinates are the canvas's document
// coordinates in points, origin at the top left, y downwards. A plain value.
struct ViewportTransform
{
    // Every zoom stays within these points per image pixel; only the fit
    // scale may lie below the minimum.
    static constexpr double minimumScale = 0.05;
    static constexpr double maximumScale = 16;

    // Size of the shown image in image pixels.
    QSizeF imageSize;
    // Size of the visible area in points.
    QSizeF viewportSize;
    // Points per image pixel.
    double scale = 1;

    // The image at the current scale.
    QSizeF contentSize() const;
    // Per axis the larger of the viewport and the content side.
    QSizeF documentSize() const;
    // Where the image lies in the document: centred on an axis where it is
    // smaller than the viewport, at 0 where it is not.
    QRectF imageFrame() const;
    // The scale at which the whole image fits the viewport (a viewport side
    // below 1 point counts as 1), at most maximumScale and with no lower
    // bound; 1 for an empty image or a side that is not a number.
    double fitScale() const;
    // Whether the image at the current scale fits the viewport within half a
    // point on both axes.
    bool fitsViewport() const;

    // Sets the scale to fitScale() and returns it.
    double fit();
    // Sets the scale to clampedScale(requested) and returns the visible
    // origin, already clamped, that keeps the image point under `anchor`
    // (viewport coordinates) where it was, given the current visible
    // `origin` (document coordinates of the visible area's top left).
    QPointF zoom(double requested, QPointF anchor, QPointF origin);
    // `proposed` clamped to the scrollable range: 0 on an axis where the
    // image is not larger than the viewport.
    QPointF clampedOrigin(QPointF proposed) const;

    // A finite scale within [minimumScale, maximumScale]; positive infinity
    // becomes the maximum, negative infinity and not-a-number the minimum.
    static double clampedScale(double scale);
    // The target of a zoom toggle from `current` with fit scale `fit` and
    // actual-size scale `actual`; none when the toggle must return to fit
    // (the current scale is not within 1 % of fit).
    static std::optional<double> toggleScale(double current, double fit, double actual);

    friend bool operator==(const ViewportTransform &, const ViewportTransform &) = default;
};
