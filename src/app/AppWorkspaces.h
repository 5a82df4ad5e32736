#pragma once

#include "workspace/OpenSource.h"
#include "workspace/WorkspaceSnapshot.h"
#include "workspace/WorkspaceStore.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppPreferences;
class AppSessionStore;
class CompressionBackend;
class CompressionQueue;
class ProductAnalytics;
class QWidget;
class RecentDocuments;
struct CompressionChange;

// What tests replace in a window registry; the defaults are the program's own.
struct AppWorkspacesServices
{
    // Null: the process's shared service.
    ProductAnalytics *analytics = nullptr;
    // Given to every new store.
    WorkspaceStoreServices storeServices;
    // The compression back end of a new window's queue; none: the
    // program's compression service, one per window.
    std::function<std::shared_ptr<CompressionBackend>()> compressionBackend;
    // The registry's own open dialog; none: a non-modal file dialog.
    std::function<std::function<void()>(bool foldersOnly, std::function<void(std::optional<QList<QUrl>>)> completion)>
        openPanel;
};

// The one registry of workspace windows in the process. Each workspace window
// is named by a window identifier (a UUID); the registry maps identifiers to
// the window's WorkspaceStore and compression queue, knows the primary
// identifier, and decides every window-level question: which window an open
// request goes to, when a window is opened or only brought forward, what the
// launch shows (requested files, the saved windows of the last run, the open
// dialog or the first-run welcome), what a reopen does, and which windows go
// into the session record.
//
// It never makes a window itself: it asks the opener that the window layer
// installs (setShowWindow) and queues requests until one exists. Main thread
// only.
class AppWorkspaces : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedLaunch READ hasCompletedLaunch NOTIFY hasCompletedLaunchChanged)

public:
    // Runs an open dialog: files and folders, or one folder only. Calls
    // `completion` once, with the chosen URLs, or none when cancelled. Answers
    // an action that cancels the running dialog (its completion then gets
    // none).
    using OpenPanelRunner = std::function<std::function<void()>(
        bool foldersOnly, std::function<void(std::optional<QList<QUrl>>)> completion)>;


    // After a change of the windows, the session record is written again
    // once nothing has changed for this long.
    static constexpr std::chrono::milliseconds sessionSaveDelay{1000};

    // `preferences` and `recentDocuments` are made here when none is given.
    // Creates the primary store.
    AppWorkspaces(AppPreferences *preferences, AppSessionStore &sessionStore, RecentDocuments *recentDocuments,
                  AppWorkspacesServices services = {}, QObject *parent = nullptr);
    ~AppWorkspaces() override;

    AppPreferences &preferences() const { return *m_preferences; }
    RecentDocuments &recentDocuments() const { return *m_recentDocuments; }
    AppSessionStore &sessionStore() const { return m_sessionStore; }
    ProductAnalytics &analytics() const { return *m_analytics; }
    const QUuid &primaryID() const { return m_primaryID; }

    // Stores.
    // The store of `id`, made when missing.
    WorkspaceStore &store(const QUuid &id);
    // The primary store (made again when it was closed); for any other
    // identifier the registered store or null.
    WorkspaceStore *existingStore(const QUuid &id);
    // Every store, ordered by the text of its identifier.
    QList<WorkspaceStore *> orderedStores() const;
    QList<QUuid> orderedIDs() const;
    std::optional<QUuid> identifier(const WorkspaceStore *store) const;
    // The compression queue of a registered store; null for others.
    CompressionQueue *compressionQueue(const QUuid &id) const;
    CompressionQueue *compressionQueue(const WorkspaceStore *store) const;
    // The store of the workspace window that has focus; null when none has.
    WorkspaceStore *focusedWorkspace() const;

    // Launch state.
    bool hasCompletedLaunch() const { return m_hasCompletedLaunch; }
    bool receivedOpenRequest() const { return m_receivedOpenRequest; }
    // An open request arrived by another way (the Services router).
    void noteOpenRequest() { m_receivedOpenRequest = true; }
    bool allowsAutomaticDefaultViewerPrompt() const { return m_allowsAutomaticDefaultViewerPrompt; }
    void setAllowsAutomaticDefaultViewerPrompt(bool allows) { m_allowsAutomaticDefaultViewerPrompt = allows; }
    // The value of a workspace window opened without one: the primary
    // identifier the first time, a new one afterwards; its store exists.
    QUuid claimLaunchWindow();

    // Windows.
    // Opens the window of `id` (its store made when missing), brings an open
    // one forward, or queues the request until an opener is installed.
    void presentWindow(const QUuid &id);
    // The workspace window opener; installing one opens the queued windows.
    void setShowWindow(std::function<void(const QUuid &)> showWindow);
    bool hasShowWindow() const { return static_cast<bool>(m_showWindow); }
    const QList<QUuid> &pendingWindows() const { return m_pending; }
    // The compression window opener; installing one opens a waiting request.
    void setShowCompressionWindow(std::function<void(const QUuid &)> showCompressionWindow);
    // The window of `id` is on screen (or gone), with its native window.
    void scenePresented(const QUuid &id, QWidget *window);
    bool isPresented(const QUuid &id) const { return m_presentedScenes.contains(id); }
    QWidget *window(const QUuid &id) const;
    // The window of `id` became the active window (or lost focus to a window
    // that is no workspace: null).
    void windowActivated(const std::optional<QUuid> &id);
    // Something the session record keeps changed (a window moved).
    void windowChanged();
    // A workspace window closed: forgets it and its store.
    void workspaceDidClose(const QUuid &id);
    // A stale window's action, run when restoration has finished.
    void addStaleScene(const QUuid &id, std::function<void()> action);
    void finishRestoration();
    bool finishedRestoration() const { return m_finishedRestoration; }

    // Services compressions.
    WorkspaceStore &serviceCompressionStore();
    void showServiceCompression();
    const std::optional<QUuid> &serviceCompressionID() const { return m_serviceCompressionID; }

    // Requests.
    // The registry's own open dialog; a second request only brings it
    // forward.
    void showOpenPanel(bool foldersOnly);
    bool isOpenPanelRunning() const { return static_cast<bool>(m_cancelOpenPanel); }
    // Closes the registry's open dialog and every window's.
    void cancelOpenPanels();
    // Opens `urls` in a window: brings forward a window that shows the one
    // file already, else reuses an empty window (when allowed), else makes a
    // new one; then shows that window. Null for an empty list.
    WorkspaceStore *open(const QList<QUrl> &urls, OpenSource source, bool allowReuse);
    // The launch sequence, once: requested files win over the saved windows;
    // else the saved windows reopen, rearmost first; else the primary window
    // opens with the open dialog, or with the welcome on the very first start.
    QCoro::Task<> launch();
    // The program is asked to show itself again; true leaves it to the
    // platform, false means handled.
    bool reopen(bool hasVisibleWindows);
    // Writes the record of the windows that show files, rearmost first;
    // nothing while the launch is still reopening saved windows.
    void saveSession();
    QList<WorkspaceSnapshot> sessionSnapshots() const;

Q_SIGNALS:
    void storesChanged();
    void hasCompletedLaunchChanged(bool completed);
    void focusedWorkspaceChanged();

private:
    struct Entry;

    static QCoro::Task<> runLaunch(QPointer<AppWorkspaces> self);
    std::shared_ptr<CompressionBackend> makeCompressionBackend();
    bool isEmpty(const WorkspaceStore &store) const;
    std::optional<CompressionChange> takeClosedReplacement(const QUrl &url, const FileVersion &version);
    void applyReplacedFiles(const QHash<QUrl, QUrl> &replaced);
    void watch(WorkspaceStore &store);
    void scheduleSave();
    void setHasCompletedLaunch();
    std::optional<QUuid> emptyStore(bool needsWindow) const;

    std::unique_ptr<AppPreferences> m_ownPreferences;
    AppPreferences *m_preferences = nullptr;
    std::unique_ptr<RecentDocuments> m_ownRecentDocuments;
    RecentDocuments *m_recentDocuments = nullptr;
    AppSessionStore &m_sessionStore;
    ProductAnalytics *m_analytics = nullptr;
    AppWorkspacesServices m_services;
    QUuid m_primaryID = QUuid::createUuid();
    std::map<QUuid, std::unique_ptr<Entry>> m_stores;
    bool m_hasCompletedLaunch = false;
    bool m_allowsAutomaticDefaultViewerPrompt = true;
    bool m_launchStarted = false;
    bool m_receivedOpenRequest = false;
    bool m_claimedLaunchWindow = false;
    QSet<QUuid> m_presentedScenes;
    QHash<QUrl, CompressionChange> m_closedReplacements;
    std::function<void()> m_cancelOpenPanel;
    QList<QUuid> m_pending;
    std::optional<QUuid> m_pendingCompression;
    std::optional<QUuid> m_serviceCompressionID;
    std::function<void(const QUuid &)> m_showCompressionWindow;
    bool m_finishedRestoration = false;
    QHash<QUuid, std::function<void()>> m_staleScenes;
    std::function<void(const QUuid &)> m_showWindow;
    // Workspace windows by activation, the most recent last.
    QList<QUuid> m_activationOrder;
    std::optional<QUuid> m_focused;
    QTimer m_saveTimer;
};
