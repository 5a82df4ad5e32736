#pragma once

#include "platform/Cancellation.h"

#include <QFuture>

// Blocks until `future` ends and returns its result, rethrowing its failure;
// a future that ended without a result (its service dropped the call) throws
// CancelledError. For services that wait on another service's turn from
// their own thread.
template<typename T>
T waitForResult(QFuture<T> future)
{
    future.waitForFinished();
    if (future.resultCount() == 0)
        throw CancelledError();
    return future.result();
}
