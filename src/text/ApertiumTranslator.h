#pragma once

#include "text/TranslationProvider.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Translation through Apertium's installed language pairs, one `apertium -u
// MODE` process per batch with one text per line and a blank line between
// texts, so that each text is translated from its own words alone. The mode comes only from
// the list the installed program reports (`apertium -l`, read once, on
// preload() or first use, by one run that every caller waits for: a caller
// cancelled meanwhile fails when that run ends, at most 20 s later),
// chosen from the two languages' base codes through a fixed table, so no
// text of the caller ever reaches the argument vector. The output is rule
// based and rough.
class ApertiumTranslator final : public TranslationProvider
{
public:
    struct Options
    {
        // The program; a bare name is looked up on PATH.
        QString program = QStringLiteral("apertium");
        // A run without an answer after this long fails.
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    };

    explicit ApertiumTranslator(Options options);
    ApertiumTranslator() : ApertiumTranslator(Options{}) {}
    ~ApertiumTranslator() override;

    void preload() override;

    QCoro::Task<QStringList> targets(QString source) override;
    QCoro::Task<> prepare(QString source, QString target, CancellationToken token) override;
    QCoro::Task<QList<Response>> translate(QString source, QString target, QList<Request> requests,
                                           CancellationToken token) override;

    // Apertium's three-letter code of a language identifier ("en-US" →
    // "eng"); empty when the table has none.
    static QString apertiumCode(const QString &identifier);
    // The mode translating `source` into `target` among `installed`: the
    // plain pair before a regional variant; none when not installed.
    static std::optional<QString> modeFor(const QString &source, const QString &target,
                                          const QStringList &installed);

    // The process group of the latest translation run, 0 before any.
    qint64 lastProcessGroup() const { return m_lastGroup; }

private:
    QCoro::Task<QStringList> installedModes(CancellationToken token);

    Options m_options;
    // The installed modes, being read or read; the reading stops with the
    // translator.
    std::optional<QFuture<QStringList>> m_modes;
    CancellationToken m_lifetime;
    qint64 m_lastGroup = 0;
};
