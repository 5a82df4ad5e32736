// libFuzzer target: the property-list reader on arbitrary bytes. Every input
// must end in a value tree or a refusal; a tree never holds more values than
// the reader allows.

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <cstdlib>

namespace {

qsizetype countValues(const QVariant &value)
{
    qsizetype count = 1;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto entry = map.begin(); entry != map.end(); ++entry)
            count += countValues(entry.value());
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            count += countValues(item);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QVariant> tree = PropertyList::parse(bytes);
    if (tree && countValues(*tree) > PropertyList::maximumValues)
        std::abort();
    return 0;
}
