/*
 * Builds the main pane of a compression window and connects it to the queue, which holds the jobs,
 * options and run state. User actions go from the toolbar, menus, keys and drops to the queue; the
 * queue answers with signals, and refresh() then derives the state of the controls from it again.
 * Calls that open a dialog run a nested event loop in which the view or the queue may go away, so
 * they hold guarded pointers and check them afterwards. The view also filters events of its list
 * and window, and tells the thumbnails which rows are visible.
 */
#include "compression/queue/views/CompressionView.h"

#include "chrome/views/SymbolIcons.h"
#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/queue/CompressionHistory.h"
#include "compression/queue/CompressionJobText.h"
#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionComparison.h"
#include "compression/queue/views/CompressionJobDelegate.h"
#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/queue/views/CompressionSettingsView.h"
#include "compression/queue/views/CompressionThumbnails.h"
#include "model/errors/LocalizedError.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ContentType.h"
#include "platform/FileManager.h"
#include "platform/TestMode.h"
#include "workspace/views/OpenPanelDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

CompressionView::CompressionView(CompressionQueue &queue, QWidget *parent)
    : QWidget(parent)
    , m_queue(&queue)
    , m_model(new CompressionJobsModel(queue, this))
    , m_thumbnails(new CompressionThumbnails(queue, this))
    , m_list(new QTableView(this))
    , m_message(new QLabel(this))
    , m_messageDivider(divider(this))
    , m_progress(new QProgressBar(this))
    , m_count(new QLabel(this))
    , m_estimating(new QProgressBar(this))
    , m_summary(new QLabel(this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_compress(new QPushButton(tr("Compress"), this))
{
    // Held as a replaceable function, so a caller can put another action in its place;
    // revealInFileManager also accepts an empty one.
    showInFileManager = [](const QList<QUrl> &urls) { FileManager::showItems(urls); };
    setMinimumSize(minimumContentSize);
    setAcceptDrops(true);

    m_list->setModel(m_model);
    // The delegate gets the model and the thumbnails by reference, so both have to exist before it
    // is made.
    m_list->setItemDelegate(new CompressionJobDelegate(*m_model, *m_thumbnails, m_list));
    m_list->setSortingEnabled(false);
    m_list->setWordWrap(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAccessibleName(tr("Compression Queue"));
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(CompressionJobDelegate::rowHeight);
    m_list->setShowGrid(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list takes no drops itself, so that they reach this view, which has the drop handlers
    // and draws the highlight.
    m_list->setAcceptDrops(false);
    m_list->setMinimumWidth(500);
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionsClickable(false);
    header->setMinimumSectionSize(70);
    // The name column takes whatever width is left over. The three size columns are fixed at the
    // width the delegate works out from the font, so they neither stretch nor can be dragged.
    header->setSectionResizeMode(CompressionJobsModel::name, QHeaderView::Stretch);
    const QFontMetrics metrics = m_list->fontMetrics();
    header->resizeSection(CompressionJobsModel::status,
                          CompressionJobDelegate::columnWidth(CompressionJobsModel::status, metrics));
    for (auto fixed : {CompressionJobsModel::before, CompressionJobsModel::after, CompressionJobsModel::savings}) {
        header->setSectionResizeMode(fixed, QHeaderView::Fixed);
        header->resizeSection(fixed, CompressionJobDelegate::columnWidth(fixed, metrics));
    }
    // Two filters are needed because key presses arrive at the list, while resizing of the area
    // that shows the rows arrives at its viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CompressionView::showContextMenu);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        openComparison({index.data(CompressionJobsModel::jobIDRole).toUuid()});
    });
    connect(m_thumbnails, &CompressionThumbnails::loaded, this, [this](const QUuid &id) {
        // The signal carries only the job's id, so its row is searched for. Only the name cell is
        // repainted, and a job that has left the model meanwhile matches no row and repaints
        // nothing.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (m_model->job(row)->id == id) {
                m_list->viewport()->update(m_list->visualRect(m_model->index(row, CompressionJobsModel::name)));
                return;
            }
        }
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Restarting the rest timer first means that requests made while the newly exposed rows
        // are painted wait until the list stands still. Rows that moved out are dropped in
        // followVisibleRows.
        m_thumbnails->scrolled();
        followVisibleRows();
    });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &CompressionView::followVisibleRows);
    // Connected apart from the two above because rowsMoved has a different parameter list and
    // cannot share their array of signal pointers.
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &CompressionView::followVisibleRows);
    m_empty = makeEmptyState();

    // The toolbar.
    auto *toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addImages = toolbar->addAction(symbolIcon(QStringLiteral("plus")), tr("Add Images…"), this,
                                     &CompressionView::showAddPanel);
    m_removeImages = toolbar->addAction(symbolIcon(QStringLiteral("minus")), tr("Remove from Queue"), this,
                                        &CompressionView::removeSelected);
    m_retry = toolbar->addAction(symbolIcon(QStringLiteral("arrow.clockwise")), tr("Retry"), this, [this] {
        if (m_queue)
            m_queue->retryFailedJobs();
    });
    toolbar->addSeparator();
    m_compare = toolbar->addAction(symbolIcon(QStringLiteral("rectangle.split.2x1")), tr("Compare Results"), this,
                                   [this] {
                                       // The state is checked again here although refresh()
                                       // disables the action, and the job is copied out of the
                                       // queue before the comparison opens.
                                       if (const std::optional<CompressionJob> job = selectedJob(); job && canCompare())
                                           showComparison(*job);
                                   });

    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(12, 12, 12, 12);
    m_message->setForegroundRole(QPalette::PlaceholderText);

    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(tr("Compression Progress"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, since the estimate
    // reports no progress here.
    m_estimating->setRange(0, 0);
    m_estimating->setFixedSize(48, 10);
    m_estimating->setTextVisible(false);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    m_cancel->setObjectName(QStringLiteral("cancelCompression"));
    m_cancel->setAutoDefault(false);
    m_compress->setObjectName(QStringLiteral("startCompression"));
    m_compress->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &CompressionView::cancelOrClose);
    connect(m_compress, &QPushButton::clicked, this, &CompressionView::startCompression);
    // Overwriting the originals asks first, window-modal over this window,
    // unless a window of the program asks already.
    if (!queue.askOverwrite) {
        // The function is stored in the queue, which may outlive this view, so it holds a guarded
        // pointer. Without a view it returns the default answer and shows nothing.
        const QPointer<CompressionView> view(this);
        queue.askOverwrite = [view](const CompressionQueue::OverwriteQuestion &question) {
            CompressionQueue::OverwriteAnswer answer;
            if (!view)
                return answer;
            // The window (and the question with it) may close while the
            // question waits: then nobody answered, which is no.
            const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QString(), question.message,
                                                              QMessageBox::NoButton, view->window());
            box->setInformativeText(question.informativeText);
            QPushButton *overwrite = box->addButton(question.overwriteButton, QMessageBox::DestructiveRole);
            QPushButton *cancel = box->addButton(question.cancelButton, QMessageBox::RejectRole);
            // Cancel is both the default and the escape button, so neither Return nor Escape can
            // confirm overwriting by accident.
            box->setDefaultButton(cancel);
            box->setEscapeButton(cancel);
            auto *remind = new QCheckBox(question.suppressionTitle, box);
            box->setCheckBox(remind);
            box->exec();
            if (!box || !view)
                return answer;
            // The answers are read before the box is deleted, because the button and the checkbox
            // are its children and go with it.
            answer.overwrite = box->clickedButton() == overwrite;
            answer.dontRemind = remind->isChecked();
            delete box.data();
            return answer;
        };
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // Escape does what the Cancel button does and follows its enabled state, so it has no
        // effect while a cancellation is in progress or the history is replaying.
        if (m_cancel->isEnabled())
            cancelOrClose();
    });

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 10);
    footer->addWidget(m_progress);
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(m_estimating);
    footer->addSpacing(6);
    footer->addWidget(m_summary);
    footer->addWidget(m_cancel);
    footer->addWidget(m_compress);

    m_settings = new CompressionSettingsView(queue, [this] { chooseOutputFolder(); }, this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(m_list);
    split->addWidget(m_settings);
    // Extra width goes to the list; the settings pane keeps its size when the window grows.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(split, 1);
    column->addWidget(m_messageDivider);
    column->addWidget(m_message);
    column->addWidget(divider(this));
    column->addLayout(footer);

    // These signals share one signature, so a single loop can connect them; refresh() reads
    // everything from the queue and needs no arguments.
    for (auto signal : {&CompressionQueue::jobsChanged, &CompressionQueue::busyChanged,
                        &CompressionQueue::historyChanged})
        connect(&queue, signal, this, &CompressionView::refresh);
    // Repaints the visible cells as well, since refresh() updates only the controls around the
    // list.
    connect(&queue, &CompressionQueue::jobsChanged, this, [this] { m_list->viewport()->update(); });
    connect(&queue, &CompressionQueue::errorChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::optionsChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::errorChanged, this, &CompressionView::showError);
    connect(&queue, &CompressionQueue::isEstimatingChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::isRunningChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::isCancellingChanged, this, &CompressionView::refresh);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CompressionView::refresh);
    // Sets the first state by hand, because no signal has been received yet.
    refresh();
}

CompressionView::~CompressionView()
{
    // The comparison's parent is the window and not this view, so it would otherwise outlive the
    // view. Deleting null is harmless when none is open.
    delete m_comparison.data();
}

CompressionComparison *CompressionView::comparison() const
{
    return m_comparison;
}

QWidget *CompressionView::makeEmptyState()
{
    // A child of the viewport lies over the area of the rows. No layout manages it there, so
    // refresh() and the resize branch of eventFilter() set its geometry.
    auto *empty = new QWidget(m_list->viewport());
    auto *column = new QVBoxLayout(empty);
    column->addStretch(1);
    auto *icon = new QLabel(empty);
    icon->setPixmap(symbolIcon(QStringLiteral("arrow.down.and.line.horizontal.and.arrow.up")).pixmap(QSize(32, 32)));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *title = new QLabel(tr("Compress Images"), empty);
    QFont font = title->font();
    font.setBold(true);
    // Scales the title with the user's font: a 10 point font gives 13 points.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *description = new QLabel(tr("Drop images here, or add them with the toolbar."), empty);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description);
    auto *add = new QPushButton(tr("Add Images…"), empty);
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &CompressionView::showAddPanel);
    column->addWidget(add, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

bool CompressionView::isBusy() const
{
    // A queue that is gone counts as busy. Callers rely on this: once isBusy() has returned false,
    // they use m_queue without another null check.
    return !m_queue || m_queue->isBusy();
}

QSet<QUuid> CompressionView::selectedIDs() const
{
    QSet<QUuid> ids;
    for (const QModelIndex &row : m_list->selectionModel()->selectedRows())
        ids.insert(row.data(CompressionJobsModel::jobIDRole).toUuid());
    return ids;
}

std::optional<CompressionJob> CompressionView::selectedJob() const
{
    if (!m_queue)
        return std::nullopt;
    const QSet<QUuid> selected = selectedIDs();
    // Walks the queue and not the selection, so that with several rows selected the result is the
    // first one in queue order, whatever order they were clicked in.
    for (const CompressionJob &job : m_queue->jobs()) {
        if (selected.contains(job.id))
            return job;
    }
    return std::nullopt;
}

bool CompressionView::canCompare() const
{
    const std::optional<CompressionJob> job = selectedJob();
    // With exactly one id selected, selectedJob() can only be that job. It needs a recorded change
    // to compare, and the queue's analytics because the comparison takes them by reference.
    return selectedIDs().size() == 1 && job && job->change && !isBusy() && m_queue->analytics();
}

void CompressionView::refresh()
{
    if (!m_queue)
        return;
    const CompressionQueue &queue = *m_queue;
    const bool running = queue.isRunning();
    m_progress->setVisible(running);
    // The maximum is at least 1, because a range of 0 to 0 would turn the bar into a busy
    // indicator. The range is set before the value, since QProgressBar ignores a value outside its
    // current range.
    m_progress->setRange(0, std::max<int>(1, int(queue.jobs().size())));
    m_progress->setValue(queue.finishedCount());
    const qsizetype count = queue.jobs().size();
    if (running)
        m_count->setText(queue.isCancelling() ? tr("Cancelling…") : tr("Compressing…"));
    else
        m_count->setText(count == 1 ? tr("1 image", "Queue count")
                                    : tr("%1 images", "Queue count").arg(QLocale().toString(qint64(count))));

    const std::uint64_t saved = queue.totalSavedBytes();
    // Savings are shown once bytes were saved, during a run, or when there is no estimate to show
    // instead. For example, with 0 bytes saved, no run and an estimate under way, the result is
    // false and the footer shows the estimate.
    const bool showsSavings = saved != 0 || running || (!queue.isEstimating() && !queue.estimateTotals());
    if (showsSavings) {
        // Keeps the unsigned total within the signed 64-bit range: a total of 2^63 would be shown
        // as 2^63 - 1 and could not turn negative in a signed conversion.
        const std::uint64_t capped = std::min<std::uint64_t>(saved, std::numeric_limits<qint64>::max());
        const QString bytes = byteCountText(capped);
        m_summary->setText(tr("Saved %1", "Total compression savings").arg(bytes));
        // One label serves both texts, so its object name and accessibility texts are set in both
        // branches; otherwise those of the other state would remain.
        m_summary->setObjectName(QString());
        m_summary->setAccessibleName(tr("Total Savings"));
        m_summary->setAccessibleDescription(bytes);
    } else {
        const QString estimate = CompressionJobText::estimateSummaryText(queue);
        m_summary->setText(estimate);
        m_summary->setObjectName(QStringLiteral("compressionEstimate"));
        m_summary->setAccessibleName(estimate);
        m_summary->setAccessibleDescription(QString());
    }
    m_estimating->setVisible(!showsSavings && queue.isEstimating());

    // Stays enabled while nothing runs, because the button then closes the window.
    m_cancel->setEnabled(!queue.isCancelling() && !queue.history().isReplaying());
    m_compress->setEnabled(queue.canStart());
    m_settings->setEnabled(!isBusy());
    const QSet<QUuid> selected = selectedIDs();
    m_addImages->setEnabled(!isBusy());
    m_removeImages->setEnabled(!selected.isEmpty() && !isBusy());
    m_retry->setEnabled(queue.canRetry());
    m_compare->setEnabled(canCompare());
    // The geometry is set along with the visibility, since the placeholder is not in a layout and
    // may appear after the viewport has changed size.
    m_empty->setVisible(queue.jobs().isEmpty());
    m_empty->setGeometry(m_list->viewport()->rect());

    // The message of the first selected job, in queue order.
    const std::optional<CompressionJob> first = selectedJob();
    const bool hasMessage = first && first->message;
    m_message->setText(hasMessage ? *first->message : QString());
    m_message->setVisible(hasMessage);
    m_messageDivider->setVisible(hasMessage);
}

void CompressionView::showError()
{
    // One alert at a time. The same test is made again in the timer callback, because the error
    // may be cleared or another alert opened before it runs.
    if (!m_queue || !m_queue->error() || m_alert)
        return;
    // Shown once the signal has returned, so that no nested loop runs inside
    // the queue's change.
    QTimer::singleShot(0, this, [this] {
        if (!m_queue || !m_queue->error() || m_alert)
            return;
        m_alert = new QMessageBox(QMessageBox::Warning, tr("Unable to Complete Action"), *m_queue->error(),
                                  QMessageBox::Ok, window());
        m_alert->setText(tr("Unable to Complete Action"));
        m_alert->setInformativeText(*m_queue->error());
        // Together with open(), which returns at once, this blocks only the window concerned and
        // runs no nested event loop.
        m_alert->setWindowModality(Qt::WindowModal);
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        // However the alert goes, the error goes with it.
        connect(m_alert, &QDialog::finished, this, [this] {
            if (m_queue)
                m_queue->setError(std::nullopt);
        });
        m_alert->open();
    });
}

void CompressionView::chooseOutputFolder()
{
    const QPointer<CompressionQueue> queue = m_queue;
    if (!queue)
        return;
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    if (TestMode::isActive())
        options |= QFileDialog::DontUseNativeDialog;
    // The view may be gone when the panel returns; the queue stays.
    const QUrl folder = QFileDialog::getExistingDirectoryUrl(window(), QString(), QUrl(), options);
    if (folder.isEmpty() || !queue)
        return;
    // A folder the queue refuses becomes its current error, so the user learns of it through the
    // same alert as other failures.
    try {
        queue->setOutputFolder(folder);
    } catch (const LocalizedError &error) {
        queue->setError(error.localizedDescription());
    }
}

void CompressionView::showAddPanel()
{
    if (isBusy())
        return;
    QFileDialog::Options options;
    if (TestMode::isActive())
        options |= QFileDialog::DontUseNativeDialog;
    // The panel goes with the window when that closes meanwhile.
    const QPointer<CompressionQueue> queue = m_queue;
    const QPointer<QFileDialog> panel = new QFileDialog(window());
    panel->setOptions(options);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setNameFilters(addPanelFilters());
    const bool accepted = panel->exec() == QDialog::Accepted;
    if (!panel)
        return;
    // The selection is copied before the panel is deleted. A cancelled panel is deleted as well,
    // and only then is the result judged.
    const QList<QUrl> urls = panel->selectedUrls();
    delete panel.data();
    if (accepted && queue && !urls.isEmpty())
        queue->add(urls);
}

QStringList CompressionView::addPanelFilters()
{
    // Every image type the queue takes first, then one filter per common
    // type, then every file.
    QStringList filters = OpenPanelDialog::nameFilters({QLatin1String(ContentType::image)});
    const QMimeDatabase types;
    for (const char *name : {"image/jpeg", "image/png", "image/webp", "image/heic", "image/tiff", "image/gif",
                             "image/bmp", "image/svg+xml"}) {
        const QMimeType type = types.mimeTypeForName(QLatin1String(name));
        // A type the system's MIME database does not know gets no filter of its own; its files can
        // still be reached through the last entry.
        if (type.isValid())
            filters.append(type.filterString());
    }
    filters.append(tr("All Files (*)"));
    return filters;
}

void CompressionView::removeSelected()
{
    // The ids are taken before the jobs go, because the selection changes with the rows. isBusy()
    // also covers a missing queue, and the selection is cleared even when nothing could be
    // removed.
    const QSet<QUuid> ids = selectedIDs();
    if (!isBusy())
        m_queue->removeJobs(ids);
    m_list->clearSelection();
}

void CompressionView::cancelOrClose()
{
    // During a run the first press only cancels and leaves the window open; when nothing runs, the
    // same call closes it.
    if (m_queue && m_queue->isRunning()) {
        m_queue->cancelRun();
        return;
    }
    window()->close();
}

// The view may be gone once the overwrite question returns (its window
// closed meanwhile): both read only the queue afterwards.
void CompressionView::startCompression()
{
    const QPointer<CompressionQueue> queue = m_queue;
    if (!queue || !queue->canStart())
        return;
    queue->prepareRun();
    // The question may run a nested event loop, so the queue is tested again before it is started.
    // The options are read only after the answer, so the flag matches the output setting at the
    // moment of the start.
    if (queue->confirmOverwriteIfNeeded() && queue)
        queue->start(queue->options().output == CompressionOutput::overwrite);
}

void CompressionView::compressJobs(const QSet<QUuid> &ids)
{
    const QPointer<CompressionQueue> queue = m_queue;
    if (!queue || !queue->canCompress(ids))
        return;
    // The queue returns the ids that are to run, and only these are passed on to start(). An empty
    // set ends here, before the overwrite question is asked for nothing.
    const QSet<QUuid> runs = queue->compressJobs(ids);
    if (runs.isEmpty() || !queue->confirmOverwriteIfNeeded() || !queue)
        return;
    queue->start(queue->options().output == CompressionOutput::overwrite, runs);
}

void CompressionView::restoreOriginals(const QSet<QUuid> &ids)
{
    if (!m_queue || !m_queue->canRestore(ids))
        return;
    // Analytics are optional here: without them the restore is not recorded but still takes place.
    // The count is that of the ids passed in.
    if (ProductAnalytics *analytics = m_queue->analytics())
        analytics->recordInstantUse(AnalyticsFeature::compressionRestore,
                                    {{AnalyticsProperty::count, qint64(ids.size())}}, 0);
    m_queue->history().replay(ids, true);
}

bool CompressionView::handleDrop(const QList<QUrl> &urls)
{
    if (isBusy())
        return false;
    QList<QUrl> files;
    // Only local files are taken from a mixed drop: two files and one web address add the two
    // files and return true. With web addresses alone the result is false, and dropEvent() ignores
    // the event.
    std::copy_if(urls.begin(), urls.end(), std::back_inserter(files), [](const QUrl &url) { return url.isLocalFile(); });
    if (files.isEmpty())
        return false;
    m_queue->add(files);
    return true;
}

void CompressionView::revealInFileManager(const QSet<QUuid> &ids)
{
    if (!m_queue)
        return;
    QList<QUrl> urls;
    for (const CompressionJob &job : m_queue->jobs()) {
        if (!ids.contains(job.id))
            continue;
        // A completed job with an output file shows that file; any other job shows its source, so
        // each matching job contributes exactly one URL, in queue order.
        const bool showsOutput = job.status == CompressionJob::Status::completed && job.outputURL;
        urls.append(showsOutput ? *job.outputURL : job.source);
    }
    if (!urls.isEmpty() && showInFileManager)
        showInFileManager(urls);
}

void CompressionView::openComparison(const QSet<QUuid> &ids)
{
    // The double click comes here without passing a disabled action, so the conditions are checked
    // in full; a job without a recorded change opens nothing.
    if (ids.size() != 1 || !m_queue || isBusy() || !m_queue->analytics())
        return;
    const CompressionJob *job = m_queue->job(*ids.begin());
    if (job && job->change)
        showComparison(*job);
}

void CompressionView::showComparison(const CompressionJob &job)
{
    if (!m_queue || !m_queue->analytics())
        return;
    // At most one comparison is open for this view: an earlier one is deleted before the new one
    // is made.
    delete m_comparison.data();
    m_comparison = new CompressionComparison(job, *m_queue->analytics(), window());
    m_comparison->setAttribute(Qt::WA_DeleteOnClose);
    m_comparison->open();
}

QMenu *CompressionView::contextMenu(const QSet<QUuid> &ids)
{
    auto *menu = new QMenu(this);
    // The jobs are copied and the ids captured by value, so the actions keep working on what was
    // clicked even if the queue or the selection changes while the menu is open.
    QList<CompressionJob> jobs;
    if (m_queue) {
        for (const CompressionJob &job : m_queue->jobs())
            if (ids.contains(job.id))
                jobs.append(job);
    }
    menu->addAction(tr("Show in File Manager"), this, [this, ids] { revealInFileManager(ids); })
        ->setEnabled(!jobs.isEmpty());
    // The order of the tests matters: first() needs the list not to be empty, and !isBusy() proves
    // that the queue exists before its analytics are asked for.
    const bool comparable = jobs.size() == 1 && jobs.first().change
                         && jobs.first().status == CompressionJob::Status::completed && !isBusy()
                         && m_queue->analytics();
    menu->addAction(tr("Compare Results"), this, [this, jobs] { showComparison(jobs.first()); })
        ->setEnabled(comparable);
    menu->addSeparator();
    menu->addAction(tr("Compress"), this, [this, ids] { compressJobs(ids); })
        ->setEnabled(m_queue && m_queue->canCompress(ids));
    menu->addAction(tr("Restore Original"), this, [this, ids] { restoreOriginals(ids); })
        ->setEnabled(m_queue && m_queue->canRestore(ids));
    menu->addSeparator();
    menu->addAction(tr("Remove from Queue"), this, [this, ids] {
            if (isBusy())
                return;
            m_queue->removeJobs(ids);
            // Deselects only the removed ids, so that other selected rows stay selected;
            // removeSelected() clears the whole selection instead.
            for (const QModelIndex &row : m_list->selectionModel()->selectedRows()) {
                if (ids.contains(row.data(CompressionJobsModel::jobIDRole).toUuid()))
                    m_list->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            }
        })->setEnabled(!jobs.isEmpty() && !isBusy());
    return menu;
}

void CompressionView::showContextMenu(const QPoint &position)
{
    const QModelIndex clicked = m_list->indexAt(position);
    if (!clicked.isValid())
        return;
    QSet<QUuid> ids = selectedIDs();
    const QUuid clickedID = clicked.data(CompressionJobsModel::jobIDRole).toUuid();
    // A click outside the selection concerns that row alone, without changing the selection. With
    // A and B selected, a click on C gives {C}, while a click on A gives {A, B}.
    if (!ids.contains(clickedID))
        ids = {clickedID};
    // The menu is a child of this view and may be destroyed while exec() waits, so the guarded
    // pointer is what gets deleted: null if it is already gone.
    const QPointer<QMenu> menu = contextMenu(ids);
    menu->exec(m_list->viewport()->mapToGlobal(position));
    delete menu.data();
}

void CompressionView::followVisibleRows()
{
    // Merges a burst of scroll, resize and model signals into one pass from the event loop, after
    // the current change has returned.
    if (m_followPending)
        return;
    m_followPending = true;
    QTimer::singleShot(0, this, [this] {
        m_followPending = false;
        const int rows = m_model->rowCount();
        QSet<QUuid> visible;
        if (rows > 0) {
            int top = m_list->rowAt(0);
            int bottom = m_list->rowAt(m_list->viewport()->height() - 1);
            top = std::max(top, 0);
            // rowAt() returns -1 below the last row. With 3 rows in a tall viewport, top is 0 and
            // bottom becomes 2, so all three are kept. With no rows the set stays empty and every
            // picture is dropped.
            bottom = bottom < 0 ? rows - 1 : bottom;
            for (int row = top; row <= bottom; ++row)
                visible.insert(m_model->job(row)->id);
        }
        m_thumbnails->keepOnly(visible);
    });
}

bool CompressionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Both keys remove the selected rows, and the event is consumed so that the table does not
        // handle it too.
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            removeSelected();
            return true;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        m_empty->setGeometry(m_list->viewport()->rect());
        followVisibleRows();
    }
    // Closing the window cancels a run by whatever way it is closed. The event is not consumed
    // here, so the close itself goes on.
    if (watched == m_watchedWindow && event->type() == QEvent::Close && m_queue && m_queue->isRunning())
        m_queue->cancelRun();
    // Return runs Compress, as a default button does in a dialog: the window
    // sees the key only when the focused widget (a text field that commits
    // with Return, a button) left it alone.
    if (watched == m_watchedWindow && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad modifier is masked out because Enter on the keypad carries it; Return with
        // Shift, Ctrl or Alt is left to others. A plain Return is consumed even when Compress is
        // disabled.
        if (isReturn && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (m_compress->isEnabled())
                startCompression();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CompressionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is looked up on each show, because the view may have been placed in another one
    // since. The filter moves along, so that only the present window's close and key events are
    // handled.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    if (!m_queue)
        return;
    // The defaults are loaded before the estimates are switched on and refreshed, so that the
    // refresh works with the options as loaded.
    m_queue->loadPreferenceDefaults();
    m_queue->setEstimatesActive(true);
    m_queue->refreshEstimates();
}

void CompressionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Estimates are for display only, so they are switched off while the view is hidden;
    // showEvent() turns them on again.
    if (m_queue)
        m_queue->deactivateEstimates();
}

void CompressionView::dragEnterEvent(QDragEnterEvent *event)
{
    // Decides only whether URLs are offered and the queue is free. Whether any of them is a local
    // file is settled on the drop, in handleDrop().
    if (event->mimeData()->hasUrls() && !isBusy()) {
        event->acceptProposedAction();
        m_dropTargeted = true;
        update();
    }
}

void CompressionView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    m_dropTargeted = false;
    update();
}

void CompressionView::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the highlight has to be cleared here too.
    m_dropTargeted = false;
    update();
    if (handleDrop(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CompressionView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_dropTargeted)
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // The pen is 2 wide and centred on its path, so the path is inset by 1: the left edge then
    // covers 0 to 2 and no part of the frame is clipped.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}
