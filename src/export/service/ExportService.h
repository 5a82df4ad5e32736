#pragma once

#include "compression/engine/ImageEncoding.h"
#include "export/service/CoordinatedFiles.h"
#include "model/edit/EditRecipe.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/ExportOptions.h"
#include "model/values/FileVersion.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

// The moments an export passes, in order; a stage hook sees each one (tests
// and the crash test's child process use them to act at a precise moment).
enum class ExportStage {
    started,        // the call began
    decoded,        // the source is decoded (also for size estimates)
    rendered,       // the recipe is rendered and the image flattened
    folderCreated,  // the replacement folder exists beside the destination
    encoded,        // the temporary file is written
    flushed,        // the temporary file is on stable storage
    sourceChecked,  // the source is still the version expected
    committed,      // the new file is in place
};

// The one writer of finished image files, and the owner of coordinated
// copies, staged copies, commits, moves and size estimates. A serialised
// background service: calls run one at a time, in order, on the service's
// own thread, and their results come back as futures that a main-thread
// coroutine awaits. Each owner makes its own service.
//
// A write renders into a temporary file in a private folder beside the
// destination, forces it to stable storage and puts it in place in one step,
// and never replaces a file that is not the version the caller last saw
// (ExportError::changed()). A failed or cancelled write leaves the
// destination as it was and no temporary file behind. A destination that is
// a symbolic link is resolved first: the link stays, its target is checked
// and written, and versions describe the target.
class ExportService
{
public:
    using CommitHook = CoordinatedFiles::CommitHook;
    using StageHook = std::function<void(ExportStage)>;

    // One call of exportImage().
    struct Request
    {
        // The file decoded, whose metadata is copied.
        QUrl source;
        EditRecipe recipe;
        // The file written.
        QUrl destination;
        ExportOptions options;
        // The encoder of this call; none means the service's own.
        ImageEncoder encoder;
        // The version the source must still have, checked before decoding
        // and after encoding; none means the source is not checked.
        std::optional<FileVersion> sourceExpected;
        // The destination is the image's own file, saved over in its own
        // format.
        bool inPlace = false;
        // The version the destination must have when it is replaced; none
        // means it must not exist.
        std::optional<FileVersion> expected;
        // Called on the service's thread with the picture about to be
        // encoded (recipe rendered, flattened for the format), so that other
        // forms of it can be made while it is written.
        std::function<void(const QImage &)> rendered;
    };

    // `beforeCommit` runs inside every commit and move, after the checks and
    // before the new file is put in place; what it throws aborts that write.
    // `encoder` is the encoder callers use unless they bring their own (the
    // system encoder when none is given).
    explicit ExportService(CommitHook beforeCommit = {}, ImageEncoder encoder = {});
    // Waits for the running call; calls not started yet end cancelled.
    ~ExportService();

    ExportService(const ExportService &) = delete;
    ExportService &operator=(const ExportService &) = delete;

    const ImageEncoder &encoder() const { return m_encoder; }

    // Sees every stage of every call, on the service's thread. Set it before
    // the first call.
    void setStageHook(StageHook hook) { m_stageHook = std::move(hook); }

    // Renders `request.recipe` onto the source and writes the result to the
    // destination; the result is the destination's version right after the
    // commit. Fails with ExportError (unsupported, extensionMismatch before
    // anything is decoded; changed; encode), the decoder's and renderer's
    // errors, the encoder's, FileSystemError, or CancelledError once `token`
    // is cancelled before the commit begins.
    QFuture<FileVersion> exportImage(Request request, CancellationToken token = {});

    // The encoded byte size of `source` rendered with `recipe` and written
    // as `typeIdentifier` with `options`. The decoded source is kept for the
    // next estimate while the file keeps its version.
    QFuture<std::uint64_t> estimateSize(QUrl source, EditRecipe recipe, ExportOptions options,
                                        QString typeIdentifier, CancellationToken token = {});

    // Drops the decoded source kept since the last estimate, in the
    // service's turn (after the calls queued before it), so that its memory
    // is freed; the next estimate decodes its source again.
    QFuture<void> releaseEstimateSource();
    // Whether a decoded source is kept for the next estimate.
    bool keepsEstimateSource() const;

    // Runs `work` on the service in its turn: the way another service moves
    // onto this one to make coordinated and staged copies, commits and moves.
    template<typename Work>
    auto perform(Work &&work) -> QFuture<std::invoke_result_t<std::decay_t<Work>>>
    {
        return m_queue.run(std::forward<Work>(work));
    }

    // The synchronous bodies of the calls above, on the calling thread.
    FileVersion exportNow(const Request &request, const CancellationToken &token = {});
    std::uint64_t estimateSizeNow(const QUrl &source, const EditRecipe &recipe, const ExportOptions &options,
                                  const QString &typeIdentifier, const CancellationToken &token = {});

    // The operations below run synchronously where they are called, which is
    // within the service's turn (inside perform() or a staged copy's body).

    // A private snapshot copy of `source`, which must have the version
    // `expected`: CoordinatedFiles::coordinatedCopy().
    QUrl coordinatedCopy(const QUrl &source, const FileVersion &expected) const;

    // Copies `source` into a fresh folder beside `target` and hands the copy
    // to `body`, which commits or moves it; returns what the body returns.
    // The folder goes with whatever is left in it on every path; the first
    // failure (copy, cancellation, body) is thrown.
    template<typename Body>
    auto withStagedCopy(const QUrl &source, const QUrl &target, Body &&body,
                        const CancellationToken &token = {}) const -> std::invoke_result_t<Body, const QUrl &>
    {
        token.throwIfCancelled();
        const CoordinatedFiles::StagedCopy staged(source, target);
        token.throwIfCancelled();
        return std::forward<Body>(body)(staged.url());
    }

    // Puts the finished file `finished` at `destination` with the
    // coordinated commit, after checking that `source`, when both it and
    // `sourceExpected` are given, still has that version. `expected` is the
    // destination's version, none when it must not exist. Returns the
    // destination's version after the commit.
    FileVersion commit(const QUrl &finished, const std::optional<QUrl> &source,
                       const std::optional<FileVersion> &sourceExpected, const QUrl &destination,
                       const std::optional<FileVersion> &expected) const;

    // Replaces the file `replaced`, which must have the version `expected`,
    // by `staged` under the new name `destination`:
    // CoordinatedFiles::moveItem() with this service's hook.
    FileVersion moveItem(const QUrl &staged, const QUrl &replaced, const QUrl &destination,
                         const FileVersion &expected, const CancellationToken &token = {}) const;

private:
    struct EstimateSource
    {
        QUrl url;
        std::optional<FileVersion> version;
        OpenedImage image;
    };

    void reach(ExportStage stage) const;
    // Puts `finished` at the resolved `destination` and returns its version.
    FileVersion commitResolved(const QString &finished, const QString &destination,
                               const std::optional<FileVersion> &expected) const;

    CommitHook m_beforeCommit;
    ImageEncoder m_encoder;
    StageHook m_stageHook;
    mutable std::mutex m_estimateMutex;
    std::optional<EstimateSource> m_estimateSource;
    SerialQueue m_queue;
};
