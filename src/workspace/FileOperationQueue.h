#pragma once

#include "platform/SerialQueue.h"
#include "workspace/FileOpStream.h"
#include "workspace/TrashService.h"

#include <QFuture>
#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One file to move to the trash.
struct FileOpRequest
{
    ImageAsset asset;
    // The version the file must still have; none trashes it without a check.
    std::optional<FileVersion> expected;
};

// Carries out one run of file operations, moving files to the trash or
// putting trashed files back, one file at a time on a thread of its own,
// and reports each file's outcome on a FileOpStream as soon as it is known:
// exactly one event per file processed, in order, then one Finished, then
// the end. A file that fails does not stop the run; nothing is retried or
// undone. Cancelling is seen only between files: the file under way is
// completed and reported, the files after it are neither touched nor
// reported.
//
// A queue carries out one run; make a new queue for the next. Destroying
// the queue cancels its run and waits for the file under way.
class FileOperationQueue
{
public:
    // One file's work: returns exactly one event. Runs on the queue.
    using Operation = std::function<FileOpEvent()>;

    explicit FileOperationQueue(std::shared_ptr<const TrashService> service);
    ~FileOperationQueue();
    FileOperationQueue(const FileOperationQueue &) = delete;
    FileOperationQueue &operator=(const FileOperationQueue &) = delete;

    // Moves the requests' files to the trash, in order: Trashed or Failed
    // for each.
    FileOpStream trash(const QList<FileOpRequest> &requests);
    // Puts the records' files back, in order: Restored or Failed for each.
    FileOpStream restore(const QList<TrashRecord> &records);
    // Starts a run over `operations` and answers its stream at once. Clears
    // an earlier cancel(). Must not be called while a run is under way.
    FileOpStream run(std::vector<Operation> operations);

    // Stops the run before its next file. Callable from any thread; never
    // waits. Has no effect on a run started after it.
    void cancel();
    // Whether a run has started and not yet ended.
    bool isRunning() const;

private:
    // The run's cancellation flag; any thread may set it.
    class Cancellation
    {
    public:
        void cancel();
        void reset();
        bool isCancelled() const;

    private:
        mutable std::mutex m_mutex;
        bool m_cancelled = false;
    };

    std::shared_ptr<const TrashService> m_service;
    std::shared_ptr<Cancellation> m_cancellation;
    QFuture<void> m_worker;
    // Last: destroyed first, waiting for the file under way.
    SerialQueue m_queue;
};
