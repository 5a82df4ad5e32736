#include "model/values/CompressionOutput.h"

#include "model/values/RawValueTable.h"

namespace {

constexpr RawValueEntry<CompressionOutput::Case> outputs[] = {
    {CompressionOutput::suffix, "Add _compressed"},
    {CompressionOutput::folder, "Selected Folder"},
    {CompressionOutput::overwrite, "Overwrite Originals"},
};

} // namespace

std::optional<CompressionOutput> CompressionOutput::fromRawValue(const QString &rawValue)
{
    if (const auto value = RawValueTable::fromRawValue(outputs, rawValue))
        return CompressionOutput(*value);
    return std::nullopt;
}

QString CompressionOutput::rawValue() const
{
    return RawValueTable::rawValue(outputs, m_case);
}
