#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>

// Lookups for enumerations that are stored and shown by fixed raw texts.
// A table lists every case once, in declaration order.
template <typename Case>
struct RawValueEntry
{
    Case value;
    const char *rawValue;
};

namespace RawValueTable {

template <typename Case, std::size_t N>
QList<Case> allCases(const RawValueEntry<Case> (&table)[N])
{
    QList<Case> cases;
    for (const RawValueEntry<Case> &entry : table)
        cases.append(entry.value);
    return cases;
}

template <typename Case, std::size_t N>
QString rawValue(const RawValueEntry<Case> (&table)[N], Case value)
{
    for (const RawValueEntry<Case> &entry : table) {
        if (entry.value == value)
            return QString::fromUtf8(entry.rawValue);
    }
    return {};
}

// The case whose raw text is exactly `rawValue` (case-sensitive), or none.
template <typename Case, std::size_t N>
std::optional<Case> fromRawValue(const RawValueEntry<Case> (&table)[N], const QString &rawValue)
{
    for (const RawValueEntry<Case> &entry : table) {
        if (rawValue == QString::fromUtf8(entry.rawValue))
            return entry.value;
    }
    return std::nullopt;
}

} // namespace RawValueTable
