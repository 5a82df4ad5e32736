#pragma once

#include "platform/Cancellation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// A translator of short texts between two languages. Languages are
// identifiers ("en", "es-ES", "zh-Hans"); only their base code counts.
//
// The caller prepares a pair once and then sends every text of a run in one
// batch. prepare() fails with TranslationError when the pair cannot be used;
// translate() fails with TranslationError when the translator stops or
// answers out of format. Both fail with CancelledError once `token` is
// cancelled, and leave nothing running behind. Main thread only.
class TranslationProvider
{
public:
    struct Request
    {
        QString sourceText;
        QString clientIdentifier;
    };
    struct Response
    {
        QString targetText;
        std::optional<QString> clientIdentifier;
    };

    virtual ~TranslationProvider() = default;

    // Starts fetching what the translator needs for any pair, so that a
    // prepare() soon after finds it ready; callers use it when a translation
    // is about to be asked for. Nothing by default.
    virtual void preload() {}
    // The base codes text in `source` can be translated into.
    virtual QCoro::Task<QStringList> targets(QString source) = 0;
    virtual QCoro::Task<> prepare(QString source, QString target, CancellationToken token) = 0;
    // One response per request; the order of the responses is not promised.
    virtual QCoro::Task<QList<Response>> translate(QString source, QString target, QList<Request> requests,
                                                   CancellationToken token) = 0;
};
