#pragma once

class AppCommands;
class CompareView;
class ImageCanvas;
class QMenu;
class QWidget;
class WorkspaceStore;

// The canvas's right-click menu: copy, share, rotate, crop, the editing
// tools, translation, conversion, compression, Show in File Manager, the
// inspector and Move to Trash, for the image on display. Items that the menu
// bar has are the menu bar's own actions, so their shortcuts show here and
// stay registered once; items titled otherwise show the same shortcut text
// and run the same command. Titles and enabled states are those of the
// moment the menu is built. Main thread only.
namespace ImageContextMenu {

// Whether the store has an image on display and no markup, crop, erase or
// background-removal tool open: otherwise there is no menu.
bool isAvailable(const WorkspaceStore &store);

// A new menu, child of `parent`, or none when the menu is not available.
QMenu *make(AppCommands &commands, WorkspaceStore &store, QWidget *parent);

// Adds the items to `menu` (the Live Text menu), after a separator when the
// menu has items and does not end with one, the copy item titled "Copy
// Image" beside the menu's own text items. Nothing when not available.
void append(AppCommands &commands, WorkspaceStore &store, QMenu &menu);

// Gives `canvas` this menu for `store`, and its items to the canvas's Live
// Text menu. The hooks do nothing once the store or the commands are gone.
void install(ImageCanvas &canvas, WorkspaceStore &store, AppCommands &commands);
// The same for both panes of the compare view; each pane makes its image the
// active one before it asks.
void install(CompareView &view, WorkspaceStore &store, AppCommands &commands);

} // namespace ImageContextMenu
