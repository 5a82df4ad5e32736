#pragma once

#include <QString>
#include <QStringList>

// The recognition languages, in their fixed order, and the language data the
// engine reads for them.
namespace RecognitionLanguages {

// "zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR".
QStringList identifiers();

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
