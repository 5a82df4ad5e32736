#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/PixelSize.h"
#include "platform/Cancellation.h"
#include "platform/UndoManager.h"
#include "workspace/CutoutDraft.h"
#include "workspace/CutoutMaskRenderer.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ImageEditSession;

// One background-removal session: what the tool was opened on, the source
// image the mask applies to, the draft mask the user shapes with the two
// brushes, the brush settings, the rendered preview and the session's own
// undo history (one step per stroke and per committed detection). The
// workspace store creates it, loads its source, detects and applies; the
// canvas paints into it; the bar edits its brush. Main thread only; every
// published field has its own change signal.
//
// Painting, Done, refinement and undo are refused while `isProcessing`.
// Previews are rendered by a loop that keeps at most one render in flight:
// changes during a render lead to exactly one more render, of the newest
// draft.
class CutoutState : public QObject
{
    Q_OBJECT

public:
    using Brush = CutoutBrush;
    using Stroke = CutoutStroke;
    using Draft = CutoutDraft;

    // The longer side of preview images.
    static constexpr int previewDimension = 2048;

    // A session over `session`'s current recipe and revision, for an image of
    // `imageSize` (the recipe's output) from a source of `sourceSize`
    // (none: `imageSize`).
    CutoutState(QString assetID, const ImageEditSession &session, PixelSize imageSize,
                std::optional<PixelSize> sourceSize = std::nullopt, QObject *parent = nullptr);
    // Cancels the running preview loop.
    ~CutoutState() override;

    const QString &assetID() const { return m_assetID; }
    const EditRecipe &entryRecipe() const { return m_entryRecipe; }
    qint64 entryRevision() const { return m_entryRevision; }
    const EditRecipe::CutoutContext &context() const { return m_context; }
    const PixelSize &imageSize() const { return m_imageSize; }
    const std::shared_ptr<CutoutMaskRenderer> &renderer() const { return m_renderer; }
    UndoManager &undoManager() const { return *m_undoManager; }

    Brush brush() const { return m_brush; }
    void setBrush(Brush brush);
    double diameter() const { return m_diameter; }
    void setDiameter(double diameter);
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing);
    bool isAdjustingBrush() const { return m_isAdjustingBrush; }
    void setAdjustingBrush(bool adjusting);
    const std::optional<QImage> &preview() const { return m_preview; }
    const std::optional<Draft> &draft() const { return m_draft; }
    // Publishes `draft` without an undo step (an earlier cutout reloaded).
    void setDraft(const std::optional<Draft> &draft);
    const std::optional<QImage> &original() const { return m_original; }
    // The source image and a draft are present and nothing is processing.
    bool isReady() const { return m_original && m_draft && !m_isProcessing; }

    // The diameter a new session starts with: 3 % of the long side, within
    // 1…500.
    static double initialDiameter(const PixelSize &imageSize);
    // `point` pinned into the image, the borders included.
    QPointF clamped(QPointF point) const;

    // A new stroke of the current brush and diameter at `point` (image
    // pixels), one undo step. Ignored before the source image and draft exist
    // and while processing.
    void beginStroke(QPointF point);
    // Extends the last stroke; ignored as beginStroke is, and without strokes.
    void continueStroke(QPointF point);
    // Installs the source image (imageSize pixels) and, without a draft, a
    // blank one (not an undo step). Throws the blank mask's error, leaving
    // the image installed and no draft.
    void setOriginal(const QImage &image);
    // Replaces the draft as one undo step "Cutout"; nothing without a draft.
    void commitDraft(const Draft &draft);
    // Marks the preview stale and makes sure the preview loop runs.
    void schedulePreview();
    // Stops the loop; a render under way is not published.
    void cancelPreview();
    bool isPreviewRunning() const { return m_previewRunning; }
    // Previews rendered so far (for benchmarks).
    int previewRenderCount() const { return m_previewRenders; }

    // The owner's actions; each may be unset.
    std::function<void()> onCancel;
    std::function<void()> onDone;
    std::function<void()> onRefine;
    std::function<void(std::exception_ptr)> onError;

Q_SIGNALS:
    void brushChanged();
    void diameterChanged();
    void isProcessingChanged();
    void isAdjustingBrushChanged();
    void previewChanged();
    void draftChanged();

private:
    static QCoro::Task<> runPreview(QPointer<CutoutState> state, std::shared_ptr<CutoutMaskRenderer> renderer,
                                    PixelSize size, QUuid request, CancellationToken token);
    void setPreview(const QImage &preview);

    QString m_assetID;
    EditRecipe m_entryRecipe;
    qint64 m_entryRevision = 0;
    EditRecipe::CutoutContext m_context;
    PixelSize m_imageSize;
    std::shared_ptr<CutoutMaskRenderer> m_renderer;
    std::unique_ptr<UndoManager> m_undoManager;
    Brush m_brush = Brush::remove;
    double m_diameter = 1;
    bool m_isProcessing = false;
    bool m_isAdjustingBrush = false;
    std::optional<QImage> m_preview;
    std::optional<Draft> m_draft;
    std::optional<QImage> m_original;
    bool m_previewRunning = false;
    CancellationToken m_previewToken;
    QUuid m_previewRequest = QUuid::createUuid();
    bool m_previewNeedsUpdate = false;
    int m_previewRenders = 0;
};
