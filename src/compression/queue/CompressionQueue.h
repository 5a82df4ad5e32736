#pragma once

#include "compression/queue/CompressionBackend.h"
#include "compression/queue/CompressionHistory.h"
#include "compression/queue/PendingFiles.h"
#include "compression/service/CompressionJob.h"
#include "compression/service/CompressionOptions.h"
#include "compression/service/StagedCompression.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AnalyticsOperation;
class AppPreferences;
class ImagePipeline;
class ProductAnalytics;

// The model of one compression window: the queued files (jobs), the options
// of the next run, background estimates of the first waiting files, the run
// that compresses the waiting jobs one after another, and the undo history of
// runs. Main thread only; views observe its signals and call its operations.
//
// The queue is busy while a run is under way or its history replays an undo
// or redo; operations that change the jobs do nothing while it is busy.
// Every task it starts (estimate pass, run, thumbnail) checks after each wait
// that the queue still exists and that its request is still the current one,
// and publishes nothing otherwise.
class CompressionQueue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEstimating READ isEstimating NOTIFY isEstimatingChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isCancelling READ isCancelling NOTIFY isCancellingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)

public:
    static constexpr int maximumEstimateCandidates = 20;
    static constexpr std::chrono::milliseconds estimateDelay{300};
    static constexpr int maximumThumbnailSide = 256;
    static constexpr qint64 thumbnailCacheBytes = 8 * 1024 * 1024;
    // The files add() lists before it returns (more than a tall window
    // shows), and the largest batch checked in the background at a time.
    static constexpr qsizetype filesListedAtOnce = 64;
    static constexpr qsizetype largestFileBatch = 1024;

    // What the overwrite question answered: go on, and whether "Don't remind
    // me again" was on.
    struct OverwriteAnswer
    {
        bool overwrite = false;
        bool dontRemind = false;
    };
    // The texts of the overwrite question, translated.
    struct OverwriteQuestion
    {
        QString message;
        QString informativeText;
        QString overwriteButton;
        QString cancelButton;
        QString suppressionTitle;
    };

    CompressionQueue(std::shared_ptr<CompressionBackend> backend, ProductAnalytics *analytics,
                     AppPreferences *preferences, const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CompressionQueue() override;

    // Told when an undo, redo or run moved files: old URL to present URL.
    std::function<void(const QHash<QUrl, QUrl> &)> didReplaceFiles;
    // Hands over the change a closed window left for a file at this version.
    std::function<std::optional<CompressionChange>(const QUrl &, const FileVersion &)> takeClosedReplacement;
    // Shows the overwrite question modally (installed by the window); without
    // it the queue answers no.
    std::function<OverwriteAnswer(const OverwriteQuestion &)> askOverwrite;

    const QList<CompressionJob> &jobs() const { return m_jobs; }
    const CompressionJob *job(const QUuid &id) const;
    const CompressionOptions &options() const { return m_options; }
    // Discards stale candidates and restarts estimates when the estimate key
    // changes; a new output or folder alone keeps them.
    void setOptions(const CompressionOptions &options);
    bool isEstimating() const { return m_isEstimating; }
    const QHash<QUuid, StagedCompression> &staged() const { return m_staged; }
    bool estimatesActive() const { return m_estimatesActive; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    void setError(std::optional<QString> error);
    bool isRunning() const { return m_isRunning; }
    bool isCancelling() const { return m_isCancelling; }
    bool isBusy() const { return m_isRunning || m_history->isReplaying(); }
    CompressionHistory &history() const { return *m_history; }
    ImagePipeline &thumbnails() const { return *m_thumbnails; }
    // The usage service the queue records on; none when it was made without.
    ProductAnalytics *analytics() const;
    const std::shared_ptr<const FileAccessLease> &folderLease() const { return m_folderLease; }

    bool canStart() const;
    bool canRetry() const;
    std::uint64_t totalSavedBytes() const;
    int finishedCount() const;
    bool canCompress(const QSet<QUuid> &ids) const;
    bool canRestore(const QSet<QUuid> &ids) const;

    void loadPreferenceDefaults();
    // Queues the files of `urls` in the order given (nothing while busy).
    // The first files get their jobs before it returns; the others are
    // checked off the main thread and join in order, a batch at a time, each
    // batch one jobsChanged. Batches that arrive while the queue is busy wait
    // until it is not. Estimates restart once the last file is placed.
    void add(const QList<QUrl> &urls);
    // Given to add() and not in the list yet.
    qsizetype pendingFileCount() const { return m_pending->size(); }
    // Drops the files still pending from earlier adds, then keeps only the
    // jobs of `urls` and adds them.
    void replaceFiles(const QList<QUrl> &urls);
    void removeJobs(const QSet<QUuid> &ids);
    // Throws OpenImageError::localFilesOnly() for a URL that is not a file.
    void setOutputFolder(const QUrl &folder);
    QSet<QUuid> compressJobs(const QSet<QUuid> &ids);
    void retryFailedJobs();
    bool confirmOverwriteIfNeeded();
    void historyDidApply(const CompressionChange &change, bool undo);

    // Estimates.
    void setEstimatesActive(bool active);
    void refreshEstimates();
    void stopEstimates();
    void discardStagedResults();
    void deactivateEstimates();
    bool needsStaging(const CompressionJob &job, const CompressionOptions &key) const;
    int estimatedJobCount() const;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> estimateTotals() const;
    // The job's image at most `pixelSize` (clamped to 1...256) pixels on its
    // longer side; none when it cannot be made or `token` was cancelled.
    QCoro::Task<std::optional<QImage>> thumbnail(CompressionJob job, int pixelSize, ImageRequestToken token);

    // The run.
    void prepareRun();
    void start(bool confirmedOverwrite, std::optional<QSet<QUuid>> only = std::nullopt);
    bool hasReusableStage(const CompressionJob &job, const CompressionOptions &options) const;
    // What the window's Cancel does: marks the run as cancelling and cancels
    // its task; the file in progress ends when the service notices.
    void cancelRun();
    // A run task exists (from start until its finishing ends).
    bool hasRunTask() const { return m_runCancel.has_value(); }

Q_SIGNALS:
    void jobsChanged();
    void optionsChanged();
    void isEstimatingChanged(bool estimating);
    void errorChanged();
    void isRunningChanged(bool running);
    void isCancellingChanged(bool cancelling);
    void busyChanged();
    // The history changed (its stacks or replay state).
    void historyChanged();

private:
    struct EstimatePass;
    struct RunState;

    CompressionJob *mutableJob(const QUuid &id);
    void setEstimating(bool estimating);
    void setRunning(bool running);
    void setCancelling(bool cancelling);
    CompressionJob makeJob(const PendingFiles::File &file);
    // Gives the leading checked files their jobs, unless the queue is busy;
    // checks the next batch in the background, or, when none is left,
    // restarts the estimates.
    void placePendingFiles();

    static QCoro::Task<> prefetchEstimates(QPointer<CompressionQueue> self, std::shared_ptr<EstimatePass> pass,
                                           QList<CompressionJob> candidates, CompressionOptions key,
                                           CompressionOptions options);
    static QCoro::Task<> run(QPointer<CompressionQueue> self, std::shared_ptr<RunState> state);
    void updateJobAfterApply(const QUuid &id, const CompressionResult &result, const StagedCompression &staged,
                             QList<CompressionChange> &changes);
    void failJob(const QUuid &id, const std::exception &error);
    void finishRun(RunState &state);

    std::shared_ptr<CompressionBackend> m_backend;
    QPointer<ProductAnalytics> m_analytics;
    QPointer<AppPreferences> m_preferences;
    const Clock &m_clock;
    QList<CompressionJob> m_jobs;
    CompressionOptions m_options;
    bool m_isEstimating = false;
    QHash<QUuid, StagedCompression> m_staged;
    std::shared_ptr<EstimatePass> m_pass;
    QUuid m_prefetchToken;
    bool m_estimatesActive = false;
    std::optional<QString> m_error;
    bool m_isRunning = false;
    bool m_isCancelling = false;
    std::optional<CancellationToken> m_runCancel;
    CompressionHistory *m_history;
    std::unique_ptr<ImagePipeline> m_thumbnails;
    std::shared_ptr<const FileAccessLease> m_folderLease;
    PendingFiles *m_pending;
    qsizetype m_nextFileBatch = filesListedAtOnce;
};
