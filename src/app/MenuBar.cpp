/*
 * Builds the five top-level menus from the shared actions that AppCommands hands out, so the
 * entries keep no state of their own here. Each menu is written as a list of commands and
 * separators, which addEntries appends in order. addSubmenu serves the entries that open a further
 * menu and copies title and enabled state from the command that stands for them. Opening a
 * top-level menu first runs AppCommands::refresh.
 */
#include "app/MenuBar.h"

#include "app/AppCommands.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include <initializer_list>
#include <optional>

namespace {

using Command = AppCommands::Command;

// A separator in a list of menu entries.
constexpr std::optional<Command> separator = std::nullopt;

// The menu only borrows the actions: QMenu does not take ownership of an action passed to it, so
// one action can sit in the menus of several windows at once.
void addEntries(QMenu &menu, AppCommands &commands, std::initializer_list<std::optional<Command>> entries)
{
    for (const std::optional<Command> &entry : entries) {
        if (entry)
            menu.addAction(commands.action(*entry));
        else
            menu.addSeparator();
    }
}

// A submenu whose title and enabled state follow the command `owner`.
QMenu *addSubmenu(QMenu &menu, AppCommands &commands, Command owner,
                  std::initializer_list<std::optional<Command>> entries)
{
    // This action is not added to the menu. The submenu brings a menu action of its own, which is
    // why text and enabled state have to be copied over.
    QAction *ownerAction = commands.action(owner);
    QMenu *submenu = menu.addMenu(ownerAction->text());
    addEntries(*submenu, commands, entries);
    const auto follow = [submenu, ownerAction] {
        submenu->setTitle(ownerAction->text());
        submenu->menuAction()->setEnabled(ownerAction->isEnabled());
    };
    // With the submenu as context the connection ends when its window's menus are deleted; the
    // shared action lives on and would otherwise call into a deleted menu.
    QObject::connect(ownerAction, &QAction::changed, submenu, follow);
    // The signal reports later changes only, so a command that is already disabled needs this
    // first run to show a disabled submenu.
    follow();
    return submenu;
}

// A free function has no tr() of its own, so the translation context is named here.
QString title(const char *text)
{
    return QCoreApplication::translate("MenuBar", text);
}

} // namespace

// Each call appends, so call it once for each menu bar; a second call would add the five menus
// again.
void populateMenuBar(QMenuBar &menuBar, AppCommands &commands)
{
    QMenu *file = menuBar.addMenu(title("File"));
    addEntries(*file, commands, {Command::newWindow, Command::open, Command::openFolder, separator, Command::save,
                                 Command::saveAs, Command::exportImage, separator});
    // A submenu cannot be part of a list of commands, so the File menu is filled in three steps,
    // and the order of the calls sets the place of each entry.
    addSubmenu(*file, commands, Command::convertTo,
               {Command::convertToJPEG, Command::convertToPNG, separator, Command::preserveMetadata});
    addEntries(*file, commands, {Command::share, Command::compress, Command::showInFinder, separator,
                                 Command::moveToTrash, separator, Command::closeWindow, separator,
                                 Command::settings, Command::quit});

    QMenu *edit = menuBar.addMenu(title("Edit"));
    addEntries(*edit, commands, {Command::undo, Command::redo, separator, Command::copy});

    QMenu *image = menuBar.addMenu(title("Image"));
    addEntries(*image, commands,
               {Command::text, Command::copyAllText, Command::translate, Command::copyTranslation, separator,
                Command::markup, separator, Command::erase, Command::removeBackground, Command::enhance, separator,
                Command::crop, Command::resize, separator, Command::rotateLeft, Command::rotateRight, separator,
                Command::flipHorizontal, Command::flipVertical});

    QMenu *view = menuBar.addMenu(title("View"));
    addEntries(*view, commands,
               {Command::info, separator, Command::viewer, Command::grid, Command::compare, Command::syncZoomAndPan});
    // No separator stands before or after this submenu, so it shares a group with the view modes
    // above and the filmstrip below.
    addSubmenu(*view, commands, Command::thumbnailSize, {Command::smallerThumbnails, Command::largerThumbnails});
    addEntries(*view, commands,
               {Command::filmstrip, separator, Command::previousImage, Command::nextImage, separator, Command::zoomIn,
                Command::zoomOut, separator, Command::fitToWindow, Command::actualSize, separator,
                Command::customizeToolbar});

    QMenu *help = menuBar.addMenu(title("Help"));
    addEntries(*help, commands,
               {Command::help, Command::whatsNew, separator, Command::contactSupport, Command::privacy, separator,
                Command::about, Command::checkForUpdates});

    // The menus show the newest state whenever they open.
    for (QMenu *menu : {file, edit, image, view, help})
        QObject::connect(menu, &QMenu::aboutToShow, &commands, &AppCommands::refresh);
}
