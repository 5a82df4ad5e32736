/*
 * Lets queue tests run without real compression: a helper pumps the event loop until a condition
 * holds, and a scripted backend answers the queue's stage, apply and revert calls with futures it
 * finishes itself. A test sets the switches first, lets the queue call in, waits, then reads what
 * was recorded. A held stage stays pending until release() is called. The members have no lock, so
 * the calls and the test have to share one thread.
 */
#pragma once

#include "compression/queue/CompressionBackend.h"
#include "model/errors/ExportError.h"
#include "model/values/FileVersion.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>

#include <functional>
#include <memory>

// Spins the event loop until `done` holds or `milliseconds` pass.
inline bool waitUntil(const std::function<bool()> &done, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    // The condition is tested before the deadline, so one that became true in the last pass still
    // counts, and one that holds from the start succeeds even with 0 milliseconds.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A backend that answers at once or, for held stages, when the test says so.
// Staging halves the file; apply writes nothing and reports a new file
// beside the source; revert returns the change. Records what it was asked.
class FakeBackend final : public CompressionBackend
{
public:
    struct Held
    {
        QUuid id;
        std::shared_ptr<QPromise<StagedCompression>> promise;
        StagedCompression answer;
        CancellationToken token;
    };

    QFuture<StagedCompression> stage(QUuid id, QUrl source, CompressionOptions options, FileAccessLeases,
                                     CancellationToken token) override
    {
        stagedIDs.append(id);
        stagedOptions.append(options);
        StagedCompression staged;
        staged.jobID = id;
        staged.source = source;
        staged.version = FileVersion::read(source).value();
        staged.encoded = staged.version;
        // Integer halves: a file of 1000 bytes is staged as 500.
        staged.encoded->size = staged.version.size / 2;
        staged.key = options.estimateKey();
        auto promise = std::make_shared<QPromise<StagedCompression>>();
        promise->start();
        if (holdStages) {
            // Holding comes before `stageFailure`, so a held stage ignores a failure set by the
            // test. The promise is shared with the caller's future, which stays unfinished until
            // release().
            held.append({id, promise, staged, token});
        } else if (stageFailure) {
            promise->setException(stageFailure);
            promise->finish();
        } else {
            promise->addResult(staged);
            promise->finish();
        }
        return promise->future();
    }

    QFuture<CompressionResult> apply(StagedCompression staged, CompressionOptions options, FileAccessLeases,
                                     CancellationToken token) override
    {
        appliedIDs.append(staged.jobID);
        auto promise = std::make_shared<QPromise<CompressionResult>>();
        promise->start();
        if (token.isCancelled()) {
            promise->setException(std::make_exception_ptr(CancelledError()));
        } else {
            CompressionChange change;
            change.jobID = staged.jobID;
            change.source = staged.source;
            change.target = QUrl::fromLocalFile(staged.source.toLocalFile() + QStringLiteral(".out"));
            change.overwrote = options.output == CompressionOutput::overwrite;
            change.beforeBytes = staged.version.size;
            change.afterBytes = staged.encoded->size;
            promise->addResult(CompressionResult::completed(change));
        }
        promise->finish();
        return promise->future();
    }

    QFuture<CompressionChange> revert(CompressionChange change, bool undo) override
    {
        reverted.append({change.target.fileName(), undo});
        auto promise = std::make_shared<QPromise<CompressionChange>>();
        promise->start();
        // Matched against the target's name, such as f0.jpg.out, not the source's. The call was
        // recorded above, so a failed revert is listed in `reverted` too.
        if (failRevertOf == change.target.fileName())
            promise->setException(std::make_exception_ptr(ExportError::changed()));
        else
            promise->addResult(change);
        promise->finish();
        return promise->future();
    }

    // Answers the oldest held stage (cancelled when its token was).
    void release()
    {
        // The list must not be empty. The entry is taken out before its promise finishes, since
        // finishing may lead to a further stage call, which appends to the same list.
        Held next = held.takeFirst();
        if (next.token.isCancelled())
            next.promise->setException(std::make_exception_ptr(CancelledError()));
        else
            next.promise->addResult(next.answer);
        next.promise->finish();
    }

    bool holdStages = false;
    std::exception_ptr stageFailure;
    QString failRevertOf;
    QList<Held> held;
    QList<QUuid> stagedIDs;
    QList<CompressionOptions> stagedOptions;
    QList<QUuid> appliedIDs;
    QList<std::pair<QString, bool>> reverted;
};
