#pragma once

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

// The small value types an annotation is made of.

namespace AnnotationHashing {
// Zero and negative zero hash alike.
inline size_t hashDouble(double value, size_t seed) noexcept
{
    return qHash(value == 0.0 ? 0.0 : value, seed);
}
} // namespace AnnotationHashing

// The kind of a markup object; raw values are the tools' titles.
class MarkupTool
{
public:
    enum Case { select, pen, rectangle, roundedRectangle, ellipse, line, arrow, text, mosaic };

    constexpr MarkupTool(Case value = select) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<MarkupTool> allCases();
    // The tool whose title is exactly `rawValue`; none for any other text.
    static std::optional<MarkupTool> fromRawValue(const QString &rawValue);
    QString rawValue() const;

    // Rectangle, rounded rectangle, ellipse and text paint their optional fill.
    bool supportsFill() const;
    // Line and arrow are edited by their start and end handles.
    bool isLine() const;

private:
    Case m_case;
};

// Stroke pattern: "Solid", "Dashed", "Dotted".
class AnnotationLineStyle
{
public:
    enum Case { solid, dashed, dotted };

    constexpr AnnotationLineStyle(Case value = solid) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<AnnotationLineStyle> allCases();
    static std::optional<AnnotationLineStyle> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

// Alignment of the lines of a text annotation: "Align Left", "Align Center",
// "Align Right", "Justify".
class AnnotationTextAlignment
{
public:
    enum Case { left, center, right, justified };

    constexpr AnnotationTextAlignment(Case value = left) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<AnnotationTextAlignment> allCases();
    static std::optional<AnnotationTextAlignment> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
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

inline size_t qHash(MarkupTool tool, size_t seed = 0) noexcept
{
    return qHash(int(MarkupTool::Case(tool)), seed);
}
inline size_t qHash(AnnotationLineStyle style, size_t seed = 0) noexcept
{
    return qHash(int(AnnotationLineStyle::Case(style)), seed);
}
inline size_t qHash(AnnotationTextAlignment alignment, size_t seed = 0) noexcept
{
    return qHash(int(AnnotationTextAlignment::Case(alignment)), seed);
}
