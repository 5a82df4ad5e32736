/*
 * Builds the table of callbacks through which menu commands and the toolbar reach a workspace
 * store. The lambdas capture nothing and receive the store on each call, so one table can serve
 * several windows. Most forward directly to the store, while compression goes through the
 * CompressionActions found for it and the zoom state through canvasState(). toolbarOperations()
 * then copies out the subset a toolbar uses.
 */
#include "app/StoreOperations.h"

#include "compression/queue/CompressionActions.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "viewer/views/ImageCanvas.h"
#include "workspace/WorkspaceStore.h"

// Each entry that is still empty below waits for the store operation named in
// its comment; the line to put in is given beside it.
StoreOperations StoreOperations::current()
{
    StoreOperations operations;

    operations.presentOpenPanel = [](WorkspaceStore &store, bool foldersOnly) { store.presentOpenPanel(foldersOnly); };

    operations.moveSelection = [](WorkspaceStore &store, int offset, bool extending, const QString &source) {
        store.moveSelection(offset, extending, source);
    };
    operations.canCompare = [](const WorkspaceStore &store) { return store.canCompare(); };
    operations.canTrashSelection = [](const WorkspaceStore &store) { return store.canTrashSelection(); };
    operations.canConvert = [](const WorkspaceStore &store) { return store.canConvert(); };
    operations.convert = [](WorkspaceStore &store, ExportFormat format) { store.convert(format); };
    // Sharing needs both a presenter installed on the store and an image that can be copied;
    // bool() tests whether the callback is set without calling it.
    operations.canShare = [](const WorkspaceStore &store) { return bool(store.presentShare) && store.canCopyImage(); };
    operations.share = [](WorkspaceStore &store) { store.share(); };
    operations.canCompressSelection = [](const WorkspaceStore &store) {
        // A store with no CompressionActions answers false here, and compressSelection below does
        // nothing for it.
        const CompressionActions *actions = CompressionActions::of(store);
        return actions && actions->canCompressSelection();
    };
    operations.compressSelection = [](WorkspaceStore &store) {
        if (CompressionActions *actions = CompressionActions::of(store))
            actions->compressSelection();
    };
    operations.filesToReveal = [](const WorkspaceStore &store) { return store.filesToReveal(); };
    operations.reveal = [](WorkspaceStore &store, const QList<QUrl> &urls) {
        // Calling an empty std::function throws, so a store without this hook ignores the request.
        if (store.showConvertedInFinder)
            store.showConvertedInFinder(urls);
    };
    operations.transformImage = [](WorkspaceStore &store, GeometryCommand command) { store.transformImage(command); };

    // The store raises the flag the window's resize sheet shows itself for.
    operations.showResize = [](WorkspaceStore &store) { store.showResize(); };

    operations.toggleMarkup = [](WorkspaceStore &store) { store.toggleMarkup(); };

    // Hands out the address of the state itself, so changes made through the pointer reach the
    // store's canvas.
    operations.canvas = [](WorkspaceStore &store) { return &canvasState(store); };
    operations.activeUndoManager = [](WorkspaceStore &store) -> UndoManager * {
        return store.currentUndoManager();
    };

    // Every workspace window shows the inspector column, the grid and the
    // filmstrip.
    operations.hasInspector = true;
    operations.hasGridView = true;
    operations.hasFilmstrip = true;

    return operations;
}

// The callbacks are copied, so the toolbar's set stays usable after this object is gone. Fields
// not assigned here keep the defaults of WorkspaceToolbar::Operations.
WorkspaceToolbar::Operations StoreOperations::toolbarOperations() const
{
    WorkspaceToolbar::Operations operations;
    operations.showResize = showResize;
    operations.toggleMarkup = toggleMarkup;
    operations.canCompressSelection = canCompressSelection;
    operations.compressSelection = compressSelection;
    operations.hasGridView = hasGridView;
    return operations;
}
