// Background removal: opening the tool, loading its source image, subject
// detection, reloading an earlier cutout, applying and closing.

#include "workspace/WorkspaceStore.h"

#include "ai/models/ForegroundMaskError.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/OpenImageError.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"
#include "workspace/CutoutState.h"
#include "workspace/TaskOutcome.h"

namespace {

// Wraps a cancellation as an exception pointer, so that a cancelled step leaves a task through the
// same `failure` variable as a real error.
std::exception_ptr cancelled()
{
    return std::make_exception_ptr(CancelledError());
}

// An exception pointer shows its type only when thrown again and caught. `failure` must not be
// null, as rethrowing a null pointer is undefined; the one caller checks it first.
bool isDetectionUnavailable(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ForegroundMaskError &error) {
        return error.kind() == ForegroundMaskError::Kind::unavailable;
    } catch (...) {
        return false;
    }
}

} // namespace

// Opens the tool on the current image: checks that editing is possible, builds the state, connects
// its callbacks, publishes it and starts the first detection.
void WorkspaceStore::startCutout()
{
    const std::optional<ImageAsset> asset = currentAsset();
    ImageEditSession *edit = currentEditSession();
    if (!asset || !edit || !isCurrentImageLoaded() || !isIdle() || m_markup || asset->isEditLocked())
        return;
    const PixelSize size = PixelSize::rounded(recipe(asset->id).outputSize(asset->pixelSize));
    // Checked before the mode, the loading or the translation is touched, so an image that is too
    // large costs the user only a message.
    if (!CutoutMaskRenderer::fitsLimits(size.width, size.height)) {
        showCutoutError(ForegroundMaskError::tooLarge().localizedDescription());
        return;
    }
    // In the viewer already, the image on screen stays as it is: showing it
    // again would decode it once more beside the tool's source.
    if (m_mode != Mode::viewer)
        setMode(Mode::viewer);
    cancelLoading();
    clearTranslation();

    auto state = std::make_shared<CutoutState>(asset->id, *edit, size, PixelSize::rounded(asset->pixelSize));
    // The store holds the state and the state holds these callbacks. A guarded pointer makes them
    // do nothing once the store is gone, where a plain `this` would dangle.
    const QPointer<WorkspaceStore> self(this);
    state->onCancel = [self] {
        if (self)
            self->closeCutout();
    };
    state->onDone = [self] {
        if (self)
            self->finishCutout();
    };
    state->onRefine = [self] {
        if (self)
            self->runCutoutDetection();
    };
    state->onError = [self](std::exception_ptr error) {
        const TaskOutcome outcome = TaskOutcome::of(error);
        if (self && outcome.isFailure())
            self->showCutoutError(outcome.message());
    };
    // Must come before runCutoutDetection, which reads `m_cutout` and returns at once when there
    // is none.
    setCutout(state);
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::cutout);
    runCutoutDetection();
}

// Starts a background run for both the first opening and a later refine. It does nothing while the
// tool is already processing, or when the current image or its revision is no longer the one the
// tool was opened on.
void WorkspaceStore::runCutoutDetection()
{
    const std::shared_ptr<CutoutState> state = m_cutout;
    const std::optional<ImageAsset> asset = currentAsset();
    ImageEditSession *edit = currentEditSession();
    if (!state || state->isProcessing() || !asset || asset->id != state->assetID() || !edit || !m_session
        || edit->revision() != state->entryRevision())
        return;
    // Each run gets a fresh id. The coroutine compares it with `m_backgroundRequest` before it
    // publishes, so an answer overtaken by a newer run is dropped.
    const QUuid request = QUuid::createUuid();
    // With no source loaded yet and mask steps in the context, an applied cutout is being opened
    // again. Its mask is rebuilt rather than detected, so no analytics operation is started for
    // it.
    const bool reload = !state->original() && !state->context().maskSteps.isEmpty();
    std::shared_ptr<AnalyticsOperation> operation;
    if (!reload)
        operation = std::make_shared<AnalyticsOperation>(
            AnalyticsFeature::cutout, AnalyticsProperties{{AnalyticsProperty::action, QStringLiteral("apply")}},
            m_analytics);
    m_backgroundRequest = request;
    m_backgroundToken = ImageRequestToken();
    // The session first: the store's announcement is what the window's
    // commands read the undo manager on.
    state->setProcessing(true);
    setRemovingBackground(true);
    const StoreTask task;
    m_backgroundTask = task;
    detachTask(runCutoutDetectionOf(QPointer(this), task, state, QPointer(edit), assetWithSource(*asset), *m_session,
                                    request, m_backgroundToken, operation));
}

// Takes one of three paths. A first opening loads the source, detects the subject and commits a
// draft; a reload loads the source, rebuilds the earlier mask and stops; a refine skips loading
// and detects on what the draft keeps. Arguments are taken by value because references could
// dangle across a `co_await`, and the store and edit session are guarded since either may be
// destroyed meanwhile.
QCoro::Task<> WorkspaceStore::runCutoutDetectionOf(QPointer<WorkspaceStore> store, StoreTask task,
                                                   std::shared_ptr<CutoutState> state, QPointer<ImageEditSession> edit,
                                                   ImageAsset asset, LibrarySession session, QUuid request,
                                                   ImageRequestToken token,
                                                   std::shared_ptr<AnalyticsOperation> operation)
{
    const StoreTask::Scope scope(task);
    const WorkspaceStoreServices::DetectForeground detect = store->generateForegroundMask;
    const CancellationToken cancellation = task.cancellation();
    const PixelSize size = state->imageSize();
    // Read before setOriginal is called below. Afterwards the state has an original on every path,
    // and a first opening could no longer be told from a refine.
    const bool hadOriginal = state->original().has_value();
    const bool reload = !hadOriginal && !state->context().maskSteps.isEmpty();
    // Whether the store still wants this task's answer, and then whether the
    // image is still the one the tool was opened on.
    const auto wanted = [&] { return store && store->m_backgroundRequest == request && store->m_cutout == state; };
    // Reads through `store` without checking it, so it may be called only after `wanted()` has
    // returned true.
    const auto sameImage = [&](bool checkActive) {
        return edit && store->currentEditSession() == edit.data() && edit->revision() == state->entryRevision()
            && (!checkActive || store->m_selection.activeID == state->assetID());
    };
    std::exception_ptr failure;
    // The loop runs once. Each `break` jumps to the shared ending, which reports the failure,
    // finishes the analytics operation and clears the busy state; an early `co_return` would skip
    // all that.
    do {
        if (!hadOriginal) {
            // The viewer's full-resolution image when it is the source, else
            // a decode of its own.
            std::optional<QImage> shown =
                reload ? std::nullopt : store->shownFullImage(state->assetID(), state->entryRevision());
            if (!shown) {
                QCoro::Task<ImagePipeline::Result> loading =
                    store->m_pipeline->image(asset, std::nullopt, token, session.leases, false,
                                             state->context().sourceRecipe, state->entryRevision(), false);
                const Settled<ImagePipeline::Result> loaded = co_await settled(std::move(loading));
                if (loaded.failure || task.isCancelled() || !store) {
                    failure = loaded.failure ? loaded.failure : cancelled();
                    break;
                }
                shown = loaded.value->image.image;
            }
            const QImage source = *shown;
            std::optional<ForegroundMask> rebuiltMask;
            // The source was decoded with the context's `sourceRecipe`, so the earlier mask is not
            // in it and is rebuilt here from its own steps and input size.
            if (reload) {
                const EditRecipe::CutoutContext &context = state->context();
                QFuture<ForegroundMask> rebuilding = state->renderer()->rebuildMask(
                    context.maskSteps, context.maskInputSize.width, context.maskInputSize.height, cancellation);
                const Settled<ForegroundMask> rebuilt = co_await settled(futureResult(rebuilding));
                if (rebuilt.failure || task.isCancelled()) {
                    failure = rebuilt.failure ? rebuilt.failure : cancelled();
                    break;
                }
                if (!wanted())
                    break;
                // The image was edited or switched while the mask was rebuilt, so the mask no
                // longer belongs to it and the tool closes without an error.
                if (!sameImage(false)) {
                    store->closeCutout();
                    break;
                }
                rebuiltMask = *rebuilt.value;
            }
            // An exception here is kept as a failure like the others. Escaping the coroutine, it
            // would skip endCutoutTask and leave the tool marked as processing.
            try {
                state->setOriginal(source);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            // A reload ends here, without detection; only a later refine runs it on this mask.
            if (rebuiltMask) {
                // Editing an applied cutout again: its mask is the draft.
                state->setDraft(CutoutDraft{*rebuiltMask, {}, false});
                state->schedulePreview();
                break;
            }
        }

        if (!state->draft() || !state->original()) {
            failure = std::make_exception_ptr(RenderError::failed());
            break;
        }
        const QImage original = *state->original();
        // Renders the present draft at the full image size, with the same last arguments as the
        // final mask in runCutoutApplyOf. It serves twice: to hide removed parts from a refine,
        // and to be combined with the detected mask.
        QFuture<ForegroundMask> masking =
            state->renderer()->renderMask(*state->draft(), size.width, size.height, 0, true, cancellation);
        const Settled<ForegroundMask> current = co_await settled(futureResult(masking));
        if (current.failure) {
            failure = current.failure;
            break;
        }
        QImage input = original;
        if (hadOriginal) {
            // Detection sees what the user kept: transparent where the
            // background was removed.
            QFuture<QImage> applying = state->renderer()->previewImage(original, *current.value, {}, cancellation);
            const Settled<QImage> applied = co_await settled(futureResult(applying));
            if (applied.failure) {
                failure = applied.failure;
                break;
            }
            input = *applied.value;
        }
        // With no detector installed, the run fails as unavailable, the one kind of failure that
        // closes the tool after a first opening.
        if (!detect) {
            failure = std::make_exception_ptr(ForegroundMaskError::unavailable());
            break;
        }
        QCoro::Task<ForegroundMask> detecting = detect(input, cancellation);
        const Settled<ForegroundMask> detected = co_await settled(std::move(detecting));
        if (detected.failure || task.isCancelled()) {
            failure = detected.failure ? detected.failure : cancelled();
            break;
        }
        // The detected mask is multiplied into the current one instead of replacing it, so a
        // refine narrows the cutout: where the draft is 0, the product stays 0 whatever was
        // detected.
        QFuture<ForegroundMask> combining = state->renderer()->multiply(*current.value, *detected.value, cancellation);
        const Settled<ForegroundMask> combined = co_await settled(futureResult(combining));
        if (combined.failure || task.isCancelled()) {
            failure = combined.failure ? combined.failure : cancelled();
            break;
        }
        if (!wanted())
            break;
        // Unlike the reload above, this also requires the image to be the active selection before
        // the draft is committed.
        if (!sameImage(true)) {
            store->closeCutout();
            break;
        }
        state->commitDraft(CutoutDraft{*combined.value, {}, true});
        if (operation)
            operation->finishOperation(AnalyticsEvent::featureCompleted);
    } while (false);

    // Without subject detection a first opening has nothing to refine: the
    // tool closes after saying so.
    bool closes = false;
    // Only the newest run shows its error. A run that was cancelled or overtaken stays silent,
    // even if one of its steps failed.
    if (failure) {
        const TaskOutcome outcome = TaskOutcome::of(failure);
        if (outcome.isFailure() && store && !task.isCancelled() && store->m_backgroundRequest == request) {
            if (operation)
                outcome.report(*operation);
            store->showCutoutError(outcome.message());
            closes = !hadOriginal && !reload && isDetectionUnavailable(failure);
        }
    }
    // Whatever was neither completed nor reported as failed counts as cancelled, so each started
    // operation is finished once. A reload has no operation.
    if (operation && !operation->isFinished())
        operation->finishOperation(AnalyticsEvent::featureCancelled);
    if (store)
        store->endCutoutTask(request, state);
    // Compared with the state again, so that a tool opened in the meantime is not closed by this
    // run.
    if (closes && store && store->m_cutout == state)
        store->closeCutout();
}

// Returns the picture on screen only if runDisplay recorded it as the full image of this asset at
// this revision. The cache key ties that record to the very image: a preview put in its place
// since has another key, and the caller then decodes its own source.
std::optional<QImage> WorkspaceStore::shownFullImage(const QString &assetID, qint64 revision) const
{
    if (!m_shownFullImage || !m_session || m_session->activeAssetID != assetID
        || m_shownFullImage->assetID != assetID || m_shownFullImage->revision != revision
        || m_shownFullImage->cacheKey != m_session->preview.image.cacheKey())
        return std::nullopt;
    return m_session->preview.image;
}

// Handles Done. It verifies that the draft still belongs to the current image and revision, then
// starts the renders that turn it into an edit.
void WorkspaceStore::finishCutout()
{
    const std::shared_ptr<CutoutState> state = m_cutout;
    ImageEditSession *edit = currentEditSession();
    const std::optional<ImageAsset> asset = currentAsset();
    if (!state || !state->isReady() || !edit || !asset)
        return;
    if (edit->revision() != state->entryRevision() || asset->id != state->assetID())
        return;
    // An unchanged draft has nothing to apply, so Done closes the tool just as cancelling does.
    if (!state->draft()->changed) {
        closeCutout();
        return;
    }
    const QUuid request = QUuid::createUuid();
    m_backgroundRequest = request;
    // The session first: the store's announcement is what the window's
    // commands read the undo manager on.
    state->setProcessing(true);
    setRemovingBackground(true);
    const StoreTask task;
    m_backgroundTask = task;
    detachTask(runCutoutApplyOf(QPointer(this), task, state, QPointer(edit), *asset, request));
}

// Renders everything first, then closes the tool and applies the edit in one stretch without a
// `co_await`, so the checks made before that stretch still hold when the edit is applied.
QCoro::Task<> WorkspaceStore::runCutoutApplyOf(QPointer<WorkspaceStore> store, StoreTask task,
                                               std::shared_ptr<CutoutState> state, QPointer<ImageEditSession> edit,
                                               ImageAsset asset, QUuid request)
{
    const StoreTask::Scope scope(task);
    const CancellationToken cancellation = task.cancellation();
    // The draft is copied at the start, so both masks come from the same draft. finishCutout has
    // made sure that the state is ready.
    const CutoutDraft draft = *state->draft();
    const QImage original = *state->original();
    const PixelSize size = state->imageSize();
    const std::shared_ptr<CutoutMaskRenderer> renderer = state->renderer();
    std::exception_ptr failure;
    do {
        // The renders are the only steps that can fail; the tool closes only
        // once they have succeeded, so that a failure leaves it open with its
        // draft.
        QFuture<ForegroundMask> finalMasking = renderer->renderMask(draft, size.width, size.height, 0, true, cancellation);
        const Settled<ForegroundMask> finalMask = co_await settled(futureResult(finalMasking));
        if (finalMask.failure) {
            failure = finalMask.failure;
            break;
        }
        // A second, smaller mask is made only for the picture shown at once; the full-size one
        // goes into the recipe.
        QFuture<ForegroundMask> displayMasking = renderer->renderMask(
            draft, size.width, size.height, CutoutState::previewDimension, false, cancellation);
        const Settled<ForegroundMask> displayMask = co_await settled(futureResult(displayMasking));
        if (displayMask.failure) {
            failure = displayMask.failure;
            break;
        }
        // The size is read from the mask actually rendered, and the original is resized to match
        // it. For an image of 4000 x 3000 and a display mask of 2000 x 1500, the added step halves
        // the original.
        const PixelSize displaySize{displayMask.value->image.width(), displayMask.value->image.height()};
        QFuture<QImage> displaying = renderer->previewImage(original, *displayMask.value,
                                                            EditRecipe().resizing(displaySize, size).steps,
                                                            cancellation);
        const Settled<QImage> display = co_await settled(futureResult(displaying));
        if (display.failure || task.isCancelled()) {
            failure = display.failure ? display.failure : cancelled();
            break;
        }
        // No failure is set here: if the run was overtaken or the image changed, the result is
        // dropped without a message.
        if (!store || store->m_backgroundRequest != request || store->m_cutout != state || !edit
            || store->currentEditSession() != edit.data() || edit->revision() != state->entryRevision())
            break;

        state->cancelPreview();
        // Cleared before the edit is applied, so that currentUndoManager no longer hands out the
        // tool's own undo manager by then.
        store->setCutout(nullptr);
        store->setRemovingBackground(false);
        store->replacePreview(OpenedImage{asset.url, *display.value, asset.imageCount, std::nullopt}, asset.id);
        // Built on the recipe the tool's source was decoded with, not on the current one, so that
        // applying a reopened cutout replaces the earlier mask instead of adding a second on top.
        QList<EditRecipe::Step> steps = state->context().sourceRecipe.steps;
        steps.append(EditRecipe::Step::foregroundMask(*finalMask.value));
        const EditRecipe applied(steps);
        if (applied != edit->recipe()) {
            // The group lasts until the end of this block and so encloses the edit, making it one
            // undo step.
            const UndoGroup group(edit->undoManager());
            edit->apply(applied, tr("Remove Background", "Undo"));
        }
    } while (false);

    if (failure) {
        const TaskOutcome outcome = TaskOutcome::of(failure);
        if (outcome.isFailure() && store && !task.isCancelled() && store->m_backgroundRequest == request)
            store->showCutoutError(outcome.message());
    }
    if (store)
        store->endCutoutTask(request, state);
}

// Clears the busy state, but only for the newest request. If run A was overtaken by run B, A's
// ending returns here and B stays marked as processing.
void WorkspaceStore::endCutoutTask(const QUuid &request, const std::shared_ptr<CutoutState> &state)
{
    if (m_backgroundRequest != request)
        return;
    state->setProcessing(false);
    m_backgroundTask.reset();
    setRemovingBackground(false);
}

void WorkspaceStore::showCutoutError(const QString &message)
{
    showToast(message, QString::fromLatin1(cutoutToastSymbol));
}

// While the cutout tool is open, undo works on its draft, and there is none while it is
// processing, so that undo cannot change the draft under a running task. With the tool closed, a
// busy store also gives none; otherwise `m_fileUndo` picks the manager.
UndoManager *WorkspaceStore::currentUndoManager() const
{
    if (m_cutout)
        return m_cutout->isProcessing() ? nullptr : &m_cutout->undoManager();
    if (!isIdle())
        return nullptr;
    return m_fileUndo->activeUndoManager(currentEditSession());
}
