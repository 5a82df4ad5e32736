#pragma once

#include "text/TranslationProvider.h"

#include <QPromise>

#include <functional>
#include <memory>
#include <optional>

// A translator that follows a script, for tests and benchmarks: it upper-cases
// each text, answers in request order unless told otherwise, and can fail on
// cue or wait until released. It counts what it was asked.
class ScriptedTranslator final : public TranslationProvider
{
public:
    // Base codes it translates from and into; a pair of two listed codes
    // that differ prepares.
    QStringList languages{QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("de"), QStringLiteral("fr")};
    // The responses to a batch instead of the upper-cased ones in order.
    std::function<QList<Response>(const QList<Request> &requests)> answer;
    bool failsToTranslate = false;
    // Translations wait until release() while held.
    bool held = false;
    // Answers even when cancelled meanwhile, as a late answer would come.
    bool ignoresCancellation = false;

    void release();

    int prepares() const { return m_prepares; }
    int translations() const { return m_translations; }
    const QList<Request> &lastRequests() const { return m_lastRequests; }
    // The target language of the latest translation.
    const QString &lastTarget() const { return m_lastTarget; }

    QCoro::Task<QStringList> targets(QString source) override;
    QCoro::Task<> prepare(QString source, QString target, CancellationToken token) override;
    QCoro::Task<QList<Response>> translate(QString source, QString target, QList<Request> requests,
                                           CancellationToken token) override;

private:
    int m_prepares = 0;
    int m_translations = 0;
    QList<Request> m_lastRequests;
    QString m_lastTarget;
    std::shared_ptr<QPromise<void>> m_latch;
};
