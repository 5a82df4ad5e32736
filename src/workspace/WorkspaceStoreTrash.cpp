// Moving the selected images to the trash, the runs of file operations with
// their progress display, and the undo and redo of those file steps.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsOperation.h"

#include <QSet>

namespace {

QSet<QString> assetIDs(const QList<TrashRecord> &records)
{
    QSet<QString> ids;
    for (const TrashRecord &record : records)
        ids.insert(record.asset.id);
    return ids;
}

// The session's assets that `selectedIDs` names, in the session's order.
QList<ImageAsset> targetsOf(const LibrarySession &session, const QSet<QString> &selectedIDs)
{
    QList<ImageAsset> targets;
    for (const ImageAsset &asset : session.assets) {
        if (selectedIDs.contains(asset.id))
            targets.append(asset);
    }
    return targets;
}

// No failures give nullopt, not an empty text, so callers skip setErrorMessage and an earlier
// message stays as it is.
std::optional<QString> joinedMessages(const QStringList &failures)
{
    if (failures.isEmpty())
        return std::nullopt;
    return failures.join(u'\n');
}

} // namespace

// Asks trashTargetIDs, not the selection, so compare without an active pane offers nothing to
// trash.
bool WorkspaceStore::canTrashSelection() const
{
    return !trashTargetIDs().isEmpty() && isIdle() && !m_markup;
}

QSet<QString> WorkspaceStore::trashTargetIDs() const
{
    // Compare acts on the clicked (active) pane only, never on the pair.
    if (m_mode == Mode::compare) {
        // With panes a and b and b active, the target is b alone. An active image outside the
        // selection gives no target.
        if (m_selection.activeID && m_selection.selectedIDs.contains(*m_selection.activeID))
            return {*m_selection.activeID};
        return {};
    }
    // In the viewer, too, the whole selection is meant, not just the image on display.
    return m_selection.selectedIDs;
}

QCoro::Task<> WorkspaceStore::moveSelectionToTrash()
{
    return startOwned(this, &WorkspaceStore::moveSelectionToTrashOf);
}

// Takes back what moveSelectionToTrashOf did before asking: the moving state ends, and
// reloadDisplay starts again the loading it had cancelled.
void WorkspaceStore::endTrashWithoutMoving()
{
    setMovingFiles(false);
    reloadDisplay();
}

// Returns whether the move may go on. It asks up to two questions, the trash confirmation if
// preferred and then the unsaved edits, and saves if told to. The store must exist on entry; after
// each question or save it may not, and a false answer covers that.
QCoro::Task<bool> WorkspaceStore::confirmTrashOf(QPointer<WorkspaceStore> store, QList<ImageAsset> targets)
{
    if (store->m_preferences->askBeforeTrash()) {
        store->reportPresentation(QStringLiteral("trash"), true);
        // A copy: a modal question runs the event loop, and the store may
        // go meanwhile.
        const std::function<bool(int)> ask = store->confirmTrash;
        // Without a confirmTrash callback the answer is no, so nothing is moved without the
        // question the user wanted.
        const bool confirmed = ask && ask(int(targets.size()));
        if (!store)
            co_return false;
        // Closes the report opened before the question, for either answer, so it must come before
        // the return below.
        store->reportPresentation(QStringLiteral("trash"), false);
        if (!confirmed)
            co_return false;
    }

    // Unsaved edits of the targets: one question for all of them.
    const auto hasUnsavedEdits = [&store](const ImageAsset &asset) {
        const ImageEditSession *edit = store->editSession(asset.id);
        return edit && edit->hasUnsavedEdits();
    };
    if (std::none_of(targets.cbegin(), targets.cend(), hasUnsavedEdits))
        co_return true;
    const UnsavedDecision decision = askUnsavedDecision(store);
    switch (decision) {
    case UnsavedDecision::discard:
        // The files go to the trash as they are on disk; the edits stay in
        // their sessions, unsaved, for when the files come back.
        co_return true;
    case UnsavedDecision::cancel:
        co_return false;
    case UnsavedDecision::save:
        break;
    }
    // Of targets a, b and c with edits on b alone, just b is saved. The store is tested first in
    // each round because hasUnsavedEdits reaches through it.
    for (const ImageAsset &asset : targets) {
        if (!store)
            co_return false;
        if (!hasUnsavedEdits(asset))
            continue;
        // The first save that fails stops the whole move. Targets saved before it stay saved, and
        // no file has gone to the trash yet.
        const bool saved = co_await store->performSave(asset, true, false);
        if (!saved || !store)
            co_return false;
    }
    co_return true;
}

// Runs the whole move: fix the target ids, ask, run the file operations, then take the moved
// images out of the window and push the undo step. Every exit after setMovingFiles(true) with the
// store still there must end the moving state.
QCoro::Task<> WorkspaceStore::moveSelectionToTrashOf(QPointer<WorkspaceStore> store)
{
    if (!store || !store->canTrashSelection() || !store->m_session)
        co_return;
    // Ids, not assets, are carried across the questions, since a save can replace the session's
    // assets; they are looked up again afterwards.
    const QSet<QString> targetIDs = store->trashTargetIDs();
    const QList<ImageAsset> chosen = targetsOf(*store->m_session, targetIDs);
    if (chosen.isEmpty())
        co_return;

    // Set again after cancelLoading, so the selection is as it was, and handed to the undo step,
    // so Undo can bring it back.
    const SelectionState kept = store->m_selection;
    store->setMovingFiles(true);
    store->cancelLoading();
    store->setSelection(kept);

    const bool goesOn = co_await confirmTrashOf(store, chosen);
    if (!store)
        co_return;
    // The session is tested again because the questions and saves give it time to go away.
    if (!goesOn || !store->m_session) {
        store->endTrashWithoutMoving();
        co_return;
    }

    // A save may have changed the session's assets: the targets and the
    // snapshot for Undo come from the session as it is now.
    const LibrarySession snapshot = *store->m_session;
    const QList<ImageAsset> targets = targetsOf(snapshot, targetIDs);
    QList<FileOpRequest> requests;
    for (const ImageAsset &asset : targets) {
        const ImageEditSession *edit = store->editSession(asset.id);
        // An image that was never edited has no edit session and so no version in its request.
        requests.append(FileOpRequest{asset, edit ? edit->fileVersion() : std::nullopt});
    }

    AnalyticsOperation operation(AnalyticsFeature::trash, {{AnalyticsProperty::count, qint64(targets.size())}},
                                 store->m_analytics);
    const TrashRun run = co_await store->runTrash(requests);
    // Finished before the store check, so the event is recorded even if the store went during the
    // run. Of five files with one failure it reports four completed, one failed, and the run as
    // failed.
    operation.finishOperation(run.failures.isEmpty() ? AnalyticsEvent::featureCompleted
                                                     : AnalyticsEvent::featureFailed,
                              {{AnalyticsProperty::completedCount, qint64(run.records.size())},
                               {AnalyticsProperty::failedCount, qint64(run.failures.size())}});
    if (!store)
        co_return;

    // A run can succeed in part: just the files really moved leave the window and enter the undo
    // step. If none moved, no step is pushed.
    if (!run.records.isEmpty()) {
        store->removeTrashedAssets(run.records);
        // The handler is installed before the push, so the step never waits in the undo stack
        // without one.
        store->installFilePerform();
        // The snapshot dates from before the removal; showRestoredAssets takes the old order of
        // the images from it.
        store->m_fileUndo->push(TrashTransaction::make(snapshot, kept, run.records));
    }
    if (const std::optional<QString> message = joinedMessages(run.failures))
        store->setErrorMessage(message);
    store->setMovingFiles(false);
    store->reloadDisplay();
}

// The closure holds a QPointer instead of `this`. If the store is gone when a step is replayed,
// performFileStepOf reports all records as not done.
void WorkspaceStore::installFilePerform()
{
    m_fileUndo->perform = [store = QPointer(this)](TrashTransaction transaction, bool undo) {
        return performFileStepOf(store, std::move(transaction), undo);
    };
}

// Last step of both removal and restore. It must follow setSession, so that the reloads work on
// the new set of images. The comparison is dropped in any mode, as its images may have left.
void WorkspaceStore::leaveCompareAfterFileStep()
{
    setComparison({});
    if (m_mode == Mode::compare) {
        storeMode(Mode::viewer);
        handFocusToOwner();
    }
    raiseEditGeneration();
    reloadDisplay();
    reloadMetadata();
}

void WorkspaceStore::removeTrashedAssets(const QList<TrashRecord> &records)
{
    removeAssets(assetIDs(records));
}

void WorkspaceStore::removeAssets(const QSet<QString> &trashed)
{
    if (!m_session)
        return;
    // Requests for images are cancelled before the session they belong to is replaced.
    cancelImageRequests();
    QList<ImageAsset> remaining;
    QStringList order;
    for (const ImageAsset &asset : std::as_const(m_session->assets)) {
        if (!trashed.contains(asset.id)) {
            remaining.append(asset);
            order.append(asset.id);
        }
    }

    SelectionState selection = m_selection;
    selection.updateOrder(order);
    setSelection(selection);
    // If the removal emptied the selection but left an active image, that image becomes the
    // selection. After trashing b from a, b, c with c now active, c is selected, so the next
    // command has a target.
    if (selection.selectedIDs.isEmpty() && selection.activeID) {
        if (order.contains(*selection.activeID))
            selection.selectedIDs = {*selection.activeID};
        setSelection(selection);
    }

    // Reads the active image from m_selection, so the selection must be set first for both to
    // agree. No leases are added here; showRestoredAssets passes those of the transaction.
    setSession(m_session->replacingAssets(remaining, m_selection.activeID, {}));
    leaveCompareAfterFileStep();
}

// Runs.

QCoro::Task<WorkspaceStore::TrashRun> WorkspaceStore::runTrash(QList<FileOpRequest> requests)
{
    const int total = int(requests.size());
    // Named, not temporaries of the awaiting expression, which g++ 12
    // destroys twice.
    const QPointer<WorkspaceStore> store(this);
    std::function<FileOpStream(FileOperationQueue &)> start = [requests](FileOperationQueue &queue) {
        return queue.trash(requests);
    };
    // From here on just locals are used, not members, so the run can finish and return its records
    // after the store has gone.
    const QList<FileOpEvent> events = co_await runFileOperations(store, std::move(start), total, false);
    TrashRun run;
    // Events that are neither a move nor a failure, such as Finished, add nothing to the run.
    for (const FileOpEvent &event : events) {
        if (const auto *trashed = event.as<FileOpEvent::Trashed>())
            run.records.append(trashed->record);
        else if (const auto *failed = event.as<FileOpEvent::Failed>())
            run.failures.append(failed->message);
    }
    co_return run;
}

QCoro::Task<WorkspaceStore::RestoreRun> WorkspaceStore::runRestore(QList<TrashRecord> records)
{
    const int total = int(records.size());
    const QPointer<WorkspaceStore> store(this);
    std::function<FileOpStream(FileOperationQueue &)> start = [records](FileOperationQueue &queue) {
        return queue.restore(records);
    };
    const QList<FileOpEvent> events = co_await runFileOperations(store, std::move(start), total, true);
    RestoreRun run;
    for (const FileOpEvent &event : events) {
        if (const auto *restored = event.as<FileOpEvent::Restored>()) {
            run.restored.append(restored->record);
            // A file restored without a version also removes an entry from an earlier event for
            // the same id, so the last event decides.
            if (restored->version)
                run.versions.insert(restored->record.asset.id, *restored->version);
            else
                run.versions.remove(restored->record.asset.id);
        } else if (const auto *failed = event.as<FileOpEvent::Failed>()) {
            run.failures.append(failed->message);
        }
    }
    // Worked out as a difference, not from the failure events, so a record without any event is
    // kept too. Of three records with one restored, one failed and one never reached, two are not
    // restored.
    const QSet<QString> restoredIDs = assetIDs(run.restored);
    for (const TrashRecord &record : std::as_const(records)) {
        if (!restoredIDs.contains(record.asset.id))
            run.notRestored.append(record);
    }
    co_return run;
}

// Brings up the progress display after a delay, so a short run shows none. The counter is shared
// with runFileOperations, so the first figure shown is the count at that moment, not at the start.
QCoro::Task<> WorkspaceStore::showFileProgress(QPointer<WorkspaceStore> store, StoreTask task,
                                               std::shared_ptr<int> completed, int total, bool restoring)
{
    const StoreTask::Scope scope(task);
    if (!store)
        co_return;
    const bool elapsed = co_await task.sleep(store->clock(), fileProgressDelay, store.data());
    // The run may have ended or the store gone during the sleep; a finished run cancels this task.
    if (elapsed && store && !task.isCancelled())
        store->setFileProgress(FileProgress{*completed, total, restoring});
}

// Collects the events of one run and drives its progress display. It keeps reading after the store
// has gone, because the caller still needs to know which files were moved.
QCoro::Task<QList<FileOpEvent>> WorkspaceStore::runFileOperations(
    QPointer<WorkspaceStore> store, std::function<FileOpStream(FileOperationQueue &)> start, int total,
    bool restoring)
{
    QList<FileOpEvent> events;
    if (!store)
        co_return events;
    // Shared by the store and this coroutine, so the queue lasts until the stream has been read
    // even if the store goes first.
    const auto queue = std::make_shared<FileOperationQueue>(store->m_trashService);
    FileOpStream stream = start(*queue);
    store->m_fileOperationQueue = queue;
    const auto completed = std::make_shared<int>(0);
    const StoreTask progress;
    detachTask(showFileProgress(store, progress, completed, total, restoring));

    while (true) {
        std::optional<FileOpEvent> event = co_await stream.next();
        if (!event)
            break;
        // Finished stands for the end of the run, not for a file, so it is left out of the count,
        // though it does join the returned events. A failed file is counted.
        if (!event->as<FileOpEvent::Finished>()) {
            ++*completed;
            // Updates a display that is already up but does not open one; opening it here would
            // bypass the delay in showFileProgress.
            if (store && store->m_fileProgress)
                store->setFileProgress(FileProgress{*completed, total, restoring});
        }
        events.append(std::move(*event));
    }

    // Cancelled before the display is cleared, otherwise a late wake-up could show progress for a
    // run that is over.
    progress.cancel();
    if (store) {
        store->setFileProgress(std::nullopt);
        // Releases just this run's queue, not one that has since taken its place.
        if (store->m_fileOperationQueue == queue)
            store->m_fileOperationQueue.reset();
    }
    co_return events;
}

// Undo and redo of file steps.

QCoro::Task<WorkspaceUndoRouter::Outcome> WorkspaceStore::performFileStep(TrashTransaction transaction, bool undo)
{
    return startOwned(this, &WorkspaceStore::performFileStepOf, std::move(transaction), undo);
}

QCoro::Task<WorkspaceUndoRouter::Outcome> WorkspaceStore::performFileStepOf(QPointer<WorkspaceStore> store,
                                                                            TrashTransaction transaction,
                                                                            bool undo)
{
    // A busy store refuses the step: the outcome lists nothing as done and all records as
    // remaining, so the caller can tell that it did not happen.
    if (!store || !store->isIdle() || store->m_markup)
        co_return WorkspaceUndoRouter::Outcome{{}, transaction.records};
    WorkspaceUndoRouter::Outcome outcome = co_await replayFileStepOf(store, std::move(transaction), undo);
    co_return outcome;
}

// Unlike performFileStep, this does not check that the store is idle; the caller has to.
QCoro::Task<WorkspaceUndoRouter::Outcome> WorkspaceStore::replayFileStep(TrashTransaction transaction, bool undo)
{
    return startOwned(this, &WorkspaceStore::replayFileStepOf, std::move(transaction), undo);
}

QCoro::Task<WorkspaceUndoRouter::Outcome> WorkspaceStore::replayFileStepOf(QPointer<WorkspaceStore> store,
                                                                           TrashTransaction transaction,
                                                                           bool undo)
{
    // Starts as nothing done and all remaining, the right answer if the store is already gone.
    WorkspaceUndoRouter::Outcome outcome{{}, transaction.records};
    if (!store)
        co_return outcome;
    store->setMovingFiles(true);
    store->cancelLoading();

    if (undo) {
        const RestoreRun run = co_await store->runRestore(transaction.records);
        // Set before the store check, so the caller learns which files really moved even when the
        // store went during the run.
        outcome = {run.restored, run.notRestored};
        if (!store)
            co_return outcome;
        // If nothing came back, the window and its selection stay as they are.
        if (!run.restored.isEmpty())
            store->showRestoredAssets(transaction, run);
        if (const std::optional<QString> message = joinedMessages(run.failures))
            store->setErrorMessage(message);
    } else {
        QList<FileOpRequest> requests;
        for (const TrashRecord &record : std::as_const(transaction.records))
            requests.append(FileOpRequest{record.asset, record.version});
        const TrashRun run = co_await store->runTrash(requests);
        const QSet<QString> trashed = assetIDs(run.records);
        QList<TrashRecord> remaining;
        for (const TrashRecord &record : std::as_const(transaction.records)) {
            if (!trashed.contains(record.asset.id))
                remaining.append(record);
        }
        // Returns the records of this latest move, not those of the transaction; what was not
        // moved keeps its old record.
        outcome = {run.records, remaining};
        if (!store)
            co_return outcome;
        store->removeTrashedAssets(run.records);
        if (const std::optional<QString> message = joinedMessages(run.failures))
            store->setErrorMessage(message);
    }
    // Both branches end here, so a partial or failed step leaves the moving state as well.
    store->setMovingFiles(false);
    co_return outcome;
}

// Rebuilds the window after an undo: merge current and restored images, order them, then set
// selection, session and file versions.
void WorkspaceStore::showRestoredAssets(const TrashTransaction &transaction, const RestoreRun &run)
{
    QHash<QString, ImageAsset> byID;
    if (m_session) {
        for (const ImageAsset &asset : std::as_const(m_session->assets))
            byID.insert(asset.id, asset);
    }
    // Inserted after the session's assets, so a restored record replaces an entry with the same
    // id.
    for (const TrashRecord &record : run.restored)
        byID.insert(record.asset.id, record.asset);

    // The order from before the trash run. Images that joined the window
    // since then stay, after those: dropping them would lose their unsaved
    // edits from the window's sight.
    QList<ImageAsset> ordered;
    QStringList order;
    // Images found neither in the window nor among the restored are skipped. If a, b, c, d lost b
    // and c, e joined and just b came back, the result is a, b, d, e.
    for (const ImageAsset &asset : std::as_const(transaction.library.assets)) {
        const auto found = byID.constFind(asset.id);
        if (found != byID.constEnd()) {
            ordered.append(*found);
            order.append(asset.id);
        }
    }
    if (m_session) {
        for (const ImageAsset &asset : std::as_const(m_session->assets)) {
            if (!order.contains(asset.id)) {
                ordered.append(asset);
                order.append(asset.id);
            }
        }
    }

    // The selection from before the move, adjusted to the new order, as some of its images may
    // still be in the trash.
    SelectionState selection = transaction.selection;
    selection.updateOrder(order);
    setSelection(selection);

    // Builds on the current session where there is one; the transaction's library serves when the
    // window has none.
    const LibrarySession &base = m_session ? *m_session : transaction.library;
    setSession(base.replacingAssets(ordered, m_selection.activeID, transaction.library.leases));

    const QSet<QString> restoredIDs = assetIDs(run.restored);
    for (const QString &id : restoredIDs) {
        if (ImageEditSession *edit = m_edits.value(id)) {
            const auto version = run.versions.constFind(id);
            // The edit session was kept while its file was in the trash, so its version must be
            // renewed. An unknown version becomes nullopt instead of leaving the old one, and
            // currentFileSize then falls back to the opened version.
            edit->setFileVersion(version != run.versions.constEnd() ? std::optional(*version) : std::nullopt);
        }
    }
    leaveCompareAfterFileStep();
}
