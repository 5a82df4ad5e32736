/*
 * Reads an image for text in a coroutine and hands the result to the selection overlay. analyze
 * first resets everything, then starts runAnalysis with the new generation number; after each
 * suspension the coroutine compares that number with the current one and drops its work if a reset
 * or a newer analysis came between. Accepted text reaches the overlay before the promise is
 * finished, so a caller suspended in containsText finds the result in place when it resumes.
 */
#include "viewer/views/LiveTextController.h"

#include "text/TextRecognitionService.h"
#include "viewer/views/TextSelectionOverlay.h"

#include <QPointer>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

LiveTextController::LiveTextController(TextRecognitionService &service, QObject *parent)
    : QObject(parent), m_service(service), m_overlay(new TextSelectionOverlay)
{
    // The callbacks are looked up when the overlay calls, not now, so the host may set them at any
    // time after construction.
    m_overlay->onSelectionChanged = [this] {
        if (m_overlay->hasActiveTextSelection() && onTextInteraction)
            onTextInteraction();
    };
    m_overlay->appendMenu = [this](QMenu &menu) {
        if (appendMenu)
            appendMenu(menu);
    };
    applyInteractionState();
}

LiveTextController::~LiveTextController()
{
    if (m_token)
        m_token->cancel();
    finishWaiters();
    // The overlay belongs to the canvas once placed; otherwise it goes here.
    if (m_overlay && !m_overlay->parent())
        delete m_overlay;
}

void LiveTextController::setImageRect(const QRectF &rect)
{
    m_overlay->setGeometry(rect.toAlignedRect());
}

void LiveTextController::applyInteractionState()
{
    m_overlay->setActive(m_active);
}

void LiveTextController::setActive(bool active)
{
    // A request to activate while disabled ends as off and still clears the selection and notifies
    // the host.
    m_active = active && m_enabled;
    applyInteractionState();
    if (m_active) {
        if (onTextInteraction)
            onTextInteraction();
    } else {
        m_overlay->resetSelection();
    }
    if (onInteractionChanged)
        onInteractionChanged();
    // An analysis that finished while selection was off may have found nothing; this check then
    // turns selection straight back off through a nested setActive(false), which does not get here
    // again.
    if (active)
        checkForMissingText();
}

void LiveTextController::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // The flag changes first, since setActive reads it. Enabling again does not bring selection
    // back, because disabling has cleared m_active.
    m_enabled = enabled;
    m_overlay->setVisible(enabled);
    if (!enabled)
        setActive(false);
    else
        applyInteractionState();
}

void LiveTextController::finishWaiters()
{
    if (m_analysisDone) {
        m_analysisDone->finish();
        m_analysisDone.reset();
    }
}

void LiveTextController::reset()
{
    // Makes every running coroutine stale: one started with generation 4 finds 5 on resuming and
    // leaves without touching the overlay, even if its cancellation came too late.
    ++m_generation;
    if (m_token) {
        m_token->cancel();
        m_token.reset();
    }
    finishWaiters();
    m_hasAnalysis = false;
    m_overlay->setText(std::nullopt, {});
    setActive(false);
}

void LiveTextController::analyze(const QImage &image, const std::optional<AnnotationPresentation> &presentation)
{
    reset();
    const CancellationToken token;
    m_token = token;
    m_analysisDone = std::make_shared<QPromise<void>>();
    m_analysisDone->start();
    runAnalysis(image, presentation, m_generation, token);
}

QCoro::Task<> LiveTextController::runAnalysis(QImage image, std::optional<AnnotationPresentation> presentation,
                                               quint64 generation, CancellationToken token)
{
    QPointer<LiveTextController> self(this);
    // A presentation without layers would change nothing in the picture, so the original goes to
    // recognition directly.
    if (presentation && !presentation->layers.isEmpty()) {
        // The worker gets its own copies of image and presentation and touches no member, so the
        // controller may be destroyed while it runs.
        QFuture<QImage> flattening = QtConcurrent::run([image, presentation = *presentation] {
            try {
                return presentation.flatten(image, analysisLongestSide, false);
            } catch (...) {
                return QImage();
            }
        });
        image = co_await flattening;
        // The controller may be gone by now, so the guarded pointer is tested before any member is
        // read.
        if (!self || self->m_generation != generation || token.isCancelled())
            co_return;
        if (image.isNull()) {
            // The run is still the current one here, so it has to release its waiters itself;
            // otherwise containsText would stay suspended until the next reset.
            m_token.reset();
            finishWaiters();
            co_return;
        }
    }
    QFuture<RecognizedText> future = m_service.recognize(image, token, analysisLongestSide);
    std::optional<RecognizedText> text;
    try {
        RecognizedText result = co_await future;
        text = std::move(result);
    } catch (...) {
        // A failed or cancelled analysis leaves the overlay without one.
    }
    if (!self || self->m_generation != generation)
        co_return;
    if (text) {
        m_hasAnalysis = true;
        // If markup was flattened, image is now that copy, so the overlay scales word rectangles
        // from the picture that recognition was given.
        m_overlay->setText(text, image.size());
        applyInteractionState();
        if (onInteractionChanged)
            onInteractionChanged();
        checkForMissingText();
    }
    // The callbacks above may have destroyed the controller or started another analysis; without
    // this second test the run would drop the newer token and finish the newer promise.
    if (self && self->m_generation == generation) {
        m_token.reset();
        finishWaiters();
    }
}

void LiveTextController::checkForMissingText()
{
    // Without m_hasAnalysis, turning selection on before the reading ends would be taken for an
    // image without text.
    if (m_active && m_hasAnalysis && !m_overlay->hasText()) {
        setActive(false);
        if (onNoText)
            onNoText();
    }
}

QCoro::Task<std::optional<bool>> LiveTextController::containsText()
{
    QPointer<LiveTextController> self(this);
    // Taken before the wait, so that an answer about a later image is never given for the one
    // asked about.
    const quint64 generation = m_generation;
    if (m_analysisDone) {
        QFuture<void> done = m_analysisDone->future();
        co_await done;
    }
    if (!self || self->m_generation != generation || !self->m_hasAnalysis)
        co_return std::nullopt;
    co_return self->m_overlay->hasText();
}
