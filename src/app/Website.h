#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The program's web site: its base address, the language folders of its
// translated pages, and the pages that the Help menu opens.
namespace Website {

// The base address of the site, ending in "/".
QUrl baseURL();

// The folder of the site's pages in the best match for `preferredLanguages`
// (BCP 47 names, most preferred first) among English, Japanese, Korean,
// simplified and traditional Chinese: "ja/", "ko/", "zh-hans/", "zh-hant/",
// and no folder for English or when no language matches.
QString languagePath(const QStringList &preferredLanguages);

// `page` (a word such as "help") under the language folder of `base`:
// base + language path + page + "/".
QUrl pageURL(const QUrl &base, const QString &page, const QStringList &preferredLanguages);

// The site's home in the user's language: base + language path.
QUrl homeURL(const QUrl &base, const QStringList &preferredLanguages);

// The user's preferred languages as the desktop gives them.
QStringList preferredLanguages();

} // namespace Website
