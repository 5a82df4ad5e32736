// Save, Save As and Export of one image: the choice between writing over
// its own file and the export panel, the refusals that keep open images and
// multi-image files intact, the snapshot before the first save, the write.

#include "workspace/WorkspaceStore.h"

#include "compression/engine/JpegQualityEstimate.h"
#include "export/service/ExportService.h"
#include "export/service/StaticImageCopyService.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/ExportError.h"
#include "model/pipeline/ImagePipeline.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/values/ExportFormat.h"
#include "model/values/FileAccessLease.h"
#include "workspace/StoreTask.h"
#include "workspace/TaskOutcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The file `url` names, standardised and with symbolic links resolved (as
// far as they exist).
QString resolvedPath(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist yet, such as a new export target;
    // then the path is only tidied, so "/p/a/../b.png" becomes "/p/b.png".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Compares resolved paths, so a link and its target count as one file. A remote URL equals
// nothing, not even itself.
bool isSameFile(const QUrl &a, const QUrl &b)
{
    return a.isLocalFile() && b.isLocalFile() && resolvedPath(a) == resolvedPath(b);
}

AnalyticsFeature saveFeature(bool isSave, bool saveAs)
{
    // saveAs has no meaning for an export and is ignored there.
    if (!isSave)
        return AnalyticsFeature::exportImage;
    return saveAs ? AnalyticsFeature::saveAs : AnalyticsFeature::save;
}

} // namespace

// The quality to start from when writing the image at this URL. Reads the file for a JPEG, so
// performSaveOf calls it on a worker thread.
double WorkspaceStore::initialQuality(const QUrl &url)
{
    const std::optional<ExportFormat> format = ExportFormat::sourceFormat(url, ExportFormat::writableCases());
    if (format != ExportFormat::jpeg)
        return 0.9;
    const std::optional<double> estimated = estimateJPEGQuality(url);
    // An estimate of 0.97 becomes 0.92, one of 0.3 becomes 0.5 and 0.8 stays; a JPEG without an
    // estimate gets the same 0.9 as other formats.
    return estimated ? std::clamp(*estimated, 0.5, 0.92) : 0.9;
}

void WorkspaceStore::save(bool exportCopy, bool saveAs)
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !isCurrentImageLoaded() || !isIdle())
        return;
    // Images locked against editing take the static copy route, whichever command was given.
    if (asset->isEditLocked())
        return createStaticCopy();
    // Markup ends first, so that input still open is part of the recipe that gets written.
    endMarkup(AnalyticsEvent::featureCompleted);
    QCoro::Task<bool> saving = performSave(*asset, !exportCopy, saveAs);
    // The wrapper drops the result, since nobody waits for it here. The lambda captures nothing
    // and takes the task as a parameter, so the coroutine frame owns it.
    detachTask([](QCoro::Task<bool> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(saving)));
}

// The work is in performSaveOf, which sees the store through a QPointer and can notice after each
// wait that it is gone.
QCoro::Task<bool> WorkspaceStore::performSave(ImageAsset asset, bool isSave, bool saveAs)
{
    return startOwned(this, &WorkspaceStore::performSaveOf, std::move(asset), isSave, saveAs);
}

// Gives true only when the file was written or the handler says so; a refusal, a cancel or a
// failure gives false. The order matters: choose the destination, refuse conflicts, snapshot the
// original, write, then update the session.
QCoro::Task<bool> WorkspaceStore::performSaveOf(QPointer<WorkspaceStore> store, ImageAsset asset, bool isSave,
                                                bool saveAs)
{
    if (!store)
        co_return false;
    // A handler replaces the whole save, including the check for a write under way. It is copied,
    // so it outlives the store during the wait.
    if (const SaveHandler handler = store->saveHandler) {
        const bool saved = co_await handler(std::move(asset), isSave, saveAs);
        co_return saved;
    }
    if (store->m_isWriting)
        co_return false;
    ImageEditSession *edit = store->editSession(asset.id);
    if (!edit || !store->m_session)
        co_return false;
    // The edit session may go during a wait, independently of the store, so both are checked each
    // time.
    const QPointer<ImageEditSession> session(edit);

    AnalyticsOperation operation(saveFeature(isSave, saveAs),
                                 {{AnalyticsProperty::hasEdits, edit->hasUnsavedEdits()}}, store->m_analytics);
    // From here each way out with the store still alive has to clear this flag, or later saves
    // would be turned away.
    store->setWriting(true);
    // Ends the write without a message: nothing was written.
    const auto cancelled = [&] {
        store->setWriting(false);
        operation.finishOperation(AnalyticsEvent::featureCancelled);
    };
    const auto refuse = [&](const QString &message) {
        store->setErrorMessage(message);
        cancelled();
    };

    // Only a plain Save of a suitable image writes over its own file without asking; Save As and
    // Export go through the panel.
    const bool direct = isSave && !saveAs && (asset.isEditLocked() || asset.canSaveInPlace());
    ExportChoice choice;
    if (direct) {
        // The snapshot is preferred because the file may already hold the output of an earlier
        // save, whose quality says nothing about the original.
        const QUrl qualitySource = edit->sourceSnapshot().value_or(asset.url);
        QFuture<double> estimating = QtConcurrent::run([qualitySource] { return initialQuality(qualitySource); });
        co_await estimating;
        if (!store || !session) {
            if (store)
                store->setWriting(false);
            co_return false;
        }
        ExportOptions options;
        options.format = ExportFormat::png;
        options.quality = estimating.result();
        choice = ExportChoice{asset.url, options, session->fileVersion()};
    } else {
        store->reportPresentation(QStringLiteral("export"), true);
        store->setChoosingDestination(true);
        // A copy: the panel runs the event loop, and the store may go meanwhile.
        const auto choose = store->chooseExport;
        // With no chooser installed this counts as a cancelled panel.
        std::optional<ExportChoice> chosen = choose ? choose(asset.url, isSave) : std::nullopt;
        if (!store)
            co_return false;
        store->setChoosingDestination(false);
        store->reportPresentation(QStringLiteral("export"), false);
        if (!chosen || !session) {
            cancelled();
            co_return false;
        }
        choice = *chosen;
    }

    // An export over the image's own file is refused, while Save and Save As may replace it.
    const bool sameFile = isSameFile(choice.url, asset.url);
    if (sameFile && !isSave) {
        //: Export conflict
        refuse(tr("Choose a different filename to keep the open images and their edits."));
        co_return false;
    }
    // Writing one image over a container would lose the others.
    if (sameFile && asset.imageCount != 1) {
        //: Prevent container loss
        refuse(tr("This file contains multiple images. Export the first image to a new file to preserve the original."));
        co_return false;
    }
    // Each other open image is compared by resolved path, so a link to one of them is refused too.
    const QString chosenPath = resolvedPath(choice.url);
    for (const ImageAsset &other : store->m_session->assets) {
        if (other.id != asset.id && other.url.isLocalFile() && resolvedPath(other.url) == chosenPath) {
            //: Export conflict
            refuse(tr("Choose a different filename to keep the open images and their edits."));
            co_return false;
        }
    }

    // Stopped only after the refusals, so that a refused save leaves the display's loading alone.
    store->cancelImageRequests();
    ExportService *exporter = store->m_exporter.get();
    // Held until the write returns, with the session's own leases.
    [[maybe_unused]] const QList<FileAccessLeasePointer> heldLeases = store->m_session->leases;
    FileAccessLeasePointer lease;
    std::exception_ptr failure;
    std::optional<FileVersion> written;
    // Noted before the waits: markSaved gets this recipe, so edits made during the write still
    // count as unsaved.
    const EditRecipe recipe = session->recipe();
    try {
        // Taken before the write and passed on to relocateAsset, so that access to the new file
        // goes on with the asset.
        lease = FileAccessLease::make(choice.url);
        // The first save keeps a copy of the original, since the write may replace it. Without a
        // known version the copy could not be checked against what was opened, so the save fails
        // as changed. An export needs no snapshot.
        if (isSave && !session->sourceSnapshot()) {
            const std::optional<FileVersion> version = session->fileVersion();
            if (!version)
                throw ExportError::changed();
            QFuture<QUrl> copying = exporter->perform(
                [exporter, source = asset.url, version = *version] { return exporter->coordinatedCopy(source, version); });
            const Settled<QUrl> copied = co_await settled(futureResult(std::move(copying)));
            if (!store || !session) {
                if (store)
                    store->setWriting(false);
                co_return false;
            }
            // Rethrown so that a failed copy and a failed write share the handling after the try
            // block.
            if (copied.failure)
                std::rethrow_exception(copied.failure);
            // The copy taken when editing began may have arrived meanwhile.
            if (session->sourceSnapshot())
                QFile::remove(copied.value->toLocalFile());
            else
                session->setSourceSnapshot(*copied.value);
        }
        ExportService::Request request;
        // Rendering from the snapshot keeps the recipe from being applied twice. For example, if
        // it halves a width of 4000, each save gives 2000; read from the saved file, the second
        // would give 1000.
        request.source = session->sourceSnapshot().value_or(asset.url);
        request.recipe = recipe;
        request.destination = choice.url;
        request.options = choice.options;
        request.encoder = exporter->encoder();
        // A file read directly must still be the version that was opened; a snapshot was checked
        // when it was taken.
        if (!session->sourceSnapshot())
            request.sourceExpected = session->fileVersion();
        request.inPlace = direct;
        // When writing over the image's own file, the version the session knows counts rather than
        // the one from the panel.
        request.expected = sameFile ? session->fileVersion() : choice.expected;
        QFuture<FileVersion> writing = exporter->exportImage(std::move(request));
        const Settled<FileVersion> result = co_await settled(futureResult(std::move(writing)));
        if (!store || !session) {
            if (store)
                store->setWriting(false);
            co_return false;
        }
        if (result.failure)
            std::rethrow_exception(result.failure);
        written = *result.value;
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const TaskOutcome outcome = TaskOutcome::of(failure);
        outcome.report(operation);
        if (outcome.isFailure())
            store->setErrorMessage(outcome.message());
        // The requests stopped before the write are started again, without clearing the message
        // just set.
        store->reloadDisplayKeepingMessage();
        store->setWriting(false);
        co_return false;
    }

    // A save makes the chosen file the asset's own, with its version, place and lease; an export
    // leaves the session's asset and unsaved edits as they were.
    if (isSave) {
        session->setFileVersion(written);
        store->relocateAsset(asset.id, choice.url, lease);
        session->markSaved(recipe);
    }
    // Cached pictures may have been rendered from the content before the write.
    store->m_pipeline->clearCache();
    store->reloadDisplay();
    store->reloadMetadata();
    const QString format = choice.options.format.rawValue().toLower();
    operation.finishOperation(AnalyticsEvent::featureCompleted, {{AnalyticsProperty::format, format}});
    store->setWriting(false);
    co_return true;
}

// Copies the originals of images with unsaved edits ahead of any save. Assets that already have a
// snapshot, have no known version, are not local or are edit-locked are skipped.
void WorkspaceStore::keepEditedOriginals()
{
    if (!m_session)
        return;
    for (const ImageAsset &asset : std::as_const(m_session->assets)) {
        ImageEditSession *edit = m_edits.value(asset.id);
        if (!edit || !edit->hasUnsavedEdits() || edit->sourceSnapshot() || !edit->fileVersion()
            || !asset.url.isLocalFile() || asset.isEditLocked() || m_snapshotsUnderWay.contains(asset.id))
            continue;
        // Marked before the copy starts, so that a repeated call does not begin a second one.
        m_snapshotsUnderWay.insert(asset.id);
        detachTask(takeSourceSnapshot(QPointer(this), QPointer(edit), asset.url, *edit->fileVersion()));
    }
}

QCoro::Task<> WorkspaceStore::takeSourceSnapshot(QPointer<WorkspaceStore> store, QPointer<ImageEditSession> session,
                                                 QUrl file, FileVersion version)
{
    // Copied now, because the session may be gone when the mark has to be removed.
    const QString id = session->assetID();
    ExportService *exporter = store->m_exporter.get();
    QFuture<QUrl> copying =
        exporter->perform([exporter, file, version] { return exporter->coordinatedCopy(file, version); });
    const Settled<QUrl> copied = co_await settled(futureResult(std::move(copying)));
    // Removed after a failure as well, so that a later call can try again.
    if (store)
        store->m_snapshotsUnderWay.remove(id);
    // A file changed before the copy keeps no snapshot: its edits are
    // written from the file, which refuses a changed one.
    if (copied.failure)
        co_return;
    // A save may have set a snapshot or a new version during the copy, or a new session may have
    // taken over the ID. The copy then has no owner and is deleted.
    const bool wanted = store && session && store->m_edits.value(id) == session && !session->sourceSnapshot()
        && session->fileVersion() == version;
    if (wanted)
        session->setSourceSnapshot(*copied.value);
    else
        QFile::remove(copied.value->toLocalFile());
}

void WorkspaceStore::createStaticCopy()
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !isCurrentImageLoaded() || !isIdle())
        return;
    // The frame is held before the panel opens, so the copy shows the frame the user was looking
    // at.
    const HeldFrame held = holdShownFrame ? holdShownFrame() : HeldFrame{};
    reportPresentation(QStringLiteral("static-copy"), true);
    const QPointer<WorkspaceStore> store(this);
    // A copy: the panel runs the event loop, and the store may go meanwhile.
    const auto choose = chooseStaticCopy;
    const std::optional<StaticCopyChoice> choice = choose ? choose(*asset) : std::nullopt;
    if (!store)
        return;
    reportPresentation(QStringLiteral("static-copy"), false);
    if (!choice) {
        // Lets the held frame go on when the user dismisses the panel.
        if (held.resume)
            held.resume();
        return;
    }
    detachTask(runStaticCopy(store, *asset, held.frameIndex, *choice));
}

QCoro::Task<> WorkspaceStore::runStaticCopy(QPointer<WorkspaceStore> store, ImageAsset asset, int frameIndex,
                                            StaticCopyChoice choice)
{
    // Tested here because another write may have begun while the panel was open.
    if (!store || store->m_isWriting)
        co_return;
    store->setWriting(true);
    AnalyticsOperation operation(AnalyticsFeature::exportImage, {{AnalyticsProperty::format, QStringLiteral("png")}},
                                 store->m_analytics);
    // Lives until the copy has ended, whatever happens to the store.
    auto service = std::make_shared<StaticImageCopyService>();
    QFuture<void> copying = service->copy(asset, frameIndex, choice.size, choice.url, choice.expected);
    // Turns a future without a value into a task with one, as settled needs a result to hold.
    // waitForFinished rethrows an exception stored in the future, so a failed copy arrives as a
    // failure.
    const Settled<bool> copied = co_await settled([](QFuture<void> future) -> QCoro::Task<bool> {
        co_await future;
        future.waitForFinished();
        co_return true;
    }(copying));
    if (!store)
        co_return;
    if (copied.failure) {
        const TaskOutcome outcome = TaskOutcome::of(copied.failure);
        outcome.report(operation);
        if (outcome.isFailure())
            store->setErrorMessage(outcome.message());
        store->setWriting(false);
        co_return;
    }
    operation.finishOperation(AnalyticsEvent::featureCompleted);
    // Cleared before the copy is opened, so that the opening does not meet a write still marked as
    // running.
    store->setWriting(false);
    if (const auto reveal = store->revealStaticCopy) {
        reveal(choice.url);
    } else {
        store->setFinderBatch({});
        store->open({choice.url}, false, OpenSource::direct);
    }
}
