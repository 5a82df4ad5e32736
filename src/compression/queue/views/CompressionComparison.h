#pragma once

#include "compression/service/CompressionJob.h"
#include "compression/service/CompressionSnapshots.h"
#include "model/rendering/OpenedImage.h"
#include "platform/Cancellation.h"

#include <QDialog>
#include <QFuture>
#include <QList>

#include <exception>

#include <optional>

class CanvasState;
class ImageScrollView;
class ProductAnalytics;
class QLabel;
class QStackedWidget;

// Decodes a compression's two snapshot files at full resolution, off the
// calling thread: the original, then the compressed result. Cancellation is
// looked at before each decode; the first error ends the load (a file that
// cannot be opened fails with the cannot-decode error naming it) and is
// handed back as it was thrown, since a future carries only Qt's own
// exceptions.
namespace CompressionPreviewLoader {
struct Result
{
    QList<OpenedImage> images;
    std::exception_ptr failure;
};
QFuture<Result> load(SharedCompressionSnapshots snapshots, CancellationToken token);
} // namespace CompressionPreviewLoader

// The window-modal sheet that shows a job's image before and after its
// compression side by side, each in a canvas with its own zoom, read from the
// change's snapshots (so an overwritten original still shows as it was).
// Actual Size and Fit to Window act on both panes, left first; Done and
// Escape close it. Loading, loaded or failed; it never goes back.
class CompressionComparison : public QDialog
{
    Q_OBJECT

public:
    static constexpr QSize sheetSize{920, 600};

    // Starts loading when `job` has a change; otherwise it stays loading.
    CompressionComparison(const CompressionJob &job, ProductAnalytics &analytics, QWidget *parent = nullptr);
    ~CompressionComparison() override;

    bool isLoaded() const { return !m_images.isEmpty(); }
    // The original and the compressed image once loaded; else empty.
    const QList<OpenedImage> &images() const { return m_images; }
    // The load's error text; none while loading or once loaded.
    const std::optional<QString> &failure() const { return m_failure; }
    CanvasState &beforeControls() const { return *m_beforeControls; }
    CanvasState &afterControls() const { return *m_afterControls; }
    ImageScrollView *beforeCanvas() const { return m_beforeCanvas; }
    ImageScrollView *afterCanvas() const { return m_afterCanvas; }

    void zoomToActualSize();
    void zoomToFit();

Q_SIGNALS:
    // The load ended, with the images or a failure.
    void loadEnded();

private:
    void showImages(const QList<OpenedImage> &images);
    void fail(const QString &text);
    QWidget *pane(const QString &label, ImageScrollView *&canvas, CanvasState &controls);

    CompressionJob m_job;
    CanvasState *m_beforeControls;
    CanvasState *m_afterControls;
    ImageScrollView *m_beforeCanvas = nullptr;
    ImageScrollView *m_afterCanvas = nullptr;
    QStackedWidget *m_content;
    QLabel *m_failureLabel;
    CancellationToken m_cancel;
    QList<OpenedImage> m_images;
    std::optional<QString> m_failure;
};
