#include "model/values/ExportOptions.h"

#include "model/values/RawValueTable.h"

namespace {

constexpr RawValueEntry<ExportOptions::Background::Case> backgrounds[] = {
    {ExportOptions::Background::white, "White"},
    {ExportOptions::Background::black, "Black"},
};

} // namespace

std::optional<ExportOptions::Background> ExportOptions::Background::fromRawValue(
    const QString &rawValue)
{
    if (const auto value = RawValueTable::fromRawValue(backgrounds, rawValue))
        return Background(*value);
    return std::nullopt;
}

QString ExportOptions::Background::rawValue() const
{
    return RawValueTable::rawValue(backgrounds, m_case);
}
