#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class CompressionJobsModel;
class CompressionQueue;
class CompressionSettingsView;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

// The content of a compression window: the queue's jobs as a list, the
// message of the selected job, and a footer with progress, savings or the
// estimate, Cancel and Compress. Observes the queue and calls its
// operations; holds only the list's selection. Estimates run while it is
// shown. Closing its window during a run cancels the run.
class CompressionView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{860, 440};

    explicit CompressionView(CompressionQueue &queue, QWidget *parent = nullptr);
    ~CompressionView() override;

    // The identifiers of the selected rows.
    QSet<QUuid> selectedIDs() const;
    // Delete: removes the selected jobs; while the queue is busy it only
    // empties the selection.
    void removeSelected();
    // Escape and Cancel: closes the window when no run is under way, else
    // asks the run to stop.
    void cancelOrClose();
    // Compress: prepares the run, asks about overwriting, starts.
    void startCompression();
    // Adds the file URLs among `urls`; false (refused) during a run or a
    // replay, or when none is a local file.
    bool handleDrop(const QList<QUrl> &urls);
    // Shows in the file manager each job's output when it completed with
    // one, else its source.
    void revealInFileManager(const QSet<QUuid> &ids);
    // The folder chooser of the settings pane; an output folder the queue
    // refuses goes to its error.
    void chooseOutputFolder();

    QTableView *list() const { return m_list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isBusy() const;
    void refresh();
    void showContextMenu(const QPoint &position);

    QPointer<CompressionQueue> m_queue;
    CompressionJobsModel *m_model;
    QTableView *m_list;
    CompressionSettingsView *m_settings;
    QLabel *m_message;
    QWidget *m_messageDivider;
    QProgressBar *m_progress;
    QLabel *m_count;
    QLabel *m_summary;
    QPushButton *m_cancel;
    QPushButton *m_compress;
    QPointer<QWidget> m_watchedWindow;
};
