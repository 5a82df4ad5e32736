#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The twenty-nine property keys of usage events; the raw text is the key sent.
class AnalyticsProperty
{
public:
    enum Case {
        feature, operationID, duration, count, completedCount, failedCount, skippedCount, format,
        source, tool, action, mode, output, errorCategory, setting, value, tab, state, enabled,
        changed, savingsPercent, quality, hasEdits, preset, unit, upscale, sizeOption, targetBucket,
        staged,
    };

    constexpr AnalyticsProperty(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<AnalyticsProperty> allCases();
    static std::optional<AnalyticsProperty> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

inline size_t qHash(AnalyticsProperty property, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(AnalyticsProperty::Case(property)), seed);
}

// The properties of one event as callers give them: numbers (integers,
// reals, Booleans) and texts.
using AnalyticsProperties = QHash<AnalyticsProperty, QVariant>;
