/*
 * Carries out service requests on image files, one at a time and in order of arrival: it fills the
 * compression queue or opens an editing tool on a single image. A queued request is taken by one
 * running coroutine, which does the work, reports the outcome to whoever asked and then shows a
 * failure. File checks and link resolving run on workers, so windows, sessions and the router
 * itself can change or vanish at each await; the steps therefore hold guarded pointers and check
 * them, and the task's cancellation, after resuming. Files are matched to open windows by their
 * resolved URLs.
 */
#include "app/ImageServiceRouter.h"

#include "app/AppWorkspaces.h"
#include "compression/queue/CompressionQueue.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/FileSystemError.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "workspace/LibrarySession.h"
#include "workspace/WorkspaceStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>
#include <QUnhandledException>
#include <QtConcurrent>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <utility>

namespace {

using Kind = ImageServiceError::Kind;

// A URL with its links resolved; the URL itself when it names nothing.
QUrl resolved(const QUrl &url)
{
    // canonicalFilePath() is empty for a path that does not exist; such a URL only has its "." and
    // ".." segments tidied, so it can still be compared.
    const QString canonical = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return canonical.isEmpty() ? url.adjusted(QUrl::NormalizePathSegments) : QUrl::fromLocalFile(canonical);
}

// What a worker found for a compression: the files, each once, or why none.
struct Expansion
{
    // Holds only part of the selection when `cancelled` or `missing` is set, so look at those
    // first.
    QList<QUrl> files;
    // Set only when the whole selection was gone through and gave no file.
    std::optional<Kind> error;
    // A selected item that is gone.
    QString missing;
    bool cancelled = false;
};

// The files a selection stands for: a file for itself, a folder for the
// images directly inside it. Each file once, by its identity (device and
// inode, else its resolved path), where it first appears. Runs on a worker.
Expansion expandImageFiles(const QList<QUrl> &urls, const CancellationToken &token,
                           const std::function<QList<LibrarySession::FolderImage>(const QUrl &)> &listFolder)
{
    Expansion expansion;
    QSet<std::pair<dev_t, ino_t>> seenFiles;
    QSet<QString> seenPaths;
    // Adds a file unless it was seen before. Two hard links to one file share device and inode, so
    // the first is kept and the second dropped; without an identity, only an equal path counts as
    // a repeat.
    const auto take = [&](const QString &path, const std::optional<FileIdentity> &identity) {
        const bool added = identity ? !seenFiles.contains({identity->device, identity->inode})
                                    : !seenPaths.contains(path);
        if (!added)
            return;
        if (identity)
            seenFiles.insert({identity->device, identity->inode});
        else
            seenPaths.insert(path);
        expansion.files.append(QUrl::fromLocalFile(path));
    };
    for (const QUrl &url : urls) {
        // Looked at before each item, and again for each image of a folder, so a long selection
        // stops soon after a cancellation.
        if (token.isCancelled()) {
            expansion.cancelled = true;
            return expansion;
        }
        const QFileInfo info(url.toLocalFile());
        // One missing item ends the whole expansion: the request fails with its name rather than
        // compressing the rest.
        if (!info.exists()) {
            expansion.missing = url.toLocalFile();
            return expansion;
        }
        if (!info.isDir()) {
            const QString path = resolved(url).toLocalFile();
            // A failed identity lookup is not an error here; the file is then told apart by its
            // resolved path.
            const FileResult<FileIdentity> identity = FileSystem::identity(path);
            take(path, identity ? std::optional<FileIdentity>(*identity) : std::nullopt);
            continue;
        }
        // A folder's images are regular files, never links: their path is
        // the resolved folder's and their name, and the scan read their
        // identity already.
        const QString folder = info.canonicalFilePath() + u'/';
        const QList<LibrarySession::FolderImage> images = listFolder(url);
        expansion.files.reserve(expansion.files.size() + images.size());
        seenFiles.reserve(seenFiles.size() + images.size());
        for (const LibrarySession::FolderImage &image : images) {
            if (token.isCancelled()) {
                expansion.cancelled = true;
                return expansion;
            }
            take(folder + image.name, image.identity);
        }
    }
    // Reached by a selection of folders without images, and by an empty selection too.
    if (expansion.files.isEmpty())
        expansion.error = Kind::noImages;
    return expansion;
}

// An image of an open window: its store, the session it belongs to and the asset.
struct ShownImage
{
    // Guarded, since the window can close while a save or another await is under way.
    QPointer<WorkspaceStore> store;
    QUuid session;
    ImageAsset asset;
};

// `urls` with their links resolved by `resolve`, on a worker.
QCoro::Task<QList<QUrl>> resolvedOnWorker(std::function<QUrl(const QUrl &)> resolve, QList<QUrl> urls)
{
    // Resolving touches the disk for each URL, which can be slow; the result keeps the order and
    // length of `urls`, on which callers rely to pair the two lists by index.
    QFuture<QList<QUrl>> resolving = QtConcurrent::run([resolve = std::move(resolve), urls = std::move(urls)] {
        QList<QUrl> found;
        found.reserve(urls.size());
        for (const QUrl &url : urls)
            found.append(resolve(url));
        return found;
    });
    co_return co_await futureResult(std::move(resolving));
}

// The first asset of the store whose URL resolves to `url`, by the links
// resolved before (resolveShownImages()).
std::optional<ImageAsset> assetMatching(const WorkspaceStore &store, const QUrl &url, const QHash<QUrl, QUrl> &links)
{
    if (!store.session())
        return std::nullopt;
    for (const ImageAsset &asset : store.session()->assets) {
        if (links.value(asset.url) == url)
            return asset;
    }
    return std::nullopt;
}

// An asset without an edit session was not edited, which counts as nothing to save.
bool hasUnsavedEdits(const WorkspaceStore &store, const ImageAsset &asset)
{
    const ImageEditSession *edit = store.editSession(asset.id);
    return edit && edit->hasUnsavedEdits();
}

// Kept by requests across awaits: a different value, or none, tells that the window has since
// turned to other images.
std::optional<QUuid> sessionID(const WorkspaceStore &store)
{
    return store.session() ? std::optional<QUuid>(store.session()->id) : std::nullopt;
}

// Clears a store's preparing flag when it ends.
class PreparingScope
{
public:
    // Only clears the flag; the caller sets it beforehand. Being a local of a coroutine, it acts
    // when the body is left by a return or by an exception.
    explicit PreparingScope(QPointer<WorkspaceStore> store) : m_store(std::move(store)) {}
    ~PreparingScope()
    {
        if (m_store)
            m_store->setPreparingCompression(false);
    }
    PreparingScope(const PreparingScope &) = delete;
    PreparingScope &operator=(const PreparingScope &) = delete;

private:
    QPointer<WorkspaceStore> m_store;
};

// What the user reads about a request that ended with `failure`: the
// error's own description; none for a cancellation.
std::optional<QString> failureMessage(const std::exception_ptr &failure)
{
    // Rethrowing lets the type choose the text. A wrapper from a worker is opened and its content
    // goes through the same choice, so a cancellation inside one stays silent as well. Errors
    // without a description for the user are logged, and the general sentence at the end is
    // returned.
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return std::nullopt;
    } catch (const QUnhandledException &wrapped) {
        // An error thrown on a worker that the future did not unwrap.
        if (wrapped.exception())
            return failureMessage(wrapped.exception());
    } catch (const LocalizedError &error) {
        return error.localizedDescription();
    } catch (const std::exception &error) {
        qWarning("ostrani: a service request failed: %s", error.what());
    } catch (...) {
        qWarning("ostrani: a service request failed");
    }
    return ImageServiceRouter::tr("The request could not be completed because of an internal error.",
                                  "Image service error");
}

// Stores that have been closed meanwhile are skipped.
void clearPreparing(const QList<ShownImage> &involved)
{
    for (const ShownImage &shown : involved) {
        if (shown.store)
            shown.store->setPreparingCompression(false);
    }
}

} // namespace

// The presenter, link resolver and folder lister are function members with these defaults, so they
// can be replaced without touching the request logic.
ImageServiceRouter::ImageServiceRouter(AppWorkspaces &windows, QObject *parent)
    : QObject(parent)
    , presentError(&ImageServiceRouter::presentErrorAlert)
    , resolveLinks(&resolved)
    , listFolder(&LibrarySession::folderImages)
    , m_windows(windows)
{
}

// Requests still waiting learn that they were stopped. The running coroutine outlives this object
// and finds its pointer to the router null when it resumes.
ImageServiceRouter::~ImageServiceRouter()
{
    cancelPendingRequests();
}

// Starts the processing coroutine only when none is running; otherwise the running one finds the
// new request on its next turn, which keeps requests from overlapping.
void ImageServiceRouter::enqueue(ImageServiceRequest request, Finished finished)
{
    m_windows.noteOpenRequest();
    m_windows.setAllowsAutomaticDefaultViewerPrompt(false);
    m_windows.cancelOpenPanels();
    m_requests.append({std::move(request), std::move(finished)});
    if (m_task)
        return;
    // Set before the coroutine starts, because its body runs at once up to its first suspension
    // and resets `m_task` at its end.
    m_task = StoreTask();
    detachTask(processRequests(this, *m_task));
}

void ImageServiceRouter::cancelPendingRequests()
{
    // The list is emptied before the callbacks run, so a callback that changes `m_requests` does
    // not disturb this loop. The request under way is no longer in the list; it reports its own
    // outcome once its task notices the cancellation.
    const QList<Queued> dropped = std::exchange(m_requests, {});
    for (const Queued &queued : dropped) {
        if (queued.finished)
            queued.finished(RequestOutcome{RequestOutcome::Kind::stopped});
    }
    if (m_task)
        m_task->cancel();
}

// The alert is not awaited, so this returns at once and leaves the request queue unaffected.
void ImageServiceRouter::showError(const QString &message)
{
    if (presentError)
        detachTask(present(presentError, message));
}

QCoro::Task<> ImageServiceRouter::present(std::function<QCoro::Task<>(QString)> presenter, QString message)
{
    // The presenter is held here, in the frame, until it has finished.
    co_await presenter(std::move(message));
}

QCoro::Task<> ImageServiceRouter::presentErrorAlert(QString message)
{
    // One alert at a time: a later failure waits until the one on screen
    // has been dismissed.
    static QPointer<QMessageBox> shown;
    // A loop, not a single wait: one dismissal can wake several waiting failures. The first to
    // resume shows its alert, and the others find `shown` set again and go on waiting.
    while (shown)
        co_await qCoro(shown.data(), &QMessageBox::finished);
    // Deleted here once dismissed, not on close: a deletion on close comes
    // before the queued notice of its end, which then never arrives.
    QPointer<QMessageBox> alert = new QMessageBox(QMessageBox::NoIcon, tr("Unable to Complete Action", "Image service error"),
                                                  tr("Unable to Complete Action", "Image service error"));
    shown = alert;
    alert->setInformativeText(message);
    alert->setTextFormat(Qt::PlainText);
    alert->addButton(tr("OK", "Dismiss image service error"), QMessageBox::AcceptRole);
    alert->open();
    alert->raise();
    alert->activateWindow();
    co_await qCoro(alert.data(), &QMessageBox::finished);
    // Cleared now because deleteLater() leaves the object alive for a while, and until it is gone
    // the loop above would take the dismissed alert for one still on screen.
    if (shown == alert)
        shown.clear();
    if (alert)
        alert->deleteLater();
}

// Static, with the router as a guarded pointer and the task as a copy, so that the frame stays
// valid when the router is destroyed during an await.
QCoro::Task<> ImageServiceRouter::processRequests(QPointer<ImageServiceRouter> self, StoreTask task)
{
    StoreTask::Scope scope(task);
    while (self && !self->m_requests.isEmpty() && !task.isCancelled()) {
        // Taken out of the list before any await, so a cancellation meanwhile reports only the
        // requests still waiting and this one's `finished` is called once.
        const Queued queued = self->m_requests.takeFirst();
        const ImageServiceRequest &request = queued.request;
        bool carriedOut = false;
        std::optional<QString> failure;
        try {
            if (request.action == ImageServiceAction::compress)
                carriedOut = co_await compress(self, task, request.urls);
            else
                carriedOut = co_await startTool(self, task, request.action, request.urls.value(0));
        } catch (...) {
            // Whatever a step throws ends that request alone.
            carriedOut = false;
            failure = failureMessage(std::current_exception());
        }
        // A request under way when the router is cancelled shows nothing.
        const bool shown = failure && self && !task.isCancelled();
        // The requester hears the outcome before the alert goes up, not after its dismissal. A
        // cancellation and a request that ended without an error, such as a declined save, both
        // count as stopped.
        if (queued.finished) {
            queued.finished(shown       ? RequestOutcome{RequestOutcome::Kind::failed, *failure}
                            : carriedOut ? RequestOutcome{RequestOutcome::Kind::done}
                                         : RequestOutcome{RequestOutcome::Kind::stopped});
        }
        // Awaited, so the next request starts only after the user has dismissed this failure.
        if (shown && self->presentError)
            co_await present(self->presentError, *failure);
    }
    // From here on a new request starts a coroutine of its own; the comparison leaves any other
    // task in place.
    if (self && self->m_task == task)
        self->m_task.reset();
}

// Expands the selection to files, has open edits of those files saved, then adds them to the
// queue. Gives false when the saving did not go through, and throws for failures and cancellation.
QCoro::Task<bool> ImageServiceRouter::compress(QPointer<ImageServiceRouter> self, StoreTask task, QList<QUrl> urls)
{
    QPointer<WorkspaceStore> store(&self->m_windows.serviceCompressionStore());
    CompressionQueue *queue = self->m_windows.compressionQueue(store.data());
    if (!queue)
        throw ImageServiceError(Kind::noFiles);
    // The compression already running is brought forward first, so the user sees what the error
    // refers to.
    if (queue->isBusy()) {
        self->m_windows.showServiceCompression();
        throw ImageServiceError(Kind::compressionBusy);
    }
    // The store is busy while the request prepares, and no longer once it
    // ends in any way, an error thrown by any step included.
    store->setPreparingCompression(true);
    const PreparingScope preparing(store);
    // The worker polls this token, as it cannot look at the router or the store.
    const CancellationToken token = task.cancellation();
    QFuture<Expansion> expanding = QtConcurrent::run(
        [urls, token, list = self->listFolder] { return expandImageFiles(urls, token, list); });
    const Expansion expansion = co_await futureResult(std::move(expanding));
    if (self && self->didExpand)
        self->didExpand(expansion.files.size());
    // Cancellation is checked before the findings: a cancelled expansion has an incomplete list
    // and no error set, and would otherwise pass for a finished one.
    if (!self || !store || task.isCancelled() || expansion.cancelled)
        throw CancelledError();
    if (!expansion.missing.isEmpty())
        throw FileSystemError(ENOENT, expansion.missing);
    if (expansion.error)
        throw ImageServiceError(*expansion.error);
    // The queue receives file URLs, so edits that exist only in a window have to be on disk before
    // the files are added.
    const bool goOn = co_await saveOpenEdits(self, task, expansion.files);
    if (!goOn)
        co_return false;
    if (!self || !store || task.isCancelled())
        throw CancelledError();
    // The queue checks a long list's files in the background itself.
    CompressionQueue *current = self->m_windows.compressionQueue(store.data());
    if (!current)
        throw CancelledError();
    current->add(expansion.files);
    if (!self)
        throw CancelledError();
    self->m_windows.showServiceCompression();
    co_return true;
}

// Maps the URL of each image in the open windows to its resolved form. The check that finds
// nothing missing and the return have no await between them, so the map covers the windows as they
// stand at that moment.
QCoro::Task<QHash<QUrl, QUrl>> ImageServiceRouter::resolveShownImages(QPointer<ImageServiceRouter> self,
                                                                      StoreTask task)
{
    // Windows may show new images while a worker resolves: another turn
    // resolves those, until none is left.
    QHash<QUrl, QUrl> links;
    while (true) {
        if (!self || task.isCancelled())
            throw CancelledError();
        QList<QUrl> missing;
        for (const WorkspaceStore *store : self->m_windows.orderedStores()) {
            if (!store->session())
                continue;
            for (const ImageAsset &asset : store->session()->assets) {
                if (links.contains(asset.url))
                    continue;
                // The empty entry marks the URL as taken, so an image shown in two windows is
                // resolved once. The real link replaces it after the worker is done.
                links.insert(asset.url, QUrl());
                missing.append(asset.url);
            }
        }
        if (missing.isEmpty())
            co_return links;
        const QList<QUrl> found = co_await resolvedOnWorker(self->resolveLinks, missing);
        for (qsizetype index = 0; index < missing.size(); ++index)
            links.insert(missing[index], found.value(index));
    }
}

// True when the files on disk are ready to compress, with nothing to save or all of it saved;
// false when the user declined, a save failed, or a window changed in between. Throws busy when a
// window showing one of the files is occupied.
QCoro::Task<bool> ImageServiceRouter::saveOpenEdits(QPointer<ImageServiceRouter> self, StoreTask task,
                                                    QList<QUrl> files)
{
    const QHash<QUrl, QUrl> links = co_await resolveShownImages(self, task);
    const QSet<QUrl> wanted(files.cbegin(), files.cend());
    QList<ShownImage> involved;
    QList<ShownImage> unsaved;
    for (WorkspaceStore *store : self->m_windows.orderedStores()) {
        if (!store->session())
            continue;
        bool takesPart = false;
        for (const ImageAsset &asset : store->session()->assets) {
            if (!wanted.contains(links.value(asset.url)))
                continue;
            takesPart = true;
            if (hasUnsavedEdits(*store, asset))
                unsaved.append({store, store->session()->id, asset});
        }
        // Stands for the window as a whole, so its asset stays empty. Windows with no unsaved
        // edits are included, as they too must be idle.
        if (takesPart)
            involved.append({store, store->session()->id, {}});
    }
    // All windows are checked before the user is asked, so no question is put for a request that
    // would then be refused.
    for (const ShownImage &shown : std::as_const(involved)) {
        const CompressionQueue *queue = self->m_windows.compressionQueue(shown.store.data());
        if (!shown.store->isIdle() || shown.store->markup() || shown.store->hasOpenTask() || (queue && queue->isBusy()))
            throw ImageServiceError(Kind::busy);
    }
    if (unsaved.isEmpty())
        co_return true;
    // Two windows holding different unsaved edits of one file cannot both be saved to it. With
    // a.jpg edited in both, the second one finds the URL in `edited` and the request ends as busy.
    QSet<QUrl> edited;
    for (const ShownImage &image : std::as_const(unsaved)) {
        const QUrl url = links.value(image.asset.url);
        if (edited.contains(url))
            throw ImageServiceError(Kind::busy);
        edited.insert(url);
    }
    WorkspaceStore &first = *unsaved.first().store;
    // The question is asked once, in the first window with unsaved edits, for all the images; that
    // window comes forward so the question is seen in its place. A store without the confirmation
    // hook counts as a refusal.
    self->presentWindow(first);
    if (!first.confirmCompressionSave || !first.confirmCompressionSave())
        co_return false;
    for (const ShownImage &shown : std::as_const(involved))
        shown.store->setPreparingCompression(true);
    for (const ShownImage &image : std::as_const(unsaved)) {
        if (task.isCancelled()) {
            clearPreparing(involved);
            throw CancelledError();
        }
        // Saving the previous image was awaited, so this window may have closed or moved to
        // another session, whose images the user was not asked about.
        if (!self || !image.store || !self->m_windows.orderedStores().contains(image.store.data())
            || sessionID(*image.store) != image.session) {
            clearPreparing(involved);
            co_return false;
        }
        const bool saved = co_await image.store->performSave(image.asset, true, false);
        if (!saved || !image.store || !image.store->session()) {
            clearPreparing(involved);
            co_return false;
        }
        // The asset is looked up afresh by its id, as `image.asset` is a copy from before the
        // save. A changed URL means the edits went to another file than the one listed for
        // compression, so the request stops.
        const auto &assets = image.store->session()->assets;
        const auto now = std::find_if(assets.cbegin(), assets.cend(),
                                      [&](const ImageAsset &asset) { return asset.id == image.asset.id; });
        if (now == assets.cend() || now->url != image.asset.url) {
            clearPreparing(involved);
            co_return false;
        }
    }
    clearPreparing(involved);
    co_return true;
}

// Finds or opens the window for the image, waits until it is on display, checks that it is still
// the requested one and opens the tool. False means that the window moved on meanwhile.
QCoro::Task<bool> ImageServiceRouter::startTool(QPointer<ImageServiceRouter> self, StoreTask task,
                                            ImageServiceAction action, QUrl url)
{
    const QString path = url.toLocalFile();
    // One number carries the three answers back from the worker: -1 for nothing there, 0 for a
    // file, 1 for a folder.
    QFuture<int> checking = QtConcurrent::run([path] {
        const QFileInfo info(path);
        return info.exists() ? int(info.isDir()) : -1;
    });
    const int folder = co_await futureResult(std::move(checking));
    if (folder < 0)
        throw FileSystemError(ENOENT, path);
    if (folder)
        throw ImageServiceError(Kind::singleImage);
    if (!self || task.isCancelled())
        throw CancelledError();

    // Only the windows' images are resolved. The request's `url` is compared as it came, so it has
    // to be in resolved form to match.
    const QHash<QUrl, QUrl> links = co_await resolveShownImages(self, task);
    std::optional<ShownImage> target;
    for (WorkspaceStore *store : self->m_windows.orderedStores()) {
        const std::optional<ImageAsset> asset = assetMatching(*store, url, links);
        if (!asset)
            continue;
        // A window with unsaved edits of the image is preferred to one that merely shows it. If
        // the first window has it unedited and the second edited, the second is taken and the
        // search ends; if none has edits, the first stays.
        const bool edited = hasUnsavedEdits(*store, *asset);
        if (!target || (edited && !hasUnsavedEdits(*target->store, target->asset)))
            target = ShownImage{store, sessionID(*store).value_or(QUuid()), *asset};
        if (edited)
            break;
    }
    QPointer<WorkspaceStore> store;
    std::optional<QUuid> session;
    if (!target) {
        store = self->m_windows.open({url}, OpenSource::direct, true);
        if (!store)
            throw ImageServiceError(Kind::noFiles);
        // The new session's identity can be read only after the opening has settled.
        co_await store->waitForPendingOpen();
        if (!self || !store)
            throw CancelledError();
        session = sessionID(*store);
    } else {
        store = target->store;
        self->presentWindow(*store);
        // The tool is already open on this very image, so the request is fulfilled. This must
        // precede the check for a busy store, which an open tool could fail.
        const std::optional<ImageAsset> current = store->currentAsset();
        if (self->isToolOpen(action, *store) && current && current->id == target->asset.id)
            co_return true;
        if (!store->isIdle() || store->markup() || store->hasOpenTask())
            throw ImageServiceError(Kind::busy);
        store->setMode(WorkspaceStore::Mode::viewer);
        store->select(target->asset.id, false, false);
        session = sessionID(*store);
    }
    // The tools work on the image on display, so a display still in progress is awaited first.
    if (const std::optional<StoreTask> display = store->displayTask(); display && !display->isFinished())
        co_await display->finished();
    // The image on screen, while the window and its images are those the
    // request found or opened.
    const auto shown = [&self, &store, &session]() -> std::optional<ImageAsset> {
        // Reads the router, so `self` must be checked before each call.
        if (!store || !self->m_windows.orderedStores().contains(store.data()) || sessionID(*store) != session)
            return std::nullopt;
        return store->currentAsset();
    };
    if (!self || task.isCancelled())
        throw CancelledError();
    const std::optional<ImageAsset> current = shown();
    if (!current)
        co_return false;
    const QList<QUrl> currentURLs{current->url};
    // The open may have ended on another image, or the user may have moved on; resolving the
    // displayed image's link shows whether it is the requested file.
    const QList<QUrl> currentLinks = co_await resolvedOnWorker(self->resolveLinks, currentURLs);
    if (!self || task.isCancelled())
        throw CancelledError();
    const std::optional<ImageAsset> stillCurrent = shown();
    // The resolving was an await too, so the image is compared with the one from before it by id
    // and URL, and its link with the request.
    if (!stillCurrent || stillCurrent->id != current->id || stillCurrent->url != current->url
        || currentLinks.value(0) != url)
        co_return false;
    // Checked last, on the image finally on screen and with no await before the tool starts, so
    // the answers still hold at the switch.
    if (stillCurrent->isEditLocked())
        throw ImageServiceError(Kind::unsupported);
    if (!store->canBeginEditing())
        throw ImageServiceError(Kind::busy);
    switch (action) {
    case ImageServiceAction::erase:
        store->startErase();
        break;
    case ImageServiceAction::cutout:
        store->startCutout();
        break;
    case ImageServiceAction::resize:
        store->showResize();
        break;
    // Compression requests are sent to compress() instead and do not come this way; the case
    // completes the switch.
    case ImageServiceAction::compress:
        break;
    }
    co_return true;
}

void ImageServiceRouter::presentWindow(WorkspaceStore &store)
{
    // A store that no longer belongs to a registered window has no identifier, and then nothing
    // happens.
    if (const std::optional<QUuid> id = m_windows.identifier(&store))
        m_windows.presentWindow(*id);
}

bool ImageServiceRouter::isToolOpen(ImageServiceAction action, const WorkspaceStore &store) const
{
    switch (action) {
    case ImageServiceAction::erase:
        return store.erase() != nullptr;
    case ImageServiceAction::cutout:
        return store.cutout() != nullptr;
    case ImageServiceAction::resize:
        return store.isResizePresented();
    // Compression is not a tool opened on an image, so it never counts as already open.
    case ImageServiceAction::compress:
        return false;
    }
    return false;
}
