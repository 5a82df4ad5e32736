#pragma once

#include "model/rendering/AnnotationPresentation.h"
#include "platform/Cancellation.h"
#include "text/RecognizedText.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class TextRecognitionService;
class TextSelectionOverlay;

// Live Text of one canvas: analyses each shown image for text, turns text
// selection on and off, keeps stale analyses from reaching the overlay, tells
// its host when an activated overlay finds no text, and answers whether the
// shown image has text. Main thread only.
class LiveTextController : public QObject
{
    Q_OBJECT

public:
    // An image is read for text at most this many pixels on its longer side
    // (markup flattened onto it at that size), where text legible on screen
    // stays legible.
    static constexpr int analysisLongestSide = 4096;

    // Analyses go to `service`, which must outlive the controller.
    explicit LiveTextController(TextRecognitionService &service, QObject *parent = nullptr);
    ~LiveTextController() override;

    // The selection overlay; the canvas makes it its child and places it.
    TextSelectionOverlay *overlay() const { return m_overlay; }
    // The image's rectangle in the overlay's parent.
    void setImageRect(const QRectF &rect);

    // Turns text selection on (only while enabled) or off.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Shows or hides the overlay; disabling turns selection off.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Forgets the current analysis (a running one is cancelled) and turns
    // selection off.
    void reset();
    // Starts analysing image; markup shown over it as `presentation` is
    // first drawn into a copy of at most 4096 pixels on the longer side, off
    // the main thread (a failed flattening ends the analysis silently).
    void analyze(const QImage &image, const std::optional<AnnotationPresentation> &presentation = std::nullopt);
    // Whether the current image has text; none while no analysis of it exists
    // (also when a reset happened while waiting).
    QCoro::Task<std::optional<bool>> containsText();
    // An analysis of the current image has finished.
    bool hasAnalysis() const { return m_hasAnalysis; }

    // Called after every change of activation and after each accepted analysis.
    std::function<void()> onInteractionChanged;
    // Called when selection turns on and when the user selects text.
    std::function<void()> onTextInteraction;
    // Called when selection is on and the analysis holds no text.
    std::function<void()> onNoText;
    // Adds the canvas's commands to the overlay's menu.
    std::function<void(QMenu &)> appendMenu;

private:
    QCoro::Task<> runAnalysis(QImage image, std::optional<AnnotationPresentation> presentation, quint64 generation,
                              CancellationToken token);
    void applyInteractionState();
    void checkForMissingText();
    void finishWaiters();

    TextRecognitionService &m_service;
    TextSelectionOverlay *m_overlay;
    quint64 m_generation = 0;
    std::optional<CancellationToken> m_token;
    // Finished when the current analysis has ended, accepted or not.
    std::shared_ptr<QPromise<void>> m_analysisDone;
    bool m_hasAnalysis = false;
    bool m_active = false;
    bool m_enabled = true;
};
