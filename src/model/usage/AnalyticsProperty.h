/*
 * Defines the closed set of keys a usage event may carry and the hash type in which callers
 * collect them. Typed keys keep callers from inventing key texts; the values stay loose QVariants
 * until the property rules check them.
 */
#pragma once

#include "model/values/RawValueEnum.h"

#include <QHash>
#include <QVariant>

// Adding a key takes an enumerator and its text; a key meant to carry texts also needs its
// permitted values in the property rules, since otherwise only numbers pass.
enum class AnalyticsPropertyCase {
    feature, operationID, duration, count, completedCount, failedCount, skippedCount, format,
    source, tool, action, mode, output, errorCategory, setting, value, tab, state, enabled,
    changed, savingsPercent, quality, hasEdits, preset, unit, upscale, sizeOption, targetBucket,
    staged,
};

// The twenty-nine property keys of usage events; the raw text is the key sent.
class AnalyticsProperty : public RawValueEnum<AnalyticsProperty, AnalyticsPropertyCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum AnalyticsPropertyCase;
    // The property rules compare with the literal "operation_id" and list other keys by text, so
    // renaming a text here means changing it there too.
    static constexpr RawValueEntry<Case> caseTable[] = {
        {feature, "feature"},
        {operationID, "operation_id"},
        {duration, "duration_ms"},
        {count, "count"},
        {completedCount, "completed_count"},
        {failedCount, "failed_count"},
        {skippedCount, "skipped_count"},
        {format, "format"},
        {source, "source"},
        {tool, "tool"},
        {action, "action"},
        {mode, "mode"},
        {output, "output"},
        {errorCategory, "error_category"},
        {setting, "setting"},
        {value, "value"},
        {tab, "tab"},
        {state, "state"},
        {enabled, "enabled"},
        {changed, "changed"},
        {savingsPercent, "savings_percent"},
        {quality, "quality"},
        {hasEdits, "has_edits"},
        {preset, "preset"},
        {unit, "unit"},
        {upscale, "upscale"},
        {sizeOption, "size_option"},
        {targetBucket, "target_bucket"},
        {staged, "staged"},
    };
};

// The properties of one event as callers give them: numbers (integers,
// reals, Booleans) and texts.
using AnalyticsProperties = QHash<AnalyticsProperty, QVariant>;
