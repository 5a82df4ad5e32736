/*
 * Plays a translation provider from the public fields its user sets. prepare() and translate()
 * count the call before anything can throw, so cancelled and failed calls are counted too. While
 * held is set, translations wait on one shared promise, and release() finishes it to let them all
 * go on.
 */
#include "text/ScriptedTranslator.h"

#include "text/TextBlockLayout.h"
#include "text/TranslationError.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

void ScriptedTranslator::release()
{
    // Cleared first, so translations that start from here on do not wait. The finished latch is
    // dropped because the next hold needs a new promise.
    held = false;
    if (m_latch) {
        m_latch->finish();
        m_latch.reset();
    }
}

QCoro::Task<QStringList> ScriptedTranslator::targets(QString source)
{
    QStringList codes;
    const QString from = TextBlockLayout::baseLanguageCode(source);
    if (languages.contains(from))
        for (const QString &code : std::as_const(languages))
            if (code != from)
                codes.append(code);
    co_return codes;
}

QCoro::Task<> ScriptedTranslator::prepare(QString source, QString target, CancellationToken token)
{
    ++m_prepares;
    token.throwIfCancelled();
    const QString from = TextBlockLayout::baseLanguageCode(source);
    const QString to = TextBlockLayout::baseLanguageCode(target);
    if (from == to || !languages.contains(from) || !languages.contains(to))
        throw TranslationError::unavailable(source, target);
    co_return;
}

QCoro::Task<QList<TranslationProvider::Response>> ScriptedTranslator::translate(QString source, QString target,
                                                                                QList<Request> requests,
                                                                                CancellationToken token)
{
    Q_UNUSED(source);
    ++m_translations;
    m_lastRequests = requests;
    m_lastTarget = target;
    if (held) {
        // The first held translation makes the latch and later ones share it.
        if (!m_latch) {
            m_latch = std::make_shared<QPromise<void>>();
            m_latch->start();
        }
        QFuture<void> released = m_latch->future();
        co_await released;
    }
    // Checked after the wait, so a cancellation that came while held is seen. It also comes before
    // the scripted failure: a cancelled call reports cancellation.
    if (!ignoresCancellation)
        token.throwIfCancelled();
    if (failsToTranslate)
        throw TranslationError::failed();
    if (answer)
        co_return answer(requests);
    QList<Response> responses;
    for (const Request &request : std::as_const(requests))
        responses.append({request.sourceText.toUpper(), request.clientIdentifier});
    co_return responses;
}
