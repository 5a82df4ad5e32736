/*
 * Translates event property keys to the text they are sent under and back. The property rules use
 * both directions: rawValue() turns a typed key into its text, and fromRawValue() decides whether
 * a text is a known key at all, so a key without an entry here cannot pass.
 */
#include "model/usage/AnalyticsProperty.h"

#include "model/values/RawValueTable.h"

namespace {

// Holds the same pairs in the same order as the class's caseTable; keep the two equal when adding
// or renaming a key.
constexpr RawValueEntry<AnalyticsProperty::Case> properties[] = {
    {AnalyticsProperty::feature, "feature"},
    {AnalyticsProperty::operationID, "operation_id"},
    {AnalyticsProperty::duration, "duration_ms"},
    {AnalyticsProperty::count, "count"},
    {AnalyticsProperty::completedCount, "completed_count"},
    {AnalyticsProperty::failedCount, "failed_count"},
    {AnalyticsProperty::skippedCount, "skipped_count"},
    {AnalyticsProperty::format, "format"},
    {AnalyticsProperty::source, "source"},
    {AnalyticsProperty::tool, "tool"},
    {AnalyticsProperty::action, "action"},
    {AnalyticsProperty::mode, "mode"},
    {AnalyticsProperty::output, "output"},
    {AnalyticsProperty::errorCategory, "error_category"},
    {AnalyticsProperty::setting, "setting"},
    {AnalyticsProperty::value, "value"},
    {AnalyticsProperty::tab, "tab"},
    {AnalyticsProperty::state, "state"},
    {AnalyticsProperty::enabled, "enabled"},
    {AnalyticsProperty::changed, "changed"},
    {AnalyticsProperty::savingsPercent, "savings_percent"},
    {AnalyticsProperty::quality, "quality"},
    {AnalyticsProperty::hasEdits, "has_edits"},
    {AnalyticsProperty::preset, "preset"},
    {AnalyticsProperty::unit, "unit"},
    {AnalyticsProperty::upscale, "upscale"},
    {AnalyticsProperty::sizeOption, "size_option"},
    {AnalyticsProperty::targetBucket, "target_bucket"},
    {AnalyticsProperty::staged, "staged"},
};

} // namespace

QList<AnalyticsProperty> AnalyticsProperty::allCases()
{
    QList<AnalyticsProperty> cases;
    for (const AnalyticsProperty::Case value : RawValueTable::allCases(properties))
        cases.append(value);
    return cases;
}

// An unknown key gives nullopt, which the rules take as a reason to drop the entry: "duration_ms"
// yields duration, "duration" yields nullopt.
std::optional<AnalyticsProperty> AnalyticsProperty::fromRawValue(const QString &rawValue)
{
    if (const auto value = RawValueTable::fromRawValue(properties, rawValue))
        return AnalyticsProperty(*value);
    return std::nullopt;
}

QString AnalyticsProperty::rawValue() const
{
    return RawValueTable::rawValue(properties, m_case);
}
