// Starting and ending a markup session on the current image, and rendering
// the image the markup is drawn over.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/usage/ProductAnalytics.h"
#include "workspace/DisplayStage.h"
#include "workspace/MarkupState.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <stdexcept>

// Runs one markup session at a time, held in m_markup. Toggling builds the state, connects its
// callbacks, publishes it and asks for a base picture; toggling again ends it. Each recipe change
// restarts the base rendering, which cancels the one before, and a result is used only if its
// token, its markup state and the edit revision still match. Ending puts the annotated picture on
// screen and then reloads the display.
bool WorkspaceStore::sessionHasAsset(const QString &id) const
{
    return m_session && std::any_of(m_session->assets.cbegin(), m_session->assets.cend(),
                                    [&id](const ImageAsset &asset) { return asset.id == id; });
}

void WorkspaceStore::toggleMarkup()
{
    if (m_markup) {
        endMarkup(AnalyticsEvent::featureCompleted);
        return;
    }
    if (!canBeginEditing() || !makeMarkupState)
        return;
    ImageEditSession *edit = currentEditSession();
    const std::optional<ImageAsset> asset = currentAsset();
    if (!edit || !asset || !m_session)
        return;
    // Both sizes go to the state: the size after the asset's recipe, and the size of the file's
    // own pixels. The saved style scales its defaults by the first.
    const PixelSize outputSize = PixelSize::rounded(recipe(asset->id).outputSize(asset->pixelSize));

    setMode(Mode::viewer);
    cancelImageRequests();
    const std::shared_ptr<MarkupState> state = makeMarkupState(*edit, outputSize, PixelSize::rounded(asset->pixelSize));
    if (!state)
        return;
    // Done before the state is published, so the tool starts with its colour and sizes in place.
    applySavedMarkupStyle(*state, outputSize.width, outputSize.height);
    const QPointer<WorkspaceStore> self(this);
    state->onExit = [self] {
        if (self)
            self->endMarkup(AnalyticsEvent::featureCompleted);
    };
    state->onError = [self](const std::exception &error) {
        // Ending the session may release the state that holds this closure:
        // everything used afterwards is copied first.
        const QPointer<WorkspaceStore> store = self;
        if (!store)
            return;
        const QString description = TaskOutcome::describe(error);
        store->endMarkup(AnalyticsEvent::featureCompleted);
        if (store)
            store->setErrorMessage(description);
    };
    // Must come before loadMarkupBase, which ignores a state that is not the one in m_markup.
    setMarkup(state);
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::markup);

    // The state holds these closures, so a strong pointer in them would be a cycle that keeps it
    // alive for good.
    const std::weak_ptr<MarkupState> weakState = state;
    state->onBaseRecipeChange = [self, weakState] {
        if (const std::shared_ptr<MarkupState> alive = weakState.lock(); alive && self)
            self->loadMarkupBase(alive, std::nullopt);
    };
    state->onPreviewRecipeChange = [self, weakState](const std::optional<EditRecipe> &preview) {
        if (const std::shared_ptr<MarkupState> alive = weakState.lock(); alive && self)
            self->loadMarkupBase(alive, preview);
    };
    loadMarkupBase(state, std::nullopt);
}

void WorkspaceStore::endMarkup(AnalyticsEvent reason)
{
    if (!m_markup)
        return;
    // Keeps the state alive to the end of this method, although setMarkup(nullptr) lets go of the
    // store's own reference.
    const std::shared_ptr<MarkupState> state = m_markup;
    // Input still open is finished first, so that whatever it adds to the recipe is in the picture
    // and in the comparison with the entry recipe below.
    if (state->finishInput)
        state->finishInput();
    state->cancelBlurAdjustment();
    // Task and token are both cancelled: the task governs the coroutine and its wait, the token
    // goes with the request to the pipeline.
    if (m_markupTask)
        m_markupTask->cancel();
    m_markupToken.cancel();
    m_markupTask.reset();

    // The annotated image stays on screen until the display has rendered
    // the recipe again.
    const std::optional<ImageAsset> asset = currentAsset();
    if (state->baseImage() && asset) {
        try {
            const OpenedImage shown = state->displayImage(*state->baseImage(), asset->url, asset->imageCount);
            if (sessionHasAsset(asset->id))
                installPreview(shown, asset->id);
        } catch (const std::exception &error) {
            setErrorMessage(TaskOutcome::describe(error));
        }
    }

    // Compares the end with the entry, not the steps between: an annotation drawn and then undone
    // counts as unchanged.
    const bool changed = state->edit() && state->edit()->recipe() != state->entryRecipe();
    if (m_analytics)
        m_analytics->captureEvent(reason, AnalyticsFeature::markup, {{AnalyticsProperty::changed, changed}});
    setMarkup(nullptr);
    reloadDisplay();
}

void WorkspaceStore::loadMarkupBase(const std::shared_ptr<MarkupState> &state, const std::optional<EditRecipe> &recipe)
{
    // Calls can come late from callbacks; a state that has ended or been replaced starts no
    // rendering.
    if (!state || m_markup != state)
        return;
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !m_session || !state->edit())
        return;
    if (m_markupTask)
        m_markupTask->cancel();
    m_markupToken.cancel();
    // A cancelled token stays with the old request, so the new one needs its own.
    m_markupToken = ImageRequestToken();
    const StoreTask task;
    m_markupTask = task;
    // Without a preview recipe the state's base recipe is rendered. The revision is noted now so
    // that the result can be compared with the edits as they stand when it arrives.
    detachTask(runMarkupBase(QPointer(this), task, m_markupToken, state, assetWithSource(*asset),
                             recipe.value_or(state->baseRecipe()), recipe.has_value(), state->edit()->revision(),
                             m_session->leases));
}

QCoro::Task<> WorkspaceStore::runMarkupBase(QPointer<WorkspaceStore> store, StoreTask task, ImageRequestToken token,
                                            std::weak_ptr<MarkupState> state, ImageAsset asset, EditRecipe recipe,
                                            bool preview, qint64 revision, QList<FileAccessLeasePointer> leases)
{
    const StoreTask::Scope scope(task);
    if (!store)
        co_return;
    if (preview) {
        // A blur strength being dragged asks many times: only the last request
        // that stays unreplaced for a moment is rendered.
        const bool waited = co_await task.sleep(store->clock(), markupPreviewDebounce, store.data());
        if (!waited || !store)
            co_return;
    }
    QCoro::Task<ImagePipeline::Result> rendering =
        store->m_pipeline->image(asset, markupBasePixelSize, token, leases, false, recipe, revision, true);
    const Settled<ImagePipeline::Result> rendered = co_await settled(std::move(rendering));
    // The rendering does not keep the state alive: if markup ended meanwhile, the picture is
    // dropped.
    const std::shared_ptr<MarkupState> alive = state.lock();
    if (!alive || !StoreRequest(store, task).withToken(token).withMarkup(alive).isWanted())
        co_return;
    if (rendered.failure) {
        const TaskOutcome outcome = TaskOutcome::of(rendered.failure);
        // A cancelled rendering ends without a message; only a real failure is shown.
        if (outcome.isFailure())
            store->setErrorMessage(outcome.message());
        co_return;
    }
    // The recipe was edited while this picture was rendered, so it no longer matches and is left
    // out.
    if (!alive->edit() || alive->edit()->revision() != revision)
        co_return;
    OpenedImage picture = rendered.value->image;
    const std::optional<AnnotationPresentation> presentation = picture.annotationPresentation;
    // The presentation is taken off the picture and handed over separately, and only for the base
    // image; a blur preview goes without it.
    picture.annotationPresentation.reset();
    if (preview) {
        alive->setBlurPreview(picture);
        co_return;
    }
    alive->setBaseImage(picture);
    alive->setBasePresentation(presentation);
}
