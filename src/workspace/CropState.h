#pragma once

#include "model/values/PixelRect.h"
#include "model/values/PixelSize.h"
#include "model/values/RawValueEnum.h"

#include <QPointF>
#include <QRectF>
#include <QtGlobal>

#include <optional>

enum class CropPresetCase { free, original, square, fourThree, threeTwo, sixteenNine };

// The aspect presets of the crop tool, in the order they are offered. The raw
// text is what the crop bar shows.
class CropPreset : public RawValueEnum<CropPreset, CropPresetCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CropPresetCase;

    struct Record
    {
        Case value;
        const char *rawValue;
        // Width ÷ height in landscape; 0 where the table gives no fixed ratio.
        double landscapeRatio;
    };
    static constexpr Record caseTable[] = {
        {free, "Free", 0},
        {original, "Original", 0},
        {square, "1:1", 1},
        {fourThree, "4:3", 4.0 / 3.0},
        {threeTwo, "3:2", 3.0 / 2.0},
        {sixteenNine, "16:9", 16.0 / 9.0},
    };

    // Width ÷ height in landscape: the image's longer side ÷ its shorter side
    // for "Original"; none for "Free" and for "Original" on an empty image.
    std::optional<double> landscapeRatio(const PixelSize &imageSize) const;
};

// A crop while the user edits it: the image it applies to, the aspect preset
// and its orientation, and the crop rectangle in whole pixels of that image
// (origin top-left, y downwards). A plain value, compared field by field.
//
// Starting from a state whose rectangle lies inside the image and is at least
// 1 × 1, every operation keeps it so.
class CropState
{
public:
    // The grab points in drawing order, which also settles ties when several
    // are equally near; `move` stands for the rectangle as a whole.
    enum class Handle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left, move };

    PixelSize imageSize;
    CropPreset preset = CropPreset::free;
    // The preset's ratio is used upright (inverted).
    bool portrait = false;
    PixelRect rect;

    // The effective width ÷ height: the preset's ratio, inverted when
    // portrait; none for "Free".
    std::optional<double> aspectRatio() const;

    // Replaces the rectangle by the largest one of the effective ratio
    // centred in the whole image (the whole image when the ratio is the
    // image's own); the previous rectangle plays no part. "Free" changes
    // nothing.
    void applyPreset();

    // Changes the rectangle as if `handle` had been dragged by (dx, dy)
    // pixels from where it is in this state; `move` moves the rectangle. The
    // opposite edge or corner stays put, no side drops below 1 pixel and the
    // rectangle never flips or leaves the image. Under a ratio the
    // horizontal offset leads whenever the handle moves a left or right
    // edge, and a rectangle that would pass the border is scaled down to fit
    // as a whole.
    void drag(Handle handle, qint64 dx, qint64 dy);

    // Moves the rectangle by (dx, dy), stopping at the image's borders; its
    // size never changes.
    void move(qint64 dx, qint64 dy);

    // A "Free" state covering every pixel a mouse drag from `from` to `to`
    // touches, both in view coordinates over the image shown in `imageRect`;
    // points outside the image count as its nearest border. None when the
    // image or `imageRect` is empty or the drag covers no area.
    static std::optional<CropState> fromSelection(const QPointF &from, const QPointF &to,
                                                  const QRectF &imageRect, const PixelSize &imageSize);

    // The crop rectangle in view coordinates for the image shown in
    // `imageRect`.
    QRectF viewRect(const QRectF &imageRect) const;

    // The fractional pixel position of a view point over the image shown in
    // `imageRect`, clamped to the image; values that miss a whole pixel only
    // by rounding error count as that pixel.
    static QPointF pixelPoint(const QPointF &point, const QRectF &imageRect, const PixelSize &imageSize);

    friend bool operator==(const CropState &, const CropState &) = default;
};
