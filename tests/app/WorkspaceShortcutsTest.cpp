// The shared shortcut table and the menu bars that show it.

#include "app/AppCommands.h"
#include "app/MenuBar.h"
#include "app/WorkspaceShortcuts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

using enum WorkspaceShortcut;

// Portable text spells the keys the same way on every platform and in every language, so it can be
// compared with the literals in the table and read in failure messages.
QString keysText(const QKeySequence &sequence)
{
    return sequence.toString(QKeySequence::PortableText);
}

TEST(WorkspaceShortcuts, TheTableGivesEachCommandItsKeys)
{
    // The expected keys are written out here and not taken from the code under test, so an
    // accidental change to the table shows up.
    const struct
    {
        WorkspaceShortcut shortcut;
        const char *keys;
    } rows[] = {
        {newWindow, "Ctrl+N"},      {open, "Ctrl+O"},           {openFolder, "Ctrl+Shift+O"},
        {showInFinder, "Ctrl+Alt+R"}, {viewer, "Ctrl+1"},       {grid, "Ctrl+2"},
        {compare, "Ctrl+3"},        {zoomIn, "Ctrl++"},         {zoomOut, "Ctrl+-"},
        {fitToWindow, "Ctrl+0"},    {actualSize, "Ctrl+Alt+0"}, {info, "Ctrl+I"},
        {rotateLeft, "Ctrl+L"},     {rotateRight, "Ctrl+R"},    {crop, "Ctrl+K"},
        {resize, "Ctrl+Shift+R"},   {save, "Ctrl+S"},           {saveAs, "Ctrl+Shift+S"},
        {exportImage, "Ctrl+Shift+E"}, {moveToTrash, "Ctrl+Del"}, {markup, "Ctrl+Shift+A"},
        {erase, "Ctrl+Alt+E"},      {removeBackground, "Ctrl+Alt+B"}, {enhance, "Ctrl+Alt+U"},
        {text, "Ctrl+Shift+T"},     {compress, "Ctrl+Alt+C"},   {convertToJPEG, "Ctrl+Alt+J"},
        {convertToPNG, "Ctrl+Alt+P"}, {share, "Ctrl+Shift+H"},  {flipHorizontal, "Ctrl+Alt+H"},
        {flipVertical, "Ctrl+Alt+V"}, {filmstrip, "Ctrl+Shift+F"},
    };
    // Equal counts mean that a command added to the table without a row here fails, instead of
    // going unchecked.
    ASSERT_EQ(std::size(rows), WorkspaceShortcuts::all().size());
    for (const auto &row : rows) {
        EXPECT_EQ(keysText(WorkspaceShortcuts::keySequence(row.shortcut)), QString::fromLatin1(row.keys))
            << "shortcut " << int(row.shortcut);
    }
    // The key alone carries no modifier; moving to the trash takes the
    // Delete key, not a character.
    EXPECT_EQ(WorkspaceShortcuts::keyEquivalent(moveToTrash), Qt::Key_Delete);
    // The full sequence is Ctrl+R, but keyEquivalent() gives only the R.
    EXPECT_EQ(WorkspaceShortcuts::keyEquivalent(rotateRight), Qt::Key_R);
    // The value none stands for a command without keys and gives an empty sequence, which callers
    // have to treat as no shortcut.
    EXPECT_TRUE(WorkspaceShortcuts::keySequence(none).isEmpty());
}

TEST(WorkspaceShortcuts, NoTwoCommandsShareKeys)
{
    // Maps each sequence to the command that first used it, so a clash can name both commands.
    QHash<QKeySequence, WorkspaceShortcut> seen;
    for (WorkspaceShortcut shortcut : WorkspaceShortcuts::all()) {
        const QKeySequence sequence = WorkspaceShortcuts::keySequence(shortcut);
        // Checked before the lookup: two commands without keys would otherwise be reported as
        // sharing the empty sequence.
        ASSERT_FALSE(sequence.isEmpty()) << int(shortcut);
        EXPECT_FALSE(seen.contains(sequence))
            << keysText(sequence).toStdString() << " serves " << int(seen.value(sequence)) << " and " << int(shortcut);
        seen.insert(sequence, shortcut);
    }
}

// Providers for a program with no window open. Both return null, so the commands have to cope
// without a store.
AppCommands::Providers withoutStores()
{
    AppCommands::Providers providers;
    providers.focusedWorkspace = [] { return nullptr; };
    providers.store = [] { return nullptr; };
    return providers;
}

// Every action of a menu and its submenus, in order.
void collect(const QMenu &menu, QList<QAction *> &actions)
{
    for (QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        // An entry that opens a submenu is replaced by the submenu's own entries and is not listed
        // itself, so the tests below expect such an entry zero times.
        if (action->menu())
            collect(*action->menu(), actions);
        else
            actions.append(action);
    }
}

// Flattens the whole bar in menu order. Each top-level entry needs a menu, as it is used without a
// check.
QList<QAction *> actionsOf(const QMenuBar &bar)
{
    QList<QAction *> actions;
    for (QAction *top : bar.actions())
        collect(*top->menu(), actions);
    return actions;
}

TEST(MenuBar, EveryWindowShowsTheSameCommandsWithTheTableKeys)
{
    AppCommands commands(withoutStores(), StoreOperations{});
    QMenuBar first;
    QMenuBar second;
    populateMenuBar(first, commands);
    populateMenuBar(second, commands);

    QStringList titles;
    for (QAction *top : first.actions())
        titles.append(top->text());
    EXPECT_EQ(titles, QStringList({"File", "Edit", "Image", "View", "Help"}));

    const QList<QAction *> shown = actionsOf(first);
    // The lists hold pointers, so equality means shared actions in the same order, not merely
    // equal texts. Enabling or checking one then shows in every window.
    EXPECT_EQ(shown, actionsOf(second)) << "both bars hold the very same actions";

    // Each command appears once, with the table's keys when it has an entry.
    QSet<QAction *> commandActions;
    for (AppCommands::Command command : AppCommands::all()) {
        QAction *action = commands.action(command);
        ASSERT_NE(action, nullptr);
        commandActions.insert(action);
        // These two commands stand for whole submenus, and collect() goes into a submenu without
        // listing the entry that opens it.
        const bool isSubmenu = command == AppCommands::Command::convertTo
            || command == AppCommands::Command::thumbnailSize;
        // Zero would mean a command missing from the menus, two a command listed twice.
        EXPECT_EQ(shown.count(action), isSubmenu ? 0 : 1) << action->text().toStdString();
        const WorkspaceShortcut shortcut = AppCommands::shortcut(command);
        if (shortcut != WorkspaceShortcut::none) {
            EXPECT_EQ(action->shortcut(), WorkspaceShortcuts::keySequence(shortcut)) << action->text().toStdString();
        }
    }
    // A set drops duplicates, so equal sizes mean that no action appears twice, including entries
    // that are not in AppCommands::all().
    EXPECT_EQ(QSet<QAction *>(shown.begin(), shown.end()).size(), shown.size());

    // No key sequence triggers two items.
    QHash<QKeySequence, QString> owners;
    for (QAction *action : shown) {
        // Goes through all the shortcuts of an action, not just the main one, as a second sequence
        // could clash just as well.
        for (const QKeySequence &sequence : action->shortcuts()) {
            EXPECT_FALSE(owners.contains(sequence)) << keysText(sequence).toStdString() << ": "
                                                    << owners.value(sequence).toStdString() << " and "
                                                    << action->text().toStdString();
            owners.insert(sequence, action->text());
        }
    }
    // The shared table has no entry with these keys, so the loop over the table's shortcuts does
    // not cover them.
    EXPECT_EQ(commands.action(AppCommands::Command::copyAllText)->shortcut(), QKeySequence("Ctrl+Shift+C"));
}

TEST(MenuBar, SubmenusFollowTheirCommands)
{
    AppCommands commands(withoutStores(), StoreOperations{});
    QMenuBar bar;
    populateMenuBar(bar, commands);
    // Index 3 is View in the order File, Edit, Image, View, Help that the test above checks.
    QMenu *view = bar.actions().at(3)->menu();
    QAction *thumbnails = nullptr;
    for (QAction *action : view->actions()) {
        // The last entry with a submenu wins, so a further submenu in View placed after this one
        // would change what the test looks at.
        if (action->menu())
            thumbnails = action;
    }
    ASSERT_NE(thumbnails, nullptr);
    EXPECT_EQ(thumbnails->text(), QStringLiteral("Thumbnail Size"));
    EXPECT_FALSE(thumbnails->isEnabled()) << "no store";
    // Enabled by hand, without a store, to show that the submenu's entry follows the state of its
    // command and not a check of its own.
    commands.action(AppCommands::Command::thumbnailSize)->setEnabled(true);
    EXPECT_TRUE(thumbnails->isEnabled());
}

} // namespace
