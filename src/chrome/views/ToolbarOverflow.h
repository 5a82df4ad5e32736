#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;
class QWidgetAction;

// Keeps a horizontal toolbar within its width. When its items do not fit, it
// hides items by their priority, lowest first, and within one priority the
// right-most first, until the rest fit beside a "»" button at the end; that
// button's menu lists the hidden items' menu forms in toolbar order. It fits
// the toolbar again whenever the toolbar is resized, its actions are added,
// removed or changed, or its layout asks for it (all but a resize on the next
// turn of the event loop, so that many changes lead to one fit).
//
// An item's priority is the integer property "priority" of its action
// (highPriority, standardPriority, lowPriority; standard when unset). Its
// menu form is the QAction held by the property "menuForm"; without one the
// menu shows a copy of the item (icon, text, enabled and checked state,
// submenu) that triggers the item. Widget items need a menu form of their own.
//
// Separators and spacer actions (made by makeSpacer(), or any action with the
// Boolean property "toolbarSpacer") never go into the menu; while items are
// hidden, a spacer is hidden too unless a shown item stands before it and the
// items up to the next spacer include a shown one, so no gap is left at the
// end or doubled where items went away.
//
// It hides and shows items with QAction::setVisible, so a toolbar's items must
// be actions of their own (not shared with a menu bar); a hidden action reads
// as disabled and its shortcut is off. An item taken out of the toolbar while
// hidden is shown again. Actions their owner hid stay out of the count, as
// long as the owner hid them while they were shown. The button sits in an
// action of its own that is kept as the toolbar's last action, put back when
// the toolbar is cleared, and hidden while everything fits. Vertical toolbars
// show every item.
class ToolbarOverflow : public QObject
{
    Q_OBJECT

public:
    static constexpr int highPriority = 1000;
    static constexpr int standardPriority = 0;
    static constexpr int lowPriority = -1000;

    static void setPriority(QAction *item, int priority);
    static int priority(const QAction *item);
    // `menuForm` must live as long as the item is in the toolbar.
    static void setMenuForm(QAction *item, QAction *menuForm);
    static QAction *menuForm(const QAction *item);
    // A gap of fixed width, or a flexible one that takes the free width.
    static QWidgetAction *makeSpacer(bool flexible, QObject *parent);
    static bool isSpacer(const QAction *action);

    // Works on `toolbar` from now on and ends with it.
    explicit ToolbarOverflow(QToolBar *toolbar);
    // Shows every item it hid and takes its button away.
    ~ToolbarOverflow() override;

    // The items hidden for lack of room, in toolbar order.
    QList<QAction *> overflowItems() const;
    // The toolbar action holding the "»" button; its owner skips it.
    QWidgetAction *overflowAction() const { return m_overflowAction; }
    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }

    // Fits the toolbar now.
    void fitItems();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleFit();
    void fillMenu();
    QAction *makeCopy(QAction *item);
    bool isEnabledWhenShown(QAction *item);
    int handleExtent() const;

    QPointer<QToolBar> m_toolbar;
    QToolButton *m_button;
    QMenu *m_menu;
    QWidgetAction *m_overflowAction;
    // Everything this object hid, items and spacers.
    QList<QPointer<QAction>> m_hidden;
    QList<QPointer<QAction>> m_overflowItems;
    bool m_fitting = false;
    bool m_fitScheduled = false;
};
