// Opening files and folders into the window: the open task, adopting the
// built session, and drops.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsOperation.h"
#include "platform/FileSystem.h"
#include "platform/UndoManager.h"
#include "workspace/RecentDocuments.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <QFileInfo>
#include <QMimeData>

namespace {

// A chosen symbolic link stands for the item it leads to: the session opens
// the target, so that the versions it records and later checks describe the
// target's content, not the link. Other URLs stay as they are.
QList<QUrl> resolvingChosenLinks(const QList<QUrl> &urls)
{
    QList<QUrl> resolved;
    resolved.reserve(urls.size());
    for (const QUrl &url : urls) {
        if (url.isLocalFile()) {
            QString path = url.toLocalFile();
            // A path with a trailing slash names the folder behind a link rather than the link, so
            // the check below would miss it: "/a/link/" becomes "/a/link". A lone "/" is kept.
            while (path.size() > 1 && path.endsWith(u'/'))
                path.chop(1);
            const QFileInfo item(path);
            if (item.isSymLink()) {
                // Empty for a link whose target does not exist; the link itself is then passed on,
                // and opening it reports the failure.
                const QString target = item.canonicalFilePath();
                if (!target.isEmpty()) {
                    resolved.append(QUrl::fromLocalFile(target));
                    continue;
                }
            }
        }
        resolved.append(url);
    }
    return resolved;
}

// A dropped item the window takes: a local regular file or folder (links
// followed). Remote items, devices, pipes and sockets are not taken.
bool isLocalFileOrFolder(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const FileResult<FileStatus> status = FileSystem::status(url.toLocalFile());
    return status && (status->isDirectory || status->isRegularFile);
}

} // namespace


// Replaces an open still under way: the old task is stopped before the new one starts, and the new
// request ID makes late results of the old one unwanted. Does nothing while the store is busy or
// markup is active.
void WorkspaceStore::open(const QList<QUrl> &urls, bool isFinderBatch, OpenSource source)
{
    if (!isIdle() || m_markup)
        return;
    m_open.stop();
    cancelImageRequests();
    setLoading(false);
    setErrorMessage(std::nullopt);
    const WorkspaceOpenController::Run run = m_open.start();
    detachTask(runOpen(QPointer(this), run.task, urls, isFinderBatch, source, run.requestID));
}

// Ends one open, whatever its result. The delayed indicator is always cancelled, but the loading
// flag and the task are cleared only while this request is the current one: an older open that
// ends late must not clear the state of a newer one. The store may already be gone.
void WorkspaceStore::finishOpen(const QPointer<WorkspaceStore> &store, const StoreTask &loadingTask,
                                const QUuid &requestID)
{
    loadingTask.cancel();
    if (!StoreRequest(store, {}).withOpenRequest(requestID).isWanted())
        return;
    store->setLoading(false);
    store->m_open.forget();
}

QCoro::Task<> WorkspaceStore::runOpen(QPointer<WorkspaceStore> store, StoreTask task, QList<QUrl> urls,
                                      bool isFinderBatch, OpenSource source, QUuid requestID)
{
    const StoreTask::Scope scope(task);
    if (!store)
        co_return;
    const StoreTask loading;
    // The indicator has a task of its own, so finishOpen can stop it without touching the open.
    detachTask(showLoading(StoreRequest(store, {}).withOpenRequest(requestID), loading));
    // The open itself, and the same request whatever becomes of its task
    // (a newer batch cancels the task but not the request).
    const StoreRequest opening = StoreRequest(store, task).withOpenRequest(requestID);
    const StoreRequest sameRequest = StoreRequest(store, {}).withOpenRequest(requestID);

    // A file-manager batch waits for the events that belong with it; a newer
    // batch cancels this open.
    if (isFinderBatch) {
        const bool waited = co_await task.sleep(store->clock(), finderBatchDelay, store.data());
        if (!waited || !store) {
            finishOpen(store, loading, requestID);
            co_return;
        }
    }

    // Begins after the batch wait, so a batch replaced during that wait records no operation.
    AnalyticsOperation operation(AnalyticsFeature::open,
                                 {{AnalyticsProperty::count, qint64(urls.size())},
                                  {AnalyticsProperty::source, source.rawValue()}},
                                 store->m_analytics);
    // The session is built on the loader's queue from copies of what it needs, so the closure does
    // not touch the store, which may go meanwhile.
    QFuture<LibrarySession> building = store->m_loader->queue().run(
        [urls, size = store->m_loader->maximumPixelSize(), reader = store->m_sessionReader,
         cancellation = task.cancellation()] {
            return LibrarySession(resolvingChosenLinks(urls), size, cancellation, reader);
        });
    Settled<LibrarySession> built = co_await settled(futureResult(std::move(building)));

    if (built.failure) {
        const TaskOutcome outcome = TaskOutcome::of(built.failure);
        outcome.report(operation);
        if (outcome.isFailure() && sameRequest.isWanted()) {
            std::optional<QString> message;
            // A failed restoration, which nobody asked for by hand, shows no message; the empty
            // value also clears an older one.
            if (source != OpenSource::restoration)
                message = outcome.message();
            store->setErrorMessage(message);
            // open() stopped the display's requests, so the session that stays needs them again.
            store->reloadDisplay();
        }
        finishOpen(store, loading, requestID);
        co_return;
    }
    // The build may succeed although its task was cancelled; that session is dropped before any
    // question about unsaved edits.
    if (!opening.isWanted()) {
        operation.finishOperation(AnalyticsEvent::featureCancelled);
        finishOpen(store, loading, requestID);
        co_return;
    }

    // The answer can take long, so store and request are checked again. From here only the request
    // ID counts: cancelling the task alone no longer discards the session.
    const bool mayReplace = co_await confirmUnsavedEditsOf(store);
    if (!store) {
        operation.finishOperation(AnalyticsEvent::featureCancelled);
        finishOpen(store, loading, requestID);
        co_return;
    }
    if (!mayReplace) {
        store->reloadDisplay();
        operation.finishOperation(AnalyticsEvent::featureCancelled);
    } else if (!sameRequest.isWanted()) {
        operation.finishOperation(AnalyticsEvent::featureCancelled);
    } else {
        store->adoptOpenedSession(std::move(*built.value), source, operation);
    }
    finishOpen(store, loading, requestID);
}

// Puts a built session in place of the old one. Edits, selection and mode are prepared for the new
// assets before setSession publishes them, and loading starts last. The caller must have settled
// the unsaved edits, because they are discarded here.
void WorkspaceStore::adoptOpenedSession(LibrarySession session, OpenSource source, AnalyticsOperation &operation)
{
    cancelImageRequests();
    // These actions belong to the session being replaced.
    m_fileUndo->removeAllActions();

    QStringList order;
    order.reserve(session.assets.size());
    for (const ImageAsset &asset : std::as_const(session.assets))
        order.append(asset.id);
    // Must precede the loop below, which uses the edit session of each asset without a null check.
    m_edits.resetAll(order);
    for (const ImageAsset &asset : std::as_const(session.assets))
        m_edits.value(asset.id)->setFileVersion(asset.openedVersion);
    raiseEditGeneration();
    m_gridScrollOrigin.reset();

    setSelection(SelectionState(order));
    storeMode(m_preferences->defaultView() == AppPreferences::DefaultView::grid ? Mode::grid : Mode::viewer);
    handFocusToOwner();
    setComparison({});
    // Count and URLs are read now, because the session is moved away by setSession.
    const qint64 count = session.assets.size();
    QList<QUrl> chosen;
    for (const FileAccessLeasePointer &lease : std::as_const(session.leases))
        chosen.append(lease->url());
    setSession(std::move(session));
    m_preferences->completeWelcome();
    // Restoring a window is not a new choice by the user and leaves the recent items alone.
    if (source != OpenSource::restoration)
        m_recentDocuments->note(chosen);
    operation.finishOperation(AnalyticsEvent::featureCompleted, {{AnalyticsProperty::count, count}});
    // Both reloads work from the published session, so they follow setSession.
    reloadMetadata();
    reloadDisplay();
}

// Takes the usable items of a drop and ignores the rest: of two files and a web address, the two
// files open. Only a drop with nothing usable gives a message.
void WorkspaceStore::openDroppedItems(const QMimeData &data)
{
    if (!isIdle() || m_markup)
        return;
    // Loading stops even if the drop turns out to hold nothing usable.
    cancelLoading();
    setErrorMessage(std::nullopt);
    QList<QUrl> urls;
    for (const QUrl &url : data.urls()) {
        if (isLocalFileOrFolder(url))
            urls.append(url);
    }
    if (urls.isEmpty()) {
        m_open.endTask();
        setErrorMessage(tr("Choose a file on your computer.", "Invalid drop"));
        return;
    }
    m_open.finderBatch().clear();
    open(urls, false, OpenSource::drop);
}
