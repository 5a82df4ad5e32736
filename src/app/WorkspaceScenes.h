#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUuid>

#include <functional>

class AppWorkspaces;
class CompressionQueue;
class QMainWindow;
class QWidget;
class WorkspaceStore;
class WorkspaceWindow;

// The program's windows as the registry asks for them: one workspace window
// per window identifier, one compression window per workspace, and the
// settings window. It installs the registry's window openers, connects each
// workspace window to its store (bringing forward, closing, the compression
// window, files to show in another window, focus) and tells the registry which
// window is active. A window asked for an identifier that the registry does
// not know stays empty and closes once restoration has finished. Main thread
// only.
class WorkspaceScenes : public QObject
{
    Q_OBJECT

public:
    static constexpr QSize compressionWindowSize{960, 600};

    explicit WorkspaceScenes(AppWorkspaces &workspaces, QObject *parent = nullptr);
    ~WorkspaceScenes() override;

    // Makes the content of a new workspace window; none leaves the window's
    // empty area.
    std::function<QWidget *(WorkspaceStore &store)> makeContent;
    // Makes the content of a new compression window over the workspace's
    // queue; none leaves the window empty.
    std::function<QWidget *(CompressionQueue &queue)> makeCompressionContent;
    // The close gate of a workspace window: true closes it now; false keeps
    // it open, and a later call of `closeLater` with true closes it then.
    // None lets every window close.
    std::function<bool(WorkspaceStore &store, std::function<void(bool)> closeLater)> shouldClose;
    // Makes the settings window; none leaves it empty.
    std::function<QWidget *()> makeSettings;
    // Called with each new workspace window before it shows.
    std::function<void(WorkspaceWindow &window)> didMakeWindow;

    // The program's own windows: each workspace window shows its store in a
    // workspace view with its toolbar and closes through the store's close
    // gate.
    void useWorkspaceViews();

    // Opens the toolbar customisation of the active workspace window; nothing
    // when no workspace window is active.
    static void customizeActiveToolbar();

    // Installs the registry's openers (which opens the windows already
    // requested).
    void install();
    // Opens (or brings forward) the window of `id`.
    void showWorkspace(const QUuid &id);
    void showCompression(const QUuid &id);
    void showSettings();

    WorkspaceWindow *workspaceWindow(const QUuid &id) const;
    QMainWindow *compressionWindow(const QUuid &id) const;
    QWidget *settingsWindow() const { return m_settings; }
    // The workspace windows that are on screen.
    QList<WorkspaceWindow *> workspaceWindows() const;

private:
    void connectStore(WorkspaceWindow &window, WorkspaceStore &store);
    void focusWindowChanged();

    AppWorkspaces &m_workspaces;
    QHash<QUuid, QPointer<WorkspaceWindow>> m_windows;
    QHash<QUuid, QPointer<QMainWindow>> m_compressionWindows;
    QPointer<QWidget> m_settings;
};
