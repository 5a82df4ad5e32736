#pragma once

#include <QKeySequence>
#include <Qt>

#include <array>
#include <cstdint>

// The keyboard shortcuts of the workspace commands that both the menu bar and
// the canvas context menu show. Both read them here, so a command shows the
// same keys wherever it appears.
enum class WorkspaceShortcut : std::uint8_t {
    newWindow = 0,
    open = 1,
    openFolder = 2,
    showInFinder = 3,
    viewer = 4,
    grid = 5,
    compare = 6,
    zoomIn = 7,
    zoomOut = 8,
    fitToWindow = 9,
    actualSize = 10,
    info = 11,
    rotateLeft = 12,
    rotateRight = 13,
    crop = 14,
    resize = 15,
    save = 16,
    saveAs = 17,
    // "export" is a keyword of the language.
    exportImage = 18,
    moveToTrash = 19,
    markup = 20,
    erase = 21,
    removeBackground = 22,
    enhance = 23,
    text = 24,
    compress = 25,
    convertToJPEG = 26,
    convertToPNG = 27,
    share = 28,
    flipHorizontal = 29,
    flipVertical = 30,
    filmstrip = 31,
    // A command without a shortcut.
    none = 32,
};

namespace WorkspaceShortcuts {

// Every shortcut, in the order of their values.
std::array<WorkspaceShortcut, 32> all();

// The key of a shortcut without its modifiers: a character key, or the
// Delete key for moveToTrash. Qt::Key_unknown for none.
Qt::Key keyEquivalent(WorkspaceShortcut shortcut);

// The modifiers that every caller adds to the key: Ctrl, with Alt or Shift
// for some. Two keys differ from the plain rule (Ctrl for the main modifier,
// Alt for the second): the flips take Ctrl+Alt, since Ctrl with the logo key
// belongs to the window manager on the usual Linux desktops, and the
// filmstrip takes Ctrl+Shift+F, since some desktops open the file manager on
// Ctrl+Alt+F.
Qt::KeyboardModifiers modifiers(WorkspaceShortcut shortcut);

// Key and modifiers together; empty for none.
QKeySequence keySequence(WorkspaceShortcut shortcut);

} // namespace WorkspaceShortcuts
