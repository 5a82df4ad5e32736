#pragma once

#include "model/usage/AnalyticsProperty.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

// The rule every usage property passes before it is sent. An entry is kept
// only when its key is one of the twenty-nine raw keys and its value is
// - a finite number (integer, real or Boolean), or
// - a UUID text under "operation_id", or
// - one of the permitted texts of its key (allowedPropertyValues()).
// Entries that fail are dropped one by one; the rest of the event is kept.
namespace AnalyticsPropertyRules {

// The permitted text values per raw key; keys not listed take no texts.
const QHash<QString, QSet<QString>> &allowedPropertyValues();

bool isAllowed(const QString &key, const QVariant &value);

// The entries that pass, keyed by raw key text.
QVariantMap sanitizedProperties(const AnalyticsProperties &properties);
// The same rule over properties already keyed by text.
QVariantMap sanitizedProperties(const QVariantMap &properties);

} // namespace AnalyticsPropertyRules
