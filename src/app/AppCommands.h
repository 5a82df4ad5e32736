#pragma once

#include "app/StoreOperations.h"
#include "app/WorkspaceShortcuts.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

class AboutPanel;
class CanvasState;
class QAction;
class WorkspaceStore;

// The program's menu commands: one action per menu item, with its title, its
// shortcut, its enabling rule and what it does. Every window's menu bar shows
// the same actions (MenuBar.h), and the canvas context menu shows the same
// shortcuts (WorkspaceShortcuts.h).
//
// The commands act on one workspace store: the store of the focused workspace
// window, else the primary store. They keep no state of their own; refresh()
// re-reads titles, check marks and enabled states from that store, its zoom
// state and undo history, and the keyboard focus. It runs by itself whenever
// the store, its zoom state or its undo history publish a change and when
// keyboard focus moves; the owner calls it when the focused window changes.
//
// Move to Trash is answered by the view that shows what is selected: the
// focused widget, or the nearest of its parents, that has a slot
// moveToTrash(). Nothing happens when none has. Copy likewise goes to the
// nearest with a slot copy(), and is enabled while its canCopy() answers
// true.
//
// A command whose feature is not built yet stays disabled and does nothing.
// Main thread only.
class AppCommands : public QObject
{
    Q_OBJECT

public:
    enum class Command {
        // File menu.
        newWindow,
        open,
        openFolder,
        save,
        saveAs,
        exportImage,
        convertTo,
        convertToJPEG,
        convertToPNG,
        preserveMetadata,
        share,
        compress,
        showInFinder,
        moveToTrash,
        closeWindow,
        settings,
        quit,
        // Edit menu.
        undo,
        redo,
        copy,
        // Image menu.
        text,
        copyAllText,
        translate,
        copyTranslation,
        markup,
        erase,
        removeBackground,
        enhance,
        crop,
        resize,
        rotateLeft,
        rotateRight,
        flipHorizontal,
        flipVertical,
        // View menu.
        info,
        viewer,
        grid,
        compare,
        syncZoomAndPan,
        thumbnailSize,
        smallerThumbnails,
        largerThumbnails,
        filmstrip,
        previousImage,
        nextImage,
        zoomIn,
        zoomOut,
        fitToWindow,
        actualSize,
        customizeToolbar,
        // Help menu.
        help,
        whatsNew,
        contactSupport,
        privacy,
        about,
        checkForUpdates,
    };

    // What the commands are given by the application. Every function is
    // optional unless said.
    struct Providers
    {
        // The store of the focused workspace window; null when no workspace
        // window is focused. Required.
        std::function<WorkspaceStore *()> focusedWorkspace;
        // The store the commands act on: the focused one, else the primary
        // store. Required.
        std::function<WorkspaceStore *()> store;
        // Runs the application's open panel (folders only or not); without
        // it the store's own panel opens.
        std::function<void(bool foldersOnly)> openFiles;
        // Opens a new workspace window; without it "New Window" is disabled.
        std::function<void()> newWindow;
        // Shows the About panel; without it the commands show their own.
        std::function<void()> about;
        // Whether a check for updates may start now, and the check; without
        // them "Check for Updates…" is disabled.
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkForUpdates;
        // Opens the settings window; without it "Settings…" is disabled.
        std::function<void()> settings;
        // Quits the program; without it "Quit" is disabled.
        std::function<void()> quit;
        // Opens the focused window's toolbar customisation; without it
        // "Customize Toolbar…" is disabled.
        std::function<void()> customizeToolbar;
        // Whether a text field of the active window has keyboard focus;
        // without it the application's focus widget is asked.
        std::function<bool()> textInputHasFocus;
        // Opens a web page; without it the default browser opens it.
        std::function<void(const QUrl &)> openURL;
        // The user's preferred languages for the web site's pages; without it
        // the desktop's.
        std::function<QStringList()> preferredLanguages;
        // The web site's base address; the program's own site when empty.
        QUrl website;
    };

    explicit AppCommands(Providers providers, StoreOperations operations = StoreOperations::current(),
                         QObject *parent = nullptr);
    ~AppCommands() override;

    // Every command, in menu order.
    static QList<Command> all();
    // The action of a command; the same object for every menu that shows it.
    QAction *action(Command command) const;
    // The command's entry in the shared shortcut table; none for commands
    // that have no entry there.
    static WorkspaceShortcut shortcut(Command command);

    // The store the commands act on now, and whether it is the focused
    // window's.
    WorkspaceStore *store() const;
    bool isFocused() const;
    // The focused window's store, idle, with no text field holding keyboard
    // focus: most commands require it.
    bool acceptsCommands() const;

public Q_SLOTS:
    void refresh();

private:
    struct Context;
    struct Item;

    Context context() const;
    void define();
    Item &add(Command command, const QString &title, WorkspaceShortcut shortcut = WorkspaceShortcut::none);
    void run(Command command);
    void watch(const QList<QObject *> &objects);
    void openWebsitePage(const QString &page);
    void showAbout();
    bool textInputHasFocus() const;

    Providers m_providers;
    StoreOperations m_operations;
    std::vector<Item> m_items;
    QHash<Command, QAction *> m_actions;
    QList<QPointer<QObject>> m_watched;
    QList<QMetaObject::Connection> m_watches;
    bool m_refreshing = false;
    QPointer<AboutPanel> m_aboutPanel;
};

size_t qHash(AppCommands::Command command, size_t seed = 0);
