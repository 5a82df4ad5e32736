/*
 * Forwards the queue's file work to the compression service without keeping any state of its own,
 * and adds two helpers that turn an exception into text and a file URL into its resolved form.
 */
#include "compression/queue/CompressionBackend.h"

#include "compression/service/CompressionService.h"
#include "model/errors/LocalizedError.h"
#include "platform/FileSystem.h"

QFuture<StagedCompression> CompressionServiceBackend::stage(QUuid id, QUrl source, CompressionOptions options,
                                                            FileAccessLeases leases, CancellationToken token)
{
    return m_service.stage(id, std::move(source), std::move(options), std::move(leases), std::move(token));
}

QFuture<CompressionResult> CompressionServiceBackend::apply(StagedCompression staged, CompressionOptions options,
                                                            FileAccessLeases leases, CancellationToken token)
{
    return m_service.apply(std::move(staged), std::move(options), std::move(leases), std::move(token));
}

QFuture<CompressionChange> CompressionServiceBackend::revert(CompressionChange change, bool undo)
{
    return m_service.revert(std::move(change), undo);
}

QString failureDescription(const std::exception &error)
{
    // The cast looks at the actual type of the error, so callers must pass the caught reference; a
    // copy made as std::exception would lose the localised text.
    if (const auto *localized = dynamic_cast<const LocalizedError *>(&error))
        return localized->localizedDescription();
    return QString::fromLocal8Bit(error.what());
}

QUrl resolvedFileURL(const QUrl &url)
{
    // Other URLs have no local path to resolve and come back unchanged.
    if (!url.isLocalFile())
        return url;
    return QUrl::fromLocalFile(FileSystem::resolvedPath(FileSystem::standardizedPath(url.toLocalFile())));
}
