/*
 * Converts a markup style to and from a JSON object of seven numbers. Both directions walk the
 * same table, so a member added there is written and read alike.
 */
#include "model/preferences/MarkupStyle.h"

#include <QLatin1StringView>

#include <array>

namespace {

struct Field
{
    const char *key;
    double MarkupStyle::*member;
};

// A new row also becomes required: objects stored without its key then decode to none.
constexpr std::array<Field, 7> fields = {{
    {"red", &MarkupStyle::red},
    {"green", &MarkupStyle::green},
    {"blue", &MarkupStyle::blue},
    {"alpha", &MarkupStyle::alpha},
    {"lineWidth", &MarkupStyle::lineWidth},
    {"fontSize", &MarkupStyle::fontSize},
    {"blockSize", &MarkupStyle::blockSize},
}};

} // namespace

QJsonObject encodeMarkupStyle(const MarkupStyle &style)
{
    QJsonObject dictionary;
    for (const Field &field : fields)
        dictionary.insert(QLatin1StringView(field.key), style.*field.member);
    return dictionary;
}

std::optional<MarkupStyle> decodeMarkupStyle(const QJsonObject &dictionary)
{
    // One value that isn't a number rejects the whole object, even under an unknown key; unknown
    // keys holding numbers are ignored.
    for (auto value = dictionary.begin(); value != dictionary.end(); ++value) {
        if (!value->isDouble())
            return std::nullopt;
    }
    MarkupStyle style;
    for (const Field &field : fields) {
        const QJsonValue value = dictionary.value(QLatin1StringView(field.key));
        if (!value.isDouble())
            return std::nullopt;
        style.*field.member = value.toDouble();
    }
    return style;
}
