/*
 * Carries settings over from a former property list into the given defaults, filtering them
 * through a fixed table of keys and types. The file is read, parsed to a variant map and walked
 * entry by entry. Each key is looked up for its expected type, and its value is turned into the
 * JSON form the defaults take, or dropped. A marker in the same defaults ends later runs, so it
 * has to be written after the values.
 */
#include "model/preferences/PreferencesMigration.h"

#include "platform/FileSystem.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cmath>

namespace {

const QString migratedKey = QStringLiteral("BrevloDirectDistributionPreferencesMigrated");
const QString bundleIdentifier = QStringLiteral("app.ostrani");
// The ending after the dot varies, so these keys are matched by prefix instead of being listed in
// the table.
const QString modelPausedPrefix = QStringLiteral("AIModelPaused.");

enum class Kind { boolean, text, number, numberDictionary };

struct KnownKey
{
    const char *key;
    Kind kind;
};

// The keys the program keeps in its standard suite, with the type it stores.
constexpr KnownKey knownKeys[] = {
    {"welcomeProgress", Kind::text},
    {"analyticsEnabled", Kind::boolean},
    {"defaultView", Kind::text},
    {"scrollWheelAction", Kind::text},
    {"canvasBackground", Kind::text},
    {"askBeforeTrash", Kind::boolean},
    {"askBeforeCompressionOverwrite", Kind::boolean},
    {"preserveMetadata", Kind::boolean},
    {"defaultCompressionOutput", Kind::text},
    {"defaultCompressionFolder", Kind::text},
    {"includeLocation", Kind::boolean},
    {"hasPromptedForDefaultViewer", Kind::boolean},
    {"suppressDefaultViewerPrompt", Kind::boolean},
    {"showsFilmstrip", Kind::boolean},
    {"filmstripHeight", Kind::number},
    {"eraseBrushDiameter", Kind::number},
    {"markupStyle", Kind::numberDictionary},
    {"markupFontName", Kind::text},
};

std::optional<Kind> kindOf(const QString &key)
{
    for (const KnownKey &known : knownKeys) {
        if (key == QLatin1StringView(known.key))
            return known.kind;
    }
    // The bare prefix with nothing after the dot is no known key, hence the size test.
    if (key.startsWith(modelPausedPrefix) && key.size() > modelPausedPrefix.size())
        return Kind::boolean;
    return std::nullopt;
}

std::optional<double> numberOf(const QVariant &value)
{
    const int type = value.typeId();
    // A Boolean has a type of its own and fails this test, so true is not taken as 1.
    if (type != QMetaType::LongLong && type != QMetaType::Double)
        return std::nullopt;
    const double number = value.toDouble();
    // JSON has no form for infinity or NaN, so such a value counts as no number.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The value as the program stores it under a key of `kind`, or undefined
// when the value has another type.
QJsonValue converted(const QVariant &value, Kind kind)
{
    switch (kind) {
    case Kind::boolean:
        return value.typeId() == QMetaType::Bool ? QJsonValue(value.toBool()) : QJsonValue::Undefined;
    case Kind::text:
        return value.typeId() == QMetaType::QString ? QJsonValue(value.toString()) : QJsonValue::Undefined;
    case Kind::number:
        if (const std::optional<double> number = numberOf(value))
            return *number;
        return QJsonValue::Undefined;
    case Kind::numberDictionary: {
        if (value.typeId() != QMetaType::QVariantMap)
            return QJsonValue::Undefined;
        QJsonObject dictionary;
        const QVariantMap map = value.toMap();
        // All or nothing: with "red" 0.5 and "alpha" as text, the whole dictionary is refused, not
        // just that entry. Which keys are present is not checked here; an empty map gives an empty
        // object, which is stored.
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            const std::optional<double> number = numberOf(entry.value());
            if (!number)
                return QJsonValue::Undefined;
            dictionary.insert(entry.key(), *number);
        }
        return dictionary;
    }
    }
    return QJsonValue::Undefined;
}

} // namespace

QString containerPreferencesPath(const QString &homeFolder, const QString &identifier)
{
    return homeFolder + QStringLiteral("/Library/Containers/") + identifier
        + QStringLiteral("/Data/Library/Preferences/") + identifier + QStringLiteral(".plist");
}

void runContainerPreferencesMigration()
{
    migrateContainerPreferences(containerPreferencesPath(QDir::homePath(), bundleIdentifier),
                                UserDefaults::standard());
}

bool migrateContainerPreferences(const QString &formerFile, UserDefaults &defaults)
{
    const QJsonValue marker = defaults.value(migratedKey);
    // A marker of another type than Boolean counts as not set.
    if (marker.isBool() && marker.toBool())
        return false;
    if (!QFileInfo::exists(formerFile)) {
        defaults.set(migratedKey, true);
        return false;
    }
    const FileResult<QByteArray> content = FileSystem::readRegularFile(formerFile, PropertyList::maximumBytes);
    if (!content)
        return false;
    const std::optional<QVariant> parsed = PropertyList::parse(*content);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return false;

    const QVariantMap former = parsed->toMap();
    for (auto entry = former.begin(); entry != former.end(); ++entry) {
        const std::optional<Kind> kind = kindOf(entry.key());
        if (!kind)
            continue;
        const QJsonValue value = converted(entry.value(), *kind);
        // Undefined means refused; false, 0 and empty text are defined values and are copied.
        if (!value.isUndefined())
            defaults.set(entry.key(), value);
    }
    // Written last, so that a run broken off during the copy starts over at the next call. A
    // dictionary without known keys gets here too and also gives true.
    defaults.set(migratedKey, true);
    return true;
}
