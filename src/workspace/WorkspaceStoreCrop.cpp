// The crop tool's state in the store: opening it on the current image,
// keeping a region dragged out on the canvas, following the overlay's edits,
// and applying the crop as one undoable step of the image's edits.
//
// A crop and a pending region are tied to the image and the revision of its
// edits they were made for: applying checks both and the image's current
// output size, so a crop never lands on another image, over edits made since
// it began, or on a rectangle measured against another size.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"

std::optional<PixelSize> WorkspaceStore::currentOutputSize() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset)
        return std::nullopt;
    return PixelSize::rounded(recipe(asset->id).outputSize(asset->pixelSize));
}

bool WorkspaceStore::canCrop() const
{
    return m_crop || canBeginEditing();
}

void WorkspaceStore::toggleCrop()
{
    if (!canCrop())
        return;
    if (m_crop || m_imageSelection) {
        applyCrop();
        return;
    }
    const std::optional<PixelSize> size = currentOutputSize();
    if (!size)
        return;
    // Mode changes are refused while a tool is open.
    setMode(Mode::viewer);
    m_cropAssetID = m_selection.activeID;
    const ImageEditSession *edit = currentEditSession();
    m_cropRevision = edit ? std::optional<qint64>(edit->revision()) : std::nullopt;

    CropState state;
    state.imageSize = *size;
    state.preset = CropPreset::free;
    state.portrait = size->width < size->height;
    state.rect = PixelRect{0, 0, size->width, size->height};
    setCrop(state);
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::crop);
}

void WorkspaceStore::setImageSelection(const CropState &selection)
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !isCurrentImageLoaded() || !isIdle() || m_markup || asset->isEditLocked())
        return;
    if (currentOutputSize() != selection.imageSize)
        return;
    m_cropAssetID = m_selection.activeID;
    const ImageEditSession *edit = currentEditSession();
    m_cropRevision = edit ? std::optional<qint64>(edit->revision()) : std::nullopt;
    storeImageSelection(selection);
}

void WorkspaceStore::cropOverlayDidChange(const CropState &state)
{
    if (m_crop)
        setCrop(state);
    else
        storeImageSelection(state);
}

void WorkspaceStore::applyCrop()
{
    if (!canCrop())
        return;
    const std::optional<CropState> state = m_crop ? m_crop : m_imageSelection;
    ImageEditSession *edit = currentEditSession();
    const std::optional<ImageAsset> asset = currentAsset();
    const bool current = state && edit && m_cropAssetID == m_selection.activeID && m_cropRevision
        && *m_cropRevision == edit->revision() && asset && currentOutputSize() == state->imageSize;
    if (!current) {
        endCrop();
        return;
    }
    const EditRecipe cropped = edit->recipe().cropping(state->rect, state->imageSize);
    if (cropped != edit->recipe()) {
        edit->undoManager().beginUndoGrouping();
        edit->apply(cropped, tr("Crop", "Undo"));
        edit->undoManager().endUndoGrouping();
    }
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::crop, {}, 0);
    // Closed before ending, so that an applied crop is not also reported as
    // cancelled.
    setCrop(std::nullopt);
    endCrop();
}

void WorkspaceStore::endCrop()
{
    if (m_crop && m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::featureCancelled, AnalyticsFeature::crop);
    storeImageSelection(std::nullopt);
    setCrop(std::nullopt);
    m_cropAssetID.reset();
    m_cropRevision.reset();
}
