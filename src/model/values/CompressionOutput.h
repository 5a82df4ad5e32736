#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// Where a compression run writes its results. The raw texts are the titles
// shown in the pickers and what the preferences store: "Add _compressed"
// (beside the source, "_compressed" added to the base name), "Selected Folder"
// (into a chosen folder) and "Overwrite Originals" (over the source).
class CompressionOutput
{
public:
    enum Case { suffix, folder, overwrite };

    constexpr CompressionOutput(Case value = suffix) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<CompressionOutput> allCases() { return {suffix, folder, overwrite}; }
    // None for a text that is no raw value (matched exactly, case included).
    static std::optional<CompressionOutput> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

inline size_t qHash(CompressionOutput output, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(CompressionOutput::Case(output)), seed);
}
