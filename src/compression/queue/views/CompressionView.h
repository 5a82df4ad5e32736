#pragma once

#include "compression/service/CompressionJob.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class CompressionComparison;
class CompressionJobsModel;
class CompressionQueue;
class CompressionSettingsView;
class CompressionThumbnails;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;

// The content of a compression window: a toolbar (Add Images…, Remove from
// Queue, Retry, Compare Results), the queue's jobs as a list beside the
// settings pane, the message of the selected job, and a footer with
// progress, savings or the estimate, Cancel and Compress. Observes the queue
// and calls its operations; holds only the list's selection and the shown
// comparison. Estimates run while it is shown. Closing its window during a
// run cancels the run; the queue's errors show in an alert.
class CompressionView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{860, 440};

    explicit CompressionView(CompressionQueue &queue, QWidget *parent = nullptr);
    ~CompressionView() override;

    // The identifiers of the selected rows.
    QSet<QUuid> selectedIDs() const;
    // The first job in queue order whose row is selected.
    std::optional<CompressionJob> selectedJob() const;
    // One row is selected, its job holds a change, and the queue is idle.
    bool canCompare() const;
    // Delete: removes the selected jobs; while the queue is busy it only
    // empties the selection.
    void removeSelected();
    // Escape and Cancel: closes the window when no run is under way, else
    // asks the run to stop.
    void cancelOrClose();
    // Compress: prepares the run, asks about overwriting, starts.
    void startCompression();
    // The list's Compress: runs only the jobs of `ids` that can run, after
    // the overwrite question.
    void compressJobs(const QSet<QUuid> &ids);
    // Restore Original: replays the undo of the jobs' changes.
    void restoreOriginals(const QSet<QUuid> &ids);
    // Adds the file URLs among `urls`; false (refused) during a run or a
    // replay, or when none is a local file.
    bool handleDrop(const QList<QUrl> &urls);
    // Shows in the file manager each job's output when it completed with
    // one, else its source, in queue order.
    void revealInFileManager(const QSet<QUuid> &ids);
    // Where revealed files go: the desktop's file manager unless replaced.
    std::function<void(const QList<QUrl> &)> showInFileManager;
    // The folder chooser of the settings pane; an output folder the queue
    // refuses goes to its error.
    void chooseOutputFolder();
    // Add Images…: the open panel for images, added in the panel's order.
    void showAddPanel();
    // The add panel's filters: the first lists every image type.
    static QStringList addPanelFilters();
    // A double-click: the comparison of the one job given, when it holds a
    // change and the queue is idle.
    void openComparison(const QSet<QUuid> &ids);
    // The comparison sheet of `job`, replacing one shown.
    void showComparison(const CompressionJob &job);
    // The row menu for the jobs of `ids` (the caller owns it).
    QMenu *contextMenu(const QSet<QUuid> &ids);

    QTableView *list() const { return m_list; }
    CompressionThumbnails &thumbnails() const { return *m_thumbnails; }
    CompressionComparison *comparison() const;
    QMessageBox *errorAlert() const { return m_alert; }
    QWidget *emptyState() const { return m_empty; }
    QAction *addAction() const { return m_addImages; }
    QAction *removeAction() const { return m_removeImages; }
    QAction *retryAction() const { return m_retry; }
    QAction *compareAction() const { return m_compare; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool isBusy() const;
    void refresh();
    void showError();
    void showContextMenu(const QPoint &position);
    // Keeps the thumbnails of the rows in view only.
    void followVisibleRows();
    QWidget *makeEmptyState();

    QPointer<CompressionQueue> m_queue;
    CompressionJobsModel *m_model;
    CompressionThumbnails *m_thumbnails;
    QTableView *m_list;
    QWidget *m_empty;
    CompressionSettingsView *m_settings;
    QLabel *m_message;
    QWidget *m_messageDivider;
    QProgressBar *m_progress;
    QLabel *m_count;
    QProgressBar *m_estimating;
    QLabel *m_summary;
    QPushButton *m_cancel;
    QPushButton *m_compress;
    QAction *m_addImages;
    QAction *m_removeImages;
    QAction *m_retry;
    QAction *m_compare;
    QPointer<QWidget> m_watchedWindow;
    QPointer<CompressionComparison> m_comparison;
    QPointer<QMessageBox> m_alert;
    bool m_dropTargeted = false;
    bool m_followPending = false;
};
