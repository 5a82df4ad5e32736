#pragma once

class AppCommands;
class QMenuBar;

// Fills a window's menu bar with the program's menus: File, Edit, Image, View
// and Help, holding the actions of `commands`. Every window's menu bar shows
// the same actions, so titles, check marks, enabled states and shortcuts are
// the same in each; the shortcuts work in whichever window is active.
// `commands` must outlive the menu bar.
void populateMenuBar(QMenuBar &menuBar, AppCommands &commands);
