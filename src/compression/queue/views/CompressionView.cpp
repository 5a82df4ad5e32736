#include "compression/queue/views/CompressionView.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/queue/CompressionHistory.h"
#include "compression/queue/CompressionJobText.h"
#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/queue/views/CompressionSettingsView.h"
#include "model/errors/LocalizedError.h"
#include "platform/FileManager.h"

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
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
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
    , m_list(new QTableView(this))
    , m_message(new QLabel(this))
    , m_messageDivider(divider(this))
    , m_progress(new QProgressBar(this))
    , m_count(new QLabel(this))
    , m_summary(new QLabel(this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_compress(new QPushButton(tr("Compress"), this))
{
    setMinimumSize(minimumContentSize);
    setAcceptDrops(true);

    m_list->setModel(m_model);
    m_list->setSortingEnabled(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAccessibleName(tr("Compression Queue"));
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAcceptDrops(false);
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionsClickable(false);
    header->setMinimumSectionSize(70);
    header->setSectionResizeMode(CompressionJobsModel::name, QHeaderView::Stretch);
    header->resizeSection(CompressionJobsModel::status, 110);
    for (int fixed : {int(CompressionJobsModel::before), int(CompressionJobsModel::after),
                      int(CompressionJobsModel::savings)}) {
        header->setSectionResizeMode(fixed, QHeaderView::Fixed);
        header->resizeSection(fixed, 80);
    }
    m_list->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CompressionView::showContextMenu);

    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(12, 12, 12, 12);
    m_message->setForegroundRole(QPalette::PlaceholderText);

    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(tr("Compression Progress"));
    m_summary->setAccessibleName(QStringLiteral("compressionEstimate"));
    m_cancel->setObjectName(QStringLiteral("cancelCompression"));
    m_cancel->setAutoDefault(false);
    m_compress->setObjectName(QStringLiteral("startCompression"));
    m_compress->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &CompressionView::cancelOrClose);
    connect(m_compress, &QPushButton::clicked, this, &CompressionView::startCompression);
    // Overwriting the originals asks first, window-modal over this window,
    // unless a window of the program asks already.
    if (!queue.askOverwrite) {
        const QPointer<CompressionView> view(this);
        queue.askOverwrite = [view](const CompressionQueue::OverwriteQuestion &question) {
            CompressionQueue::OverwriteAnswer answer;
            if (!view)
                return answer;
            QMessageBox box(QMessageBox::Warning, QString(), question.message, QMessageBox::NoButton, view->window());
            box.setInformativeText(question.informativeText);
            QPushButton *overwrite = box.addButton(question.overwriteButton, QMessageBox::DestructiveRole);
            QPushButton *cancel = box.addButton(question.cancelButton, QMessageBox::RejectRole);
            box.setDefaultButton(cancel);
            box.setEscapeButton(cancel);
            auto *remind = new QCheckBox(question.suppressionTitle, &box);
            box.setCheckBox(remind);
            box.exec();
            answer.overwrite = box.clickedButton() == overwrite;
            answer.dontRemind = remind->isChecked();
            return answer;
        };
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_cancel->isEnabled())
            cancelOrClose();
    });

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 10);
    footer->addWidget(m_progress);
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(m_summary);
    footer->addWidget(m_cancel);
    footer->addWidget(m_compress);

    m_settings = new CompressionSettingsView(queue, [this] { chooseOutputFolder(); }, this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_list->setMinimumWidth(500);
    split->addWidget(m_list);
    split->addWidget(m_settings);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(split, 1);
    column->addWidget(m_messageDivider);
    column->addWidget(m_message);
    column->addWidget(divider(this));
    column->addLayout(footer);

    for (auto signal : {&CompressionQueue::jobsChanged, &CompressionQueue::errorChanged,
                        &CompressionQueue::busyChanged, &CompressionQueue::historyChanged})
        connect(&queue, signal, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::isEstimatingChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::isRunningChanged, this, &CompressionView::refresh);
    connect(&queue, &CompressionQueue::isCancellingChanged, this, &CompressionView::refresh);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CompressionView::refresh);
    refresh();
}

CompressionView::~CompressionView() = default;

bool CompressionView::isBusy() const
{
    return !m_queue || m_queue->isBusy();
}

QSet<QUuid> CompressionView::selectedIDs() const
{
    QSet<QUuid> ids;
    for (const QModelIndex &row : m_list->selectionModel()->selectedRows())
        ids.insert(row.data(CompressionJobsModel::jobIDRole).toUuid());
    return ids;
}

void CompressionView::refresh()
{
    if (!m_queue)
        return;
    const CompressionQueue &queue = *m_queue;
    const bool running = queue.isRunning();
    m_progress->setVisible(running);
    m_progress->setRange(0, std::max<int>(1, int(queue.jobs().size())));
    m_progress->setValue(queue.finishedCount());
    const qsizetype count = queue.jobs().size();
    if (running)
        m_count->setText(queue.isCancelling() ? tr("Cancelling…") : tr("Compressing…"));
    else
        m_count->setText(count == 1 ? tr("1 image", "Queue count")
                                    : tr("%1 images", "Queue count").arg(QLocale().toString(qint64(count))));

    const std::uint64_t saved = queue.totalSavedBytes();
    if (saved != 0 || running || (!queue.isEstimating() && !queue.estimateTotals())) {
        const std::uint64_t capped = std::min<std::uint64_t>(saved, std::numeric_limits<qint64>::max());
        m_summary->setText(tr("Saved %1", "Total compression savings").arg(byteCountText(capped)));
    } else {
        m_summary->setText(CompressionJobText::estimateSummaryText(queue));
    }

    m_cancel->setEnabled(!queue.isCancelling() && !queue.history().isReplaying());
    m_compress->setEnabled(queue.canStart());
    m_settings->setEnabled(!isBusy());

    // The message of the first selected job, in queue order.
    const QSet<QUuid> selected = selectedIDs();
    const auto first = std::find_if(queue.jobs().begin(), queue.jobs().end(),
                                    [&](const CompressionJob &job) { return selected.contains(job.id); });
    const bool hasMessage = first != queue.jobs().end() && first->message;
    m_message->setText(hasMessage ? *first->message : QString());
    m_message->setVisible(hasMessage);
    m_messageDivider->setVisible(hasMessage);
}

void CompressionView::chooseOutputFolder()
{
    if (!m_queue)
        return;
    const QUrl folder = QFileDialog::getExistingDirectoryUrl(window(), QString(), QUrl(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    try {
        m_queue->setOutputFolder(folder);
    } catch (const LocalizedError &error) {
        m_queue->setError(error.localizedDescription());
    }
}

void CompressionView::removeSelected()
{
    const QSet<QUuid> ids = selectedIDs();
    if (!isBusy())
        m_queue->removeJobs(ids);
    m_list->clearSelection();
}

void CompressionView::cancelOrClose()
{
    if (m_queue && m_queue->isRunning()) {
        m_queue->cancelRun();
        return;
    }
    window()->close();
}

void CompressionView::startCompression()
{
    if (!m_queue || !m_queue->canStart())
        return;
    m_queue->prepareRun();
    if (m_queue->confirmOverwriteIfNeeded())
        m_queue->start(m_queue->options().output == CompressionOutput::overwrite);
}

bool CompressionView::handleDrop(const QList<QUrl> &urls)
{
    if (isBusy())
        return false;
    QList<QUrl> files;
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
        const bool showsOutput = job.status == CompressionJob::Status::completed && job.outputURL;
        urls.append(showsOutput ? *job.outputURL : job.source);
    }
    if (!urls.isEmpty())
        FileManager::showItems(urls);
}

void CompressionView::showContextMenu(const QPoint &position)
{
    const QModelIndex clicked = m_list->indexAt(position);
    if (!clicked.isValid())
        return;
    QSet<QUuid> ids = selectedIDs();
    const QUuid clickedID = clicked.data(CompressionJobsModel::jobIDRole).toUuid();
    if (!ids.contains(clickedID))
        ids = {clickedID};
    QMenu menu(this);
    menu.addAction(tr("Show in File Manager"), this, [this, ids] { revealInFileManager(ids); });
    menu.addSeparator();
    QAction *remove = menu.addAction(tr("Remove from Queue"), this, [this, ids] {
        if (isBusy())
            return;
        m_queue->removeJobs(ids);
    });
    remove->setEnabled(!isBusy());
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

bool CompressionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            removeSelected();
            return true;
        }
    }
    if (watched == m_watchedWindow && event->type() == QEvent::Close && m_queue && m_queue->isRunning())
        m_queue->cancelRun();
    return QWidget::eventFilter(watched, event);
}

void CompressionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    if (!m_queue)
        return;
    m_queue->loadPreferenceDefaults();
    m_queue->setEstimatesActive(true);
    m_queue->refreshEstimates();
}

void CompressionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_queue)
        m_queue->deactivateEstimates();
}

void CompressionView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() && !isBusy())
        event->acceptProposedAction();
}

void CompressionView::dropEvent(QDropEvent *event)
{
    if (handleDrop(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}
