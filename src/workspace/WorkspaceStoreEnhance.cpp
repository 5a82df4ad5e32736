// The enhance tool in the store: opening it on the current image, running
// the enhance model on the image as its edits render it, applying the result
// as one undoable step and closing it.
//
// A run belongs to the run identifier, the session state, the image and the
// revision of its edits it started with: a result, a progress report or a
// failure reaches the state only while all of them still hold, so that
// closing the tool or a retry turns every late answer into nothing.

#include "workspace/WorkspaceStore.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ImageEnhancer.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/OpenImageError.h"
#include "model/usage/AnalyticsOperation.h"
#include "platform/UndoManager.h"
#include "workspace/EnhanceState.h"
#include "workspace/TaskOutcome.h"

#include <QCoreApplication>

struct WorkspaceStore::EnhanceRun
{
    QUuid id;
    std::shared_ptr<EnhanceState> state;
    // The current asset with its edit session's source snapshot as source.
    ImageAsset source;
    QList<FileAccessLeasePointer> leases;
    ImageRequestToken token;
    WorkspaceStoreServices::EnhanceImage enhance;
    QPointer<ImageEditSession> edit;
    std::shared_ptr<AnalyticsOperation> operation;
};

namespace {

// The store still has `run`'s state open for the run `runID`.
bool isCurrentRun(const WorkspaceStore *store, const QUuid &runID, const std::shared_ptr<EnhanceState> &state)
{
    return store && store->enhancementRequest() == runID && store->enhancement() == state;
}

} // namespace

void WorkspaceStore::startEnhance()
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !isCurrentImageLoaded() || !isIdle() || m_markup || asset->isEditLocked())
        return;
    ImageEditSession *edit = currentEditSession();
    if (!edit)
        return;
    const std::optional<PixelSize> size = currentOutputSize();
    // An empty side has no pixels to enhance, and must not reach the division.
    if (!size || size->width < 1 || size->height < 1)
        return;
    if (size->width > largestEnhancedPixelCount / size->height) {
        setErrorMessage(AIModelError::imageTooLarge().localizedDescription());
        return;
    }

    setMode(Mode::viewer);
    cancelLoading();
    clearTranslation();
    auto state = std::make_shared<EnhanceState>(asset->id, *edit, *size);
    const QPointer<WorkspaceStore> owner(this);
    const std::weak_ptr<EnhanceState> session = state;
    state->onCancel = [owner] {
        if (owner)
            owner->closeEnhance();
    };
    state->onDone = [owner] {
        if (owner)
            owner->finishEnhance();
    };
    state->onRetry = [owner, session] {
        if (const std::shared_ptr<EnhanceState> alive = session.lock(); owner && alive)
            owner->runEnhancement(alive);
    };
    setEnhancement(state);
    runEnhancement(state);
}

void WorkspaceStore::runEnhancement(const std::shared_ptr<EnhanceState> &state)
{
    const std::optional<ImageAsset> asset = currentAsset();
    ImageEditSession *edit = currentEditSession();
    if (!state || m_enhancement != state || !asset || !edit || !m_session || asset->id != state->assetID()
        || edit->revision() != state->entryRevision()) {
        closeEnhance();
        return;
    }
    if (m_enhancementTask)
        m_enhancementTask->cancel();
    m_enhancementToken.cancel();

    EnhanceRun run;
    run.id = QUuid::createUuid();
    run.state = state;
    run.source = assetWithSource(*asset);
    run.leases = m_session->leases;
    run.enhance = generateEnhancedImage;
    run.edit = edit;
    run.operation = std::make_shared<AnalyticsOperation>(AnalyticsFeature::enhance, AnalyticsProperties{}, m_analytics);
    m_enhancementRequest = run.id;
    m_enhancementToken = run.token;
    state->beginRun();

    const StoreTask task;
    m_enhancementTask = task;
    detachTask(runEnhance(QPointer(this), task, std::move(run)));
}

QCoro::Task<> WorkspaceStore::runEnhance(QPointer<WorkspaceStore> store, StoreTask task, EnhanceRun run)
{
    const StoreTask::Scope scope(task);
    const QUuid id = run.id;
    const std::shared_ptr<AnalyticsOperation> operation = run.operation;
    co_await enhanceSteps(store, task, std::move(run));
    // Does nothing when the run completed or failed.
    operation->finishOperation(AnalyticsEvent::featureCancelled);
    if (store && store->m_enhancementRequest == id)
        store->m_enhancementTask.reset();
}

QCoro::Task<> WorkspaceStore::enhanceSteps(QPointer<WorkspaceStore> store, StoreTask task, EnhanceRun run)
{
    EnhanceState &state = *run.state;
    const auto wanted = [&] { return !task.isCancelled() && isCurrentRun(store, run.id, run.state); };
    const auto fail = [&](const std::exception_ptr &failure) {
        const TaskOutcome outcome = TaskOutcome::of(failure);
        if (outcome.isCancelled() || !wanted())
            return;
        outcome.report(*run.operation);
        state.setError(outcome.message());
        state.setPhase(EnhanceState::Phase::failed);
    };
    if (run.token.isCancelled() || task.isCancelled())
        co_return;

    // The image as its edits made it when the tool opened, at full size.
    QCoro::Task<ImagePipeline::Result> rendering = store->m_pipeline->image(
        run.source, std::nullopt, run.token, run.leases, false, state.entryRecipe(), state.entryRevision(), false);
    const Settled<ImagePipeline::Result> rendered = co_await settled(std::move(rendering));
    if (run.token.isCancelled() || !wanted())
        co_return;
    if (rendered.failure) {
        fail(rendered.failure);
        co_return;
    }
    const QImage original = rendered.value->image.image;
    state.setOriginal(original);
    state.setPhase(EnhanceState::Phase::processing);

    if (!run.enhance) {
        fail(std::make_exception_ptr(AIModelError::unavailable()));
        co_return;
    }
    // Reports come from the model's thread; each is applied on the main
    // thread while the run is still the open session's. Until the first tile
    // is done there is no progress to show: the status stays busy rather
    // than stuck at 0 % for the seconds a tile takes.
    const WorkspaceStoreServices::EnhanceProgress progress =
        [store, id = run.id, session = std::weak_ptr<EnhanceState>(run.state)](int done, int total) {
            if (done <= 0)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [store, id, session, done, total] {
                    const std::shared_ptr<EnhanceState> alive = session.lock();
                    if (alive && isCurrentRun(store, id, alive))
                        alive->setProgress(EnhanceState::Progress{done, total});
                },
                Qt::QueuedConnection);
        };
    QCoro::Task<PixelSnapshot> enhancing = run.enhance(original, progress, task.cancellation());
    const Settled<PixelSnapshot> enhanced = co_await settled(std::move(enhancing));
    if (!wanted())
        co_return;
    if (enhanced.failure) {
        fail(enhanced.failure);
        co_return;
    }
    const PixelSize &size = state.imageSize();
    if (enhanced.value->image.size() != ImageEnhancer::outputSize(size.width, size.height)) {
        fail(std::make_exception_ptr(RenderError::failed()));
        co_return;
    }

    const std::optional<ImageAsset> asset = store->currentAsset();
    const ImageEditSession *edit = store->currentEditSession();
    if (!asset || asset->id != state.assetID() || !edit || edit != run.edit
        || edit->revision() != state.entryRevision()) {
        store->closeEnhance();
        co_return;
    }
    state.setResult(*enhanced.value);
    state.setPhase(EnhanceState::Phase::ready);
    run.operation->finishOperation(AnalyticsEvent::featureCompleted);
}

void WorkspaceStore::finishEnhance()
{
    const std::shared_ptr<EnhanceState> state = m_enhancement;
    if (!state || !state->hasResult())
        return;
    const std::optional<ImageAsset> asset = currentAsset();
    ImageEditSession *edit = currentEditSession();
    const PixelSnapshot result = *state->result();
    closeEnhance();
    if (!asset || asset->id != state->assetID() || !edit || edit->revision() != state->entryRevision())
        return;
    EditRecipe enhanced = state->entryRecipe();
    enhanced.steps.append(EditRecipe::Step::pixelSnapshot(result));
    if (enhanced == edit->recipe())
        return;
    edit->undoManager().beginUndoGrouping();
    edit->apply(enhanced, tr("Enhance", "Undo"));
    edit->undoManager().endUndoGrouping();
}

void WorkspaceStore::closeEnhance()
{
    m_enhancementRequest = QUuid::createUuid();
    m_enhancementToken.cancel();
    if (m_enhancementTask)
        m_enhancementTask->cancel();
    m_enhancementTask.reset();
    setEnhancement(nullptr);
}

