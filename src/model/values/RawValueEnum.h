#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// One case of an enumeration with its raw text (UTF-8): the text under which
// the case is stored and, for most enumerations, shown.
template <typename Case>
struct RawValueEntry
{
    Case value;
    const char *rawValue;
};

// The base of every enumeration that is stored by fixed raw texts. Declare
// one like this:
//
//     enum class CanvasBackgroundCase { system, light, dark };
//
//     class CanvasBackground : public RawValueEnum<CanvasBackground, CanvasBackgroundCase>
//     {
//     public:
//         using RawValueEnum::RawValueEnum;
//         using enum CanvasBackgroundCase;
//         static constexpr RawValueEntry<Case> caseTable[] = {
//             {system, "System"}, {light, "Light"}, {dark, "Dark"}};
//     };
//
// and use it like an enumeration: `CanvasBackground background =
// CanvasBackground::dark; switch (background) { case CanvasBackground::dark: }`.
// It default-constructs to its first case, compares and hashes by case, and
// offers allCases(), fromRawValue() and rawValue().
//
// `caseTable` lists every case once, in declaration order, with distinct raw
// texts; the compiler refuses a table that breaks the order or repeats a
// text. Its entries may carry further columns (a content type, a flag) as
// long as they have `value` and `rawValue`; the derived class reads them
// through entry().
template <typename Derived, typename CaseType>
class RawValueEnum
{
    static_assert(std::is_enum_v<CaseType>);

public:
    using Case = CaseType;

    constexpr RawValueEnum() = default;
    constexpr RawValueEnum(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    // Every case in declaration order.
    static QList<Derived> allCases()
    {
        QList<Derived> cases;
        for (const auto &entry : table())
            cases.append(Derived(entry.value));
        return cases;
    }

    // The case whose raw text is exactly `rawValue` (case included); none for
    // any other text.
    static std::optional<Derived> fromRawValue(const QString &rawValue)
    {
        for (const auto &entry : table()) {
            if (rawValue == QString::fromUtf8(entry.rawValue))
                return Derived(entry.value);
        }
        return std::nullopt;
    }

    QString rawValue() const { return QString::fromUtf8(entry().rawValue); }

    friend size_t qHash(Derived value, size_t seed = 0) noexcept
    {
        return qHash(std::underlying_type_t<Case>(Case(value)), seed);
    }

protected:
    // This case's row of the derived class's table.
    constexpr const auto &entry() const { return table()[std::size_t(m_case)]; }

private:
    template <typename Table>
    static constexpr bool listsCasesInOrder(const Table &rows)
    {
        std::size_t index = 0;
        for (const auto &row : rows) {
            if (std::size_t(row.value) != index++)
                return false;
        }
        return true;
    }

    template <typename Table>
    static constexpr bool hasDistinctRawValues(const Table &rows)
    {
        for (const auto &row : rows) {
            int matches = 0;
            for (const auto &other : rows)
                matches += std::string_view(row.rawValue) == std::string_view(other.rawValue);
            if (matches != 1)
                return false;
        }
        return true;
    }

    static constexpr const auto &table()
    {
        static_assert(listsCasesInOrder(Derived::caseTable),
                      "caseTable must list the cases in declaration order, from the first");
        static_assert(hasDistinctRawValues(Derived::caseTable),
                      "caseTable must give every case its own raw text");
        return Derived::caseTable;
    }

    Case m_case{};
};
