/*
 * Resolves a user's preferred languages to the five entries of one table, and those entries to the
 * engine's codes. The table's order is the order of everything listed here, and changing it
 * changes which languages come first when the user names none. identifierFor() settles a single
 * language, orderedFor() and firstFor() build their lists from its answers, and installedCodes()
 * turns such a list into codes by looking for each data file on disk.
 */
#include "text/RecognitionLanguages.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <utility>

namespace RecognitionLanguages {

namespace {

constexpr std::array<std::pair<const char *, const char *>, 5> languages{{
    {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
    {"en-US", "eng"},
    {"ja-JP", "jpn"},
    {"ko-KR", "kor"},
}};

} // namespace

QStringList identifiers()
{
    QStringList list;
    for (const auto &[identifier, code] : languages)
        list.append(QString::fromLatin1(identifier));
    return list;
}

QString identifierFor(const QString &preferredLanguage)
{
    // Underscores become hyphens so that "zh_TW" and "zh-TW" split alike. A split always gives at
    // least one part, so first() holds for an empty string too.
    const QStringList parts = QString(preferredLanguage).replace(u'_', u'-').split(u'-');
    const QString base = parts.first().toLower();
    if (base == QLatin1String("zh")) {
        // A named script outranks the region: "zh-Hans-HK" stays simplified, although "zh-HK"
        // alone is traditional.
        const bool traditional = parts.contains(QStringLiteral("Hant"), Qt::CaseInsensitive)
            || (!parts.contains(QStringLiteral("Hans"), Qt::CaseInsensitive)
                && (parts.contains(QStringLiteral("TW"), Qt::CaseInsensitive)
                    || parts.contains(QStringLiteral("HK"), Qt::CaseInsensitive)
                    || parts.contains(QStringLiteral("MO"), Qt::CaseInsensitive)));
        return traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
    }
    // The hyphen in the prefix makes the whole base match: "en" finds "en-US", while "e" or an
    // empty base finds nothing.
    for (const auto &[identifier, code] : languages)
        if (QLatin1String(identifier).startsWith(base + u'-'))
            return QString::fromLatin1(identifier);
    return {};
}

QStringList orderedFor(const QStringList &preferredLanguages)
{
    QStringList ordered;
    for (const QString &language : preferredLanguages)
        if (const QString identifier = identifierFor(language); !identifier.isEmpty() && !ordered.contains(identifier))
            ordered.append(identifier);
    for (const QString &identifier : identifiers())
        if (!ordered.contains(identifier))
            ordered.append(identifier);
    return ordered;
}

QStringList firstFor(const QStringList &preferredLanguages)
{
    // May hold empty strings for languages outside the table; they match nothing below.
    QStringList named;
    for (const QString &language : preferredLanguages)
        named.append(identifierFor(language));
    QStringList first;
    for (const QString &identifier : orderedFor(preferredLanguages))
        if (named.contains(identifier) || identifier == QLatin1String("en-US"))
            first.append(identifier);
    return first;
}

QString engineCode(const QString &identifier)
{
    for (const auto &[name, code] : languages)
        if (identifier == QLatin1String(name))
            return QString::fromLatin1(code);
    return {};
}

QString dataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") : prefix;
}

QStringList installedCodes(const QStringList &identifiers, const QString &folder)
{
    QStringList codes;
    for (const QString &identifier : identifiers) {
        const QString code = engineCode(identifier);
        if (!code.isEmpty() && QFileInfo(QDir(folder).filePath(code + QStringLiteral(".traineddata"))).isFile())
            codes.append(code);
    }
    // The test is on the codes just found, so identifiers without "en-US" give an empty list even
    // when the English data is installed.
    if (!codes.contains(QStringLiteral("eng")))
        return {};
    return codes;
}

} // namespace RecognitionLanguages
