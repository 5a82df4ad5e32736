/*
 * Words a translation failure for the user in the program's language, picking the sentence by kind
 * and naming the languages of a pair that is unavailable.
 */
#include "text/TranslationError.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

QString languageName(const QString &identifier)
{
    // QLocale falls back to C for an identifier it doesn't know, which is then shown as it stands;
    // "ja-JP" gives the English name "Japanese".
    const QLocale::Language language = QLocale(identifier).language();
    return language == QLocale::C || language == QLocale::AnyLanguage ? identifier
                                                                      : QLocale::languageToString(language);
}

} // namespace

QString TranslationError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        if (m_target.isEmpty())
            return QCoreApplication::translate("TranslationError",
                                               "Translation from %1 isn't available on this computer.",
                                               "Translation error")
                .arg(languageName(m_source));
        // Both names go in with one arg() call, so a percent marker inside the first is not
        // replaced by the second.
        return QCoreApplication::translate("TranslationError",
                                           "Translation from %1 to %2 isn't available on this computer.",
                                           "Translation error")
            .arg(languageName(m_source), languageName(m_target));
    case Kind::failed:
        return QCoreApplication::translate("TranslationError", "The translation stopped unexpectedly. Try again.",
                                           "Translation error");
    }
    // Without a default label above, compilers can warn when a new Kind is left unhandled.
    return {};
}
