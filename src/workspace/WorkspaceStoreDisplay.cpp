// Showing the active image (every compared image in compare mode) through the
// pipeline, and decoding its neighbours ahead.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/errors/OpenImageError.h"
#include "workspace/DisplayStage.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// `image`, decoded for the asset `assetID`, named by the asset's current file:
// a file renamed or replaced under another name while it was decoded keeps
// its picture, which the window must count as the asset's.
OpenedImage stampedWithCurrentFile(const WorkspaceStore &store, OpenedImage image, const QString &assetID)
{
    if (const std::optional<LibrarySession> &session = store.session()) {
        for (const ImageAsset &asset : session->assets) {
            if (asset.id == assetID) {
                image.url = asset.url;
                break;
            }
        }
    }
    return image;
}

// Whether the local file `url` names is no longer there (a link whose target
// went counts as gone).
bool isGone(const QUrl &url)
{
    return url.isLocalFile() && !QFileInfo::exists(url.toLocalFile());
}

} // namespace

void WorkspaceStore::removeMissingAsset(const ImageAsset &asset)
{
    removeAssets({asset.id});
    setErrorMessage(OpenImageError::missing(asset.url.fileName()).localizedDescription());
}

void WorkspaceStore::reloadDisplay()
{
    startDisplay(true);
}

void WorkspaceStore::reloadDisplayKeepingMessage()
{
    startDisplay(false);
}

void WorkspaceStore::startDisplay(bool reportsFailure)
{
    storeImageSelection(std::nullopt);
    const std::optional<ImageAsset> asset = currentAsset();
    // A neighbour decoded ahead that is shown now keeps its decode: the
    // preview waits for it instead of starting it again.
    std::optional<QString> shown;
    if (asset && m_mode == Mode::viewer)
        shown = asset->id;
    m_display.stop(shown);
    setLoading(false);
    if (!m_session || !asset || m_mode == Mode::grid)
        return;
    QList<ImageAsset> assets;
    if (m_mode == Mode::compare) {
        for (const ImageAsset &candidate : std::as_const(m_session->assets)) {
            if (m_selection.selectedIDs.contains(candidate.id))
                assets.append(candidate);
        }
    } else {
        assets.append(*asset);
    }
    const WorkspaceDisplayController::Run run = m_display.startDisplay();
    detachTask(runDisplay(QPointer(this), run.task, run.token, assets, m_mode, *m_session, *asset, reportsFailure));
}

void WorkspaceStore::finishDisplay(const QPointer<WorkspaceStore> &store, const StoreTask &loadingTask,
                                   const ImageRequestToken &token)
{
    loadingTask.cancel();
    if (token.isCancelled())
        return;
    if (store)
        store->setLoading(false);
}

void WorkspaceStore::failDisplay(const std::optional<QString> &message)
{
    if (m_session && m_selection.order.contains(m_session->activeAssetID)) {
        SelectionState onScreen = m_selection;
        onScreen.activeID = m_session->activeAssetID;
        setSelection(onScreen);
    }
    if (m_mode == Mode::compare) {
        storeMode(Mode::viewer);
        handFocusToOwner();
        setComparison({});
    }
    reloadMetadata();
    if (message)
        setErrorMessage(message);
}

QCoro::Task<> WorkspaceStore::runDisplay(QPointer<WorkspaceStore> store, StoreTask task, ImageRequestToken token,
                                         QList<ImageAsset> assets, Mode mode, LibrarySession session,
                                         ImageAsset asset, bool reportsFailure)
{
    const StoreTask::Scope scope(task);
    if (!store)
        co_return;
    const StoreTask loading;
    detachTask(showLoading(StoreRequest(store, {}).withToken(token), loading));
    const StoreRequest display = StoreRequest(store, task).withToken(token);

    // A failed request ends the display; only a failure of the newest request
    // reaches the window, and its message only when the display reports one.
    // A file deleted or moved away by another program leaves the window as
    // a trashed one does.
    auto fail = [&](const std::exception_ptr &failure, const ImageAsset &item) {
        const TaskOutcome outcome = TaskOutcome::of(failure);
        if (outcome.isFailure() && display.isWanted()) {
            if (reportsFailure && isGone(item.url))
                store->removeMissingAsset(item);
            else
                store->failDisplay(reportsFailure ? std::optional(outcome.message()) : std::nullopt);
        }
        finishDisplay(store, loading, token);
    };

    Comparison results;
    QHash<QString, ShownFullImage> shown;
    for (const ImageAsset &item : std::as_const(assets)) {
        if (!store) {
            finishDisplay(store, loading, token);
            co_return;
        }
        const ImageEditSession *edit = store->editSession(item.id);
        const EditRecipe recipe = edit ? edit->recipe() : EditRecipe();
        const qint64 revision = edit ? edit->revision() : 0;
        const ImageAsset request = store->assetWithSource(item);
        const StoreRequest answer = display.withRevision(item.id, revision);

        if (mode == Mode::viewer) {
            QCoro::Task<ImagePipeline::Result> previewing = store->m_pipeline->image(
                request, DisplayStage::previewPixelSize, token, session.leases, false, recipe, revision, true);
            const Settled<ImagePipeline::Result> preview = co_await settled(std::move(previewing));
            if (preview.failure) {
                fail(preview.failure, item);
                co_return;
            }
            if (!answer.withActiveAsset(item.id).isWanted()) {
                finishDisplay(store, loading, token);
                co_return;
            }
            store->installPreview(stampedWithCurrentFile(*store, preview.value->image, item.id), item.id);
            // The neighbours are decoded while the final picture is: paging
            // on should not wait for it.
            store->startPreheat();
        }

        QCoro::Task<ImagePipeline::Result> finishing = store->m_pipeline->image(
            request, DisplayStage::finalPixelSize(item), token, session.leases, false, recipe, revision, true);
        const Settled<ImagePipeline::Result> final = co_await settled(std::move(finishing));
        if (final.failure) {
            fail(final.failure, item);
            co_return;
        }
        if (!answer.isWanted() || final.value->tokenID != token.id() || final.value->assetID != item.id) {
            finishDisplay(store, loading, token);
            co_return;
        }
        results.insert(item.id, final.value->image);
        const bool whole = !final.value->image.annotationPresentation
            && std::none_of(recipe.steps.cbegin(), recipe.steps.cend(), [](const EditRecipe::Step &step) {
                   return step.kind() == EditRecipe::Step::Kind::annotations;
               });
        if (!DisplayStage::finalPixelSize(item) && whole)
            shown.insert(item.id, ShownFullImage{item.id, revision, 0});
    }

    StoreRequest publishing = display.withMode(mode);
    if (mode != Mode::compare)
        publishing = publishing.withActiveAsset(asset.id);
    if (!publishing.isWanted() || !store->m_selection.activeID || !results.contains(*store->m_selection.activeID)) {
        finishDisplay(store, loading, token);
        co_return;
    }
    for (auto result = results.begin(); result != results.end(); ++result)
        result.value() = stampedWithCurrentFile(*store, result.value(), result.key());
    const QString active = *store->m_selection.activeID;
    store->installPreview(results.value(active), active);
    store->m_shownFullImage.reset();
    if (shown.contains(active) && store->m_session && store->m_session->activeAssetID == active) {
        store->m_shownFullImage = shown.value(active);
        store->m_shownFullImage->cacheKey = store->m_session->preview.image.cacheKey();
    }
    store->setComparison(mode == Mode::compare ? results : Comparison());
    if (mode == Mode::compare)
        store->startPreheat();
    finishDisplay(store, loading, token);
}

void WorkspaceStore::startPreheat()
{
    if (!m_session)
        return;
    const std::optional<qsizetype> index = m_selection.activeIndex();
    if (!index)
        return;
    QList<ImageAsset> neighbours;
    QStringList ids;
    for (const qsizetype position : {*index - 1, *index + 1}) {
        if (position >= 0 && position < m_session->assets.size()) {
            neighbours.append(m_session->assets.at(position));
            ids.append(neighbours.last().id);
        }
    }
    const WorkspaceDisplayController::Preheat run = m_display.startPreheat(ids);
    detachTask(runPreheat(QPointer(this), run.task, neighbours, run.tokens, *m_session));
}

QCoro::Task<> WorkspaceStore::runPreheat(QPointer<WorkspaceStore> store, StoreTask task, QList<ImageAsset> assets,
                                         QHash<QString, ImageRequestToken> tokens, LibrarySession session)
{
    const StoreTask::Scope scope(task);
    for (const ImageAsset &neighbour : std::as_const(assets)) {
        const ImageRequestToken token = tokens.value(neighbour.id);
        if (!StoreRequest(store, task).withToken(token).isWanted())
            co_return;
        // A neighbour in the cache (the image shown before) needs nothing:
        // asking for it would only queue a render before the next decode.
        const ImageAsset request = store->assetWithSource(neighbour);
        if (store->m_pipeline->cache().contains(ThumbnailCache::Key::make(
                request.sourceURL.value_or(request.url), DisplayStage::previewPixelSize)))
            continue;
        // The answer is dropped: a neighbour that cannot be decoded ahead is
        // decoded when it is shown.
        QCoro::Task<ImagePipeline::Result> decoding = store->m_pipeline->image(
            request, DisplayStage::previewPixelSize, token, session.leases, true, EditRecipe(), 0, false);
        co_await settled(std::move(decoding));
    }
}
