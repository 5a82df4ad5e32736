#pragma once

#include "platform/Clock.h"
#include "viewer/ZoomableCanvas.h"
#include "workspace/LiveTextCanvas.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class ProductAnalytics;

// The zoom state of one window. It mirrors the zoom of the one canvas
// attached to it (the viewer's, or the compare pane that shows the active
// image) so that the toolbar, the menus and the zoom display can show and
// drive it, and forwards the zoom commands to that canvas. It also mirrors
// the canvas's Live Text mode and answers the window's text commands about
// what the canvas shows. The canvas is held weakly: once it is gone every
// command does nothing. Main thread only.
class CanvasState : public QObject, public LiveTextCanvas
{
    Q_OBJECT

public:
    // How long a zoom stays on show after the latest zoom.
    static constexpr std::chrono::milliseconds zoomFeedbackDuration{900};

    // Zoom use is recorded on `analytics`; the feedback timer reads `clock`.
    // Both must outlive the state.
    explicit CanvasState(ProductAnalytics &analytics, const Clock &clock = Clock::system(),
                         QObject *parent = nullptr);

    // The attached canvas's scale; 1 until a canvas reports one. Kept after
    // a detach.
    double scale() const { return m_scale; }
    // A canvas is attached and its scale is below the maximum.
    bool canZoomIn() const { return m_canZoomIn; }
    // A canvas is attached and its scale is above the minimum.
    bool canZoomOut() const { return m_canZoomOut; }
    // The zoom to show, where 1 is one image pixel per device pixel; none
    // once zoomFeedbackDuration has passed since the latest zoom.
    std::optional<double> zoomFeedback() const { return m_zoomFeedback; }

    // Binds `canvas` (nothing when it is already bound) and takes over its
    // scale and user-zoom observers; a canvas bound before loses them.
    void attach(ZoomableCanvas &canvas);
    // Unbinds `canvas` when it is the one bound; any other canvas changes
    // nothing.
    void detach(ZoomableCanvas &canvas);
    // The bound canvas; none when it is gone or none is bound.
    ZoomableCanvas *canvas() const;

    // LiveTextCanvas. isLiveTextActive() mirrors the bound canvas's mode as
    // the canvas reports it; toggling only asks the canvas.
    bool isAvailable() const override { return m_isAvailable; }
    bool isLiveTextActive() const override { return m_isLiveTextActive; }
    void toggleLiveText() override;
    void setOnNoText(std::function<void()> handler) override { m_onNoText = std::move(handler); }
    QString selectedText() const override;
    std::optional<bool> displayedImageHasText(const ImageAsset &asset, const EditRecipe &recipe) const override;
    QCoro::Task<std::optional<bool>> hasRecognizedText(ImageAsset asset, EditRecipe recipe) override;

    // Each does nothing without a bound canvas with a laid-out image.
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    // One image pixel per device pixel, kept through later layouts.
    void zoomToActualSize();

    // Shows `zoom` until zoomFeedbackDuration after the latest call, and
    // records a zoom use (at most one every 3 seconds).
    void showZoomFeedback(double zoom);

Q_SIGNALS:
    void canZoomInChanged(bool canZoomIn);
    void canZoomOutChanged(bool canZoomOut);
    void isAvailableChanged(bool isAvailable);
    void isLiveTextActiveChanged(bool active);
    void zoomFeedbackChanged(std::optional<double> zoomFeedback);

private:
    void zoomBy(double factor);
    void setAvailable(bool available);
    void updateZoomAvailability();
    void setZoomFeedback(std::optional<double> zoom);
    void release(ZoomableCanvas &canvas);
    void setLiveTextActive(bool active);

    ProductAnalytics &m_analytics;
    const Clock &m_clock;
    double m_scale = 1;
    bool m_canZoomIn = false;
    bool m_canZoomOut = false;
    bool m_isAvailable = false;
    std::optional<double> m_zoomFeedback;
    // Identifies the newest zoom feedback; only its timer clears it.
    quint64 m_zoomFeedbackID = 0;
    bool m_isLiveTextActive = false;
    std::function<void()> m_onNoText;
    ZoomableCanvas *m_canvas = nullptr;
    QPointer<QObject> m_canvasObject;
};
