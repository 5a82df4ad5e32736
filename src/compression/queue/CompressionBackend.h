#pragma once

#include "compression/service/CompressionChange.h"
#include "compression/service/CompressionOptions.h"
#include "compression/service/StagedCompression.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QUrl>
#include <QUuid>

class CompressionService;

// The file work a compression queue and its history ask for: staging a
// candidate, applying it and replaying applied changes. The program answers
// with its CompressionService; tests put slow or failing work in its place.
// Futures finish on another thread; a failed one holds the error thrown.
class CompressionBackend
{
public:
    virtual ~CompressionBackend() = default;

    virtual QFuture<StagedCompression> stage(QUuid id, QUrl source, CompressionOptions options,
                                             FileAccessLeases leases, CancellationToken token) = 0;
    virtual QFuture<CompressionResult> apply(StagedCompression staged, CompressionOptions options,
                                             FileAccessLeases leases, CancellationToken token) = 0;
    virtual QFuture<CompressionChange> revert(CompressionChange change, bool undo) = 0;
};

// The backend over the program's compression service, which must outlive it.
class CompressionServiceBackend final : public CompressionBackend
{
public:
    explicit CompressionServiceBackend(CompressionService &service) : m_service(service) {}

    QFuture<StagedCompression> stage(QUuid id, QUrl source, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token) override;
    QFuture<CompressionResult> apply(StagedCompression staged, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token) override;
    QFuture<CompressionChange> revert(CompressionChange change, bool undo) override;

private:
    CompressionService &m_service;
};

// The message of a failure as a job or the history shows it: a localised
// error's description, else the exception's own text.
QString failureDescription(const std::exception &error);

// The standardised path of a local file URL with symbolic links resolved.
QUrl resolvedFileURL(const QUrl &url);
