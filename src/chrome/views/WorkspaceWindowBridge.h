#pragma once

#include "platform/SignalRelay.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <QWidget>

class UndoManager;
class WorkspaceStore;

// Keeps a workspace window in step with its store: its title (the current
// image's file name, with the subtitle folded in, or the program's name), its
// modified mark (the current image has unsaved edits), its file path and its
// accessible description (the subtitle, else the image's position). Store
// changes are gathered: any number of them before the event loop's next turn
// lead to one refresh.
//
// It also owns the view that holds keyboard focus while no images are open,
// so that Undo and Redo still reach the store's undo history in an empty
// window. The window is the top-level window of `view`, looked up at each
// refresh; once it is a main window, the attached toolbar is added to it.
// Main thread only.
class WorkspaceWindowBridge : public QObject
{
    Q_OBJECT

public:
    // `view` hosts the focus holder; the store must outlive the bridge or go
    // with it.
    WorkspaceWindowBridge(WorkspaceStore &store, QWidget &view);
    ~WorkspaceWindowBridge() override;

    // The title of a window that shows `store`.
    static QString windowTitle(const WorkspaceStore &store);
    // Its accessible value: the subtitle, else the position text.
    static QString accessibleValue(const WorkspaceStore &store);
    // The current image has edits that are not saved.
    static bool hasUnsavedEdits(const WorkspaceStore &store);
    // The undo history Undo and Redo use now; none without a store.
    static UndoManager *undoManager(WorkspaceStore &store);

    // The view that holds focus while no images are open.
    QWidget *focusHolder() const;

    // Takes `toolbar` as the window's toolbar, in place of one attached
    // before (which is deleted). It shows in the view's window once that is
    // a main window, and goes with the bridge.
    void attachToolbar(QToolBar *toolbar);
    // Takes the attached toolbar out of its window and deletes it.
    void detachToolbar();
    QToolBar *toolbar() const { return m_toolbar; }
    // How many refreshes have run; for tests.
    int refreshCount() const { return m_refreshCount; }

public Q_SLOTS:
    // Brings the window up to date now.
    void refresh();
    // Asks for one refresh at the event loop's next turn.
    void scheduleRefresh();

private:
    class FocusHolder;

    // Adds the toolbar to the view's window when that is a main window that
    // does not hold it yet.
    void placeToolbar();

    QPointer<WorkspaceStore> m_store;
    QWidget &m_view;
    FocusHolder *m_holder;
    QPointer<QToolBar> m_toolbar;
    CoalescedCall m_refreshCall{*this, [this] { refresh(); }};
    int m_refreshCount = 0;
};
