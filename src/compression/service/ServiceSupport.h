#pragma once

// What the compression service's files share.

#include "model/errors/FileSystemError.h"
#include "model/values/FileVersion.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QUrl>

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

// The version of the file at `url`; throws FileSystemError when it cannot be
// read.
inline FileVersion requiredVersion(const QUrl &url)
{
    const FileResult<FileVersion> version = FileVersion::read(url);
    if (!version)
        throw FileSystemError(version.error());
    return *version;
}
