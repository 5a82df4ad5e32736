/*
 * Offers the workspace commands as toolbar actions and keeps them in step with the store. Every
 * item has an action for the bar and a second one, its menu form, for the overflow menu; clicks
 * end in perform, selectMode, selectAdjustment or performZoom, which test again that the command
 * is allowed. In the other direction, signals of watched objects schedule refreshItems, which
 * recomputes the items and then renews the set of watched objects, since tools and edit sessions
 * come and go. The arrangement in the bar is separate: a list of identifiers places existing
 * actions without recreating them.
 */
#include "chrome/views/WorkspaceToolbar.h"

#include "chrome/views/ConversionMenu.h"
#include "chrome/views/SymbolIcons.h"
#include "chrome/views/ToolbarCustomizeDialog.h"
#include "chrome/views/ToolbarLayout.h"
#include "chrome/views/ToolbarOverflow.h"
#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/values/OrthogonalTransform.h"
#include "platform/UndoManager.h"
#include "viewer/CanvasState.h"
#include "workspace/ImageTextActions.h"
#include "viewer/views/ImageCanvas.h"
#include "workspace/EnhanceState.h"
#include "workspace/CutoutState.h"
#include "workspace/WorkspaceStore.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSet>
#include <QToolButton>
#include <QWidgetAction>

#include <iterator>

namespace {

using Item = WorkspaceToolbar::Item;
using Kind = WorkspaceToolbar::Kind;
using Mode = WorkspaceStore::Mode;

// The context must equal the one in the QT_TRANSLATE_NOOP marks below. The table keeps the source
// text, and the lookup happens here at run time, when a translator can be installed.
QString translated(const char *text)
{
    return QCoreApplication::translate("WorkspaceToolbar", text);
}

// Adjust entries, by tag.
struct AdjustEntry
{
    const char *title;
    const char *symbol;
};
// The position in this table is the entry's tag. selectAdjustment switches on the same numbers and
// canSelectAdjustment treats 0 as the resize entry, so a new order here needs both changed along
// with it.
const AdjustEntry adjustEntries[] = {
    {QT_TRANSLATE_NOOP("WorkspaceToolbar", "Resize Image…"),
     "arrow.up.left.and.down.right.and.arrow.up.right.and.down.left"},
    {QT_TRANSLATE_NOOP("WorkspaceToolbar", "Flip Horizontal"),
     "arrow.left.and.right.righttriangle.left.righttriangle.right"},
    {QT_TRANSLATE_NOOP("WorkspaceToolbar", "Flip Vertical"), "arrow.up.and.down.righttriangle.up.righttriangle.down"},
    {QT_TRANSLATE_NOOP("WorkspaceToolbar", "Rotate Right"), "rotate.right"},
};
constexpr int adjustEntryCount = int(std::size(adjustEntries));

// The entry's tag: its mode, adjustment or zoom direction.
const char *const tagProperty = "tag";

// Used for the bar action and for its menu form, so both carry the same object name, identifier
// and priority.
void setItemProperties(QAction &action, const WorkspaceToolbar::ItemInfo &info)
{
    const QString identifier = WorkspaceToolbar::identifier(info.item);
    action.setObjectName(identifier);
    action.setProperty("identifier", identifier);
    action.setProperty("priority", info.priority);
}

} // namespace

// What Undo and Redo act on.
bool WorkspaceToolbar::UndoTarget::canUndo() const
{
    // A text field's own history comes before the undo manager. The four methods test the targets
    // in the same order, so the history that was asked about is the one that gets acted on.
    if (line)
        return line->isUndoAvailable();
    if (plain)
        return plain->document()->isUndoAvailable();
    // A target without any of the three pointers answers false, which disables the item.
    return manager && manager->canUndo();
}

bool WorkspaceToolbar::UndoTarget::canRedo() const
{
    if (line)
        return line->isRedoAvailable();
    if (plain)
        return plain->document()->isRedoAvailable();
    return manager && manager->canRedo();
}

// An empty target does nothing.
void WorkspaceToolbar::UndoTarget::undo() const
{
    if (line)
        line->undo();
    else if (plain)
        plain->undo();
    else if (manager)
        manager->undo();
}

void WorkspaceToolbar::UndoTarget::redo() const
{
    if (line)
        line->redo();
    else if (plain)
        plain->redo();
    else if (manager)
        manager->redo();
}

WorkspaceToolbar::WorkspaceToolbar(WorkspaceStore &store, Operations operations, const QString &toolbarIdentifier,
                                   QWidget *parent)
    : QToolBar(parent), m_store(&store), m_operations(std::move(operations))
{
    // The name is set before the layout model is made, because that model receives objectName() as
    // one of its arguments.
    setObjectName(toolbarIdentifier.isEmpty() ? defaultToolbarIdentifier : toolbarIdentifier);
    setWindowTitle(tr("Toolbar"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setMovable(false);
    setFloatable(false);
    // Must run before the overflow and the layout are set up: the loop below walks m_actions, and
    // setItemIdentifiers looks the actions up there.
    makeActions();
    // Items that do not fit go into the overflow menu, by priority.
    m_overflow = new ToolbarOverflow(this);
    for (auto item = m_actions.cbegin(); item != m_actions.cend(); ++item)
        ToolbarOverflow::setMenuForm(item.value(), menuForm(item.key()));
    // The arrangement the user chose, shared by every window.
    m_layoutModel = new ToolbarLayout(store.preferences().defaults(), objectName(), allowedIdentifiers(),
                                      defaultIdentifiers(), this);
    // The stored arrangement is applied by hand once; the connection below brings later changes.
    setItemIdentifiers(m_layoutModel->items());
    connect(m_layoutModel, &ToolbarLayout::itemsChanged, this, &WorkspaceToolbar::setItemIdentifiers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        auto *menu = new QMenu(this);
        // popup returns at once, so the menu cannot live on the stack and deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(tr("Customize Toolbar…"), this, &WorkspaceToolbar::customize);
        menu->popup(mapToGlobal(position));
    });
    watchChanges();
    // This signal covers the whole application; focusedWidget sorts out the focus of other
    // windows.
    connect(qApp, &QApplication::focusChanged, this, &WorkspaceToolbar::focusChanged);
    // The items were made plain; the first refresh shows the state.
    scheduleRefresh();
}

WorkspaceToolbar::~WorkspaceToolbar()
{
    // Spacers are made without a parent, so nothing else deletes them. The item actions are
    // children of the toolbar and go with it.
    qDeleteAll(m_spaces);
}

void WorkspaceToolbar::makeActions()
{
    // The menus come first, since makeItemAction attaches them and updateItem walks the entries of
    // two of them.
    m_viewModeMenu = makeViewModeMenu(this);
    m_adjustMenu = makeAdjustMenu(this);
    m_convertMenu = new ConversionMenu(*m_store, this);
    for (const ItemInfo &row : items()) {
        QAction *action = makeItemAction(row);
        // Inserted before updateItem, which looks the action up in this map.
        m_actions.insert(row.item, action);
        // A new item starts plain: a toggle's on-state shows from the next
        // refresh on.
        updateItem(row.item, true);
    }
}

QAction *WorkspaceToolbar::makeItemAction(const ItemInfo &row)
{
    const Item item = row.item;
    QAction *action = nullptr;
    if (item == Item::zoom) {
        // A widget action owns its default widget, and that one widget cannot stand in the bar and
        // the overflow menu at once. The overflow therefore gets a separate zoom menu.
        m_zoomAction = new QWidgetAction(this);
        m_zoomAction->setDefaultWidget(makeZoomControl());
        action = m_zoomAction;
    } else {
        action = new QAction(this);
    }
    setItemProperties(*action, row);
    action->setText(itemLabel(item));
    action->setIconText(itemLabel(item));
    action->setToolTip(itemToolTip(item));
    action->setIcon(symbolIcon(QLatin1String(row.symbol)));
    // updateItem compares this property with the wanted symbol to tell whether the icon has to be
    // replaced.
    action->setProperty("symbol", QLatin1String(row.symbol));
    // Qt flips the check mark of a checkable action before it sends triggered. The refresh at the
    // end of perform sets the mark to what the store really holds.
    action->setCheckable(row.kind == Kind::toggle);
    switch (item) {
    case Item::viewMode:
        action->setMenu(m_viewModeMenu);
        break;
    case Item::adjust:
        action->setMenu(m_adjustMenu);
        break;
    case Item::convert:
        action->setMenu(m_convertMenu);
        break;
    default:
        break;
    }
    // Menus and the zoom control act through their own entries and buttons, so a trigger of the
    // item itself is left unconnected.
    if (row.kind != Kind::menu && row.kind != Kind::control) {
        connect(action, &QAction::triggered, this, [this, item] {
            // The modifiers recorded from the mouse click are used for one trigger and then
            // cleared, so a later trigger without a click reads the keyboard. With Shift held on
            // Rotate Left, the recorded value makes perform turn the image right.
            const Qt::KeyboardModifiers modifiers = m_clickModifiers.value_or(QGuiApplication::keyboardModifiers());
            m_clickModifiers.reset();
            perform(item, modifiers);
        });
    }
    return action;
}

// Called once for the bar and once for the menu form, so there are two such menus;
// updateViewModeMenu takes the menu as an argument to serve both.
QMenu *WorkspaceToolbar::makeViewModeMenu(QWidget *parent)
{
    auto *menu = new QMenu(itemLabel(Item::viewMode), parent);
    struct Entry
    {
        QString title;
        const char *symbol;
        int key;
    };
    // The entries show the View menu's key sequences; the View menu's items
    // answer them.
    const Entry entries[] = {
        {translated("Viewer"), "photo", Qt::Key_1},
        {translated("Grid"), "square.grid.2x2", Qt::Key_2},
    };
    // Tag 0 is the viewer and 1 the grid; selectMode and updateViewModeMenu read the same numbers.
    for (int tag = 0; tag < 2; ++tag) {
        const Entry &entry = entries[tag];
        const QString keys = QKeySequence(Qt::CTRL | entry.key).toString(QKeySequence::NativeText);
        // A menu draws the text after a tab in its shortcut column. No real shortcut is set, as a
        // second action with the same keys would make them ambiguous.
        QAction *action = menu->addAction(symbolIcon(QLatin1String(entry.symbol)), entry.title + u'\t' + keys);
        action->setProperty(tagProperty, tag);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, tag] { selectMode(tag); });
    }
    updateViewModeMenu(menu);
    return menu;
}

QMenu *WorkspaceToolbar::makeAdjustMenu(QWidget *parent)
{
    auto *menu = new QMenu(itemLabel(Item::adjust), parent);
    for (int tag = 0; tag < adjustEntryCount; ++tag) {
        QAction *action = menu->addAction(symbolIcon(QLatin1String(adjustEntries[tag].symbol)),
                                          translated(adjustEntries[tag].title));
        action->setProperty(tagProperty, tag);
        // The entries start enabled; updateItem or updateMenuForms sets their state by the tag
        // afterwards.
        connect(action, &QAction::triggered, this, [this, tag] { selectAdjustment(tag); });
    }
    return menu;
}

QMenu *WorkspaceToolbar::makeZoomMenu(QWidget *parent)
{
    auto *menu = new QMenu(itemLabel(Item::zoom), parent);
    const std::pair<QString, ZoomAction> entries[] = {
        {translated("Zoom Out"), ZoomAction::zoomOut},
        {translated("Zoom In"), ZoomAction::zoomIn},
    };
    int tag = 0;
    for (const auto &[title, zoom] : entries) {
        QAction *action = menu->addAction(title);
        // The tags run 0 for out and 1 for in, and updateMenuForms picks the zoom direction from
        // them.
        action->setProperty(tagProperty, tag++);
        connect(action, &QAction::triggered, this, [this, zoom] { performZoom(zoom); });
    }
    return menu;
}

QWidget *WorkspaceToolbar::makeZoomControl()
{
    // Made without a parent, because the widget action takes ownership in makeItemAction.
    auto *control = new QWidget;
    control->setObjectName(QStringLiteral("zoomControls"));
    control->setAccessibleName(itemLabel(Item::zoom));
    control->setToolTip(itemToolTip(Item::zoom));
    auto *layout = new QHBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto segment = [this, control, layout](const QString &name, const char *symbol, ZoomAction zoom) {
        auto *button = new QToolButton(control);
        button->setAutoRaise(true);
        // A click on a segment must not take the focus away from a text field, since undoTarget
        // depends on which field has it.
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(symbolIcon(QLatin1String(symbol)));
        button->setAccessibleName(name);
        button->setToolTip(name + u'\n' + translated("Hold Ctrl and scroll to zoom."));
        button->setFixedWidth(zoomSegmentWidth);
        connect(button, &QToolButton::clicked, this, [this, zoom] { performZoom(zoom); });
        layout->addWidget(button);
        return button;
    };
    // updateItem uses both segment pointers without a test, so they have to be set before the zoom
    // item is updated for the first time.
    m_zoomOut = segment(translated("Zoom Out"), "minus.magnifyingglass", ZoomAction::zoomOut);
    m_zoomIn = segment(translated("Zoom In"), "plus.magnifyingglass", ZoomAction::zoomIn);
    return control;
}

// Fit and actual size have no button in the control and give null.
QToolButton *WorkspaceToolbar::zoomSegment(ZoomAction action) const
{
    switch (action) {
    case ZoomAction::zoomOut:
        return m_zoomOut;
    case ZoomAction::zoomIn:
        return m_zoomIn;
    default:
        return nullptr;
    }
}

QAction *WorkspaceToolbar::action(Item item) const
{
    return m_actions.value(item);
}

// Made at the first request and kept, so an item has one menu form however often it is asked for.
// The form gets menus of its own, separate from those of the bar action.
QAction *WorkspaceToolbar::menuForm(Item item)
{
    if (QAction *existing = m_menuForms.value(item))
        return existing;
    const ItemInfo &row = info(item);
    auto *form = new QAction(itemLabel(item), this);
    setItemProperties(*form, row);
    switch (item) {
    case Item::viewMode:
        form->setMenu(makeViewModeMenu(this));
        break;
    case Item::adjust:
        form->setMenu(makeAdjustMenu(this));
        break;
    case Item::convert:
        form->setMenu(new ConversionMenu(*m_store, this));
        break;
    case Item::zoom:
        form->setMenu(makeZoomMenu(this));
        break;
    default:
        form->setCheckable(row.kind == Kind::toggle);
        // The click on an overflow entry does not pass this toolbar's event filter, so the
        // modifiers come straight from the keyboard state.
        connect(form, &QAction::triggered, this,
                [this, item] { perform(item, QGuiApplication::keyboardModifiers()); });
        break;
    }
    // Inserted before the update, which walks m_menuForms; that way the new form gets its enabled
    // and checked state at once.
    m_menuForms.insert(item, form);
    updateMenuForms();
    return form;
}

// Empties the bar and fills it again from the identifiers. Unknown names and a second mention of
// an item are skipped, while spaces may repeat: open, space, space, open gives open, space, space.
// m_layout records what was really placed.
void WorkspaceToolbar::setItemIdentifiers(const QStringList &identifiers)
{
    // This takes an action out of the bar without deleting it; m_actions keeps it for the next
    // arrangement. actions() returns a copy, so removing inside the loop does not disturb it.
    for (QAction *shown : actions())
        removeAction(shown);
    qDeleteAll(m_spaces);
    m_spaces.clear();
    m_layout.clear();

    QSet<Item> placed;
    for (const QString &identifier : identifiers) {
        if (identifier == flexibleSpaceIdentifier || identifier == spaceIdentifier) {
            // Spacers get no parent; m_spaces owns them, and they are deleted at the next
            // arrangement or with the toolbar.
            QWidgetAction *spaceAction = ToolbarOverflow::makeSpacer(identifier == flexibleSpaceIdentifier, nullptr);
            spaceAction->setObjectName(identifier);
            spaceAction->setProperty("identifier", identifier);
            m_spaces.append(spaceAction);
            addAction(spaceAction);
            m_layout.append(identifier);
            continue;
        }
        const std::optional<Item> item = WorkspaceToolbar::item(identifier);
        if (!item || placed.contains(*item))
            continue;
        placed.insert(*item);
        QAction *itemAction = action(*item);
        addAction(itemAction);
        m_layout.append(identifier);
        // The bar makes a new button each time an action is added, so the popup mode and the
        // filter have to be set again here. The zoom control is no tool button, so the cast gives
        // null and it is passed over.
        if (auto *button = qobject_cast<QToolButton *>(widgetForAction(itemAction))) {
            // A menu item has no command of its own, so a plain click opens its menu.
            if (info(*item).kind == Kind::menu)
                button->setPopupMode(QToolButton::InstantPopup);
            button->installEventFilter(this);
        }
    }
}

// The dialog works on the layout model, whose itemsChanged signal rebuilds the bar. open() returns
// at once, hence the deletion on close.
void WorkspaceToolbar::customize()
{
    QList<ToolbarItemDescription> descriptions;
    for (const ItemInfo &row : items())
        descriptions.append({identifier(row.item), itemLabel(row.item), m_actions.value(row.item)->icon()});
    auto *dialog = new ToolbarCustomizeDialog(*m_layoutModel, descriptions, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Gives the identifiers as placed, without unknown or repeated items, which can differ from the
// list that was passed in.
QStringList WorkspaceToolbar::itemIdentifiers() const
{
    return m_layout;
}

bool WorkspaceToolbar::eventFilter(QObject *watched, QEvent *event)
{
    // The modifiers of the click that triggers a button: the action itself
    // does not carry them.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
        m_clickModifiers = static_cast<QMouseEvent *>(event)->modifiers();
    // The event is recorded, not consumed, so the button still handles the click.
    return QToolBar::eventFilter(watched, event);
}

bool WorkspaceToolbar::canBeginEditing() const
{
    return m_store && m_store->canBeginEditing();
}

// Null when the focus lies in another window of the program, so Undo here does not act on a text
// field over there.
QWidget *WorkspaceToolbar::focusedWidget() const
{
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == window() ? focus : nullptr;
}

WorkspaceToolbar::UndoTarget WorkspaceToolbar::undoTarget() const
{
    if (!m_store)
        return {};
    WorkspaceStore &store = *m_store;
    UndoTarget target;
    const auto storeManager = [&store] { return store.currentUndoManager(); };
    // The cutout tool is tested before the idle state, so its steps can be undone even while the
    // store does not count as idle.
    if (store.cutout()) {
        target.manager = storeManager();
        return target;
    }
    // Outside the cutout tool a busy store gives an empty target, which disables Undo and Redo.
    if (!store.isIdle())
        return {};
    QWidget *focus = focusedWidget();
    // A read-only field is passed over, and the command then goes to the store's undo manager.
    if (auto *line = qobject_cast<QLineEdit *>(focus); line && !line->isReadOnly()) {
        target.line = line;
        return target;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus); plain && !plain->isReadOnly()) {
        target.plain = plain;
        return target;
    }
    target.manager = storeManager();
    return target;
}

// Answers for the items that show an on-state; the rest fall to false.
bool WorkspaceToolbar::isItemOn(Item item) const
{
    if (!m_store)
        return false;
    const WorkspaceStore &store = *m_store;
    switch (item) {
    case Item::erase:
        return bool(store.erase());
    case Item::removeBackground:
        return bool(store.cutout());
    case Item::enhance:
        return bool(store.enhancement());
    case Item::markup:
        return bool(store.markup());
    case Item::copyText:
        return canvasState(*m_store).isLiveTextActive();
    case Item::translate:
        return store.imageTranslation().result.has_value();
    default:
        return false;
    }
}

// The first two tests hold for any zoom: a store outside the grid and a canvas that is available.
// Zooming out and in also ask the canvas for its limits, while fit and actual size need nothing
// more.
bool WorkspaceToolbar::canZoom(ZoomAction action) const
{
    if (!m_store || m_store->mode() == Mode::grid)
        return false;
    const CanvasState &canvas = canvasState(*m_store);
    if (!canvas.isAvailable())
        return false;
    switch (action) {
    case ZoomAction::zoomOut:
        return canvas.canZoomOut();
    case ZoomAction::zoomIn:
        return canvas.canZoomIn();
    case ZoomAction::fit:
    case ZoomAction::actualSize:
        return true;
    }
    return false;
}

// The single rule behind the bar buttons, the menu forms and the test at the start of perform. A
// condition changed here takes effect in the three places together.
bool WorkspaceToolbar::isItemEnabled(Item item) const
{
    if (!m_store)
        return false;
    const WorkspaceStore &store = *m_store;
    const bool idleWithoutMarkup = store.isIdle() && !store.markup();
    // The erase and enhance tools answer Undo themselves, and nothing can be
    // redone while one is open.
    const bool editToolUndoes = store.editToolHandlesUndo();
    switch (item) {
    case Item::open:
        return idleWithoutMarkup;
    case Item::viewMode:
        return store.session() && idleWithoutMarkup;
    case Item::compare:
        return store.canCompare();
    case Item::undo:
        // While an edit tool answers Undo, its own history decides and the normal target is not
        // asked.
        return editToolUndoes ? store.editToolCanUndo() : undoTarget().canUndo();
    case Item::redo:
        return !editToolUndoes && undoTarget().canRedo();
    case Item::markup:
        // The operation is a callback that may be empty, and perform calls it without a further
        // test, relying on this line. An open markup keeps the item enabled so that it can be
        // switched off.
        return m_operations.toggleMarkup && (store.markup() || store.canBeginEditing());
    case Item::zoom:
    case Item::actualSize:
        // Fit stands for the conditions shared by any zoom. The whole control thus stays enabled
        // at a zoom limit, and updateItem disables the one segment that can go no further.
        return canZoom(ZoomAction::fit);
    case Item::rotateLeft:
    case Item::rotateRight:
    case Item::flipHorizontal:
    case Item::flipVertical:
    case Item::adjust:
        return store.canBeginEditing();
    case Item::resize:
        return m_operations.showResize && store.canBeginEditing();
    case Item::share:
        // perform calls presentShare directly, so an empty callback has to disable the item here.
        return bool(store.presentShare) && store.currentAsset() && store.isCurrentImageLoaded()
            && idleWithoutMarkup;
    case Item::info:
        return true;
    case Item::crop:
        return store.canCrop();
    case Item::convert:
        return store.canBeginEditing() && !store.selectionHasUnsupportedSource();
    case Item::enhance:
        // An open session can be applied or left once its run stops working.
        if (const std::shared_ptr<EnhanceState> &enhancement = store.enhancement())
            return !enhancement->isWorking();
        return store.canBeginEditing();
    case Item::erase:
        // An open erase tool keeps the item enabled, because clicking it again finishes the tool.
        return store.erase() || store.canBeginEditing();
    case Item::removeBackground:
        // While the tool is open the item applies or closes it.
        return store.cutout() || store.canBeginEditing();
    case Item::compress:
        return m_operations.canCompressSelection && m_operations.canCompressSelection(store);
    case Item::copyText:
        return store.text().canUseLiveText();
    case Item::translate:
        // Stays enabled while a translation is active, so it can be switched off even when a new
        // one could not begin.
        return store.text().canTranslate() || store.imageTranslation().isActive();
    }
    return false;
}

// Compare mode and a store that is gone both show the viewer's symbol; the grid alone has its own.
QString WorkspaceToolbar::viewModeSymbol() const
{
    return m_store && m_store->mode() == Mode::grid ? QStringLiteral("square.grid.2x2") : QStringLiteral("photo");
}

void WorkspaceToolbar::perform(Item item, Qt::KeyboardModifiers modifiers)
{
    // Refreshes are scheduled and not immediate, so a button may still look enabled after the
    // state has changed. This test decides.
    if (!m_store || !isItemEnabled(item))
        return;
    WorkspaceStore &store = *m_store;
    switch (item) {
    case Item::open:
        store.presentOpenPanel(false);
        break;
    case Item::compare:
        store.setMode(Mode::compare);
        break;
    case Item::undo:
        if (store.editToolHandlesUndo())
            store.undoInEditTool();
        else
            undoTarget().undo();
        break;
    case Item::redo:
        // Redo needs no branch for edit tools, since isItemEnabled refuses it while one of them
        // handles Undo.
        undoTarget().redo();
        break;
    case Item::markup:
        m_operations.toggleMarkup(store);
        break;
    case Item::erase:
        if (store.erase())
            store.finishErase();
        else
            store.startErase();
        break;
    case Item::rotateLeft:
        // Shift stands for the Option key that window managers keep for
        // themselves.
        store.transformImage(modifiers.testFlag(Qt::ShiftModifier) ? GeometryCommand::rotateRight
                                                                   : GeometryCommand::rotateLeft);
        break;
    case Item::rotateRight:
        store.transformImage(GeometryCommand::rotateRight);
        break;
    case Item::resize:
        m_operations.showResize(store);
        break;
    case Item::removeBackground:
        // One click has three meanings: start the tool, apply it when it is ready, or close it
        // otherwise. The local shared pointer keeps the state object alive while these calls may
        // let the store drop it.
        if (const std::shared_ptr<CutoutState> cutout = store.cutout(); !cutout)
            store.startCutout();
        else if (cutout->isReady())
            store.finishCutout();
        else
            store.closeCutout();
        break;
    case Item::compress:
        if (m_operations.canCompressSelection && m_operations.canCompressSelection(store))
            m_operations.compressSelection(store);
        break;
    case Item::crop:
        store.toggleCrop();
        break;
    case Item::enhance:
        // The same three steps as for the cutout, decided by whether there is a result. While a
        // run is working the item is disabled, so this branch is not reached then.
        if (!store.enhancement())
            store.startEnhance();
        else if (store.enhancement()->hasResult())
            store.finishEnhance();
        else
            store.closeEnhance();
        break;
    case Item::flipHorizontal:
        store.transformImage(GeometryCommand::flipHorizontal);
        break;
    case Item::flipVertical:
        store.transformImage(GeometryCommand::flipVertical);
        break;
    case Item::share:
        store.presentShare();
        break;
    case Item::info:
        store.setInspectorPresented(!store.isInspectorPresented());
        break;
    case Item::actualSize:
        canvasState(store).zoomToActualSize();
        break;
    case Item::copyText:
        store.text().toggleLiveText();
        break;
    case Item::translate:
        store.text().toggleTranslation();
        break;
    default:
        // View Mode, Zoom, Convert To and Adjust act through their menus
        // and control; the others are not enabled.
        break;
    }
    // Refreshes at once instead of waiting for a signal, which also corrects the check mark that
    // Qt flipped on the click.
    if (m_store)
        refreshItems();
}

void WorkspaceToolbar::selectMode(int tag)
{
    // Tags other than 0 and 1 are refused, and the item's own rule is tested again at the moment
    // of the click.
    if (!m_store || (tag != 0 && tag != 1) || !isItemEnabled(Item::viewMode))
        return;
    if (tag == 1 && !m_operations.hasGridView)
        return;
    m_store->setMode(tag == 1 ? Mode::grid : Mode::viewer);
    // Choosing the mode that is already on makes Qt clear that entry's check mark; the refresh
    // puts it back.
    refreshItems();
}

bool WorkspaceToolbar::canSelectAdjustment(int tag) const
{
    if (tag < 0 || tag >= adjustEntryCount || !canBeginEditing())
        return false;
    // Resizing, tag 0, also needs its callback; tags 1 to 3 act on the store directly.
    return tag != 0 || bool(m_operations.showResize);
}

void WorkspaceToolbar::selectAdjustment(int tag)
{
    if (!canSelectAdjustment(tag))
        return;
    // canSelectAdjustment includes canBeginEditing, which is false without a store, so the pointer
    // can be used here.
    WorkspaceStore &store = *m_store;
    switch (tag) {
    case 0:
        m_operations.showResize(store);
        break;
    case 1:
        store.transformImage(GeometryCommand::flipHorizontal);
        break;
    case 2:
        store.transformImage(GeometryCommand::flipVertical);
        break;
    case 3:
        store.transformImage(GeometryCommand::rotateRight);
        break;
    }
    if (m_store)
        refreshItems();
}

// canZoom also covers the case without a store. No refresh is asked for here: the canvas state is
// among the watched objects, and its signals schedule one.
void WorkspaceToolbar::performZoom(ZoomAction action)
{
    if (!canZoom(action))
        return;
    CanvasState &canvas = canvasState(*m_store);
    switch (action) {
    case ZoomAction::zoomOut:
        canvas.zoomOut();
        break;
    case ZoomAction::fit:
        canvas.zoomToFit();
        break;
    case ZoomAction::zoomIn:
        canvas.zoomIn();
        break;
    case ZoomAction::actualSize:
        canvas.zoomToActualSize();
        break;
    }
}

void WorkspaceToolbar::updateViewModeMenu(QMenu *menu) const
{
    const bool enabled = isItemEnabled(Item::viewMode);
    const bool compare = m_store && m_store->mode() == Mode::compare;
    const int current = m_store && m_store->mode() == Mode::grid ? 1 : 0;
    for (QAction *entry : menu->actions()) {
        const int tag = entry->property(tagProperty).toInt();
        // In compare mode neither entry is checked, although current is 0 then. In the grid
        // current is 1 and the second entry gets the mark; in the viewer it is the first.
        entry->setChecked(!compare && tag == current);
        entry->setEnabled(enabled && (tag == 0 || m_operations.hasGridView));
    }
}

void WorkspaceToolbar::updateItem(Item item, bool creating)
{
    QAction *itemAction = action(item);
    // While the items are being created a toggle is left unchecked; the refresh scheduled at the
    // end of the constructor sets it.
    if (info(item).kind == Kind::toggle && !creating)
        itemAction->setChecked(isItemOn(item));
    if (item == Item::viewMode) {
        const QString symbol = viewModeSymbol();
        // The icon is replaced when the symbol differs, so frequent refreshes do not set the same
        // icon again and again.
        if (itemAction->property("symbol").toString() != symbol) {
            itemAction->setIcon(symbolIcon(symbol));
            itemAction->setProperty("symbol", symbol);
        }
        updateViewModeMenu(m_viewModeMenu);
    }
    itemAction->setEnabled(isItemEnabled(item));
    // The segments carry their own limits on top of the item's state: at the smallest zoom the out
    // segment is disabled while the in segment still works.
    if (item == Item::zoom) {
        m_zoomOut->setEnabled(canZoom(ZoomAction::zoomOut));
        m_zoomIn->setEnabled(canZoom(ZoomAction::zoomIn));
    }
    if (item == Item::adjust) {
        for (QAction *entry : m_adjustMenu->actions())
            entry->setEnabled(canSelectAdjustment(entry->property(tagProperty).toInt()));
    }
}

// Gives the overflow versions the same rules as the bar items. The entries of the conversion menu
// are not touched here; the view mode menu has its own helper, and the loop handles adjustments
// and zoom by tag.
void WorkspaceToolbar::updateMenuForms()
{
    for (auto it = m_menuForms.cbegin(); it != m_menuForms.cend(); ++it) {
        const Item item = it.key();
        QAction *form = it.value();
        form->setEnabled(isItemEnabled(item));
        if (form->isCheckable())
            form->setChecked(isItemOn(item));
        QMenu *menu = form->menu();
        if (!menu)
            continue;
        if (item == Item::viewMode)
            updateViewModeMenu(menu);
        for (QAction *entry : menu->actions()) {
            const int tag = entry->property(tagProperty).toInt();
            if (item == Item::adjust)
                entry->setEnabled(canSelectAdjustment(tag));
            else if (item == Item::zoom)
                entry->setEnabled(canZoom(tag == 0 ? ZoomAction::zoomOut : ZoomAction::zoomIn));
        }
    }
}

// watch connects to this method by its name in a string, so renaming it needs that string changed
// too.
void WorkspaceToolbar::scheduleRefresh()
{
    m_refreshCall.schedule();
}

void WorkspaceToolbar::refreshItems()
{
    ++m_refreshCount;
    for (const ItemInfo &row : items())
        updateItem(row.item, false);
    m_convertMenu->updateItems();
    updateMenuForms();
    // Runs at the end of each refresh, because the change that caused it may have opened or closed
    // a tool or switched the edit session, and those objects are watched as well.
    watchChanges();
}

void WorkspaceToolbar::watchChanges()
{
    if (!m_store) {
        // An empty list drops the existing connections.
        watch({});
        return;
    }
    WorkspaceStore &store = *m_store;
    // These three are watched whenever there is a store; the edit session's undo manager and the
    // open tools join while they exist.
    QList<QObject *> objects{&store, &store.fileUndo(), &canvasState(store)};
    if (ImageEditSession *edits = store.currentEditSession())
        objects.append(&edits->undoManager());
    if (store.erase())
        objects.append(store.erase().get());
    if (store.enhancement())
        objects.append(store.enhancement().get());
    watch(objects);
}

void WorkspaceToolbar::watch(const QList<QObject *> &objects)
{
    // Guarded pointers are compared, not plain addresses. A watched object that was destroyed
    // reads as null in the old list, so a new object at the same address is not mistaken for it
    // and gets connected.
    const QList<QPointer<QObject>> wanted(objects.begin(), objects.end());
    // The usual case: the same objects as before, whose connections stay as they are.
    if (wanted == m_watched)
        return;
    // Objects that remain in the new list are disconnected too and connected again below, so none
    // ends up connected twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_watches))
        disconnect(connection);
    m_watches.clear();
    m_watched = wanted;
    // Every change these objects publish may change what an item shows.
    for (QObject *object : objects)
        m_watches.append(connectEverySignal(*object, *this, "scheduleRefresh()"));
}

void WorkspaceToolbar::focusChanged()
{
    // Undo and Redo follow the typing of a focused text field.
    disconnect(m_fieldWatch);
    // At most one field is followed at a time, since the previous connection was cut above. A
    // focus in another window gives null, and then no field is followed.
    QWidget *focus = focusedWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        m_fieldWatch = connect(line, &QLineEdit::textChanged, this, &WorkspaceToolbar::scheduleRefresh);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        m_fieldWatch = connect(plain, &QPlainTextEdit::textChanged, this, &WorkspaceToolbar::scheduleRefresh);
    // Needed without a text field as well, because the move of the focus alone can change what
    // Undo and Redo act on.
    scheduleRefresh();
}
