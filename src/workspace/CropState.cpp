/*
 * Computes crop rectangles in whole image pixels from presets, handle drags and mouse selections.
 * aspectRatio() supplies the ratio to both applyPreset() and drag(); without one, a preset changes
 * nothing and a drag treats its axes independently. Arithmetic runs in 64-bit integers or doubles
 * and is narrowed to int only once the result has been limited to the image. pixelPoint() and
 * viewRect() convert between view and image coordinates, and fromSelection() builds a new state on
 * the former.
 */
#include "workspace/CropState.h"

#include <algorithm>
#include <cmath>

namespace {

// What a handle's drag changes on each axis: -1 the left or top edge moves,
// +1 the right or bottom edge moves, 0 that axis stays as it is.
struct HandleRoles
{
    int horizontal;
    int vertical;
};

constexpr HandleRoles rolesOf(CropState::Handle handle)
{
    switch (handle) {
    case CropState::Handle::topLeft: return {-1, -1};
    case CropState::Handle::top: return {0, -1};
    case CropState::Handle::topRight: return {1, -1};
    case CropState::Handle::right: return {1, 0};
    case CropState::Handle::bottomRight: return {1, 1};
    case CropState::Handle::bottom: return {0, 1};
    case CropState::Handle::bottomLeft: return {-1, 1};
    case CropState::Handle::left: return {-1, 0};
    case CropState::Handle::move: break;
    }
    return {0, 0};
}

// An offset this large already carries an edge past every border of any image
// the program edits; the limit keeps the products below in range.
constexpr qint64 largestOffset = qint64(1) << 24;

qint64 limitedOffset(qint64 offset)
{
    return std::clamp(offset, -largestOffset, largestOffset);
}

qint64 nearest(double value)
{
    return std::llround(value);
}

qint64 floored(double value)
{
    return qint64(std::floor(value));
}

// Snaps a coordinate that misses a whole number only by rounding error.
double snappedToWhole(double value)
{
    const double whole = std::round(value);
    const double tolerance = 8 * std::ldexp(1.0, -52) * std::max(std::abs(value), 1.0);
    return std::abs(value - whole) <= tolerance ? whole : value;
}

} // namespace

// "Original" is worked out from the image: 3000 × 4000 gives 4000 / 3000, about 1.333, whichever
// way the image stands. The orientation is applied later, in aspectRatio().
std::optional<double> CropPreset::landscapeRatio(const PixelSize &imageSize) const
{
    if (Case(*this) == original) {
        const int longer = std::max(imageSize.width, imageSize.height);
        const int shorter = std::min(imageSize.width, imageSize.height);
        if (shorter <= 0)
            return std::nullopt;
        return double(longer) / double(shorter);
    }
    if (entry().landscapeRatio <= 0)
        return std::nullopt;
    return entry().landscapeRatio;
}

std::optional<double> CropState::aspectRatio() const
{
    const std::optional<double> ratio = preset.landscapeRatio(imageSize);
    if (ratio && portrait)
        return 1 / *ratio;
    return ratio;
}

void CropState::applyPreset()
{
    const std::optional<double> ratio = aspectRatio();
    const qint64 imageWidth = imageSize.width;
    const qint64 imageHeight = imageSize.height;
    if (!ratio || imageWidth <= 0 || imageHeight <= 0)
        return;
    const double r = *ratio;
    const double imageRatio = double(imageWidth) / double(imageHeight);
    // Inverting a ratio can leave it a rounding error away from the image's own, and flooring
    // would then lose a pixel from one side. Ratios this close take the whole image instead.
    if (std::abs(r - imageRatio) <= 1e-9 * imageRatio) {
        rect = PixelRect{0, 0, imageSize.width, imageSize.height};
        return;
    }
    // The side that meets the image's border spans it exactly; only the
    // other one is derived through the ratio.
    const double fittedWidth = std::min(r * double(imageHeight), double(imageWidth));
    const bool spansHeight = fittedWidth < double(imageWidth);
    const double fittedHeight = spansHeight ? double(imageHeight) : fittedWidth / r;
    const qint64 width = spansHeight ? std::max<qint64>(1, floored(fittedWidth)) : imageWidth;
    const qint64 height = spansHeight ? imageHeight : std::max<qint64>(1, floored(fittedHeight));
    // The offsets come from the unfloored sides and are cut towards zero, so offset plus side
    // stays within the image.
    const qint64 x = std::max<qint64>(0, qint64(std::trunc((double(imageWidth) - fittedWidth) * 0.5)));
    const qint64 y = std::max<qint64>(0, qint64(std::trunc((double(imageHeight) - fittedHeight) * 0.5)));
    rect = PixelRect{int(x), int(y), int(width), int(height)};
}

void CropState::drag(Handle handle, qint64 dx, qint64 dy)
{
    dx = limitedOffset(dx);
    dy = limitedOffset(dy);
    if (handle == Handle::move) {
        move(dx, dy);
        return;
    }
    const HandleRoles roles = rolesOf(handle);
    const bool leftMoves = roles.horizontal < 0;
    const bool topMoves = roles.vertical < 0;
    // The anchor is the edge or corner that stays put.
    const qint64 anchorX = leftMoves ? qint64(rect.x) + rect.width : qint64(rect.x);
    const qint64 anchorY = topMoves ? qint64(rect.y) + rect.height : qint64(rect.y);
    const qint64 roomX = leftMoves ? anchorX : imageSize.width - anchorX;
    const qint64 roomY = topMoves ? anchorY : imageSize.height - anchorY;
    // The minimum of 1 is what prevents a flip: a width of 100 with its left edge dragged 150 to
    // the right would be -50 and becomes 1.
    qint64 candidateWidth = std::max<qint64>(1, rect.width + roles.horizontal * dx);
    qint64 candidateHeight = std::max<qint64>(1, rect.height + roles.vertical * dy);

    qint64 width = 0;
    qint64 height = 0;
    if (const std::optional<double> ratio = aspectRatio()) {
        // A corner handle's dy is discarded here, because the height is derived again from the
        // width.
        if (roles.horizontal != 0)
            candidateHeight = std::max<qint64>(1, nearest(double(candidateWidth) / *ratio));
        else
            candidateWidth = std::max<qint64>(1, nearest(*ratio * double(candidateHeight)));
        // Scaled down as a whole to fit the room, never up. The side that
        // limits takes its room exactly and the other is floored, both in
        // integers, so a rectangle that reaches the border touches it.
        width = candidateWidth;
        height = candidateHeight;
        // Compares roomX / candidateWidth with roomY / candidateHeight by cross-multiplying, to
        // find the tighter axis without rounding. With room for 300 × 400 and a candidate of 400 ×
        // 300, 90000 is at most 160000, so the width limits: it becomes 300 and the height 300 *
        // 300 / 400 = 225.
        if (roomX * candidateHeight <= roomY * candidateWidth) {
            if (roomX < candidateWidth) {
                width = roomX;
                height = std::max<qint64>(1, roomX * candidateHeight / candidateWidth);
            }
        } else if (roomY < candidateHeight) {
            height = roomY;
            width = std::max<qint64>(1, roomY * candidateWidth / candidateHeight);
        }
    } else {
        width = std::min(roomX, candidateWidth);
        height = std::min(roomY, candidateHeight);
    }
    rect.x = int(leftMoves ? anchorX - width : anchorX);
    rect.y = int(topMoves ? anchorY - height : anchorY);
    rect.width = int(width);
    rect.height = int(height);
}

void CropState::move(qint64 dx, qint64 dy)
{
    dx = limitedOffset(dx);
    dy = limitedOffset(dy);
    // The far border is applied first and zero last. A 200-wide crop at x 700 in a 1000-wide
    // image, moved by 300, stops at 800.
    const qint64 x = std::min<qint64>(rect.x + dx, qint64(imageSize.width) - rect.width);
    const qint64 y = std::min<qint64>(rect.y + dy, qint64(imageSize.height) - rect.height);
    rect.x = int(std::max<qint64>(0, x));
    rect.y = int(std::max<qint64>(0, y));
}

std::optional<CropState> CropState::fromSelection(const QPointF &from, const QPointF &to,
                                                  const QRectF &imageRect, const PixelSize &imageSize)
{
    // The negated comparisons also reject a NaN size, which a plain "<= 0" would let through.
    if (imageSize.width <= 0 || imageSize.height <= 0 || !(imageRect.width() > 0)
        || !(imageRect.height() > 0))
        return std::nullopt;
    const QPointF a = pixelPoint(from, imageRect, imageSize);
    const QPointF b = pixelPoint(to, imageRect, imageSize);
    // Tested after clamping, so a drag that lies wholly beyond one border collapses to a line and
    // gives no crop.
    if (a.x() == b.x() || a.y() == b.y())
        return std::nullopt;
    // Rounds outwards to include partly covered pixels: a drag from 10.2 to 12.7 gives x 10, right
    // 13 and a width of 3.
    const qint64 x = floored(std::min(a.x(), b.x()));
    const qint64 y = floored(std::min(a.y(), b.y()));
    const qint64 right = qint64(std::ceil(std::max(a.x(), b.x())));
    const qint64 bottom = qint64(std::ceil(std::max(a.y(), b.y())));
    CropState state;
    state.imageSize = imageSize;
    state.preset = CropPreset::free;
    state.portrait = imageSize.width < imageSize.height;
    state.rect = PixelRect{int(x), int(y), int(right - x), int(bottom - y)};
    return state;
}

// The inverse of pixelPoint() for points inside the image. The image must not be empty, as its
// sides are divisors.
QRectF CropState::viewRect(const QRectF &imageRect) const
{
    const double width = imageSize.width;
    const double height = imageSize.height;
    return QRectF(imageRect.left() + rect.x / width * imageRect.width(),
                  imageRect.top() + rect.y / height * imageRect.height(),
                  rect.width / width * imageRect.width(), rect.height / height * imageRect.height());
}

// Both the image and `imageRect` must be non-empty. For a 4000-wide image shown 800 wide from x
// 100, the view's x 300 is pixel 1000.
QPointF CropState::pixelPoint(const QPointF &point, const QRectF &imageRect, const PixelSize &imageSize)
{
    const double width = imageSize.width;
    const double height = imageSize.height;
    const double x = snappedToWhole((point.x() - imageRect.left()) * width / imageRect.width());
    const double y = snappedToWhole((point.y() - imageRect.top()) * height / imageRect.height());
    return QPointF(std::clamp(x, 0.0, width), std::clamp(y, 0.0, height));
}
