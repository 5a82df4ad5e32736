// The erase tool's side of the store: opening a session on the current
// image, erasing its painted strokes through the model as one undoable step,
// taking the session's erases back, and the tool's answer to Undo.
//
// An erase is tied to the request, the session, the image, its edit session
// and the revision of its edits it was started for: a result that arrives
// after any of them changed is dropped without a word, so it never lands on
// another image or over edits made meanwhile.

#include "workspace/WorkspaceStore.h"

#include "ai/models/EraseError.h"
#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString eraseBrushDiameterKey = QStringLiteral("eraseBrushDiameter");

// What an erase brings back: the image it started from and the filled one.
struct ErasedImage
{
    // The image handed to the model, with the recipe's earlier steps already in it, so a second
    // erase starts from the result of the first.
    QImage rendered;
    PixelSnapshot snapshot;
};

// The mask, the full decode, the render of `recipe` and the model's fill,
// checked for cancellation after each step. Throws what a step throws,
// CancelledError once `task` or `token` is cancelled, EraseError::unavailable
// without a model or for a result of another size.
QCoro::Task<ErasedImage> eraseImage(QPointer<WorkspaceStore> store, StoreTask task, ImageRequestToken token,
                                    ImageAsset asset, EditRecipe recipe, qint64 revision,
                                    QList<FileAccessLeasePointer> leases, PixelSize imageSize,
                                    QList<EraseState::Stroke> strokes, WorkspaceStoreServices::EraseImage generate)
{
    const CancellationToken cancellation = task.cancellation();
    // The strokes are moved into the job and the mask is drawn on a pool thread, so a large image
    // does not hold up the calling thread.
    QFuture<QImage> masking = QtConcurrent::run([imageSize, strokes = std::move(strokes), cancellation] {
        return EraseState::mask(imageSize.width, imageSize.height, strokes, cancellation);
    });
    const QImage mask = co_await futureResult(masking);
    task.cancellation().throwIfCancelled();
    // The store can go during each wait, and the next step needs its pipeline.
    if (!store)
        throw CancelledError();

    // A full decode, kept out of the pipeline's cache.
    QCoro::Task<ImagePipeline::Result> decoding =
        store->pipeline().image(asset, std::nullopt, token, std::move(leases), false, EditRecipe(), revision, false);
    const ImagePipeline::Result decoded = co_await std::move(decoding);
    // The token belongs to the image request and the task to the erase as a whole; either can be
    // cancelled on its own, so both are checked.
    token.throwIfCancelled();
    task.cancellation().throwIfCancelled();
    if (!store)
        throw CancelledError();

    // The decode above was asked for with an empty recipe, so the steps are applied here for the
    // first time and not twice.
    QFuture<OpenedImage> rendering = store->pipeline().renderer().renderLater(
        decoded.image, recipe.steps, asset.pixelSize, false, token.cancellation());
    const OpenedImage rendered = co_await futureResult(rendering);
    token.throwIfCancelled();
    task.cancellation().throwIfCancelled();

    if (!generate)
        throw EraseError::unavailable();
    QCoro::Task<PixelSnapshot> filling = generate(rendered.image, mask, task.cancellation());
    PixelSnapshot snapshot = co_await std::move(filling);
    task.cancellation().throwIfCancelled();
    // The result becomes a step of the recipe and has to cover the image exactly: for an image of
    // 4000 by 3000, a fill of 2000 by 1500 is refused.
    if (snapshot.image.width() != imageSize.width || snapshot.image.height() != imageSize.height)
        throw EraseError::unavailable();
    co_return ErasedImage{rendered.image, std::move(snapshot)};
}

} // namespace

void WorkspaceStore::startErase()
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset || !isCurrentImageLoaded() || !isIdle() || m_markup || asset->isEditLocked())
        return;
    const std::optional<PixelSize> size = currentOutputSize();
    if (!size || !EraseState::isValidMaskSize(size->width, size->height))
        return;
    setMode(Mode::viewer);
    cancelLoading();

    // The session works in the pixels of the edited image, not of the file: mask and fill are both
    // measured against this size.
    auto state = std::make_shared<EraseState>(*size, m_preferences->eraseBrushDiameter());
    const QPointer<WorkspaceStore> self(this);
    // Weak, because the callback below is stored in the state itself; a shared pointer there would
    // keep the state alive for good.
    const std::weak_ptr<EraseState> session = state;
    state->onCancel = [self] {
        if (self)
            self->cancelErase();
    };
    state->onDone = [self] {
        if (self)
            self->finishErase();
    };
    state->onApply = [self] {
        if (self)
            self->applyErase();
    };
    state->onDiameterCommit = [self](double diameter) {
        if (self)
            self->saveEraseBrushDiameter(diameter);
    };
    state->onUndoApplied = [self, session] {
        if (self)
            self->undoAppliedErase(session.lock());
    };
    setErase(std::move(state));
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::erase);
}

// Leaves the tool without losing work. A running erase is left to end first, painted strokes are
// applied first, and only a session with neither closes at once.
void WorkspaceStore::finishErase()
{
    if (!m_erase)
        return;
    if (m_erase->isProcessing()) {
        m_erase->exitsAfterApply = true;
        return;
    }
    if (!m_erase->strokes().isEmpty()) {
        // Set before the run starts, as runErase reads it when the result is in. A failure clears
        // it again, so the tool then stays open.
        m_erase->exitsAfterApply = true;
        applyErase();
        return;
    }
    closeErase();
}

void WorkspaceStore::applyErase()
{
    const std::shared_ptr<EraseState> state = m_erase;
    // Only one erase runs at a time; the processing flag set below turns a second call away until
    // runErase or cancelErase clears it.
    if (!state || state->strokes().isEmpty() || state->isProcessing())
        return;
    const std::optional<ImageAsset> asset = currentAsset();
    ImageEditSession *edit = currentEditSession();
    if (!asset || !edit || !m_session)
        return;
    auto operation = std::make_shared<AnalyticsOperation>(
        AnalyticsFeature::erase, AnalyticsProperties{{AnalyticsProperty::action, QStringLiteral("apply")}},
        m_analytics);

    const QUuid request = QUuid::createUuid();
    // A new identifier makes an earlier run stale. The token is replaced as well, since an earlier
    // cancel may have used it up, and this must happen before runErase reads it.
    m_eraseRequest = request;
    m_eraseToken = ImageRequestToken();
    state->setProcessing(true);
    setErrorMessage(std::nullopt);
    const StoreTask task;
    m_eraseTask = task;
    // Recipe, revision and strokes are handed over as they are now, so later changes in the
    // session do not alter a run under way.
    detachTask(runErase(QPointer(this), task, request, state, assetWithSource(*asset), edit->recipe(),
                        edit->revision(), m_session->leases, state->imageSize(), state->strokes(),
                        std::move(operation)));
}

QCoro::Task<> WorkspaceStore::runErase(QPointer<WorkspaceStore> store, StoreTask task, QUuid request,
                                       std::weak_ptr<EraseState> session, ImageAsset asset, EditRecipe recipe,
                                       qint64 revision, QList<FileAccessLeasePointer> leases, PixelSize imageSize,
                                       QList<EraseState::Stroke> strokes,
                                       std::shared_ptr<AnalyticsOperation> operation)
{
    const StoreTask::Scope scope(task);
    // Needs a living store: the pointer is used without a check up to the first wait.
    const QPointer<ImageEditSession> edit = store->currentEditSession();
    const StoreRequest wanted = StoreRequest(store, task)
                                    .withEraseRequest(request)
                                    .withErase(session)
                                    .withActiveAsset(asset.id)
                                    .withCurrentEditSession(edit)
                                    .withRevision(asset.id, revision);
    QCoro::Task<ErasedImage> erasing = eraseImage(store, task, store->m_eraseToken, asset, recipe, revision,
                                                  std::move(leases), imageSize, std::move(strokes),
                                                  store->generateErasedImage);
    // A thrown failure is kept as a value here, so the clean-up at the end runs whichever way the
    // erase went.
    const Settled<ErasedImage> erased = co_await settled(std::move(erasing));

    if (erased.value && wanted.isWanted()) {
        const std::shared_ptr<EraseState> state = session.lock();
        // Kept from the first erase only. After three erases the original is still the image from
        // before the first one.
        if (state->original().isNull())
            state->setOriginal(erased.value->rendered);
        state->setProcessing(false);
        state->clearStrokes();
        state->setAppliedCount(state->appliedCount() + 1);
        // Built on the recipe the run started with. No edit made meanwhile is overwritten, because
        // the result is used only while the revision is still the same.
        EditRecipe next = recipe;
        next.steps.append(EditRecipe::Step::pixelSnapshot(erased.value->snapshot));
        // The group makes the erase one undo step, which is what lets appliedCount stand for the
        // number of undos that cancelErase needs.
        edit->undoManager().beginUndoGrouping();
        edit->apply(next, tr("Erase", "Undo"));
        edit->undoManager().endUndoGrouping();
        operation->finishOperation(AnalyticsEvent::featureCompleted);
        if (state->exitsAfterApply)
            store->closeErase();
    } else if (erased.failure && store && !task.isCancelled() && store->m_eraseRequest == request) {
        const TaskOutcome outcome = TaskOutcome::of(erased.failure);
        // A cancelled run shows no message; only a real failure is reported and shown.
        if (outcome.isFailure()) {
            outcome.report(*operation);
            // The strokes are still there after a failure, so the user can try again instead of
            // being taken out of the tool.
            if (const std::shared_ptr<EraseState> state = session.lock())
                state->exitsAfterApply = false;
            store->setErrorMessage(outcome.message());
        }
    }

    // Counts only for a run that neither completed nor was reported as failed, such as one whose
    // result came too late.
    operation->finishOperation(AnalyticsEvent::featureCancelled);
    // After cancelErase the identifier is another one, so a late run leaves the task of a newer
    // erase alone.
    if (store && store->m_eraseRequest == request) {
        if (const std::shared_ptr<EraseState> state = session.lock())
            state->setProcessing(false);
        store->m_eraseTask.reset();
    }
}

void WorkspaceStore::cancelErase()
{
    const std::shared_ptr<EraseState> state = m_erase;
    if (!state)
        return;
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::featureCancelled, AnalyticsFeature::erase,
                                  {{AnalyticsProperty::action, QStringLiteral("session")}});
    // Replaced before anything is undone, so a result that arrives late finds another request and
    // is dropped.
    m_eraseRequest = QUuid::createUuid();
    m_eraseToken.cancel();
    if (m_eraseTask)
        m_eraseTask->cancel();
    m_eraseTask.reset();
    state->setProcessing(false);

    setRevertingToolEdits(true);
    if (ImageEditSession *edit = currentEditSession()) {
        // Undoes only this session's erases. With two erases on top of three earlier edits, two
        // undos run and the three edits stay; an empty undo history ends the loop early.
        while (state->appliedCount() >= 1 && edit->undoManager().canUndo()) {
            edit->undoManager().undo();
            state->setAppliedCount(state->appliedCount() - 1);
        }
    }
    closeErase();
    setRevertingToolEdits(false);
}

void WorkspaceStore::saveEraseBrushDiameter(double diameter)
{
    m_preferences->defaults().set(eraseBrushDiameterKey, diameter);
}

void WorkspaceStore::undoAppliedErase(const std::shared_ptr<EraseState> &session)
{
    // A callback from a session that is no longer open must not undo, as it would take back an
    // edit that is not its own.
    if (!session || session != m_erase)
        return;
    ImageEditSession *edit = currentEditSession();
    if (!edit || !edit->undoManager().canUndo())
        return;
    edit->undoManager().undo();
    // Keeps the count in step with the undo history: after three erases and one undo, cancelling
    // takes back two.
    session->setAppliedCount(session->appliedCount() - 1);
}

bool WorkspaceStore::editToolHandlesUndo() const
{
    // The enhance tool claims Undo too, although editToolCanUndo is false for it and
    // undoInEditTool does nothing then. Undo therefore has no effect in that tool.
    return m_erase || m_enhancement;
}

bool WorkspaceStore::editToolCanUndo() const
{
    return m_erase && m_erase->canUndo();
}

void WorkspaceStore::undoInEditTool()
{
    if (m_erase)
        m_erase->undo();
}
