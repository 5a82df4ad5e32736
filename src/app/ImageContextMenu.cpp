/*
 * Builds the canvas's right-click menu from the store's state at that moment and hangs it on
 * canvases as two hooks, one that makes a new menu and one that extends an existing one. Both ways
 * pass the same availability check and then fill the menu through one shared routine, so the two
 * menus differ only in the copy item's title. Items either are the menu bar's actions or trigger
 * them, which leaves the work of each command in AppCommands; copying alone goes straight to the
 * store.
 */
#include "app/ImageContextMenu.h"

#include "app/AppCommands.h"
#include "chrome/views/ConversionMenu.h"
#include "viewer/views/CompareView.h"
#include "viewer/views/ImageCanvas.h"
#include "workspace/WorkspaceStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

namespace {

using Command = AppCommands::Command;

QString menuText(const char *title)
{
    return QCoreApplication::translate("ImageContextMenu", title, "Canvas context menu");
}

// An item titled otherwise than the menu bar's: the shortcut is shown after
// a tab, which QMenu draws in the shortcut column without registering it, so
// the menu bar's action keeps the keys alone.
QAction *addTitled(QMenu &menu, const QString &title, QKeySequence keys, bool enabled, std::function<void()> run)
{
    QString text = title;
    // With the keys Ctrl+C, "Copy" becomes "Copy", a tab and "Ctrl+C"; a command without keys
    // keeps its bare title, with no trailing tab.
    if (!keys.isEmpty())
        text += u'\t' + keys.toString(QKeySequence::NativeText);
    QAction *item = menu.addAction(text);
    item->setEnabled(enabled);
    // The item is also the connection's context, so `run` and what it captured go away with the
    // item.
    QObject::connect(item, &QAction::triggered, item, std::move(run));
    return item;
}

// An item that runs the menu bar's command under a title of its own.
void addCommand(QMenu &menu, AppCommands &commands, Command command, const QString &title)
{
    // The enabled state shown is a snapshot of the action's. The action can be disabled or
    // destroyed while the menu is open, so the click looks at both again before it triggers.
    QPointer<QAction> action = commands.action(command);
    addTitled(menu, title, WorkspaceShortcuts::keySequence(AppCommands::shortcut(command)), action->isEnabled(), [action] {
        if (action && action->isEnabled())
            action->trigger();
    });
}

// The items; `besideText`: after Live Text's own items, where the copy item
// says that it copies the image rather than the selected text.
void addItems(AppCommands &commands, WorkspaceStore &store, QMenu &menu, bool besideText)
{
    // Comes first, because the enabled states read below are those of the commands' actions, which
    // must match the store as it is now.
    commands.refresh();
    const std::optional<ImageAsset> asset = store.currentAsset();
    const bool locked = asset && asset->isEditLocked();
    // The copy item can be clicked after the store has gone, so it holds a guarded pointer and
    // asks again whether copying is possible.
    QPointer<WorkspaceStore> target(&store);

    // A locked image takes precedence over `besideText`: beside Live Text items it still reads
    // "Copy Original File", not "Copy Image".
    const QString copyTitle = locked ? menuText("Copy Original File")
        : besideText                 ? menuText("Copy Image")
                                     : menuText("Copy");
    addTitled(menu, copyTitle, QKeySequence(QKeySequence::Copy),
              store.canCopyImage(), [target] {
                  if (target && target->canCopyImage())
                      target->copyImage();
              });
    addCommand(menu, commands, Command::share,
               locked || store.selectionHasUnsupportedSource() ? menuText("Share File…") : menuText("Share…"));
    menu.addSeparator();
    menu.addAction(commands.action(Command::rotateLeft));
    menu.addAction(commands.action(Command::rotateRight));
    menu.addAction(commands.action(Command::crop));
    menu.addSeparator();
    menu.addAction(commands.action(Command::markup));
    menu.addAction(commands.action(Command::erase));
    menu.addAction(commands.action(Command::removeBackground));
    menu.addAction(commands.action(Command::enhance));
    addCommand(menu, commands, Command::translate,
               store.imageTranslation().result ? menuText("Show Original") : menuText("Translate"));
    menu.addSeparator();
    // QMenu does not take ownership of a submenu added this way; as a child of `menu` it is
    // deleted along with it.
    menu.addMenu(new ConversionMenu(store, &menu))->setEnabled(commands.action(Command::convertTo)->isEnabled());
    addCommand(menu, commands, Command::compress, menuText("Compress…"));
    menu.addSeparator();
    menu.addAction(commands.action(Command::showInFinder));
    addCommand(menu, commands, Command::info,
               store.isInspectorPresented() ? menuText("Hide Info") : menuText("Show Info"));
    menu.addSeparator();
    menu.addAction(commands.action(Command::moveToTrash));
}

} // namespace

namespace ImageContextMenu {

bool isAvailable(const WorkspaceStore &store)
{
    return store.session() && store.currentAsset() && !store.markup() && !store.crop() && !store.erase()
        && !store.cutout();
}

QMenu *make(AppCommands &commands, WorkspaceStore &store, QWidget *parent)
{
    if (!isAvailable(store))
        return nullptr;
    // With a null `parent` the caller has to delete the menu.
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("imageContextMenu"));
    addItems(commands, store, *menu, false);
    return menu;
}

void append(AppCommands &commands, WorkspaceStore &store, QMenu &menu)
{
    if (!isAvailable(store))
        return;
    // An empty menu gets no separator, and one that already ends with a separator gets no second.
    const QList<QAction *> items = menu.actions();
    if (!items.isEmpty() && !items.last()->isSeparator())
        menu.addSeparator();
    addItems(commands, store, menu, true);
}

namespace {

// Fills the two hooks of a canvas host.
template<typename Host>
void installHooks(Host &canvas, WorkspaceStore &store, AppCommands &commands)
{
    // Availability and titles are worked out each time the hook is called, not when it is
    // installed, so one installation serves whatever image comes on display later.
    canvas.contextMenu = [target = QPointer(&store), menus = QPointer(&commands)](QWidget *parent) -> QMenu * {
        return target && menus ? make(*menus, *target, parent) : nullptr;
    };
    canvas.appendContextMenu = [target = QPointer(&store), menus = QPointer(&commands)](QMenu &menu) {
        if (target && menus)
            append(*menus, *target, menu);
    };
}

} // namespace

void install(ImageCanvas &canvas, WorkspaceStore &store, AppCommands &commands)
{
    installHooks(canvas, store, commands);
}

void install(CompareView &view, WorkspaceStore &store, AppCommands &commands)
{
    installHooks(view, store, commands);
}

} // namespace ImageContextMenu
