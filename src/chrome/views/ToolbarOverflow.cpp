/*
 * Decides which toolbar actions fit in the row and moves the rest into a menu. Toolbar events
 * reach eventFilter, which calls fitItems at once or queues it; fitItems measures the actions as
 * slots, lets slotsToHide choose, applies the outcome with setVisible and refills the menu when
 * the hidden items changed. Two pieces of state hold this together: m_fitting mutes the events
 * that its own changes cause, and m_hidden tells the actions hidden here from those their owner
 * hid.
 */
#include "chrome/views/ToolbarOverflow.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionToolBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <numeric>

namespace {

constexpr const char *priorityProperty = "priority";
constexpr const char *menuFormProperty = "menuForm";
constexpr const char *spacerProperty = "toolbarSpacer";
constexpr int spaceWidth = 12;

// One action of the toolbar as the fitting sees it.
struct Slot
{
    int width = 0;
    int priority = 0;
    bool spacer = false;
};

// The width a toolbar's layout gives a widget at the least: the horizontal
// half of what Qt's layouts take as a widget's smallest size.
int minimumLayoutWidth(const QWidget *widget)
{
    const QSizePolicy::Policy policy = widget->sizePolicy().horizontalPolicy();
    int width = 0;
    // An ignored policy counts as zero width. A policy that may shrink goes down to the minimum
    // size hint, while one that may not keeps at least its size hint.
    if (policy != QSizePolicy::Ignored) {
        width = (policy & QSizePolicy::ShrinkFlag)
                    ? widget->minimumSizeHint().width()
                    : std::max(widget->sizeHint().width(), widget->minimumSizeHint().width());
    }
    // The maximum is applied before the explicit minimum, so a minimum set on the widget wins over
    // both the hints and the maximum.
    width = std::min(width, widget->maximumWidth());
    if (widget->minimumWidth() > 0)
        width = widget->minimumWidth();
    // A plain widget without a layout has a minimum size hint of -1, so a flexible spacer comes
    // out as 0 here.
    return std::max(width, 0);
}

// The width the shown slots take in one row, spacing included.
int rowWidth(const QList<Slot> &slots, const QList<bool> &hidden, int spacing)
{
    int width = 0;
    int count = 0;
    for (qsizetype i = 0; i < slots.size(); ++i) {
        if (hidden[i])
            continue;
        // Spacing goes only between shown slots: widths 30, 12 and 40 with spacing 4 give 30 + 4 +
        // 12 + 4 + 40 = 90.
        width += (count == 0 ? 0 : spacing) + slots[i].width;
        ++count;
    }
    return width;
}

// Hides every spacer that would stand with no shown item before it, or with
// none between it and the next spacer.
void hideStrandedSpacers(const QList<Slot> &slots, QList<bool> &hidden)
{
    bool itemBefore = false;
    for (qsizetype i = 0; i < slots.size(); ++i) {
        if (!slots[i].spacer) {
            itemBefore = itemBefore || !hidden[i];
            continue;
        }
        bool itemAfter = false;
        // The search ends at the next spacer, so of two neighbouring spacers the first is hidden
        // and the second can stay. In A, spacer, spacer, B with both items shown, only the spacer
        // next to B remains.
        for (qsizetype j = i + 1; j < slots.size() && !slots[j].spacer; ++j)
            itemAfter = itemAfter || !hidden[j];
        hidden[i] = !(itemBefore && itemAfter);
    }
}

// Which slots to hide so that the rest fit in `room` (the row's width less
// the toolbar's margins): none when all fit; otherwise items by ascending
// priority, right-most first, until the rest and the overflow button fit.
QList<bool> slotsToHide(const QList<Slot> &slots, int room, int spacing, int buttonWidth)
{
    QList<bool> hidden(slots.size(), false);
    // The button needs no room while everything fits, and spacers are not judged then, so a
    // leading or doubled spacer stays as the user placed it.
    if (rowWidth(slots, hidden, spacing) <= room)
        return hidden;

    QList<qsizetype> order;
    for (qsizetype i = 0; i < slots.size(); ++i) {
        if (!slots[i].spacer)
            order.append(i);
    }
    // Priorities 0, -1000, 0 give the hiding order 1, 2, 0: the low one first, then the right-most
    // of the equals.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (slots[a].priority != slots[b].priority)
            return slots[a].priority < slots[b].priority;
        return a > b;
    });

    // Holds the items given up so far, apart from the spacers, whose state is worked out afresh in
    // each round because hiding one more item can strand them.
    QList<bool> items(slots.size(), false);
    for (qsizetype index : order) {
        items[index] = true;
        hidden = items;
        hideStrandedSpacers(slots, hidden);
        const int used = rowWidth(slots, hidden, spacing);
        const bool anyShown = std::find(hidden.begin(), hidden.end(), false) != hidden.end();
        // Three equal items of width 40 with spacing 4, a button of 20 and a room of 100: the full
        // row takes 128. Without the third it is 84 + 4 + 20 = 108, still too wide; without the
        // second as well it is 40 + 4 + 20 = 64, and the loop ends. If no round fits, every item
        // ends up hidden. A row of spacers alone has nothing to give up and stays shown.
        if ((anyShown ? used + spacing : 0) + buttonWidth <= room)
            break;
    }
    return hidden;
}

} // namespace

void ToolbarOverflow::setPriority(QAction *item, int priority)
{
    item->setProperty(priorityProperty, priority);
}

int ToolbarOverflow::priority(const QAction *item)
{
    // An unset property converts to 0, which is standardPriority.
    return item->property(priorityProperty).toInt();
}

void ToolbarOverflow::setMenuForm(QAction *item, QAction *menuForm)
{
    // Only the pointer is stored; the item does not take ownership of its menu form.
    item->setProperty(menuFormProperty, QVariant::fromValue(menuForm));
}

QAction *ToolbarOverflow::menuForm(const QAction *item)
{
    return item->property(menuFormProperty).value<QAction *>();
}

QWidgetAction *ToolbarOverflow::makeSpacer(bool flexible, QObject *parent)
{
    auto *widget = new QWidget;
    if (flexible)
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        widget->setFixedWidth(spaceWidth);
    auto *action = new QWidgetAction(parent);
    // The action takes ownership of the widget, so deleting the action deletes the gap too.
    action->setDefaultWidget(widget);
    action->setProperty(spacerProperty, true);
    return action;
}

bool ToolbarOverflow::isSpacer(const QAction *action)
{
    return action->isSeparator() || action->property(spacerProperty).toBool();
}

ToolbarOverflow::ToolbarOverflow(QToolBar *toolbar)
    : QObject(toolbar), m_toolbar(toolbar), m_button(new QToolButton), m_menu(new QMenu(m_button)),
      m_overflowAction(new QWidgetAction(this))
{
    m_button->setText(QStringLiteral("»"));
    m_button->setAccessibleName(tr("More Toolbar Items"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setMenu(m_menu);
    // The action now owns the button, and the button owns the menu, so all three go when this
    // object deletes its child action.
    m_overflowAction->setDefaultWidget(m_button);
    m_overflowAction->setVisible(false);
    connect(m_menu, &QMenu::aboutToShow, this, &ToolbarOverflow::fillMenu);
    {
        QScopedValueRollback fitting(m_fitting, true);
        toolbar->addAction(m_overflowAction);
    }
    // Installed after the button's action is in place, so that adding it does not come back
    // through eventFilter; the first fit is made directly instead.
    toolbar->installEventFilter(this);
    fitItems();
}

ToolbarOverflow::~ToolbarOverflow()
{
    // The pointer is already null when the toolbar is being destroyed and takes this child object
    // with it; there is nothing to restore then.
    if (!m_toolbar)
        return;
    m_toolbar->removeEventFilter(this);
    m_fitting = true;
    for (const QPointer<QAction> &action : std::as_const(m_hidden)) {
        if (action)
            action->setVisible(true);
    }
}

QList<QAction *> ToolbarOverflow::overflowItems() const
{
    QList<QAction *> items;
    // An item deleted since the last fit has left a null pointer behind and is skipped.
    for (const QPointer<QAction> &item : m_overflowItems) {
        if (item)
            items.append(item);
    }
    return items;
}

int ToolbarOverflow::handleExtent() const
{
    // A handle takes room only in a movable toolbar that sits directly in a main window; otherwise
    // nothing is deducted.
    auto *window = qobject_cast<QMainWindow *>(m_toolbar->parentWidget());
    if (!m_toolbar->isMovable() || !window)
        return 0;
    QStyleOptionToolBar option;
    option.initFrom(m_toolbar);
    option.state |= QStyle::State_Horizontal;
    option.features = QStyleOptionToolBar::Movable;
    option.toolBarArea = window->toolBarArea(m_toolbar);
    return m_toolbar->style()->pixelMetric(QStyle::PM_ToolBarHandleExtent, &option, m_toolbar);
}

void ToolbarOverflow::fitItems()
{
    // Cleared ahead of the early return, or a queued call that does nothing would keep scheduleFit
    // from ever queuing another.
    m_fitScheduled = false;
    if (!m_toolbar || m_fitting)
        return;
    QScopedValueRollback fitting(m_fitting, true);

    QList<QAction *> actions = m_toolbar->actions();
    // The owner may have cleared the toolbar or added actions behind the button, so the button's
    // action is moved back to the end. The removeLast below depends on it being there.
    if (actions.isEmpty() || actions.last() != m_overflowAction) {
        m_toolbar->removeAction(m_overflowAction);
        m_toolbar->addAction(m_overflowAction);
        actions = m_toolbar->actions();
    }
    actions.removeLast();
    // An item taken out of the toolbar while in the menu leaves as it came.
    for (const QPointer<QAction> &action : std::as_const(m_hidden)) {
        // m_hidden still describes the previous fit here and is replaced only after the new
        // outcome has been applied.
        if (action && !actions.contains(action.get()))
            action->setVisible(true);
    }

    // The actions in the toolbar's row, less those their owner hid.
    QList<QAction *> present;
    QList<Slot> slots;
    for (QAction *action : std::as_const(actions)) {
        QWidget *widget = m_toolbar->widgetForAction(action);
        // An invisible action found in m_hidden was hidden by an earlier fit and is measured
        // again, since it may fit now. An invisible one not found there was hidden by its owner
        // and is left alone.
        if (!widget || (!action->isVisible() && !m_hidden.contains(action)))
            continue;
        present.append(action);
        slots.append({minimumLayoutWidth(widget), priority(action), isSpacer(action)});
    }

    // Nothing is marked for hiding at first, so a toolbar turned vertical gets back all that was
    // hidden while it was horizontal.
    QList<bool> hidden(slots.size(), false);
    if (m_toolbar->orientation() == Qt::Horizontal) {
        const QLayout *layout = m_toolbar->layout();
        const QMargins margins = layout->contentsMargins();
        const int room = m_toolbar->width() - margins.left() - margins.right() - handleExtent();
        hidden = slotsToHide(slots, room, layout->spacing(), minimumLayoutWidth(m_button));
    }

    QList<QPointer<QAction>> nowHidden;
    QList<QPointer<QAction>> overflowing;
    for (qsizetype i = 0; i < present.size(); ++i) {
        QAction *action = present[i];
        // Visible and hidden being equal means the action is in the wrong state; actions already
        // right are not touched.
        if (action->isVisible() == hidden[i])
            action->setVisible(!hidden[i]);
        if (hidden[i]) {
            nowHidden.append(action);
            if (!slots[i].spacer)
                overflowing.append(action);
        }
    }
    m_hidden = nowHidden;
    // Compared before the list is replaced, and replaced before fillMenu, which reads it. Changes
    // to an item's text or state alone need no refill here, because the menu is also filled each
    // time it is about to show.
    const bool changed = overflowing != m_overflowItems;
    m_overflowItems = overflowing;
    if (m_overflowAction->isVisible() == m_overflowItems.isEmpty())
        m_overflowAction->setVisible(!m_overflowItems.isEmpty());
    if (changed)
        fillMenu();
}

void ToolbarOverflow::fillMenu()
{
    const QList<QAction *> previous = m_menu->actions();
    for (QAction *action : previous) {
        // Menu forms are only taken out, as they belong to their owner. Copies are known by having
        // the menu as their parent and are deleted as well.
        m_menu->removeAction(action);
        // A copy may be the action whose trigger led here.
        if (action->parent() == m_menu)
            action->deleteLater();
    }
    for (QAction *item : overflowItems()) {
        QAction *form = menuForm(item);
        m_menu->addAction(form ? form : makeCopy(item));
    }
}

QAction *ToolbarOverflow::makeCopy(QAction *item)
{
    auto *copy = new QAction(item->icon(), item->text(), m_menu);
    copy->setCheckable(item->isCheckable());
    copy->setChecked(item->isChecked());
    copy->setEnabled(isEnabledWhenShown(item));
    copy->setToolTip(item->toolTip());
    // The copy opens the item's own submenu rather than a duplicate of it.
    if (QMenu *submenu = item->menu())
        copy->setMenu(submenu);
    // The item is the connection's context, so the connection ends if the item is deleted before
    // the copy.
    connect(copy, &QAction::triggered, item, [item] { item->trigger(); });
    return copy;
}

bool ToolbarOverflow::isEnabledWhenShown(QAction *item)
{
    // A hidden action always reads as disabled; its own setting shows only
    // while it is visible.
    if (item->isVisible())
        return item->isEnabled();
    // The item is shown just long enough to read its setting, with the guard up so that this
    // starts no fit. The rollback puts back the earlier value, so the guard stays up when the call
    // comes from within fitItems.
    QScopedValueRollback fitting(m_fitting, true);
    item->setVisible(true);
    const bool enabled = item->isEnabled();
    item->setVisible(false);
    return enabled;
}

void ToolbarOverflow::scheduleFit()
{
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    // The queued call is dropped if this object is deleted before the event loop reaches it.
    QMetaObject::invokeMethod(this, &ToolbarOverflow::fitItems, Qt::QueuedConnection);
}

bool ToolbarOverflow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_toolbar || m_fitting)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    // The toolbar already has its new width when this event arrives, so the fit can be made before
    // the toolbar handles the resize itself.
    case QEvent::Resize:
        fitItems();
        break;
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
    case QEvent::LayoutRequest:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        scheduleFit();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
