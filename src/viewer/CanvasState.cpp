/*
 * Mirrors one attached canvas for the window's controls. Commands go down to the canvas, and its
 * observers bring scale, user zooms and Live Text mode back up, where changed values are stored
 * and signalled. The commands therefore don't write the mirrored state themselves. Attaching
 * installs the observers, and detaching or attaching another canvas removes them. The zoom display
 * runs apart from this, on a timer that each new zoom supersedes.
 */
#include "viewer/CanvasState.h"

#include "model/usage/ProductAnalytics.h"

namespace {

// The two factors are reciprocal (1.25 × 0.8 = 1), so a step in and a step out cancel out unless a
// scale limit intervenes.
constexpr double zoomInFactor = 1.25;
constexpr double zoomOutFactor = 0.8;

} // namespace

CanvasState::CanvasState(ProductAnalytics &analytics, const Clock &clock, QObject *parent)
    : QObject(parent), m_analytics(analytics), m_clock(clock)
{
}

ZoomableCanvas *CanvasState::canvas() const
{
    // The raw pointer can't tell that the canvas was destroyed. The QPointer to its object can, so
    // canvas access goes through this check.
    return m_canvasObject ? m_canvas : nullptr;
}

void CanvasState::attach(ZoomableCanvas &canvas)
{
    ZoomableCanvas *current = this->canvas();
    if (current == &canvas)
        return;
    // The old canvas must lose its observers first, or its reports would overwrite the new
    // canvas's state.
    if (current)
        release(*current);
    m_canvas = &canvas;
    m_canvasObject = canvas.canvasObject();
    // The scale first, so that the flags change once.
    const std::optional<ViewportTransform> transform = canvas.viewportTransform();
    m_scale = transform ? transform->scale : 1.0;
    // When one canvas replaces another, availability stays true and isn't signalled, but the zoom
    // flags are still recomputed from the new scale.
    setAvailable(true);
    const QPointer<CanvasState> state(this);
    canvas.setScaleObserver([state](double scale) {
        if (!state || scale == state->m_scale)
            return;
        state->m_scale = scale;
        state->updateZoomAvailability();
    });
    canvas.setUserZoomObserver([state](double zoom) {
        if (state)
            state->showZoomFeedback(zoom);
    });
    // Takes over the mode the canvas already has, which may differ from that of the canvas before.
    setLiveTextActive(canvas.isLiveTextActive());
    canvas.setLiveTextObservers(
        [state] {
            if (ZoomableCanvas *attached = state ? state->canvas() : nullptr)
                state->setLiveTextActive(attached->isLiveTextActive());
        },
        [state] {
            if (state && state->m_onNoText)
                state->m_onNoText();
        });
}

void CanvasState::detach(ZoomableCanvas &canvas)
{
    // The second test matters when nothing is bound: a null canvasObject() would otherwise match
    // the null pointer.
    if (canvas.canvasObject() != m_canvasObject || !m_canvasObject)
        return;
    release(canvas);
    // The binding is cleared before the signals below go out, so their receivers already find no
    // canvas.
    m_canvas = nullptr;
    m_canvasObject.clear();
    setLiveTextActive(false);
    setAvailable(false);
}

void CanvasState::release(ZoomableCanvas &canvas)
{
    canvas.setScaleObserver(nullptr);
    canvas.setUserZoomObserver(nullptr);
    canvas.setLiveTextObservers(nullptr, nullptr);
}

void CanvasState::setLiveTextActive(bool active)
{
    if (m_isLiveTextActive == active)
        return;
    m_isLiveTextActive = active;
    Q_EMIT isLiveTextActiveChanged(active);
}

void CanvasState::toggleLiveText()
{
    // Asks for the opposite of the mirrored mode; the mirror changes once the canvas reports back.
    if (ZoomableCanvas *canvas = this->canvas())
        canvas->setLiveTextActive(!m_isLiveTextActive);
}

QString CanvasState::selectedText() const
{
    const ZoomableCanvas *canvas = this->canvas();
    return canvas ? canvas->selectedLiveText() : QString();
}

std::optional<bool> CanvasState::displayedImageHasText(const ImageAsset &asset, const EditRecipe &recipe) const
{
    const ZoomableCanvas *canvas = this->canvas();
    // No value means that the canvas can't answer for this image and recipe, which differs from
    // false, "no text".
    if (!canvas || !canvas->showsPreview(asset, recipe))
        return std::nullopt;
    return canvas->liveTextHasText();
}

QCoro::Task<std::optional<bool>> CanvasState::hasRecognizedText(ImageAsset asset, EditRecipe recipe)
{
    // The state may be destroyed while the coroutine is suspended, so after the co_await members
    // are reached only through this pointer.
    const QPointer<CanvasState> state(this);
    ZoomableCanvas *canvas = this->canvas();
    if (!canvas || !canvas->showsPreview(asset, recipe))
        co_return std::nullopt;
    QCoro::Task<std::optional<bool>> waiting = canvas->liveTextContainsText();
    const std::optional<bool> answer = co_await std::move(waiting);
    // The canvas may have gone or moved on meanwhile.
    ZoomableCanvas *now = state ? state->canvas() : nullptr;
    // The old pointer is only compared, not followed. An answer for an image that is no longer
    // shown is dropped.
    if (!now || now != canvas || !now->showsPreview(asset, recipe))
        co_return std::nullopt;
    co_return answer;
}

void CanvasState::zoomIn()
{
    zoomBy(zoomInFactor);
}

void CanvasState::zoomOut()
{
    zoomBy(zoomOutFactor);
}

void CanvasState::zoomBy(double factor)
{
    ZoomableCanvas *canvas = this->canvas();
    if (!canvas)
        return;
    const std::optional<ViewportTransform> transform = canvas->viewportTransform();
    if (!transform)
        return;
    canvas->setScale(transform->scale * factor, canvas->zoomAnchor(), true);
    canvas->reportUserZoom();
}

void CanvasState::zoomToFit()
{
    ZoomableCanvas *canvas = this->canvas();
    if (!canvas)
        return;
    canvas->zoomToFit(true);
    canvas->reportUserZoom();
}

void CanvasState::zoomToActualSize()
{
    ZoomableCanvas *canvas = this->canvas();
    if (!canvas || !canvas->viewportTransform())
        return;
    const QSizeF visible = canvas->visibleSize();
    // At a backing scale of 2 this sets scale 0.5, anchored at the centre of the visible area.
    canvas->setScale(CanvasSizing::actualSizeScale(canvas->backingScaleFactor()),
                     QPointF(visible.width() * 0.5, visible.height() * 0.5), true);
    canvas->setSizingMode(CanvasSizingMode::actual);
    canvas->reportUserZoom();
}

void CanvasState::showZoomFeedback(double zoom)
{
    m_analytics.recordInstantUse(AnalyticsFeature::zoom, {}, ProductAnalytics::zoomInterval);
    const quint64 feedback = ++m_zoomFeedbackID;
    setZoomFeedback(zoom);
    // Timers aren't cancelled; outdated ones find a newer ID and do nothing. With zooms at 0 and
    // 500 ms, the timer at 900 ms is ignored and the one at 1400 ms clears the display.
    m_clock.callAt(m_clock.now() + zoomFeedbackDuration, this, [this, feedback] {
        if (m_zoomFeedbackID == feedback)
            setZoomFeedback(std::nullopt);
    });
}

void CanvasState::setAvailable(bool available)
{
    if (m_isAvailable != available) {
        m_isAvailable = available;
        Q_EMIT isAvailableChanged(available);
    }
    // Runs even when availability is unchanged, because attach may have changed the scale.
    updateZoomAvailability();
}

void CanvasState::updateZoomAvailability()
{
    // The comparisons are strict, so at exactly the maximum or minimum scale the matching command
    // is off.
    const bool canZoomIn = m_isAvailable && m_scale < ViewportTransform::maximumScale;
    const bool canZoomOut = m_isAvailable && m_scale > ViewportTransform::minimumScale;
    if (m_canZoomIn != canZoomIn) {
        m_canZoomIn = canZoomIn;
        Q_EMIT canZoomInChanged(canZoomIn);
    }
    if (m_canZoomOut != canZoomOut) {
        m_canZoomOut = canZoomOut;
        Q_EMIT canZoomOutChanged(canZoomOut);
    }
}

void CanvasState::setZoomFeedback(std::optional<double> zoom)
{
    if (m_zoomFeedback == zoom)
        return;
    m_zoomFeedback = zoom;
    Q_EMIT zoomFeedbackChanged(zoom);
}
