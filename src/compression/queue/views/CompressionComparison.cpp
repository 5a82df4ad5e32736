/*
 * Shows the original and compressed versions of a finished job side by side in a dialog. The
 * constructor builds a stack of three pages (loading, failure, comparison) and, when the job has
 * snapshots, starts a detached coroutine that waits for both images to be decoded on a pool
 * thread. Its outcome comes back through showImages() or fail(), which pick the page and emit
 * loadEnded(). Each canvas has its own CanvasState, and the zoom buttons send the same command to
 * both. Closing is covered by a cancellation token and a QPointer, so a late result is dropped.
 */
#include "compression/queue/views/CompressionComparison.h"

#include "model/errors/LocalizedError.h"
#include "model/pipeline/ImagePipeline.h"
#include "model/values/ImageAsset.h"
#include "viewer/CanvasState.h"
#include "viewer/views/ImageScrollView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace CompressionPreviewLoader {

// Decodes the two snapshots on a pool thread, original first; showImages() relies on that order.
// The token is tested before each image and also passed to the decoder.
QFuture<Result> load(SharedCompressionSnapshots snapshots, CancellationToken token)
{
    return QtConcurrent::run([snapshots, token] {
        Result result;
        try {
            for (const QUrl &url : {snapshots->original(), snapshots->compressed()}) {
                token.throwIfCancelled();
                result.images.append(ImagePipeline::defaultDecode(url, std::nullopt, token));
            }
        } catch (...) {
            // Drops a first image that did decode, so a result holds either both images or a
            // failure. The exception travels inside the result because QFuture would replace a
            // type not derived from QException with QUnhandledException.
            result.images.clear();
            result.failure = std::current_exception();
        }
        return result;
    });
}

} // namespace CompressionPreviewLoader

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Waits for the decoding and reports it to one of the two callbacks. The arguments are taken by
// value because the coroutine outlives the constructor that starts it.
QCoro::Task<> loadInto(QPointer<CompressionComparison> sheet, SharedCompressionSnapshots snapshots,
                       CancellationToken token, std::function<void(const QList<OpenedImage> &)> loaded,
                       std::function<void(const QString &)> failed)
{
    QFuture<CompressionPreviewLoader::Result> future = CompressionPreviewLoader::load(snapshots, token);
    const CompressionPreviewLoader::Result result = co_await future;
    std::optional<QString> failure;
    try {
        // Rethrown to recover its type: a LocalizedError supplies text meant for the user, other
        // standard exceptions their what().
        if (result.failure)
            std::rethrow_exception(result.failure);
    } catch (const LocalizedError &error) {
        failure = error.localizedDescription();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The dialog may have been destroyed during the wait; its destructor also cancels the token.
    // Neither callback is called then.
    if (!sheet || token.isCancelled())
        co_return;
    if (failure)
        failed(*failure);
    else
        loaded(result.images);
}

} // namespace

CompressionComparison::CompressionComparison(const CompressionJob &job, ProductAnalytics &analytics, QWidget *parent)
    : QDialog(parent)
    , m_job(job)
    , m_beforeControls(new CanvasState(analytics, Clock::system(), this))
    , m_afterControls(new CanvasState(analytics, Clock::system(), this))
    , m_content(new QStackedWidget(this))
    , m_failureLabel(new QLabel(this))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize);
    setWindowTitle(job.source.fileName());

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    auto *name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    auto *actual = new QPushButton(tr("Actual Size"), this);
    auto *fit = new QPushButton(tr("Fit to Window"), this);
    auto *done = new QPushButton(tr("Done"), this);
    // Push buttons in a dialog become the default when focused. Turning that off here keeps Return
    // on Done.
    for (QPushButton *button : {actual, fit})
        button->setAutoDefault(false);
    done->setDefault(true);
    // The room left for the name: the sheet's width less the two 16-pixel margins, the three
    // buttons and the four gaps between the five header items. A longer name is shortened in the
    // middle, which keeps its extension visible.
    const int nameWidth = sheetSize.width() - 32 - actual->sizeHint().width() - fit->sizeHint().width()
                        - done->sizeHint().width() - 4 * header->spacing();
    name->setText(QFontMetrics(headline).elidedText(job.source.fileName(), Qt::ElideMiddle, nameWidth));
    name->setToolTip(job.source.fileName().toHtmlEscaped());
    header->addWidget(name);
    header->addStretch(1);
    header->addWidget(actual);
    header->addWidget(fit);
    header->addWidget(done);
    connect(actual, &QPushButton::clicked, this, &CompressionComparison::zoomToActualSize);
    connect(fit, &QPushButton::clicked, this, &CompressionComparison::zoomToFit);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);

    auto *loading = new QWidget(m_content);
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    auto *spinner = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(160);
    spinner->setTextVisible(false);
    auto *loadingLabel = new QLabel(tr("Loading Comparison…"), loading);
    spinner->setAccessibleName(loadingLabel->text());
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(loadingLabel, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    // Becomes page 0, which is shown first. The failure text is page 1 and the comparison page 2;
    // showImages() and fail() select pages by these numbers, so the order of the addWidget() calls
    // must stay.
    m_content->addWidget(loading);

    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_failureLabel->setContentsMargins(16, 16, 16, 16);
    m_content->addWidget(m_failureLabel);

    auto *split = new QSplitter(Qt::Horizontal, m_content);
    split->setChildrenCollapsible(false);
    split->addWidget(pane(tr("Original Image"), m_beforeCanvas, *m_beforeControls));
    split->addWidget(pane(tr("After"), m_afterCanvas, *m_afterControls));
    m_content->addWidget(split);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(divider(this));
    column->addWidget(m_content, 1);

    if (!job.change || !job.change->snapshots)
        return;
    // The callbacks hold a QPointer instead of `this`, since they are kept by a coroutine that can
    // outlast the dialog.
    const QPointer<CompressionComparison> self(this);
    auto loaded = [self](const QList<OpenedImage> &images) {
        if (self)
            self->showImages(images);
    };
    auto failed = [self](const QString &text) {
        if (self)
            self->fail(text);
    };
    QCoro::Task<> task = loadInto(self, job.change->snapshots, m_cancel, std::move(loaded), std::move(failed));
    // Destroying a QCoro task doesn't stop its coroutine, so the load continues after this
    // constructor returns.
    QCoro::Task<> detached = std::move(task);
}

// Cancels the load first, then dismantles the canvases while they still exist; as child widgets
// they are deleted later, by the base class destructor.
CompressionComparison::~CompressionComparison()
{
    m_cancel.cancel();
    for (ImageScrollView *canvas : {m_beforeCanvas, m_afterCanvas}) {
        if (canvas)
            canvas->dismantle();
    }
}

// Builds one titled half of the comparison. The new canvas is stored through the reference into
// the caller's member and attached to `controls`, which lets the zoom buttons reach it. The pane
// is made without a parent; the splitter adopts it when it is added.
QWidget *CompressionComparison::pane(const QString &label, ImageScrollView *&canvas, CanvasState &controls)
{
    auto *pane = new QWidget;
    pane->setMinimumWidth(300);
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *title = new QLabel(label, pane);
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 6, 0, 6);
    title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    column->addWidget(divider(pane));
    canvas = new ImageScrollView(Clock::system(), pane);
    canvas->setCanvasBackground(palette().color(QPalette::Base));
    column->addWidget(canvas, 1);
    controls.attach(*canvas);
    return pane;
}

// Fills both canvases and switches to the comparison. The snapshots can be read without a test
// because the constructor starts a load only when the job has them.
void CompressionComparison::showImages(const QList<OpenedImage> &images)
{
    if (images.size() != 2)
        return;
    const QList<QUrl> files{m_job.change->snapshots->original(), m_job.change->snapshots->compressed()};
    ImageScrollView *canvases[] = {m_beforeCanvas, m_afterCanvas};
    for (int index = 0; index < 2; ++index) {
        ImageAsset asset;
        // Both assets carry the job's source as their URL, so the snapshot's path serves as the id
        // that tells the two apart.
        asset.id = files[index].toLocalFile();
        asset.url = m_job.source;
        asset.pixelSize = QSizeF(images[index].image.size());
        asset.imageCount = 1;
        canvases[index]->configure(images[index], asset, std::nullopt);
    }
    m_images = images;
    m_content->setCurrentIndex(2);
    Q_EMIT loadEnded();
}

// Keeps the message and shows it in place of the images. Like showImages(), it emits loadEnded()
// after the page has changed, so a listener finds the final page.
void CompressionComparison::fail(const QString &text)
{
    m_failure = text;
    m_failureLabel->setText(text);
    m_content->setCurrentIndex(1);
    Q_EMIT loadEnded();
}

// Each side works out the zoom for its own image, so the two may cover different areas when their
// pixel sizes differ.
void CompressionComparison::zoomToActualSize()
{
    m_beforeControls->zoomToActualSize();
    m_afterControls->zoomToActualSize();
}

void CompressionComparison::zoomToFit()
{
    m_beforeControls->zoomToFit();
    m_afterControls->zoomToFit();
}
