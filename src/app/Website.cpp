#include "app/Website.h"

#include <QLocale>

#include <optional>

namespace Website {

QUrl baseURL()
{
    return QUrl(QStringLiteral("https://ostrani.app/"));
}

namespace {

// The site's folder for one language name; none when the site has no pages
// in that language. English pages sit at the top and have the empty folder.
std::optional<QString> folderFor(const QString &language)
{
    const QLocale locale(language);
    switch (locale.language()) {
    case QLocale::English:
        return QString();
    case QLocale::Japanese:
        return QStringLiteral("ja/");
    case QLocale::Korean:
        return QStringLiteral("ko/");
    case QLocale::Chinese:
        // The locale fills in the script a region implies (zh-TW: traditional).
        return locale.script() == QLocale::TraditionalChineseScript ? QStringLiteral("zh-hant/")
                                                                    : QStringLiteral("zh-hans/");
    default:
        return std::nullopt;
    }
}

} // namespace

QString languagePath(const QStringList &preferredLanguages)
{
    for (const QString &language : preferredLanguages) {
        // QLocale reads an unknown name as the "C" locale; skip those.
        if (language.isEmpty() || QLocale(language).language() == QLocale::C)
            continue;
        if (const std::optional<QString> folder = folderFor(language))
            return *folder;
    }
    return QString();
}

QUrl homeURL(const QUrl &base, const QStringList &preferredLanguages)
{
    return base.resolved(QUrl(languagePath(preferredLanguages)));
}

QUrl pageURL(const QUrl &base, const QString &page, const QStringList &preferredLanguages)
{
    return base.resolved(QUrl(languagePath(preferredLanguages) + page + QLatin1Char('/')));
}

QStringList preferredLanguages()
{
    return QLocale::system().uiLanguages();
}

} // namespace Website
