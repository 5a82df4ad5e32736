/*
 * Turns a list of files into a list of operations and runs them one after another on a serial
 * queue, yielding each outcome into a stream. trash() and restore() only build the operations;
 * run() starts them. The work shares a channel with the stream and a flag with the queue object,
 * and it looks at both before each file, so either dropping the stream or calling cancel() stops
 * it.
 */
#include "workspace/FileOperationQueue.h"

namespace {

// The message of a file the service gave none for: its name.
QString messageOrName(const QStringList &failures, const QUrl &file)
{
    return failures.isEmpty() ? file.fileName() : failures.first();
}

FileOpEvent trashOne(const TrashService &service, const FileOpRequest &request)
{
    TrashService::ExpectedVersions expected;
    if (request.expected)
        expected.insert(request.asset.id, *request.expected);
    const TrashService::TrashOutcome outcome = service.trash({request.asset}, expected);
    if (outcome.records.isEmpty())
        return {FileOpEvent::Failed{request.asset.id, messageOrName(outcome.failures, request.asset.url)}};
    return {FileOpEvent::Trashed{outcome.records.first()}};
}

FileOpEvent restoreOne(const TrashService &service, const TrashRecord &record)
{
    const TrashService::RestoreOutcome outcome = service.restore({record});
    if (outcome.restored.isEmpty())
        return {FileOpEvent::Failed{record.asset.id, messageOrName(outcome.failures, record.asset.url)}};
    return {FileOpEvent::Restored{record, FileVersion::readIfAvailable(record.asset.url)}};
}

} // namespace

void FileOperationQueue::Cancellation::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
}

void FileOperationQueue::Cancellation::reset()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

bool FileOperationQueue::Cancellation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

FileOperationQueue::FileOperationQueue(std::shared_ptr<const TrashService> service)
    : m_service(std::move(service))
    , m_cancellation(std::make_shared<Cancellation>())
    , m_queue(QStringLiteral("app.ostrani.file-operations"))
{
}

FileOperationQueue::~FileOperationQueue()
{
    // Comes before the members go: m_queue waits in its destructor, and without the flag the
    // remaining files would still be processed.
    m_cancellation->cancel();
}

FileOpStream FileOperationQueue::trash(const QList<FileOpRequest> &requests)
{
    std::vector<Operation> operations;
    // Each operation holds its own copy of the request and a share of the service, so the caller's
    // list may go before the work runs.
    for (const FileOpRequest &request : requests)
        operations.push_back([service = m_service, request] { return trashOne(*service, request); });
    return run(std::move(operations));
}

FileOpStream FileOperationQueue::restore(const QList<TrashRecord> &records)
{
    std::vector<Operation> operations;
    for (const TrashRecord &record : records)
        operations.push_back([service = m_service, record] { return restoreOne(*service, record); });
    return run(std::move(operations));
}

FileOpStream FileOperationQueue::run(std::vector<Operation> operations)
{
    // The flag is shared by successive runs: resetting it during one would take back that run's
    // cancel().
    Q_ASSERT(!isRunning());
    // Cleared here, not when the work starts, so that a cancel() right after
    // this call is never lost.
    m_cancellation->reset();
    FileOpStream stream;
    m_worker = m_queue.run([channel = stream.channel(), cancellation = m_cancellation,
                            operations = std::move(operations)] {
        const auto stopped = [&] { return channel->isAbandoned() || cancellation->isCancelled(); };
        for (const Operation &operation : operations) {
            // With three files and a cancel() during the second, two outcomes are yielded, the
            // third file is left alone and Finished carries true.
            if (stopped())
                break;
            channel->yield(operation());
        }
        channel->yield({FileOpEvent::Finished{stopped()}});
        channel->finish();
    });
    return stream;
}

void FileOperationQueue::cancel()
{
    m_cancellation->cancel();
}

bool FileOperationQueue::isRunning() const
{
    // A default-made future is not valid, which answers false before the first run.
    return m_worker.isValid() && !m_worker.isFinished();
}
