#pragma once

#include <QString>
#include <QStringList>

// The recognition languages, in their fixed order, and the language data the
// engine reads for them.
namespace RecognitionLanguages {

// "zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR".
QStringList identifiers();

// The list's identifier that a user's preferred language names ("en-GB" →
// "en-US", "zh-TW" and "zh-Hant-HK" → "zh-Hant", other Chinese → "zh-Hans");
// empty for a language outside the list.
QString identifierFor(const QString &preferredLanguage);

// The list ordered for a user: the identifiers that the preferred languages
// name first, in the user's order, then the others in the list's order.
QStringList orderedFor(const QStringList &preferredLanguages);

// The identifiers recognition starts with for a user: those the preferred
// languages name, and English (Latin script is everywhere), in the order of
// orderedFor(). The others are kept for text that these cannot read.
QStringList firstFor(const QStringList &preferredLanguages);

// The engine's language code for an identifier of the list ("en-US" → "eng");
// empty for any other identifier.
QString engineCode(const QString &identifier);

// The folder the engine reads language data from: TESSDATA_PREFIX when set,
// else the system's data folder.
QString dataFolder();

// The engine codes of the identifiers whose data is in folder, in the order
// given. Empty when English is missing: without it nothing is recognised.
QStringList installedCodes(const QStringList &identifiers, const QString &folder);

} // namespace RecognitionLanguages
