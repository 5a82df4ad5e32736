#pragma once

#include "platform/Cancellation.h"

#include <QUuid>

// The cancellation flag of one image request or of a stream of requests. The
// requester keeps it, hands it to every request it makes and cancels it when
// it no longer wants the answers; cancelling the requesting task means
// cancelling its token. Copies share one flag and one identifier. Once
// cancelled it stays cancelled: new requests take a new token. Safe to use
// from any thread.
class ImageRequestToken
{
public:
    // A fresh identifier, not cancelled.
    ImageRequestToken() : m_id(QUuid::createUuid()) {}

    // Copied into each result as its token identifier.
    const QUuid &id() const { return m_id; }

    // Idempotent.
    void cancel() const { m_flag.cancel(); }
    bool isCancelled() const { return m_flag.isCancelled(); }
    // Throws CancelledError once cancelled.
    void throwIfCancelled() const { m_flag.throwIfCancelled(); }

    // The same flag for work that takes a CancellationToken.
    const CancellationToken &cancellation() const { return m_flag; }

    friend bool operator==(const ImageRequestToken &a, const ImageRequestToken &b) { return a.m_id == b.m_id; }

private:
    QUuid m_id;
    CancellationToken m_flag;
};
