/*
 * Owns the workspaces, each a store and its compression queue under one id. store() makes them on
 * first use and workspaceDidClose() removes them. Open requests are routed to a fitting store, and
 * windows are shown through callbacks installed from outside; ids wait in a list until those
 * callbacks exist. launch() reopens the saved windows one after another, and changes schedule no
 * session save until it has ended. From then on they restart one timer that leads to
 * saveSession(). The presented, pending and activated ids are kept beside the store map and must
 * be cleaned together with it.
 */
#include "app/AppWorkspaces.h"

#include "app/AppSessionStore.h"
#include "app/SessionRestore.h"
#include "compression/queue/CompressionActions.h"
#include "compression/queue/CompressionBackend.h"
#include "compression/queue/CompressionQueue.h"
#include "compression/service/CompressionService.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ContentType.h"
#include "workspace/RecentDocuments.h"
#include "workspace/views/OpenPanelDialog.h"

#include <QFileInfo>
#include <QWidget>

#include <algorithm>

namespace {

// The program's compression service of one window behind the queue's
// back-end interface; the service lives as long as the back end.
class WindowCompressionBackend final : public CompressionBackend
{
public:
    QFuture<StagedCompression> stage(QUuid id, QUrl source, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token) override
    {
        return m_forward.stage(id, source, options, leases, token);
    }
    QFuture<CompressionResult> apply(StagedCompression staged, CompressionOptions options, FileAccessLeases leases,
                                     CancellationToken token) override
    {
        return m_forward.apply(staged, options, leases, token);
    }
    QFuture<CompressionChange> revert(CompressionChange change, bool undo) override
    {
        return m_forward.revert(change, undo);
    }

private:
    // Has to be declared before m_forward, which is constructed from it and must be destroyed
    // first.
    CompressionService m_service;
    CompressionServiceBackend m_forward{m_service};
};

// The file dialog of the registry: non-modal, files (of the image types the
// program reads) or one folder.
// The registry's own open panel: the same dialog as a window's, with no
// window to belong to. Cancelling it closes it and opens nothing.
std::function<void()> runFileDialog(bool foldersOnly, std::function<void(std::optional<QList<QUrl>>)> completion)
{
    // Released when it answers or is cancelled, whichever comes first.
    auto panel = std::make_shared<std::unique_ptr<OpenPanel>>(
        std::make_unique<OpenPanelDialog>(OpenPanel::Options::forOpening(foldersOnly), nullptr));
    (*panel)->show([panel, completion = std::move(completion)](const std::optional<QList<QUrl>> &chosen) {
        // Copies: releasing the panel releases this closure.
        const std::optional<QList<QUrl>> urls = chosen;
        const auto done = completion;
        // The dialog holds this closure and the closure holds the dialog, so neither would be
        // freed without this reset. It comes before the callback, which therefore runs with the
        // dialog already gone.
        panel->reset();
        done(urls);
    });
    // Harmless after an answer: the shared slot is empty by then and resetting it again does
    // nothing.
    return [panel] { panel->reset(); };
}

// Compares files rather than spellings. Canonical paths resolve symbolic links, so a link and its
// target are the same file. A missing file has no canonical path and falls back to its cleaned
// absolute one, where /a/x/../b.png equals /a/b.png. Addresses that are not local are compared as
// they stand.
bool sameFile(const QUrl &first, const QUrl &second)
{
    if (!first.isLocalFile() || !second.isLocalFile())
        return first == second;
    const auto resolved = [](const QUrl &url) {
        const QFileInfo info(url.toLocalFile());
        const QString target = info.canonicalFilePath();
        return target.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : target;
    };
    return resolved(first) == resolved(second);
}

} // namespace

// What belongs to one id. Members are destroyed in reverse order, so the queue goes before the
// store it may still reach. The window is not owned and reads as null once it has been deleted.
struct AppWorkspaces::Entry
{
    std::unique_ptr<WorkspaceStore> store;
    std::unique_ptr<CompressionQueue> queue;
    QPointer<QWidget> window;
};

AppWorkspaces::AppWorkspaces(AppPreferences *preferences, AppSessionStore &sessionStore,
                             RecentDocuments *recentDocuments, AppWorkspacesServices services, QObject *parent)
    : QObject(parent)
    , m_sessionStore(sessionStore)
    , m_analytics(services.analytics ? services.analytics : &ProductAnalytics::shared())
    , m_services(std::move(services))
{
    // Objects passed in stay the caller's. Otherwise one is made and owned here, and the plain
    // pointer is what the other methods use in both cases.
    if (preferences) {
        m_preferences = preferences;
    } else {
        m_ownPreferences = std::make_unique<AppPreferences>();
        m_preferences = m_ownPreferences.get();
    }
    if (recentDocuments) {
        m_recentDocuments = recentDocuments;
    } else {
        m_ownRecentDocuments = std::make_unique<RecentDocuments>();
        m_recentDocuments = m_ownRecentDocuments.get();
    }
    if (!m_services.openPanel)
        m_services.openPanel = runFileDialog;
    // Starting the timer again restarts its delay, so a burst of changes ends in one write,
    // sessionSaveDelay after the last of them.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(sessionSaveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &AppWorkspaces::saveSession);
    // The primary workspace exists from the start. This comes after the setup above because
    // store() hands the preferences and recent documents on to the new store.
    store(m_primaryID);
}

AppWorkspaces::~AppWorkspaces()
{
    // The member is emptied before the call, so nothing reached from the cancellation finds a
    // panel still marked as running.
    if (m_cancelOpenPanel)
        std::exchange(m_cancelOpenPanel, {})();
    // Queues first: their runs may still reach their stores' files.
    for (auto &[id, entry] : m_stores)
        entry->queue.reset();
}

std::shared_ptr<CompressionBackend> AppWorkspaces::makeCompressionBackend()
{
    if (m_services.compressionBackend)
        return m_services.compressionBackend();
    return std::make_shared<WindowCompressionBackend>();
}

// Stores.

WorkspaceStore &AppWorkspaces::store(const QUuid &id)
{
    // An unknown id is not an error: a workspace is made for it. Code that must not create one
    // looks the id up in the map instead.
    if (auto found = m_stores.find(id); found != m_stores.end())
        return *found->second->store;
    auto entry = std::make_unique<Entry>();
    entry->store = std::make_unique<WorkspaceStore>(m_preferences, *m_analytics, m_recentDocuments,
                                                    m_services.storeServices);
    entry->queue = std::make_unique<CompressionQueue>(makeCompressionBackend(), m_analytics, m_preferences);
    QPointer<AppWorkspaces> self(this);
    // The queue's callbacks go through a guarded pointer, so one that runs after this object has
    // gone does nothing.
    entry->queue->didReplaceFiles = [self](const QHash<QUrl, QUrl> &replaced) {
        if (self)
            self->applyReplacedFiles(replaced);
    };
    entry->queue->takeClosedReplacement = [self](const QUrl &url,
                                                 const FileVersion &version) -> std::optional<CompressionChange> {
        if (!self)
            return std::nullopt;
        return self->takeClosedReplacement(url, version);
    };
    WorkspaceStore &made = *entry->store;
    // The queue is destroyed before the store, both when a workspace closes and at the end. The
    // guarded pointer lets the store ask in between and hear "not busy".
    made.isCompressionBusy = [queue = QPointer<CompressionQueue>(entry->queue.get())] {
        return queue && queue->isBusy();
    };
    new CompressionActions(&made, entry->queue.get());
    // Stored before the signal below is sent, so that listeners already find the workspace. The
    // entry is moved away here, which is why `made` was taken first.
    m_stores.emplace(id, std::move(entry));
    watch(made);
    Q_EMIT storesChanged();
    scheduleSave();
    return made;
}

WorkspaceStore *AppWorkspaces::existingStore(const QUuid &id)
{
    // The primary id is the exception: its store is made again if it has been closed. For other
    // ids null means that there is none.
    if (id == m_primaryID)
        return &store(id);
    const auto found = m_stores.find(id);
    return found == m_stores.end() ? nullptr : found->second->store.get();
}

QList<QUuid> AppWorkspaces::orderedIDs() const
{
    QList<QUuid> ids;
    for (const auto &[id, entry] : m_stores)
        ids.append(id);
    // Sorting by the upper-case text gives a repeatable order that does not depend on the map. It
    // says nothing about age or stacking; sessionSnapshots() adds the latter.
    std::sort(ids.begin(), ids.end(), [](const QUuid &first, const QUuid &second) {
        return first.toString(QUuid::WithoutBraces).toUpper() < second.toString(QUuid::WithoutBraces).toUpper();
    });
    return ids;
}

QList<WorkspaceStore *> AppWorkspaces::orderedStores() const
{
    QList<WorkspaceStore *> stores;
    for (const QUuid &id : orderedIDs())
        stores.append(m_stores.at(id)->store.get());
    return stores;
}

std::optional<QUuid> AppWorkspaces::identifier(const WorkspaceStore *store) const
{
    // A search by address, so the pointer is never followed. Null or a store that is not owned
    // here answers none.
    for (const auto &[id, entry] : m_stores) {
        if (entry->store.get() == store)
            return id;
    }
    return std::nullopt;
}

CompressionQueue *AppWorkspaces::compressionQueue(const QUuid &id) const
{
    const auto found = m_stores.find(id);
    return found == m_stores.end() ? nullptr : found->second->queue.get();
}

CompressionQueue *AppWorkspaces::compressionQueue(const WorkspaceStore *store) const
{
    const std::optional<QUuid> id = identifier(store);
    return id ? compressionQueue(*id) : nullptr;
}

WorkspaceStore *AppWorkspaces::focusedWorkspace() const
{
    // The focused id may name a workspace that is gone, which counts as no focus.
    if (!m_focused)
        return nullptr;
    const auto found = m_stores.find(*m_focused);
    return found == m_stores.end() ? nullptr : found->second->store.get();
}

bool AppWorkspaces::isEmpty(const WorkspaceStore &store) const
{
    // A store that is still opening files has no session yet but is already taken. Without the
    // second test another request could be put into it.
    return !store.session() && !store.hasOpenTask();
}

// Hands over the change that a closed window's queue left behind for this file, at most once.
std::optional<CompressionChange> AppWorkspaces::takeClosedReplacement(const QUrl &url, const FileVersion &version)
{
    const auto found = m_closedReplacements.find(url);
    if (found == m_closedReplacements.end())
        return std::nullopt;
    const CompressionChange change = found.value();
    m_closedReplacements.erase(found);
    // The entry has been removed by now even if the version differs: a file changed since then no
    // longer matches the recorded replacement, so the change is of no further use.
    if (!change.version || *change.version != version)
        return std::nullopt;
    return change;
}

void AppWorkspaces::applyReplacedFiles(const QHash<QUrl, QUrl> &replaced)
{
    // The same file may be shown in several windows, so the replacement goes to all stores and not
    // just to that of the queue which made it.
    for (WorkspaceStore *store : orderedStores())
        store->applyReplacedFiles(replaced);
}

void AppWorkspaces::watch(WorkspaceStore &store)
{
    for (auto changed : {&WorkspaceStore::sessionChanged, &WorkspaceStore::selectionChanged})
        connect(&store, changed, this, &AppWorkspaces::scheduleSave);
    connect(&store, &WorkspaceStore::modeChanged, this, &AppWorkspaces::scheduleSave);
    connect(&store, &WorkspaceStore::isInspectorPresentedChanged, this, &AppWorkspaces::scheduleSave);
    connect(&store, &WorkspaceStore::thumbnailSizeChanged, this, &AppWorkspaces::scheduleSave);
}

void AppWorkspaces::scheduleSave()
{
    // Before the launch has ended the record still holds the windows that
    // are being reopened: it must not be replaced by fewer.
    if (m_hasCompletedLaunch)
        m_saveTimer.start();
}

QUuid AppWorkspaces::claimLaunchWindow()
{
    // The first caller gets the primary id and later ones a new id each, so two windows opened at
    // launch never share a workspace.
    const QUuid id = m_claimedLaunchWindow ? QUuid::createUuid() : m_primaryID;
    m_claimedLaunchWindow = true;
    store(id);
    return id;
}

// Windows.

void AppWorkspaces::presentWindow(const QUuid &id)
{
    WorkspaceStore &workspace = store(id);
    // A presented window is brought forward and not shown twice. Otherwise the callback shows it,
    // or, before there is one, the id waits once in the list for setShowWindow().
    if (m_presentedScenes.contains(id)) {
        if (workspace.revealWindow)
            workspace.revealWindow();
    } else if (m_showWindow) {
        m_showWindow(id);
    } else if (!m_pending.contains(id)) {
        m_pending.append(id);
    }
}

void AppWorkspaces::setShowWindow(std::function<void(const QUuid &)> showWindow)
{
    m_showWindow = std::move(showWindow);
    if (!m_showWindow)
        return;
    // Taken out before the loop, because the callback may lead back into presentWindow() or
    // scenePresented(). For the same reason each id is checked again just before it is shown.
    const QList<QUuid> pending = std::exchange(m_pending, {});
    for (const QUuid &id : pending) {
        if (!m_presentedScenes.contains(id))
            m_showWindow(id);
    }
}

void AppWorkspaces::setShowCompressionWindow(std::function<void(const QUuid &)> showCompressionWindow)
{
    m_showCompressionWindow = std::move(showCompressionWindow);
    // The pending id is cleared before the callback runs, so that it is used once only.
    if (m_showCompressionWindow && m_pendingCompression)
        m_showCompressionWindow(*std::exchange(m_pendingCompression, std::nullopt));
}

void AppWorkspaces::scenePresented(const QUuid &id, QWidget *window)
{
    // An id without a store is ignored rather than created, so a late call cannot bring a closed
    // workspace back.
    const auto found = m_stores.find(id);
    if (found == m_stores.end())
        return;
    m_presentedScenes.insert(id);
    found->second->window = window;
    // Serves windows that appear after their session was restored. runLaunch() applies the frame
    // itself for a window that was there before.
    if (window)
        SessionRestore::applyRestoredWindowFrame(*found->second->store, window);
}

QWidget *AppWorkspaces::window(const QUuid &id) const
{
    const auto found = m_stores.find(id);
    return found == m_stores.end() ? nullptr : found->second->window.data();
}

void AppWorkspaces::windowActivated(const std::optional<QUuid> &id)
{
    if (id) {
        // The most recently activated id stands last: with [A, B, C], activating A gives [B, C,
        // A]. The saved order follows from this, hence the save even when the focus stays the
        // same. Losing focus leaves the list alone.
        m_activationOrder.removeAll(*id);
        m_activationOrder.append(*id);
        scheduleSave();
    }
    if (m_focused == id)
        return;
    m_focused = id;
    Q_EMIT focusedWorkspaceChanged();
}

void AppWorkspaces::windowChanged()
{
    scheduleSave();
}

void AppWorkspaces::workspaceDidClose(const QUuid &id)
{
    m_presentedScenes.remove(id);
    m_pending.removeAll(id);
    m_activationOrder.removeAll(id);
    const auto found = m_stores.find(id);
    if (found != m_stores.end()) {
        // Taken out of the map before any signal, so listeners no longer find the closing
        // workspace, while its objects stay alive until the end of this block.
        std::unique_ptr<Entry> entry = std::move(found->second);
        m_stores.erase(found);
        // Must happen while the queue still exists. The changes are kept for
        // takeClosedReplacement(), so that another window's queue can still pick them up.
        const QHash<QUrl, CompressionChange> renamed = entry->queue->history().takeRenamedReplacements();
        for (auto change = renamed.cbegin(); change != renamed.cend(); ++change)
            m_closedReplacements.insert(change.key(), change.value());
        if (m_focused == id) {
            m_focused.reset();
            Q_EMIT focusedWorkspaceChanged();
        }
        Q_EMIT storesChanged();
        scheduleSave();
        // The store may be the sender of the signal that brought us here.
        entry->queue.reset();
        // Only the store's deletion is put off until control is back in the event loop; the queue
        // is already gone.
        entry->store.release()->deleteLater();
    }
    // Forgotten here so that the next services compression starts a workspace under a new id, and
    // no window is shown later for the closed one.
    if (m_serviceCompressionID == id) {
        m_serviceCompressionID.reset();
        m_pendingCompression.reset();
    }
}

void AppWorkspaces::addStaleScene(const QUuid &id, std::function<void()> action)
{
    // Actions are held back until restoration has finished and run at once after that. A second
    // action for the same id replaces the first.
    if (m_finishedRestoration)
        action();
    else
        m_staleScenes.insert(id, std::move(action));
}

void AppWorkspaces::finishRestoration()
{
    m_finishedRestoration = true;
    const QHash<QUuid, std::function<void()>> actions = std::exchange(m_staleScenes, {});
    for (const std::function<void()> &action : actions)
        action();
}

// Services compressions.

WorkspaceStore &AppWorkspaces::serviceCompressionStore()
{
    // The id is kept until that workspace closes, so successive services requests gather in one
    // workspace.
    if (!m_serviceCompressionID)
        m_serviceCompressionID = QUuid::createUuid();
    return store(*m_serviceCompressionID);
}

void AppWorkspaces::showServiceCompression()
{
    // Called for its effect: it makes sure that the id dereferenced below is set and has a store.
    serviceCompressionStore();
    if (m_showCompressionWindow)
        m_showCompressionWindow(*m_serviceCompressionID);
    else
        m_pendingCompression = m_serviceCompressionID;
}

// Requests.

void AppWorkspaces::showOpenPanel(bool foldersOnly)
{
    if (m_cancelOpenPanel)
        return; // the running dialog stays in front of its own accord
    QPointer<AppWorkspaces> self(this);
    auto finished = std::make_shared<bool>(false);
    std::function<void()> cancel = m_services.openPanel(
        foldersOnly, [self, foldersOnly, finished](std::optional<QList<QUrl>> urls) {
            *finished = true;
            if (!self)
                return;
            self->m_cancelOpenPanel = {};
            // No list means that the panel was cancelled, and nothing is opened.
            if (urls)
                self->open(*urls, foldersOnly ? OpenSource::folderPanel : OpenSource::filePanel, true);
        });
    // A runner that answered at once has nothing left to cancel.
    if (!*finished)
        m_cancelOpenPanel = cancel ? std::move(cancel) : std::function<void()>([] {});
}

void AppWorkspaces::cancelOpenPanels()
{
    if (m_cancelOpenPanel)
        std::exchange(m_cancelOpenPanel, {})();
    for (WorkspaceStore *store : orderedStores())
        store->cancelOpenPanel();
}

std::optional<QUuid> AppWorkspaces::emptyStore(bool needsWindow) const
{
    // The services workspace is passed over even when empty, so that an ordinary open never lands
    // in it. With needsWindow, only stores that can reveal a window count.
    for (const auto &[id, entry] : m_stores) {
        if (id == m_serviceCompressionID || !isEmpty(*entry->store))
            continue;
        if (!needsWindow || entry->store->revealWindow)
            return id;
    }
    return std::nullopt;
}

WorkspaceStore *AppWorkspaces::open(const QList<QUrl> &urls, OpenSource source, bool allowReuse)
{
    if (urls.isEmpty())
        return nullptr;
    // Tells runLaunch() to stop reopening saved windows, which it checks between one window and
    // the next. Panels still open are cancelled, since the request takes their place.
    m_receivedOpenRequest = true;
    cancelOpenPanels();

    // Only a request for a single file looks for a window already showing it. Several files go to
    // a workspace as one batch, even if some of them are shown elsewhere.
    if (urls.size() == 1) {
        for (WorkspaceStore *shown : orderedStores()) {
            const std::optional<ImageAsset> current = shown->currentAsset();
            if (!current || !sameFile(current->url, urls.first()))
                continue;
            m_recentDocuments->note(urls);
            // Opening from the Finder follows the preferred view; other sources leave the window's
            // mode as it is.
            if (source == OpenSource::finder) {
                const WorkspaceStore::Mode preferred =
                    m_preferences->defaultView() == AppPreferences::DefaultView::grid ? WorkspaceStore::Mode::grid
                                                                                      : WorkspaceStore::Mode::viewer;
                if (shown->mode() != preferred)
                    shown->setMode(preferred);
            }
            if (shown->revealWindow)
                shown->revealWindow();
            return shown;
        }
    }

    std::optional<QUuid> chosen;
    // In order of preference: an empty workspace with a window, an empty one without, and then a
    // new one. Without reuse it is always a new one.
    if (allowReuse) {
        chosen = emptyStore(true);
        if (!chosen)
            chosen = emptyStore(false);
    }
    if (!chosen)
        chosen = QUuid::createUuid();
    WorkspaceStore &target = store(*chosen);
    if (source == OpenSource::finder) {
        target.openFinderURLs(urls);
    } else {
        target.setFinderBatch({});
        target.open(urls, false, source);
    }
    // Shown like any other window, the primary one included: a request that
    // comes before any window could open waits in the queue.
    if (target.revealWindow)
        target.revealWindow();
    else
        presentWindow(*chosen);
    return &target;
}

QCoro::Task<> AppWorkspaces::launch()
{
    // The coroutine gets a guarded pointer by value. Its frame keeps that copy across suspensions,
    // so it can tell when this object has been destroyed in the meantime.
    return runLaunch(QPointer<AppWorkspaces>(this));
}

QCoro::Task<> AppWorkspaces::runLaunch(QPointer<AppWorkspaces> self)
{
    if (!self || self->m_launchStarted)
        co_return;
    self->m_launchStarted = true;
    const QList<WorkspaceSnapshot> saved = self->m_sessionStore.load();
    self->m_recentDocuments->seed(saved);
    // Saved windows or recent documents show that the program has been used before, so the welcome
    // counts as done. This has to precede the reading of the progress below.
    if (!saved.isEmpty() || !self->m_recentDocuments->entries().isEmpty())
        self->m_preferences->completeWelcome();
    const AppPreferences::WelcomeProgress welcome = self->m_preferences->welcomeProgress();

    const auto anyBusy = [&self] {
        const QList<WorkspaceStore *> stores = self->orderedStores();
        return std::any_of(stores.cbegin(), stores.cend(), [&self](const WorkspaceStore *store) {
            return store->session() || store->hasOpenTask() || store->openPanel();
        });
    };
    if (!self->m_receivedOpenRequest && !anyBusy()) {
        for (const WorkspaceSnapshot &snapshot : saved) {
            // Tested again for each window, because restoring suspends and an open request may
            // arrive meanwhile.
            if (self->m_receivedOpenRequest)
                break;
            std::optional<QUuid> target;
            // Two passes: first a workspace that can reveal a window, then one without. Testing
            // `!target` keeps the first match, and an id is made only when both passes find
            // nothing.
            for (const bool needsWindow : {true, false}) {
                for (const auto &[id, entry] : self->m_stores) {
                    if (!target && !entry->store->session() && id != self->m_serviceCompressionID
                        && (!needsWindow || entry->store->revealWindow))
                        target = id;
                }
            }
            if (!target)
                target = QUuid::createUuid();
            const QUuid id = *target;
            // The store can be closed while its restoration is suspended. Both guarded pointers
            // are therefore tested before anything is used after the wait.
            QPointer<WorkspaceStore> store(&self->store(id));
            const bool shows = co_await SessionRestore::restore(store, snapshot);
            if (!self)
                co_return;
            if (!store)
                continue;
            if (shows) {
                if (store->revealWindow)
                    store->revealWindow();
                else
                    self->presentWindow(id);
                if (QWidget *window = self->window(id))
                    SessionRestore::applyRestoredWindowFrame(*store, window);
            } else if (!store->revealWindow) {
                // Nothing came back and no window shows this workspace, so it is removed. If it is
                // the primary one, store() makes it again when it is next needed.
                self->workspaceDidClose(id);
            }
        }
        if (!self->m_receivedOpenRequest) {
            const QList<WorkspaceStore *> stores = self->orderedStores();
            // True when nothing was saved or none of it could be shown. A new user then gets the
            // welcome alone, others an empty window with the open panel.
            const bool allEmpty = std::all_of(stores.cbegin(), stores.cend(),
                                              [&self](const WorkspaceStore *store) { return self->isEmpty(*store); });
            if (allEmpty) {
                if (welcome == AppPreferences::WelcomeProgress::newWelcome) {
                    self->m_preferences->beginWelcome();
                    self->presentWindow(self->m_primaryID);
                } else {
                    self->presentWindow(self->m_primaryID);
                    self->showOpenPanel(false);
                }
            }
        }
    }
    // Also reached when an open request or a busy store made the restoration be skipped. Without
    // it, session saving would stay blocked for the rest of the run.
    self->setHasCompletedLaunch();
}

void AppWorkspaces::setHasCompletedLaunch()
{
    // Set before scheduleSave(), which does nothing while it is false.
    m_hasCompletedLaunch = true;
    Q_EMIT hasCompletedLaunchChanged(true);
    // The record now follows the windows that did open.
    scheduleSave();
}

bool AppWorkspaces::reopen(bool hasVisibleWindows)
{
    // True is returned when this method has revealed no window, false when it has revealed or
    // presented one.
    if (hasVisibleWindows)
        return true;
    const QList<WorkspaceStore *> stores = orderedStores();
    const bool allEmpty =
        std::all_of(stores.cbegin(), stores.cend(), [this](const WorkspaceStore *store) { return isEmpty(*store); });
    bool allowsOpenPanel = true;
    // The welcome takes the place of the open panel, so only one of them greets the user.
    if (m_hasCompletedLaunch && m_preferences->welcomeProgress() == AppPreferences::WelcomeProgress::newWelcome
        && allEmpty) {
        m_preferences->beginWelcome();
        allowsOpenPanel = false;
    }
    const auto revealable = std::find_if(stores.cbegin(), stores.cend(),
                                         [](const WorkspaceStore *store) { return bool(store->revealWindow); });
    if (!m_showWindow && revealable == stores.cend())
        return true;
    // Any window that can be revealed will do. Only when there is none is the primary workspace
    // presented.
    if (revealable != stores.cend())
        (*revealable)->revealWindow();
    else
        presentWindow(m_primaryID);
    if (m_hasCompletedLaunch && allowsOpenPanel && allEmpty)
        showOpenPanel(false);
    return false;
}

QList<WorkspaceSnapshot> AppWorkspaces::sessionSnapshots() const
{
    // Rearmost first: windows never activated, then by activation.
    QList<QUuid> ids = orderedIDs();
    const auto position = [this](const QUuid &id) {
        const Entry &entry = *m_stores.at(id);
        // A workspace without a window, or never activated, gets -1 and sorts first. With the
        // activation order [B, A] and C never activated, the result is C, B, A. The stable sort
        // leaves ties in id order.
        return entry.window ? m_activationOrder.indexOf(id) : -1;
    };
    std::stable_sort(ids.begin(), ids.end(),
                     [&position](const QUuid &first, const QUuid &second) { return position(first) < position(second); });
    QList<WorkspaceSnapshot> snapshots;
    for (const QUuid &id : std::as_const(ids)) {
        const Entry &entry = *m_stores.at(id);
        // Empty workspaces are not recorded, so they do not come back at the next launch.
        if (!entry.store->session())
            continue;
        std::optional<QRect> frame;
        if (entry.window)
            frame = entry.window->geometry();
        snapshots.append(SessionRestore::snapshot(*entry.store, frame));
    }
    return snapshots;
}

void AppWorkspaces::saveSession()
{
    // This save covers what the timer was waiting for, so a direct call leaves no second write
    // behind.
    m_saveTimer.stop();
    // A quit while the saved windows are still reopening keeps the record
    // that holds them all.
    if (m_launchStarted && !m_hasCompletedLaunch)
        return;
    m_sessionStore.save(sessionSnapshots());
}
