#pragma once

#include "chrome/views/WorkspaceToolbar.h"
#include "model/values/ExportFormat.h"
#include "model/values/OrthogonalTransform.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class CanvasState;
class UndoManager;
class WorkspaceStore;

// The operations of a workspace store that the menu commands call, one entry
// each. An empty entry is an operation the store does not offer yet: the
// commands that need it stay disabled, so that no menu item pretends to work.
// Tests hand in their own entries to drive the commands' rules.
struct StoreOperations
{
    // Shows the store's own open panel (files and folders, or one folder).
    std::function<void(WorkspaceStore &, bool foldersOnly)> presentOpenPanel;
    // Pages the selection's active item by an offset.
    std::function<void(WorkspaceStore &, int offset, bool extending, const QString &source)> moveSelection;
    // Two or more images are selected, the store is idle and no markup is open.
    std::function<bool(const WorkspaceStore &)> canCompare;
    // The selection is not empty, the window is not busy and no markup is open.
    std::function<bool(const WorkspaceStore &)> canTrashSelection;
    // Converting the selection (File > Convert To), and its metadata switch.
    std::function<bool(const WorkspaceStore &)> canConvert;
    std::function<void(WorkspaceStore &, ExportFormat format)> convert;
    // Share…: whether the window can share now, and the request.
    std::function<bool(const WorkspaceStore &)> canShare;
    std::function<void(WorkspaceStore &)> share;
    // Compress Images…: whether the selection can go to the window's
    // compression queue, and the request.
    std::function<bool(const WorkspaceStore &)> canCompressSelection;
    std::function<void(WorkspaceStore &)> compressSelection;
    // Show in File Manager: the files it reveals (none: disabled), and the
    // reveal.
    std::function<QList<QUrl>(const WorkspaceStore &)> filesToReveal;
    std::function<void(WorkspaceStore &, const QList<QUrl> &)> reveal;
    // Rotates or flips the current image.
    std::function<void(WorkspaceStore &, GeometryCommand command)> transformImage;
    std::function<void(WorkspaceStore &)> showResize;
    std::function<void(WorkspaceStore &)> toggleMarkup;
    // The window's zoom state.
    std::function<CanvasState *(WorkspaceStore &)> canvas;
    // The undo manager that Undo and Redo use; none when there is nothing to use.
    std::function<UndoManager *(WorkspaceStore &)> activeUndoManager;

    // Whether the window has the views these commands show: the thumbnail
    // grid (Grid), the inspector column (Info) and the filmstrip (its
    // Show/Hide item). Without the view the command stays disabled, since
    // choosing it would change nothing the user sees.
    bool hasGridView = false;
    bool hasInspector = false;
    bool hasFilmstrip = false;

    // The operations that the store offers today.
    static StoreOperations current();
    // The same operations for a window's toolbar.
    WorkspaceToolbar::Operations toolbarOperations() const;
};
