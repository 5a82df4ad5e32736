/*
 * Keeps a cutout draft, its undo history and a preview that follows it. A new stroke goes through
 * commitDraft, which records the former draft for undo, publishes the new one and calls
 * schedulePreview; further points of the stroke skip the undo record. While a preview loop runs,
 * schedulePreview only raises a flag; otherwise it starts runPreview with a new request identifier
 * and token. The loop renders a mask, then the picture through it, and repeats if the flag was
 * raised meanwhile. Changing the identifier cuts a loop off from the state.
 */
#include "workspace/CutoutState.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/StoreTask.h"

#include <algorithm>

// m_context is computed from m_entryRecipe, so the recipe must stay declared before it in the
// class.
CutoutState::CutoutState(QString assetID, const ImageEditSession &session, PixelSize imageSize,
                         std::optional<PixelSize> sourceSize, QObject *parent)
    : QObject(parent), m_assetID(std::move(assetID)), m_entryRecipe(session.recipe()),
      m_entryRevision(session.revision()),
      m_context(m_entryRecipe.cutoutContext(sourceSize.value_or(imageSize).toSizeF())), m_imageSize(imageSize),
      m_renderer(std::make_shared<CutoutMaskRenderer>()), m_undoManager(std::make_unique<UndoManager>()),
      m_diameter(initialDiameter(imageSize))
{
}

CutoutState::~CutoutState()
{
    // The loop may outlive this object: it shares ownership of the renderer and reaches the state
    // only through a QPointer.
    m_previewToken.cancel();
}

double CutoutState::initialDiameter(const PixelSize &imageSize)
{
    const int longSide = std::max(imageSize.width, imageSize.height);
    // A long side of 4000 gives 120; 20 gives 0.6, raised to 1; 20000 gives 600, lowered to 500.
    return std::clamp(0.03 * longSide, 1.0, 500.0);
}

void CutoutState::setBrush(Brush brush)
{
    if (m_brush == brush)
        return;
    m_brush = brush;
    Q_EMIT brushChanged();
}

void CutoutState::setDiameter(double diameter)
{
    if (m_diameter == diameter)
        return;
    m_diameter = diameter;
    Q_EMIT diameterChanged();
}

void CutoutState::setProcessing(bool processing)
{
    if (m_isProcessing == processing)
        return;
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void CutoutState::setAdjustingBrush(bool adjusting)
{
    if (m_isAdjustingBrush == adjusting)
        return;
    m_isAdjustingBrush = adjusting;
    Q_EMIT isAdjustingBrushChanged();
}

void CutoutState::setDraft(const std::optional<Draft> &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void CutoutState::setPreview(const QImage &preview)
{
    m_preview = preview;
    Q_EMIT previewChanged();
}

QPointF CutoutState::clamped(QPointF point) const
{
    return QPointF(std::clamp(point.x(), 0.0, double(m_imageSize.width)),
                   std::clamp(point.y(), 0.0, double(m_imageSize.height)));
}

void CutoutState::beginStroke(QPointF point)
{
    if (!isReady())
        return;
    Draft draft = *m_draft;
    draft.strokes.append(Stroke{EraseState::Stroke{{clamped(point)}, m_diameter}, m_brush});
    draft.changed = true;
    commitDraft(draft);
}

void CutoutState::continueStroke(QPointF point)
{
    if (!isReady() || m_draft->strokes.isEmpty())
        return;
    Draft draft = *m_draft;
    // Goes through setDraft, not commitDraft, so the whole stroke stays one undo step: undoing
    // restores the draft saved by beginStroke, before the first point.
    draft.strokes.last().path.points.append(clamped(point));
    setDraft(draft);
    schedulePreview();
}

void CutoutState::setOriginal(const QImage &image)
{
    m_original = image;
    if (!m_draft)
        setDraft(Draft{CutoutMaskRenderer::blankMask(m_imageSize.width, m_imageSize.height), {}, false});
}

void CutoutState::commitDraft(const Draft &draft)
{
    if (!m_draft)
        return;
    const Draft old = *m_draft;
    UndoManager &undo = *m_undoManager;
    // The undo action calls commitDraft again, which registers the draft it replaces and so
    // records the way back. That nested call must not open a group of its own.
    const bool grouping = !undo.isUndoing() && !undo.isRedoing();
    if (grouping)
        undo.beginUndoGrouping();
    // The manager lives and dies with this state.
    undo.registerUndo([this, old] { commitDraft(old); });
    undo.setActionName(tr("Cutout", "Cutout draft undo"));
    setDraft(draft);
    if (grouping)
        undo.endUndoGrouping();
    schedulePreview();
}

void CutoutState::schedulePreview()
{
    m_previewNeedsUpdate = true;
    if (m_previewRunning || !m_original || !m_draft)
        return;
    m_previewRequest = QUuid::createUuid();
    m_previewToken = CancellationToken();
    m_previewRunning = true;
    detachTask(runPreview(QPointer(this), m_renderer, m_imageSize, m_previewRequest, m_previewToken));
}

void CutoutState::cancelPreview()
{
    // A new identifier makes the old loop fail its current() test, so it can neither publish nor
    // clear m_previewRunning, which may by then belong to a newer loop.
    m_previewRequest = QUuid::createUuid();
    m_previewNeedsUpdate = false;
    if (m_previewRunning) {
        m_previewToken.cancel();
        m_previewRunning = false;
    }
}

QCoro::Task<> CutoutState::runPreview(QPointer<CutoutState> state, std::shared_ptr<CutoutMaskRenderer> renderer,
                                      PixelSize size, QUuid request, CancellationToken token)
{
    const auto current = [&] { return state && state->m_previewRequest == request; };
    while (current() && state->m_previewNeedsUpdate && state->m_original && state->m_draft) {
        const Draft draft = *state->m_draft;
        const QImage original = *state->m_original;
        // Lowered before the first suspension, so that a stroke arriving during the render raises
        // it again and causes another pass with the newest draft.
        state->m_previewNeedsUpdate = false;
        ++state->m_previewRenders;
        QFuture<ForegroundMask> masking =
            renderer->renderMask(draft, size.width, size.height, previewDimension, false, token);
        const Settled<ForegroundMask> mask = co_await settled(futureResult(masking));
        std::exception_ptr failure = mask.failure;
        if (!failure) {
            const PixelSize maskSize{mask.value->image.width(), mask.value->image.height()};
            // The mask may be smaller than the image, so the original is resized to match it: a
            // 4096 × 2048 image has a 2048 × 1024 mask.
            const QList<EditRecipe::Step> steps = EditRecipe().resizing(maskSize, size).steps;
            QFuture<QImage> rendering = renderer->previewImage(original, *mask.value, steps, token);
            const Settled<QImage> image = co_await settled(futureResult(rendering));
            failure = image.failure;
            // The state may have gone or been given another request while the render was awaited,
            // hence the fresh check before publishing.
            if (!failure && !token.isCancelled() && current())
                state->setPreview(*image.value);
        }
        if (failure) {
            // Any failure after cancellation counts as cancelled, whatever its type, and is not
            // reported.
            bool cancelled = token.isCancelled();
            try {
                std::rethrow_exception(failure);
            } catch (const CancelledError &) {
                cancelled = true;
            } catch (...) {
            }
            if (!cancelled && state && state->onError)
                state->onError(failure);
            break;
        }
    }
    // Nothing suspends between the loop's last test and this line, so no main-thread change can
    // slip in unseen.
    if (current())
        state->m_previewRunning = false;
}
