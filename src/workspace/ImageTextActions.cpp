/*
 * Runs the text commands of a workspace: turning Live Text on and off, copying recognised text,
 * and translating it in a popup or over the image. The methods keep no state of their own; they
 * read and write the store, whose published request or translation state starts the asynchronous
 * work. The two static coroutines ask the canvas whether there is text, render the image,
 * recognise it, and check again after waiting that the answer is still wanted. That check compares
 * a request's identifier, image and edit revision with the store's present ones. An in-image
 * translation then moves through setTranslating to finishTranslation or failTranslation, each of
 * which ignores a request that is no longer current.
 */
#include "workspace/ImageTextActions.h"

#include "model/edit/ImageEditSession.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/Pasteboard.h"
#include "workspace/LiveTextCanvas.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/TaskOutcome.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

// Recognition reads a preview of at most this many pixels on the longer side.
constexpr int recognitionPixelSize = 4096;

// Toast symbols: this one goes with "No text found.", the checkmark with a finished copy and the
// last with a failed translation.
const QString textSymbol = QStringLiteral("text.viewfinder");
const QString checkmarkSymbol = QStringLiteral("checkmark.circle");
const QString translateSymbol = QStringLiteral("translate");

// A function and not a constant, because the lookup must happen when the toast is shown: a
// constant would be set up before main() could install a translator.
QString noTextFound()
{
    return QCoreApplication::translate("ImageTextActions", "No text found.", "OCR");
}

AnalyticsProperties properties(AnalyticsProperty property, const QString &value)
{
    return {{property, value}};
}

// The request's image: from the pipeline's cache at preview size or decoded
// into it, rendered with the request's recipe.
QCoro::Task<QImage> renderedImage(QPointer<WorkspaceStore> store, ImageTextRequest request,
                                  CancellationToken cancellation)
{
    // Checked before the pipeline is asked, so that a run already cancelled starts no decoding.
    cancellation.throwIfCancelled();
    const ImageRequestToken token;
    QCoro::Task<ImagePipeline::Result> rendering =
        store->pipeline().image(request.asset, recognitionPixelSize, token, request.leases, false, request.recipe,
                                request.revision, false);
    ImagePipeline::Result result = co_await std::move(rendering);
    cancellation.throwIfCancelled();
    // The store can be destroyed while the pipeline works. Reporting that as a cancellation lets
    // callers end quietly through their CancelledError handler instead of showing an error.
    if (!store)
        throw CancelledError();
    co_return result.image.image;
}

} // namespace

// Keeps a plain reference, so the store must outlive this object. The coroutines are static and
// take a QPointer instead, since they can still be suspended when the store goes away.
ImageTextActions::ImageTextActions(WorkspaceStore &store) : m_store(store) {}

QStringList ImageTextActions::systemPreferredLanguages()
{
    return preferredLanguages(QLocale::system().uiLanguages());
}

// Replaces entries in place and keeps their order, as callers take the first as the most
// preferred: {"C", "de-DE"} becomes {"en-US", "de-DE"}. Duplicates are not removed, and an empty
// list stays empty.
QStringList ImageTextActions::preferredLanguages(QStringList languages)
{
    for (QString &language : languages)
        if (language == u'C' || language == QStringLiteral("POSIX"))
            language = QStringLiteral("en-US");
    return languages;
}

// The number a request stores and is later compared with. A request made without an edit session
// holds 0 and stays current while there is still none; once a session reports another revision,
// the request is stale.
qint64 ImageTextActions::currentRevision() const
{
    const ImageEditSession *edit = m_store.currentEditSession();
    return edit ? edit->revision() : 0;
}

// Lists the blocking activities one by one because the store's isIdle() would also count an open
// crop, which toggleLiveText() ends by itself. A new kind of blocking activity has to be added
// here too.
bool ImageTextActions::isIdleApartFromCrop() const
{
    const WorkspaceStore &s = m_store;
    return !s.conversionProgress() && !s.enhancement() && !s.isPreparingCompression() && !s.isWriting()
        && !s.isTransferring() && !s.isMovingFiles() && !s.isRemovingBackground() && !s.cutout() && !s.erase()
        && !s.isResizePresented();
}

// The gate for each command that makes a request. Callers rely on it having found a current asset:
// translateInPopover() dereferences currentAsset() without another check.
bool ImageTextActions::canTranslate() const
{
    const std::optional<ImageAsset> asset = m_store.currentAsset();
    return asset && m_store.isCurrentImageLoaded() && m_store.isIdle() && !m_store.markup()
        && !asset->isEditLocked();
}

bool ImageTextActions::canUseLiveText() const
{
    const std::optional<ImageAsset> asset = m_store.currentAsset();
    if (!asset || !m_store.isCurrentImageLoaded() || !isIdleApartFromCrop() || m_store.markup()
        || asset->isEditLocked())
        return false;
    const LiveTextCanvas *canvas = m_store.liveTextCanvas();
    // isTextRecognitionAvailable is a replaceable callable on the store, so it is tested for being
    // set before it is called; unset counts as not available.
    return canvas && canvas->isAvailable() && m_store.isTextRecognitionAvailable
        && m_store.isTextRecognitionAvailable() && m_store.mode() != WorkspaceStore::Mode::grid;
}

void ImageTextActions::showNoText()
{
    m_store.showToast(noTextFound(), textSymbol);
}

void ImageTextActions::toggleLiveText()
{
    if (!canUseLiveText())
        return;
    LiveTextCanvas *canvas = m_store.liveTextCanvas();
    // The canvas keeps the callback after this method returns, so it holds a guarded pointer and
    // does nothing once the store is gone.
    const QPointer<WorkspaceStore> store(&m_store);
    // Set before the toggle below, so that the callback is in place by the time Live Text starts
    // looking for text.
    canvas->setOnNoText([store] {
        if (store)
            store->showToast(noTextFound(), textSymbol);
    });
    m_store.endCrop();
    // One presentation of the text at a time: Live Text shows the original
    // words, so it takes the place of a translation drawn over them.
    if (!canvas->isLiveTextActive() && m_store.imageTranslation().isActive())
        m_store.clearTranslation();
    // Recorded before the toggle, because the new state is worked out as the opposite of the
    // present one. With Live Text off, isLiveTextActive() is false and enabled is reported as
    // true; after the toggle the value would be reversed.
    m_store.analytics().recordInstantUse(AnalyticsFeature::liveText,
                                         {{AnalyticsProperty::enabled, !canvas->isLiveTextActive()}}, 0);
    canvas->toggleLiveText();
}

// Takes a snapshot of all that a run needs, so that later edits or a change of image don't alter
// its input. Returns nothing without a current asset or without a session, which supplies the
// leases.
std::optional<ImageTextRequest> ImageTextActions::makeRequest(bool translates) const
{
    const std::optional<ImageAsset> asset = m_store.currentAsset();
    if (!asset || !m_store.session())
        return std::nullopt;
    ImageTextRequest request;
    // A fresh identifier for each request, even for the same image and recipe. The presentation
    // and the translation host start a run only when the identifier changes, so a reused one would
    // start nothing.
    request.id = QUuid::createUuid();
    request.assetID = asset->id;
    request.asset = m_store.assetWithSource(*asset);
    request.recipe = m_store.recipe(asset->id);
    request.revision = currentRevision();
    request.leases = m_store.session()->leases;
    request.owner = m_store.currentEditSession();
    request.translates = translates;
    return request;
}

void ImageTextActions::recognizeText(bool translates)
{
    if (!canTranslate())
        return;
    // Only publishes the request. ImageTextPresentation sees the change and runs
    // performTextRequest() with it.
    if (std::optional<ImageTextRequest> request = makeRequest(translates))
        m_store.setImageTextRequest(request);
}

void ImageTextActions::translateInPopover()
{
    if (!canTranslate())
        return;
    m_store.analytics().captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::translate,
                                     properties(AnalyticsProperty::mode, QStringLiteral("system_popover")));
    LiveTextCanvas *canvas = m_store.liveTextCanvas();
    const QString selected = canvas ? canvas->selectedText() : QString();
    // Selected text is already recognised, so it goes straight to the popup and no request is
    // made.
    if (!selected.isEmpty()) {
        m_store.setTranslationText(selected);
        return;
    }
    const ImageAsset asset = m_store.assetWithSource(*m_store.currentAsset());
    const std::optional<bool> hasText = canvas ? canvas->displayedImageHasText(asset, m_store.recipe(asset.id))
                                               : std::nullopt;
    // The answer has three values: true, false and not known. Comparing with false matches only a
    // definite "no text"; an empty optional goes on to recognition, which finds out.
    if (hasText == false) {
        showNoText();
        return;
    }
    recognizeText(true);
}

// Asks the canvas first when translating, then renders, recognises and delivers the text. The
// arguments are taken by value because the coroutine outlives the call that started it;
// `pasteboard` is a bare pointer and must stay valid until the run ends.
QCoro::Task<> ImageTextActions::performTextRequest(QPointer<WorkspaceStore> store, ImageTextRequest request,
                                                   Pasteboard *pasteboard, CancellationToken cancellation)
{
    if (!store)
        co_return;
    // Declared outside the try block so that the error handler and the last line can still report
    // on it.
    AnalyticsOperation operation(
        request.translates ? AnalyticsFeature::translate : AnalyticsFeature::copyText,
        properties(AnalyticsProperty::mode,
                   request.translates ? QStringLiteral("system_popover") : QStringLiteral("ocr_copy")),
        &store->analytics());
    // Read before the first wait, to notice a copy made elsewhere in the meantime. If the count is
    // 7 here and 8 when the text is ready, the newer clipboard content is kept and the run ends as
    // cancelled, without a toast.
    const qint64 changeCount = pasteboard->changeCount();
    // Whether the request is still the store's, for the image and revision
    // it was made for.
    const auto stillWanted = [&store, &request] {
        // The store pointer is tested first, since each wait may have seen the store destroyed.
        // The identifier catches a replaced or cleared request, and the lines below catch a switch
        // of image or a new edit under the same request.
        if (!store || !store->imageTextRequest() || store->imageTextRequest()->id != request.id)
            return false;
        const std::optional<ImageAsset> asset = store->currentAsset();
        return asset && asset->id == request.assetID && store->text().currentRevision() == request.revision;
    };
    try {
        // Only translation asks the canvas beforehand; copying goes straight to recognition and
        // learns from an empty result that there is no text.
        if (request.translates) {
            LiveTextCanvas *canvas = store->liveTextCanvas();
            std::optional<bool> hasText;
            if (canvas) {
                QCoro::Task<std::optional<bool>> asking = canvas->hasRecognizedText(request.asset, request.recipe);
                hasText = co_await std::move(asking);
            }
            // Spares rendering and recognition when the canvas is sure there is no text. An
            // unknown answer, or no canvas at all, continues below.
            if (hasText == false) {
                cancellation.throwIfCancelled();
                if (stillWanted()) {
                    store->setImageTextRequest(std::nullopt);
                    operation.finishOperation(AnalyticsEvent::featureFailed,
                                              properties(AnalyticsProperty::errorCategory, QStringLiteral("no_text")));
                    store->showToast(noTextFound(), textSymbol);
                }
                operation.finishOperation(AnalyticsEvent::featureCancelled);
                co_return;
            }
        }
        cancellation.throwIfCancelled();
        // Compares only the identifier, before the costly work starts. Image and revision are
        // compared by stillWanted() once the text has arrived.
        if (!store || !store->imageTextRequest() || store->imageTextRequest()->id != request.id) {
            operation.finishOperation(AnalyticsEvent::featureCancelled);
            co_return;
        }
        QCoro::Task<QImage> rendering = renderedImage(store, request, cancellation);
        const QImage image = co_await std::move(rendering);
        cancellation.throwIfCancelled();
        // Without a recogniser set on the store the run ends as a cancellation, so the user sees
        // no error message.
        if (!store || !store->recognizeImageText)
            throw CancelledError();
        QCoro::Task<QString> recognizing = store->recognizeImageText(image, cancellation);
        const QString text = co_await std::move(recognizing);
        cancellation.throwIfCancelled();
        if (!stillWanted()) {
            operation.finishOperation(AnalyticsEvent::featureCancelled);
            co_return;
        }
        // Cleared before the outcome is shown, which marks the request as done. Clearing it also
        // makes ImageTextPresentation cancel this run's token, so the token must not be checked
        // from here on: a finished result would be thrown away.
        store->setImageTextRequest(std::nullopt);
        if (text.isEmpty()) {
            operation.finishOperation(AnalyticsEvent::featureFailed,
                                      properties(AnalyticsProperty::errorCategory, QStringLiteral("no_text")));
            store->showToast(noTextFound(), textSymbol);
        } else if (request.translates) {
            store->setTranslationText(text);
            operation.finishOperation(AnalyticsEvent::featureCompleted,
                                      properties(AnalyticsProperty::action, QStringLiteral("popover_presented")));
        } else if (pasteboard->changeCount() == changeCount) {
            pasteboard->setText(text);
            operation.finishOperation(AnalyticsEvent::featureCompleted);
            store->showToast(QCoreApplication::translate("ImageTextActions", "Text Copied", "Toast"),
                             checkmarkSymbol);
        }
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        // An error is shown only while this request is the stored one. The failure of a replaced
        // or cleared run would otherwise put up a message, and clear a newer request that is still
        // running.
        if (store && store->imageTextRequest() && store->imageTextRequest()->id == request.id) {
            operation.fail(error);
            store->setImageTextRequest(std::nullopt);
            store->setErrorMessage(TaskOutcome::describe(error));
        }
    }
    // Cancelled runs and text withheld from a changed clipboard end here. Completed and failed
    // runs pass through as well, so the outcome reported first has to be the one that counts.
    operation.finishOperation(AnalyticsEvent::featureCancelled);
}

// In-image translation.

void ImageTextActions::toggleTranslation()
{
    const ImageTranslationState &state = m_store.imageTranslation();
    // A running request and a shown result are both ended by the same command, before
    // canTranslate() is asked, so a translation can be cleared even when a new one could not
    // start.
    if (state.result || state.request) {
        m_store.clearTranslation();
        return;
    }
    if (!canTranslate())
        return;
    LiveTextCanvas *canvas = m_store.liveTextCanvas();
    if (canvas && !canvas->selectedText().isEmpty()) {
        translateInPopover();
        return;
    }
    std::optional<ImageTextRequest> request = makeRequest(true);
    if (!request)
        return;
    // Shared because the measurement outlives this call: it travels in the translation state and
    // is finished by whichever method ends the translation.
    auto measurement = std::make_shared<AnalyticsOperation>(
        AnalyticsFeature::translate, properties(AnalyticsProperty::mode, QStringLiteral("in_image")),
        &m_store.analytics());
    const std::optional<bool> hasText =
        canvas ? canvas->displayedImageHasText(request->asset, request->recipe) : std::nullopt;
    if (hasText == false) {
        measurement->finishOperation(AnalyticsEvent::featureFailed,
                                     properties(AnalyticsProperty::errorCategory, QStringLiteral("no_text")));
        showNoText();
        return;
    }
    // The translation takes the place of Live Text's selectable original.
    if (canvas && canvas->isLiveTextActive())
        canvas->toggleLiveText();
    // Changes a copy and publishes it once, so listeners never see the request without its phase
    // and measurement. No old result can be carried along, as the method returned above if there
    // was one.
    ImageTranslationState next = state;
    next.phase = ImageTranslationState::Phase::recognizing;
    next.measurement = std::move(measurement);
    next.request = std::move(request);
    m_store.setImageTranslation(next);
}

// Guards each step after a wait. A request made at revision 3 stops being current once an edit
// brings the image to revision 4, even though the stored identifier is still the same.
bool ImageTextActions::isCurrentTranslation(const ImageTextRequest &request) const
{
    const std::optional<ImageTextRequest> &stored = m_store.imageTranslation().request;
    const std::optional<ImageAsset> asset = m_store.currentAsset();
    return stored && stored->id == request.id && asset && asset->id == request.assetID
        && currentRevision() == request.revision;
}

QCoro::Task<std::optional<std::vector<TextBlock>>>
ImageTextActions::recognizeTranslationBlocks(QPointer<WorkspaceStore> store, ImageTextRequest request,
                                             CancellationToken cancellation)
{
    using Blocks = std::optional<std::vector<TextBlock>>;
    // The checks are repeated after each wait below, because the store, the image or the request
    // may have changed while the coroutine was suspended.
    if (!store || !store->text().isCurrentTranslation(request))
        co_return Blocks();
    try {
        std::optional<bool> hasText;
        if (LiveTextCanvas *canvas = store->liveTextCanvas()) {
            QCoro::Task<std::optional<bool>> asking = canvas->hasRecognizedText(request.asset, request.recipe);
            hasText = co_await std::move(asking);
        }
        if (cancellation.isCancelled() || !store || !store->text().isCurrentTranslation(request))
            co_return Blocks();
        if (hasText == false) {
            // Ends the translation in the store as well, so the empty return value needs no
            // further report from the caller.
            store->text().reportNoTranslatableText();
            co_return Blocks();
        }
        QCoro::Task<QImage> rendering = renderedImage(store, request, cancellation);
        const QImage image = co_await std::move(rendering);
        if (cancellation.isCancelled() || !store || !store->text().isCurrentTranslation(request))
            co_return Blocks();
        if (!store->recognizeImageTextBlocks)
            co_return Blocks();
        QCoro::Task<std::vector<TextBlock>> recognizing = store->recognizeImageTextBlocks(image, cancellation);
        std::vector<TextBlock> blocks = co_await std::move(recognizing);
        if (!store || !store->text().isCurrentTranslation(request))
            co_return Blocks();
        // The canvas may not have known whether there is text, or there may be no canvas; then
        // only the recogniser's empty list shows it.
        if (blocks.empty()) {
            store->text().reportNoTranslatableText();
            co_return Blocks();
        }
        co_return Blocks(std::move(blocks));
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        if (store && store->text().isCurrentTranslation(request)) {
            // The measurement lives in the translation state, so the failure is recorded before
            // clearTranslation() drops that state.
            if (const std::shared_ptr<AnalyticsOperation> measurement = store->imageTranslation().measurement)
                measurement->fail(error);
            store->clearTranslation();
            store->setErrorMessage(TaskOutcome::describe(error));
        }
    }
    co_return Blocks();
}

// Changes only the phase and keeps the request's identifier, which lets the translation host tell
// this update from a new request.
void ImageTextActions::setTranslating(const ImageTextRequest &request)
{
    if (!isCurrentTranslation(request))
        return;
    ImageTranslationState next = m_store.imageTranslation();
    next.phase = ImageTranslationState::Phase::translating;
    m_store.setImageTranslation(next);
}

// Swaps the request for the result in a single published state, so the two are not seen together.
// The translation host is told of the change, finds no request and closes its run.
void ImageTextActions::finishTranslation(std::vector<TextBlock> blocks, const ImageTextRequest &request)
{
    if (!isCurrentTranslation(request))
        return;
    ImageTranslationState next = m_store.imageTranslation();
    // Finished before the pointer is reset, while the state still refers to the measurement.
    if (next.measurement)
        next.measurement->finishOperation(AnalyticsEvent::featureCompleted);
    next.measurement.reset();
    next.request.reset();
    next.result = ImageTranslationState::Result{request.assetID, request.revision, std::move(blocks)};
    m_store.setImageTranslation(next);
}

// Reports a failed translation as a toast, unlike failed recognition, which sets the store's error
// message. A stale request changes nothing and shows nothing.
void ImageTextActions::failTranslation(const QString &message, const ImageTextRequest &request)
{
    if (!isCurrentTranslation(request))
        return;
    if (const std::shared_ptr<AnalyticsOperation> measurement = m_store.imageTranslation().measurement)
        measurement->finishOperation(AnalyticsEvent::featureFailed,
                                     properties(AnalyticsProperty::errorCategory, QStringLiteral("translation")));
    m_store.clearTranslation();
    m_store.showToast(message, translateSymbol);
}

// Takes no request and so cannot tell a stale call from a current one: the caller must have
// checked isCurrentTranslation() just before, with no wait in between, or a newer translation
// would be cleared.
void ImageTextActions::reportNoTranslatableText()
{
    if (const std::shared_ptr<AnalyticsOperation> measurement = m_store.imageTranslation().measurement)
        measurement->finishOperation(AnalyticsEvent::featureFailed,
                                     properties(AnalyticsProperty::errorCategory, QStringLiteral("no_text")));
    m_store.clearTranslation();
    showNoText();
}

void ImageTextActions::copyTranslation(Pasteboard &pasteboard)
{
    const std::optional<ImageTranslationState::Result> &result = m_store.imageTranslation().result;
    if (!result)
        return;
    // Recorded as soon as there is a result, even if no block turns out to have a translation to
    // copy.
    m_store.analytics().recordInstantUse(AnalyticsFeature::copyTranslation, {}, 0);
    QStringList translations;
    // Blocks left untranslated are skipped and leave no empty line: "Hello", none, "Thanks" gives
    // two lines.
    for (const TextBlock &block : result->blocks)
        if (block.translation)
            translations.append(*block.translation);
    const QString joined = translations.join(u'\n');
    // An empty text would wipe the clipboard for nothing, so neither the write nor the toast
    // happens.
    if (joined.isEmpty())
        return;
    pasteboard.setText(joined);
    m_store.showToast(QCoreApplication::translate("ImageTextActions", "Translation Copied", "Toast"),
                      checkmarkSymbol);
}

std::optional<std::vector<TextBlock>> ImageTextActions::translationBlocks(const QString &assetID) const
{
    const std::optional<ImageTranslationState::Result> &result = m_store.imageTranslation().result;
    if (!result || result->assetID != assetID || m_store.crop() || m_store.markup() || m_store.erase()
        || m_store.cutout())
        return std::nullopt;
    // A copy of all blocks, including those without a translation; the caller has to check each
    // one.
    return result->blocks;
}
