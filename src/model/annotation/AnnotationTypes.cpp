#include "model/annotation/AnnotationTypes.h"

#include "model/values/RawValueTable.h"

namespace {

constexpr RawValueEntry<MarkupTool::Case> markupTools[] = {
    {MarkupTool::select, "Select Annotations"},
    {MarkupTool::pen, "Pen"},
    {MarkupTool::rectangle, "Rectangle"},
    {MarkupTool::roundedRectangle, "Rounded Rectangle"},
    {MarkupTool::ellipse, "Ellipse"},
    {MarkupTool::line, "Line"},
    {MarkupTool::arrow, "Arrow"},
    {MarkupTool::text, "Text"},
    {MarkupTool::mosaic, "Mosaic"},
};

constexpr RawValueEntry<AnnotationLineStyle::Case> lineStyles[] = {
    {AnnotationLineStyle::solid, "Solid"},
    {AnnotationLineStyle::dashed, "Dashed"},
    {AnnotationLineStyle::dotted, "Dotted"},
};

constexpr RawValueEntry<AnnotationTextAlignment::Case> textAlignments[] = {
    {AnnotationTextAlignment::left, "Align Left"},
    {AnnotationTextAlignment::center, "Align Center"},
    {AnnotationTextAlignment::right, "Align Right"},
    {AnnotationTextAlignment::justified, "Justify"},
};

template <typename Wrapper, typename Case, std::size_t N>
QList<Wrapper> wrappedCases(const RawValueEntry<Case> (&table)[N])
{
    QList<Wrapper> cases;
    for (Case value : RawValueTable::allCases(table))
        cases.append(value);
    return cases;
}

template <typename Wrapper, typename Case, std::size_t N>
std::optional<Wrapper> wrappedCase(const RawValueEntry<Case> (&table)[N], const QString &rawValue)
{
    if (const std::optional<Case> value = RawValueTable::fromRawValue(table, rawValue))
        return Wrapper(*value);
    return std::nullopt;
}

} // namespace

QList<MarkupTool> MarkupTool::allCases()
{
    return wrappedCases<MarkupTool>(markupTools);
}

std::optional<MarkupTool> MarkupTool::fromRawValue(const QString &rawValue)
{
    return wrappedCase<MarkupTool>(markupTools, rawValue);
}

QString MarkupTool::rawValue() const
{
    return RawValueTable::rawValue(markupTools, m_case);
}

bool MarkupTool::supportsFill() const
{
    return m_case == rectangle || m_case == roundedRectangle || m_case == ellipse || m_case == text;
}

bool MarkupTool::isLine() const
{
    return m_case == line || m_case == arrow;
}

QList<AnnotationLineStyle> AnnotationLineStyle::allCases()
{
    return wrappedCases<AnnotationLineStyle>(lineStyles);
}

std::optional<AnnotationLineStyle> AnnotationLineStyle::fromRawValue(const QString &rawValue)
{
    return wrappedCase<AnnotationLineStyle>(lineStyles, rawValue);
}

QString AnnotationLineStyle::rawValue() const
{
    return RawValueTable::rawValue(lineStyles, m_case);
}

QList<AnnotationTextAlignment> AnnotationTextAlignment::allCases()
{
    return wrappedCases<AnnotationTextAlignment>(textAlignments);
}

std::optional<AnnotationTextAlignment> AnnotationTextAlignment::fromRawValue(const QString &rawValue)
{
    return wrappedCase<AnnotationTextAlignment>(textAlignments, rawValue);
}

QString AnnotationTextAlignment::rawValue() const
{
    return RawValueTable::rawValue(textAlignments, m_case);
}
