/*
 * Copies the store's open crop or selection into the overlay, points the overlay's callbacks back
 * at the store, and moves the focus when a crop appears.
 */
#include "tools/views/CropOverlayBinding.h"

#include "tools/views/CropOverlay.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/WorkspaceStore.h"

#include <QPointer>

void updateCropOverlay(WorkspaceStore &store, ImageScrollView &canvas, CropOverlay &overlay, bool isActive)
{
    std::optional<CropState> shown;
    if (isActive)
        shown = store.crop() ? store.crop() : store.imageSelection();
    // Read before setState, so that only a change from no crop to a crop moves the focus.
    const bool hadState = overlay.state().has_value();
    if (!canvas.selectionStart()) {
        overlay.setEditing(store.crop().has_value());
        overlay.updateAccessibility();
        overlay.setState(shown);
    }

    // The callbacks may outlive the store, hence the guarded pointer.
    const QPointer<WorkspaceStore> owner(&store);
    overlay.onChange = [owner](const CropState &state) {
        if (owner)
            owner->cropOverlayDidChange(state);
    };
    overlay.onApply = [owner] {
        if (owner)
            owner->applyCrop();
    };
    overlay.onCancel = [owner] {
        if (owner)
            owner->endCrop();
    };

    if (hadState || !overlay.state())
        return;
    if (store.crop() && store.focus())
        store.focus()->setOwner({WindowFocusCoordinator::Owner::Role::crop, {}});
    else
        overlay.setFocus(Qt::OtherFocusReason);
}
