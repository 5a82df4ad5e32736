/*
 * Turns rectangles and text widths into the places of the divider, handle and labels; it keeps no
 * state, so equal inputs give equal layouts.
 */
#include "ai/tools/views/EnhanceComparisonLayout.h"

#include <algorithm>
#include <cmath>

double EnhanceComparisonLayout::labelWidth(double textWidth)
{
    return std::max(labelMinimumWidth, std::ceil(textWidth) + labelPadding);
}

EnhanceComparisonLayout EnhanceComparisonLayout::make(const QRectF &image, const QRectF &visible, double fraction,
                                                      bool showsResult, double beforeTextWidth,
                                                      double afterTextWidth)
{
    EnhanceComparisonLayout layout;
    // Measured over the whole image, not the part in view, so the divider can lie outside that
    // part.
    layout.dividerX = image.left() + fraction * image.width();
    QRectF inView = image.intersected(visible);
    if (inView.isEmpty())
        inView = image;
    layout.handle = QRectF(layout.dividerX - handleSize / 2, inView.center().y() - handleSize / 2, handleSize,
                           handleSize);
    const double beforeWidth = labelWidth(beforeTextWidth);
    const double afterWidth = labelWidth(afterTextWidth);
    layout.before = QRectF(inView.left() + labelInset, inView.top() + labelInset, beforeWidth, labelHeight);
    layout.after =
        QRectF(inView.right() - afterWidth - labelInset, inView.top() + labelInset, afterWidth, labelHeight);
    layout.showsComparison = showsResult;
    // One labelInset is the margin, the second the gap to the divider: a label 97 wide in a view
    // starting at 0 hides once dividerX is below 117.
    layout.showsBefore = showsResult && !(layout.dividerX < inView.left() + beforeWidth + 2 * labelInset);
    layout.showsAfter = showsResult && !(inView.right() - afterWidth - 2 * labelInset < layout.dividerX);
    return layout;
}
