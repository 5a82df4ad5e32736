#pragma once

#include "compression/engine/ImageEncoding.h"
#include "compression/service/CompressionChange.h"
#include "compression/service/CompressionOptions.h"
#include "compression/service/StagedCompression.h"
#include "export/service/ExportService.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>

// The moments a staging, an apply or a revert passes, in order; a stage hook
// sees each one (the crash test's child process stops at them).
enum class CompressionStage {
    snapshotted,   // the source's private copy is in the job's snapshot folder
    staged,        // the candidate is in place, or none was made
    applyStarted,  // apply began
    originalKept,  // the snapshot folder keeps the original for recovery (overwrite only)
    copyStaged,    // the staged copy of the file to write lies beside its destination
    written,       // the file is in place (and a file it replaces under a new name deleted)
    applied,       // apply built its change
    revertStarted, // revert began
    reverted,      // revert wrote or removed its file
};

// The file work of the compression window: stages a candidate for a queued
// file, applies a candidate to disk, and undoes or redoes applied changes.
// A serialised background service: calls run one at a time, in order, on the
// service's own thread, and wait there for its export service, which makes
// the copies, encodes and commits; results come back as futures that a
// main-thread coroutine awaits. Each workspace makes its own.
//
// Nothing beside the source is touched before a complete candidate exists;
// every write starts from a finished staged copy on the destination's file
// system and ends with a rename or replacement under the file coordinator,
// after checking the versions it relies on (ExportError::changed()).
class CompressionService
{
public:
    using StageHook = std::function<void(CompressionStage)>;

    // `beforeCommit` runs inside every commit and move of the export service,
    // after its checks (the program installs none).
    explicit CompressionService(ExportService::CommitHook beforeCommit = {});
    // Waits for the running call; calls not started yet end cancelled.
    ~CompressionService();

    CompressionService(const CompressionService &) = delete;
    CompressionService &operator=(const CompressionService &) = delete;

    // The export service, whose encoder is the per-format router over the
    // program's own JPEG, PNG and WebP encoders.
    ExportService &exporter() { return *m_exporter; }

    // Sees every moment of every call, on the thread it runs on. Set it
    // before the first call.
    void setStageHook(StageHook hook) { m_stageHook = std::move(hook); }

    // Makes a private copy of `source` and a compressed candidate by the
    // options' mode in a new snapshot folder. `leases` are held for the
    // call. Fails with the source's version and probe errors,
    // ExportError::unsupported() (SVG; "keep" for a type no format writes),
    // CompressionError (multipleImages, tooLarge, alreadyUnderTarget),
    // ExportError::changed() when the source changed before it was copied,
    // the exports' errors, FileSystemError or CancelledError; on every
    // failure the snapshot folder and every file of the staging are gone.
    QFuture<StagedCompression> stage(QUuid id, QUrl source, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token = {});

    // Writes the candidate beside the source, into the chosen folder or over
    // the source, as the options' save method says. Skipped (nothing
    // touched) without a candidate or when it is not smaller than the source
    // now. Fails with CompressionSettingsError or CompressionError::
    // folderRequired() for options that are not valid, the version read's
    // FileSystemError, ExportError::changed() when the source changed since
    // staging or a file appeared at the output, the write's errors, or
    // CancelledError; a failure changes nothing at the destination.
    QFuture<CompressionResult> apply(StagedCompression staged, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token = {});

    // Undoes (`undo`) or redoes an applied change, byte for byte: undo puts
    // the source back under its name or removes the new file, redo writes
    // the compressed file again. Returns the change with `version` naming the
    // file just written (none after undoing a new file). Fails with
    // ExportError::changed() when the file to replace or remove is not the
    // one the change last wrote (or a redo's new name is taken), and with
    // FileSystemError; a failure changes nothing.
    QFuture<CompressionChange> revert(CompressionChange change, bool undo);

    // Blocks until every call made so far has ended and let go of its
    // values (tests and shutdown).
    void waitForIdle() { m_queue.waitForIdle(); }

    // The synchronous bodies of the calls above, on the calling thread (never
    // the export service's).
    StagedCompression stageNow(const QUuid &id, const QUrl &source, const CompressionOptions &options,
                               const FileAccessLeases &leases, const CancellationToken &token = {});
    CompressionResult applyNow(const StagedCompression &staged, const CompressionOptions &options,
                               const FileAccessLeases &leases, const CancellationToken &token = {});
    CompressionChange revertNow(CompressionChange change, bool undo);

    // The per-format router over the program's own encoders, as the export
    // service and the searches use it.
    static ImageEncoder compressionRouter();

private:
    void reach(CompressionStage stage) const;
    StagedCompression stageResolved(const QUuid &id, const QUrl &source, const CompressionOptions &options,
                                    const CancellationToken &token);
    // Writes `file` to `destination` through a staged copy beside it, with
    // `write` (a commit or a move of the staged copy); returns the written
    // file's version.
    FileVersion writeStagedCopy(const QUrl &file, const QUrl &destination,
                                const std::function<FileVersion(const QUrl &staged)> &write,
                                const CancellationToken &token);
    // Deletes the new file an undone change wrote, when it is still that file.
    void removeNewFile(const CompressionChange &change);

    std::unique_ptr<ExportService> m_exporter;
    ImageEncoder m_smartRouter;
    StageHook m_stageHook;
    SerialQueue m_queue;
};
