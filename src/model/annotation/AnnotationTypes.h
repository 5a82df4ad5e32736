#pragma once

#include "model/values/RawValueEnum.h"

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QPointF>
#include <QString>

// The small value types an annotation is made of.

namespace AnnotationHashing {
// Zero and negative zero hash alike.
inline size_t hashDouble(double value, size_t seed) noexcept
{
    return qHash(value == 0.0 ? 0.0 : value, seed);
}
} // namespace AnnotationHashing

enum class MarkupToolCase { select, pen, rectangle, roundedRectangle, ellipse, line, arrow, text, mosaic };

// The kind of a markup object; raw values are the tools' titles.
class MarkupTool : public RawValueEnum<MarkupTool, MarkupToolCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum MarkupToolCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {select, "Select Annotations"},
        {pen, "Pen"},
        {rectangle, "Rectangle"},
        {roundedRectangle, "Rounded Rectangle"},
        {ellipse, "Ellipse"},
        {line, "Line"},
        {arrow, "Arrow"},
        {text, "Text"},
        {mosaic, "Mosaic"},
    };

    // Rectangle, rounded rectangle, ellipse and text paint their optional fill.
    bool supportsFill() const;
    // Line and arrow are edited by their start and end handles.
    bool isLine() const;
};

enum class AnnotationLineStyleCase { solid, dashed, dotted };

// Stroke pattern.
class AnnotationLineStyle : public RawValueEnum<AnnotationLineStyle, AnnotationLineStyleCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum AnnotationLineStyleCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {solid, "Solid"},
        {dashed, "Dashed"},
        {dotted, "Dotted"},
    };
};

enum class AnnotationTextAlignmentCase { left, center, right, justified };

// Alignment of the lines of a text annotation.
class AnnotationTextAlignment
    : public RawValueEnum<AnnotationTextAlignment, AnnotationTextAlignmentCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum AnnotationTextAlignmentCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {left, "Align Left"},
        {center, "Align Center"},
        {right, "Align Right"},
        {justified, "Justify"},
    };
};

// An sRGB colour with components from 0 to 1.
struct AnnotationColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // The colour in the sRGB colour space.
    QColor toColor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }

    friend bool operator==(const AnnotationColor &, const AnnotationColor &) = default;
};

inline size_t qHash(const AnnotationColor &color, size_t seed = 0) noexcept
{
    using AnnotationHashing::hashDouble;
    seed = hashDouble(color.red, seed);
    seed = hashDouble(color.green, seed);
    seed = hashDouble(color.blue, seed);
    return hashDouble(color.alpha, seed);
}

// A point in the pixel coordinates of an annotations canvas (origin top-left,
// y downwards).
struct AnnotationPoint
{
    double x = 0;
    double y = 0;

    QPointF toPointF() const { return QPointF(x, y); }
    static AnnotationPoint from(const QPointF &point) { return {point.x(), point.y()}; }

    friend bool operator==(const AnnotationPoint &, const AnnotationPoint &) = default;
};

inline size_t qHash(const AnnotationPoint &point, size_t seed = 0) noexcept
{
    return AnnotationHashing::hashDouble(point.y, AnnotationHashing::hashDouble(point.x, seed));
}

// The handles an annotation may offer. "Top" is the smaller y, "left" the smaller x.
enum class AnnotationHandle { topLeft, topRight, bottomLeft, bottomRight, start, end };
