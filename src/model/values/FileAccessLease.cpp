#include "model/values/FileAccessLease.h"

#include "model/errors/OpenImageError.h"

std::shared_ptr<const FileAccessLease> FileAccessLease::make(const QUrl &url)
{
    if (!url.isLocalFile())
        throw OpenImageError::localFilesOnly();
    return std::shared_ptr<const FileAccessLease>(new FileAccessLease(url));
}

// Access is stopped only when it was started, which never happens here.
FileAccessLease::~FileAccessLease() = default;
