/*
 * Builds queue jobs and answers from their stored fields whether a job may run again and how many
 * bytes it saved.
 */
#include "compression/service/CompressionJob.h"

#include "model/values/ImageAsset.h"
#include "platform/FileSystem.h"

#include <algorithm>

bool CompressionJob::Status::isRetryable() const
{
    const Case status = *this;
    return status == skipped || status == failed || status == cancelled;
}

CompressionJob::CompressionJob(const QUrl &source, std::shared_ptr<const FileAccessLease> lease)
    : id(QUuid::createUuid())
    , source(source)
    , identity(ImageAsset::identifier(
          QUrl::fromLocalFile(FileSystem::resolvedPath(FileSystem::standardizedPath(source.toLocalFile())))))
    , lease(std::move(lease))
{
}

CompressionJob::CompressionJob(const QUrl &source, std::shared_ptr<const FileAccessLease> lease, QString identity)
    : id(QUuid::createUuid()), source(source), identity(std::move(identity)), lease(std::move(lease))
{
}

std::uint64_t CompressionJob::savedBytes() const
{
    if (status != Status::completed)
        return 0;
    const std::uint64_t before = beforeBytes.value_or(0);
    // An absent after size counts as 0, so all of before is saved. The cap keeps the unsigned
    // subtraction from wrapping: before 1,000 and after 1,200 gives kept 1,000 and a saving of 0.
    const std::uint64_t kept = afterBytes ? std::min(*afterBytes, before) : 0;
    return before - kept;
}
