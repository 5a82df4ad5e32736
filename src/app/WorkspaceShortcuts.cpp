/*
 * Maps each workspace command to a key and to modifiers through two separate switches, which
 * keySequence joins. Several commands share a key and differ in modifiers alone, so a change in
 * one switch has to be checked against the other to keep the combinations distinct.
 */
#include "app/WorkspaceShortcuts.h"

namespace WorkspaceShortcuts {

std::array<WorkspaceShortcut, 32> all()
{
    std::array<WorkspaceShortcut, 32> shortcuts{};
    // Casting the index works because the values run from 0 to 31 without a gap and none, at 32,
    // stays outside. A new shortcut needs the next free value, a higher none and a larger array
    // size.
    for (std::size_t value = 0; value < shortcuts.size(); ++value)
        shortcuts[value] = WorkspaceShortcut(value);
    return shortcuts;
}

Qt::Key keyEquivalent(WorkspaceShortcut shortcut)
{
    using enum WorkspaceShortcut;
    switch (shortcut) {
    case newWindow:
        return Qt::Key_N;
    case open:
    case openFolder:
        return Qt::Key_O;
    // One key, three commands: Ctrl+Alt+R shows the file, Ctrl+R rotates right and Ctrl+Shift+R
    // resizes.
    case showInFinder:
    case rotateRight:
    case resize:
        return Qt::Key_R;
    case viewer:
        return Qt::Key_1;
    case grid:
        return Qt::Key_2;
    case compare:
        return Qt::Key_3;
    case zoomIn:
        return Qt::Key_Plus;
    case zoomOut:
        return Qt::Key_Minus;
    case fitToWindow:
    case actualSize:
        return Qt::Key_0;
    case info:
        return Qt::Key_I;
    case rotateLeft:
        return Qt::Key_L;
    case crop:
        return Qt::Key_K;
    case save:
    case saveAs:
        return Qt::Key_S;
    case exportImage:
    case erase:
        return Qt::Key_E;
    case moveToTrash:
        return Qt::Key_Delete;
    case markup:
        return Qt::Key_A;
    case removeBackground:
        return Qt::Key_B;
    case enhance:
        return Qt::Key_U;
    case text:
        return Qt::Key_T;
    case compress:
        return Qt::Key_C;
    case convertToJPEG:
        return Qt::Key_J;
    case convertToPNG:
        return Qt::Key_P;
    case share:
    case flipHorizontal:
        return Qt::Key_H;
    case flipVertical:
        return Qt::Key_V;
    case filmstrip:
        return Qt::Key_F;
    case none:
        break;
    }
    return Qt::Key_unknown;
}

Qt::KeyboardModifiers modifiers(WorkspaceShortcut shortcut)
{
    using enum WorkspaceShortcut;
    switch (shortcut) {
    case showInFinder:
    case actualSize:
    case erase:
    case removeBackground:
    case enhance:
    case compress:
    case convertToJPEG:
    case convertToPNG:
        return Qt::ControlModifier | Qt::AltModifier;
    case openFolder:
    case resize:
    case saveAs:
    case exportImage:
    case markup:
    case text:
    case share:
    // Not Ctrl+Alt+F, which opens the file manager on some desktops.
    case filmstrip:
        return Qt::ControlModifier | Qt::ShiftModifier;
    // Not Ctrl with the logo key, which the window manager takes.
    case flipHorizontal:
    case flipVertical:
        return Qt::ControlModifier | Qt::AltModifier;
    case none:
        return Qt::NoModifier;
    // Commands not listed above get plain Ctrl, moveToTrash included (Ctrl+Delete). A new command
    // lands here unless it is given a case.
    default:
        return Qt::ControlModifier;
    }
}

QKeySequence keySequence(WorkspaceShortcut shortcut)
{
    // Without this, none would become a sequence holding Qt::Key_unknown instead of an empty one.
    if (shortcut == WorkspaceShortcut::none)
        return {};
    return QKeySequence(QKeyCombination(modifiers(shortcut), keyEquivalent(shortcut)));
}

} // namespace WorkspaceShortcuts
