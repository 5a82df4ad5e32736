#pragma once

#include <QRectF>

// Where the parts of the enhance comparison lie over the image: the divider
// at the fraction of the image's width, its round handle centred on the part
// of the image in view, and the "Original Image" and "Enhanced Image"
// labels in the top corners of that part. A label is hidden once the divider
// comes within 10 points of it. Plain geometry, in the canvas's coordinates.
struct EnhanceComparisonLayout
{
    static constexpr double handleSize = 30;
    static constexpr double labelHeight = 20;
    static constexpr double labelInset = 10;
    static constexpr double labelPadding = 16;
    static constexpr double labelMinimumWidth = 50;

    // Everything hidden: no result to compare.
    bool showsComparison = false;
    double dividerX = 0;
    QRectF handle;
    QRectF before;
    QRectF after;
    bool showsBefore = false;
    bool showsAfter = false;

    // `image` is where the image lies, `visible` the part of the canvas in
    // view (the image itself when they do not meet); `beforeTextWidth` and
    // `afterTextWidth` the widths of the labels' texts.
    static EnhanceComparisonLayout make(const QRectF &image, const QRectF &visible, double fraction,
                                        bool showsResult, double beforeTextWidth, double afterTextWidth);
    // A label's width for a text of `textWidth` points.
    static double labelWidth(double textWidth);
};
