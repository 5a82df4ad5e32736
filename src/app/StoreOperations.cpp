#include "app/StoreOperations.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "workspace/WorkspaceStore.h"

// Each entry that is still empty below waits for the store operation named in
// its comment; the line to put in is given beside it.
StoreOperations StoreOperations::current()
{
    StoreOperations operations;

    // WorkspaceStore::presentOpenPanel:
    //   operations.presentOpenPanel = [](WorkspaceStore &store, bool foldersOnly) {
    //       store.presentOpenPanel(foldersOnly); };

    // WorkspaceStore::moveSelection:
    //   operations.moveSelection = [](WorkspaceStore &store, int offset, bool extending,
    //                                 const QString &source) { store.moveSelection(offset, extending, source); };

    // WorkspaceStore::canCompare:
    //   operations.canCompare = [](const WorkspaceStore &store) { return store.canCompare(); };

    // WorkspaceStore::canTrashSelection:
    //   operations.canTrashSelection = [](const WorkspaceStore &store) { return store.canTrashSelection(); };

    // WorkspaceStore::transformImage:
    //   operations.transformImage = [](WorkspaceStore &store, GeometryCommand command) {
    //       store.transformImage(command); };

    // WorkspaceStore::showResize:
    //   operations.showResize = [](WorkspaceStore &store) { store.showResize(); };

    // WorkspaceStore::toggleMarkup, once the markup tool is built (without
    // the tool's makeMarkupState the store cannot start a session, and the
    // item would offer what does not happen):
    //   operations.toggleMarkup = [](WorkspaceStore &store) { store.toggleMarkup(); };

    // The window's zoom state, as the image canvas keeps it for the store
    // (viewer/views/ImageCanvas.h):
    //   operations.canvas = [](WorkspaceStore &store) { return &canvasState(store); };

    // Until the window's undo router chooses between file steps and image
    // edits, Undo and Redo use the current image's edits, else the file steps.
    // With the router:
    //   operations.activeUndoManager = [](WorkspaceStore &store) {
    //       return store.fileUndo().activeUndoManager(store.currentEditSession()); };
    operations.activeUndoManager = [](WorkspaceStore &store) -> UndoManager * {
        if (const ImageEditSession *edits = store.currentEditSession()) {
            UndoManager &manager = edits->undoManager();
            if (manager.canUndo() || manager.canRedo())
                return &manager;
        }
        return &store.fileUndo();
    };

    return operations;
}
