#pragma once

#include "model/errors/LocalizedError.h"

#include <QString>

// The failures of a translation provider: the language pair is not installed,
// or the translator stopped, hung or answered with another number of lines.
class TranslationError : public LocalizedError
{
public:
    enum class Kind { unavailable, failed };

    // `source` and `target` are language identifiers ("en", "ja-JP"); an
    // empty target: nothing at all translates from the source.
    static TranslationError unavailable(const QString &source, const QString &target)
    {
        return TranslationError(Kind::unavailable, source, target);
    }
    static TranslationError failed() { return TranslationError(Kind::failed, {}, {}); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    TranslationError(Kind kind, QString source, QString target)
        : m_kind(kind), m_source(std::move(source)), m_target(std::move(target))
    {
    }

    Kind m_kind;
    QString m_source;
    QString m_target;
};
