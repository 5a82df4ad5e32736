/*
 * Decides which properties of an event may be sent. Both sanitizedProperties() overloads pass each
 * entry to isAllowed(), which first requires a known key and then judges by the value's type:
 * texts against a fixed vocabulary or the UUID form, everything else as a number. The vocabulary
 * is built once, on first use, and only read afterwards. Refused entries are left out silently, so
 * a misspelt value shows up only as a property missing from the event.
 */
#include "model/usage/AnalyticsPropertyRules.h"

#include "model/usage/AnalyticsFeature.h"

#include <QUuid>

#include <cmath>

namespace {

QSet<QString> texts(std::initializer_list<const char *> values)
{
    QSet<QString> set;
    for (const char *value : values)
        set.insert(QString::fromLatin1(value));
    return set;
}

// Keys are the raw texts, not enumerators, because isAllowed() looks them up by text. The
// "feature" set is derived from AnalyticsFeature, so new features are permitted without an edit
// here; the other sets have to be extended by hand. Sizes such as "3840" are listed as texts since
// they share a key with words like "original".
QHash<QString, QSet<QString>> makeAllowedValues()
{
    QSet<QString> features;
    for (const AnalyticsFeature feature : AnalyticsFeature::allCases())
        features.insert(feature.rawValue());
    return {
        {QStringLiteral("feature"), features},
        {QStringLiteral("format"), texts({"jpeg", "jpg", "png", "heic", "heif", "webp", "tiff", "tif", "gif", "bmp",
                                          "svg", "keep", "other"})},
        {QStringLiteral("source"), texts({"direct", "finder", "drop", "restoration", "recent", "file_panel",
                                          "folder_panel", "selection", "keyboard", "manual", "automatic",
                                          "titlebar", "resize_sheet", "wheel", "swipe", "edge_button"})},
        {QStringLiteral("tool"), texts({"pen", "rectangle", "ellipse", "arrow", "text", "mosaic"})},
        {QStringLiteral("action"), texts({"rotate_left", "rotate_right", "flip_horizontal", "flip_vertical", "apply",
                                          "session", "popover_presented", "confirmed", "later"})},
        {QStringLiteral("mode"), texts({"smart", "custom", "target_size", "system_popover", "ocr_copy", "in_image"})},
        {QStringLiteral("preset"), texts({"original", "3840", "2560", "1920", "1280", "1080", "800", "custom"})},
        {QStringLiteral("unit"), texts({"pixels", "percent"})},
        {QStringLiteral("size_option"), texts({"original", "3840", "2560", "1920", "1280", "custom"})},
        {QStringLiteral("target_bucket"), texts({"500kb", "1mb", "2mb", "5mb", "10mb", "custom"})},
        {QStringLiteral("output"), texts({"overwrite", "folder", "copy"})},
        {QStringLiteral("error_category"), texts({"cancelled", "permission", "missing_file", "disk_full",
                                                  "file_operation", "network", "processing", "no_text",
                                                  "translation"})},
        {QStringLiteral("setting"), texts({"default_view", "canvas_background", "ask_before_trash",
                                           "preserve_metadata", "include_location", "automatic_updates",
                                           "scroll_wheel"})},
        {QStringLiteral("value"), texts({"viewer", "grid", "system", "light", "dark", "navigate", "zoom"})},
        {QStringLiteral("tab"), texts({"general", "export", "components", "default_app", "updates"})},
        {QStringLiteral("state"), texts({"idle", "checking", "available", "downloading", "extracting", "waiting",
                                         "ready", "installing", "failed"})},
    };
}

// A null result from fromString() can mean a failed parse as well as the all-zero UUID, so that
// one text is compared separately.
bool isUuidText(const QString &text)
{
    // The plain 36-character form, any case; braces or other forms are no UUID.
    return text.size() == 36 && text.at(0) != u'{'
        && (!QUuid::fromString(text).isNull() || text == QLatin1String("00000000-0000-0000-0000-000000000000"));
}

// Judges by the stored type, not by whether the value could be converted: the text "12" is
// refused, 12 passes. Types outside the cases, such as an invalid QVariant or QMetaType::Long, are
// refused too. NaN and infinities fail the isfinite test.
bool isFiniteNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    default:
        return false;
    }
}

} // namespace

// The function-local static is built on the first call, and the returned reference stays usable by
// later callers.
const QHash<QString, QSet<QString>> &AnalyticsPropertyRules::allowedPropertyValues()
{
    static const QHash<QString, QSet<QString>> values = makeAllowedValues();
    return values;
}

bool AnalyticsPropertyRules::isAllowed(const QString &key, const QVariant &value)
{
    if (!AnalyticsProperty::fromRawValue(key))
        return false;
    // Texts are settled entirely in this branch and never reach the number test. Matching is
    // exact, so "png" passes under "format" and "PNG" does not. A key without a vocabulary, such
    // as "count", refuses every text.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (key == QLatin1String("operation_id"))
            return isUuidText(text);
        const auto permitted = allowedPropertyValues().constFind(key);
        return permitted != allowedPropertyValues().constEnd() && permitted->contains(text);
    }
    // Numbers are not tied to particular keys: true passes under "value", which is how on/off
    // settings are reported although "value" lists only words.
    return isFiniteNumber(value);
}

// Typed keys become text before the check, and values are stored unconverted, so a Boolean stays a
// Boolean.
QVariantMap AnalyticsPropertyRules::sanitizedProperties(const AnalyticsProperties &properties)
{
    QVariantMap sanitized;
    for (auto entry = properties.begin(); entry != properties.end(); ++entry) {
        const QString key = entry.key().rawValue();
        if (isAllowed(key, entry.value()))
            sanitized.insert(key, entry.value());
    }
    return sanitized;
}

QVariantMap AnalyticsPropertyRules::sanitizedProperties(const QVariantMap &properties)
{
    QVariantMap sanitized;
    for (auto entry = properties.begin(); entry != properties.end(); ++entry) {
        if (isAllowed(entry.key(), entry.value()))
            sanitized.insert(entry.key(), entry.value());
    }
    return sanitized;
}
