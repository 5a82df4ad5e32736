#pragma once

#include "chrome/views/WorkspaceToolbarItems.h"
#include "platform/SignalRelay.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class ConversionMenu;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QWidgetAction;
class ToolbarLayout;
class ToolbarOverflow;
class UndoManager;
class WorkspaceStore;

// The toolbar of one workspace window: icons only, its items made from the
// item table (WorkspaceToolbarItems), each enabled, switched on and acted on
// by the rules of the window's store, its zoom state and the undo history
// that the toolbar's Undo and Redo use.
//
// Every action carries its item's identifier ("app.ostrani.toolbar.RAW")
// as its object name and as the dynamic property "identifier", and its
// priority as the property "priority" (high 1000, standard 0, low -1000), so
// that the overflow and the customisation read them from the actions.
//
// No action registers a keyboard shortcut: the menu commands own every
// key sequence of the window (two actions sharing one in a window would
// both go dead). The View Mode menu shows the sequences of its entries
// without registering them.
//
// Any number of changes of the store, its zoom state, its undo histories and
// the keyboard focus before the event loop's next turn lead to one refresh.
// Main thread only; the store must outlive the toolbar or go with it.
class WorkspaceToolbar : public QToolBar, public WorkspaceToolbarItems
{
    Q_OBJECT

public:
    enum class ZoomAction { zoomOut, fit, zoomIn, actualSize };

    // Each segment of the zoom control is this wide.
    static constexpr int zoomSegmentWidth = 30;

    // What the window's store cannot yet do by itself; filled by the
    // application. An operation left empty keeps the items that need it
    // disabled, so that no item offers what does not happen.
    struct Operations
    {
        std::function<void(WorkspaceStore &)> showResize;
        std::function<void(WorkspaceStore &)> toggleMarkup;
        // Compress: whether the selection can go to the compression queue,
        // and the request.
        std::function<bool(const WorkspaceStore &)> canCompressSelection;
        std::function<void(WorkspaceStore &)> compressSelection;
        // The window shows the thumbnail grid: the View Mode menu's Grid.
        bool hasGridView = false;
    };

    // Shows the default items. `toolbarIdentifier` names the toolbar (its
    // object name): the default identifier when empty.
    WorkspaceToolbar(WorkspaceStore &store, Operations operations, const QString &toolbarIdentifier = {},
                     QWidget *parent = nullptr);
    ~WorkspaceToolbar() override;

    // Shows these items and spaces in this order; unknown identifiers and
    // repeated items are skipped.
    void setItemIdentifiers(const QStringList &identifiers);
    // The arrangement the user chose (shared by every window), and the
    // overflow menu of the items that do not fit.
    ToolbarLayout &layoutModel() const { return *m_layoutModel; }
    ToolbarOverflow &overflow() const { return *m_overflow; }
    // Opens the customisation dialog over the window.
    void customize();
    // What the toolbar shows, in order, spaces included.
    QStringList itemIdentifiers() const;
    // The action of an item; one per item for the toolbar's lifetime, shown
    // while the item is in the layout.
    QAction *action(Item item) const;
    // The item's entry for a menu (the overflow menu, text-only display):
    // its label, acting as the item does; View Mode, Adjust, Convert To and
    // Zoom carry a submenu. Made once, refreshed with the items.
    QAction *menuForm(Item item);
    // The zoom control's two segments (zoom out, zoom in).
    QToolButton *zoomSegment(ZoomAction action) const;
    // The View Mode and Adjust pull-down menus of the toolbar items.
    QMenu *viewModeMenu() const { return m_viewModeMenu; }
    ConversionMenu *convertMenu() const { return m_convertMenu; }
    QMenu *adjustMenu() const { return m_adjustMenu; }

    // The rules.
    bool isItemEnabled(Item item) const;
    bool isItemOn(Item item) const;
    bool canZoom(ZoomAction action) const;
    // The symbol the View Mode item shows now: "square.grid.2x2" in the
    // grid, else "photo".
    QString viewModeSymbol() const;

    // Acts as a click on the item does, when it is enabled; a Shift-click
    // on Rotate Left rotates right. Then refreshes.
    void perform(Item item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The View Mode menu's entries: 0 viewer, 1 grid.
    void selectMode(int tag);
    // The Adjust menu's entries: 0 resize, 1 flip horizontal, 2 flip
    // vertical, 3 rotate right.
    void selectAdjustment(int tag);
    bool canSelectAdjustment(int tag) const;
    void performZoom(ZoomAction action);

    // How many refreshes have run; for tests.
    int refreshCount() const { return m_refreshCount; }

public Q_SLOTS:
    // Brings every item up to date now.
    void refreshItems();
    // Asks for one refresh at the event loop's next turn.
    void scheduleRefresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What Undo and Redo on the toolbar act on.
    struct UndoTarget
    {
        QLineEdit *line = nullptr;
        QPlainTextEdit *plain = nullptr;
        UndoManager *manager = nullptr;
        bool canUndo() const;
        bool canRedo() const;
        void undo() const;
        void redo() const;
    };

    void makeActions();
    QAction *makeItemAction(const ItemInfo &info);
    QMenu *makeViewModeMenu(QWidget *parent);
    QMenu *makeAdjustMenu(QWidget *parent);
    QMenu *makeZoomMenu(QWidget *parent);
    QWidget *makeZoomControl();
    void updateItem(Item item, bool creating);
    void updateViewModeMenu(QMenu *menu) const;
    void updateMenuForms();
    UndoTarget undoTarget() const;
    QWidget *focusedWidget() const;
    void watchChanges();
    void watch(const QList<QObject *> &objects);
    void focusChanged();
    bool canBeginEditing() const;

    QPointer<WorkspaceStore> m_store;
    Operations m_operations;
    ToolbarLayout *m_layoutModel = nullptr;
    ToolbarOverflow *m_overflow = nullptr;
    QHash<Item, QAction *> m_actions;
    QHash<Item, QAction *> m_menuForms;
    QList<QAction *> m_spaces;
    QStringList m_layout;
    QMenu *m_viewModeMenu = nullptr;
    QMenu *m_adjustMenu = nullptr;
    ConversionMenu *m_convertMenu = nullptr;
    QWidgetAction *m_zoomAction = nullptr;
    QToolButton *m_zoomOut = nullptr;
    QToolButton *m_zoomIn = nullptr;
    // The modifiers held at the latest click on a toolbar button.
    std::optional<Qt::KeyboardModifiers> m_clickModifiers;
    QList<QPointer<QObject>> m_watched;
    QList<QMetaObject::Connection> m_watches;
    QMetaObject::Connection m_fieldWatch;
    CoalescedCall m_refreshCall{*this, [this] { refreshItems(); }};
    int m_refreshCount = 0;
};
