// The size the image on display would have on disk after saving.

#include "workspace/WorkspaceStore.h"

#include "export/service/ExportService.h"
#include "model/edit/ImageEditSession.h"
#include "workspace/SaveEstimateEncoding.h"

namespace {

// Whether `store` still exists and shows the image `assetID`.
bool stillShows(const QPointer<WorkspaceStore> &store, const QString &assetID)
{
    // The QPointer turns null when the store is destroyed, which can happen while a caller is
    // suspended.
    if (!store)
        return false;
    const std::optional<ImageAsset> current = store->currentAsset();
    return current && current->id == assetID;
}

// Reads the store synchronously, in the call; only the estimate itself runs
// later, on the size estimator's own thread.
QCoro::Task<std::optional<SaveSizeEstimate>> estimateSaveSizeOf(QPointer<WorkspaceStore> store,
                                                                std::optional<PixelSize> resizingTo)
{
    if (!store)
        co_return std::nullopt;
    const std::optional<ImageAsset> asset = store->currentAsset();
    if (!asset)
        co_return std::nullopt;
    const ImageEditSession *edit = store->editSession(asset->id);
    if (!edit || !asset->canSaveInPlace())
        co_return std::nullopt;

    // Read before the wait, so the size on disk and the recipe describe the same moment.
    const std::optional<std::uint64_t> diskSize = store->currentFileSize();

    EditRecipe recipe = edit->recipe();
    // The recipe is a copy, so the edit session stays untouched. If the edits already give 800 x
    // 600 and that is the size asked for, no resize is added, and the comparison with the saved
    // recipe below can still match.
    if (resizingTo) {
        const PixelSize outputSize = PixelSize::rounded(recipe.outputSize(asset->pixelSize));
        if (outputSize != *resizingTo)
            recipe = recipe.resizing(*resizingTo, outputSize);
    }
    // Nothing would change on saving, so the size on disk is the answer and no job runs. With an
    // unknown disk size the estimate goes ahead.
    if (recipe == edit->savedRecipe() && diskSize)
        co_return SaveSizeEstimate{*diskSize, true, diskSize};

    // The job gets copies of these values: it runs on another thread and must not touch the store
    // or the edit session, and neither is sure to exist after the wait.
    const QString assetID = asset->id;
    const QUrl file = asset->url;
    const QUrl renderSource = edit->sourceSnapshot().value_or(asset->url);
    ExportService *estimator = &store->sizeEstimator();
    // The estimator outlives every job on its queue, this one included.
    QFuture<std::optional<std::uint64_t>> estimating =
        estimator->perform([estimator, file, renderSource, recipe]() -> std::optional<std::uint64_t> {
            const std::optional<SaveEstimateEncoding> encoding = SaveEstimateEncoding::of(file, renderSource);
            if (!encoding)
                return std::nullopt;
            return estimator->estimateSizeNow(renderSource, recipe, encoding->options, encoding->typeIdentifier);
        });
    const Settled<std::optional<std::uint64_t>> estimated = co_await settled(futureResult(std::move(estimating)));
    // The inner optional is empty when the job ran without finding a size, the outer one when it
    // gave no value at all. An estimate for an image no longer on display is dropped too.
    if (!estimated.value || !*estimated.value || !stillShows(store, assetID))
        co_return std::nullopt;
    co_return SaveSizeEstimate{**estimated.value, false, diskSize};
}

QCoro::Task<> releaseEstimateSourceOf(QPointer<WorkspaceStore> store)
{
    if (!store)
        co_return;
    // The store is used before the wait and not after it, so no second check is needed.
    QFuture<void> releasing = store->sizeEstimator().releaseEstimateSource();
    co_await releasing;
}

} // namespace

std::optional<std::uint64_t> WorkspaceStore::currentFileSize() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset)
        return std::nullopt;
    // The edit session's version goes first because it is updated later, for instance by
    // showRestoredAssets; the version noted at opening is the fallback.
    if (const ImageEditSession *edit = editSession(asset->id); edit && edit->fileVersion())
        return edit->fileVersion()->size;
    if (asset->openedVersion)
        return asset->openedVersion->size;
    return std::nullopt;
}

// The work is done in a free function holding a QPointer, not in a member coroutine, so that after
// a suspension it can tell whether the store has gone.
QCoro::Task<std::optional<SaveSizeEstimate>> WorkspaceStore::saveSizeEstimate(std::optional<PixelSize> resizingTo)
{
    return startOwned(this, &estimateSaveSizeOf, resizingTo);
}

QCoro::Task<> WorkspaceStore::releaseSaveSizeEstimateSource()
{
    return startOwned(this, &releaseEstimateSourceOf);
}
