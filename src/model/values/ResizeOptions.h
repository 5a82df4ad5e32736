#pragma once

#include "model/values/PixelSize.h"
#include "model/values/RawValueEnum.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

enum class ResizeUnitCase { pixels, percent };

// The unit in which the resize fields are shown and typed; the raw text is
// the unit picker's label.
class ResizeUnit : public RawValueEnum<ResizeUnit, ResizeUnitCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum ResizeUnitCase;
    static constexpr RawValueEntry<Case> caseTable[] = {{pixels, "Pixels"}, {percent, "Percent"}};
};

// A size the resize fields can be set to at once.
struct ResizePreset
{
    enum class Kind { longestEdge, original, custom };

    Kind kind = Kind::custom;
    // The longer side's new length, for longestEdge only.
    int length = 0;

    static ResizePreset longestEdge(int length) { return {Kind::longestEdge, length}; }
    static ResizePreset originalSize() { return {Kind::original, 0}; }
    static ResizePreset custom() { return {Kind::custom, 0}; }

    friend bool operator==(const ResizePreset &, const ResizePreset &) = default;
};

// The editable state of the resize sheet: the size the image has now, the
// new sides as typed (always pixel counts, except a percent entry that is
// not a whole percentage, kept as typed with "%" appended), the aspect-ratio
// lock and the unit. A plain value; no operation does input or output.
struct ResizeOptions
{
    static constexpr int longestEdgeLengths[] = {3840, 2560, 1920, 1280, 1080, 800};
    static constexpr int maximumSide = 32'768;
    static constexpr std::int64_t pixelBudget = 100'000'000;
    static constexpr int maximumPercent = 1000;

    PixelSize original;
    QString width;
    QString height;
    bool locksRatio = true;
    ResizeUnit unit = ResizeUnit::pixels;

    // A fresh value for an image of `size`: its sides, lock on, pixels.
    static ResizeOptions forOriginal(const PixelSize &size);

    // The one parser of size fields: ASCII digits only (full-width digits
    // count as their ASCII forms), read as a signed 64-bit integer. None for
    // an empty text, any other character (blanks, signs, separators) or a
    // value beyond the 64-bit range.
    static std::optional<std::int64_t> parseDimension(const QString &text);

    // The entered size when both sides lie in 1 to 32,768 and it holds at
    // most 100 million pixels.
    std::optional<PixelSize> validSize() const;

    // Store one side as typed; with the lock on and a side in range, the
    // other side follows from the original's ratio.
    void setWidth(const QString &text);
    void setHeight(const QString &text);

    // A percentage from 1 to 1000 of `side`, at least 1 pixel.
    static std::optional<int> pixels(const QString &percent, int side);

    // A field's text in the current unit.
    QString displayedWidth() const;
    QString displayedHeight() const;

    // Apply a field edit typed in the current unit.
    void enterWidth(const QString &text);
    void enterHeight(const QString &text);

    // Original, the longest-edge lengths shorter than the original's longer
    // side, custom.
    QList<ResizePreset> resizePresets() const;
    PixelSize size(int longestEdge) const;
    // The preset the entered size matches (any longest-edge length, offered
    // or not).
    ResizePreset preset() const;
    // Sets both sides to the preset's size and turns the lock on; custom
    // changes nothing.
    void applyPreset(const ResizePreset &preset);

    // The valid size is larger than the original on some side.
    bool isEnlarging() const;

    friend bool operator==(const ResizeOptions &, const ResizeOptions &) = default;
};
