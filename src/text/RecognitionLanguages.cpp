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
    if (!codes.contains(QStringLiteral("eng")))
        return {};
    return codes;
}

} // namespace RecognitionLanguages
