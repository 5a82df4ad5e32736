/*
 * Owns the list of compression jobs and answers which commands may act on it. Added files go
 * through m_pending, which checks them in batches, and placePendingFiles turns the checked ones
 * into jobs, reusing a job whose file has not changed. Undo and redo belong to m_history, which
 * reports back through callbacks so that each job's status and file follow what happened on disk.
 * Adding, replacing, removing and retrying do nothing while isBusy(), and files still waiting for
 * a check are placed once busyChanged tells that the queue is free.
 */
#include "compression/queue/CompressionQueue.h"

#include "compression/service/CompressionError.h"
#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/pipeline/ImagePipeline.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/values/ImageAsset.h"

#include <algorithm>

using Status = CompressionJob::Status;

CompressionQueue::CompressionQueue(std::shared_ptr<CompressionBackend> backend, ProductAnalytics *analytics,
                                   AppPreferences *preferences, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_analytics(analytics)
    , m_preferences(preferences)
    , m_clock(clock)
    , m_prefetchToken(QUuid::createUuid())
    , m_history(new CompressionHistory(m_backend, this))
    , m_thumbnails(std::make_unique<ImagePipeline>(thumbnailCacheBytes))
    , m_pending(new PendingFiles(this))
{
    connect(m_pending, &PendingFiles::checked, this, &CompressionQueue::placePendingFiles);
    // Files checked during a run or a replay join when it has ended.
    connect(this, &CompressionQueue::busyChanged, this, [this] {
        // The connection is queued, so this runs from the event loop after the code that ended the
        // run has returned. Busy is asked again because another run may have begun by then.
        if (!isBusy() && !m_pending->isEmpty())
            placePendingFiles();
    }, Qt::QueuedConnection);
    loadPreferenceDefaults();
    // The history is a child object, deleted by the QObject destructor after this class's own part
    // is gone. The guarded pointer is null by then, so a late callback does nothing.
    const QPointer<CompressionQueue> self(this);
    m_history->didChange = [self] {
        if (!self)
            return;
        Q_EMIT self->historyChanged();
        // A replay's start and end arrive here too, and this signal is what gets files placed that
        // were checked meanwhile.
        Q_EMIT self->busyChanged();
    };
    m_history->didFail = [self](const QString &message) {
        if (self)
            self->setError(message);
    };
    m_history->didApply = [self](const CompressionChange &change, bool undo) {
        if (self)
            self->historyDidApply(change, undo);
    };
}

ProductAnalytics *CompressionQueue::analytics() const
{
    return m_analytics;
}

CompressionQueue::~CompressionQueue()
{
    stopEstimates();
    if (m_runCancel)
        m_runCancel->cancel();
}

// The pointer leads into m_jobs and must not be kept across anything that adds or removes jobs; an
// unknown ID gives null.
const CompressionJob *CompressionQueue::job(const QUuid &id) const
{
    const auto found = std::find_if(m_jobs.cbegin(), m_jobs.cend(), [&](const CompressionJob &job) { return job.id == id; });
    return found == m_jobs.cend() ? nullptr : &*found;
}

CompressionJob *CompressionQueue::mutableJob(const QUuid &id)
{
    return const_cast<CompressionJob *>(job(id));
}

void CompressionQueue::setOptions(const CompressionOptions &options)
{
    if (options == m_options)
        return;
    // Compared before m_options is overwritten. Staged results and estimates are given up only
    // when the key differs, so a change to an option outside the key keeps them.
    const bool keyChanged = options.estimateKey() != m_options.estimateKey();
    m_options = options;
    Q_EMIT optionsChanged();
    if (keyChanged) {
        discardStagedResults();
        refreshEstimates();
    }
}

void CompressionQueue::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

bool CompressionQueue::canStart() const
{
    if (isBusy() || !m_options.isValid())
        return false;
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const CompressionJob &job) {
        if (job.status == Status::running || job.status == Status::unsupported)
            return false;
        // A completed job that wrote a separate file can be started again, but one that replaced
        // its original cannot. Failed and undone jobs count as startable too.
        return !(job.status == Status::completed && job.change && job.change->overwrote);
    });
}

bool CompressionQueue::canRetry() const
{
    return !isBusy() && std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                                    [](const CompressionJob &job) { return job.status.isRetryable(); });
}

std::uint64_t CompressionQueue::totalSavedBytes() const
{
    std::uint64_t total = 0;
    for (const CompressionJob &job : m_jobs)
        total += job.savedBytes();
    return total;
}

int CompressionQueue::finishedCount() const
{
    return int(std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const CompressionJob &job) {
        // Finished means no longer waiting or running, so failed, unsupported and undone jobs are
        // counted along with completed ones.
        return job.status != Status::waiting && job.status != Status::running;
    }));
}

bool CompressionQueue::canCompress(const QSet<QUuid> &ids) const
{
    if (isBusy() || !m_options.isValid())
        return false;
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&](const CompressionJob &job) {
        return ids.contains(job.id) && (job.status == Status::waiting || job.status.isRetryable()
                                        || job.status == Status::undone);
    });
}

bool CompressionQueue::canRestore(const QSet<QUuid> &ids) const
{
    if (isBusy())
        return false;
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&](const CompressionJob &job) {
        // The completed status alone is not enough: the change may have left the undo stack, for
        // instance through forgetChanges or removeAllActions.
        return ids.contains(job.id) && job.status == Status::completed && m_history->contains(job.id, true);
    });
}

void CompressionQueue::loadPreferenceDefaults()
{
    if (isBusy() || !m_preferences)
        return;
    CompressionOptions options = m_options;
    options.output = m_preferences->defaultCompressionOutput();
    setOptions(options);
    // An empty folder preference becomes no folder at all, not an empty URL.
    options.folder = m_preferences->defaultCompressionFolder().isEmpty()
                         ? std::nullopt
                         : std::optional<QUrl>(m_preferences->defaultCompressionFolder());
    options.includeLocation = m_preferences->includeLocation();
    setOptions(options);
}

CompressionJob CompressionQueue::makeJob(const PendingFiles::File &file)
{
    CompressionJob job(file.source, file.lease, file.identity);
    job.sourceVersion = file.version;
    // Requires file.version to be set, which placePendingFiles checks before it calls this.
    job.beforeBytes = file.version->size;
    return job;
}

void CompressionQueue::add(const QList<QUrl> &urls)
{
    if (isBusy())
        return;
    if (m_pending->isEmpty()) {
        // A list that starts now shows its first files at once.
        m_pending->append(urls);
        m_pending->checkNow(filesListedAtOnce);
        m_nextFileBatch = filesListedAtOnce;
    } else {
        // Files are pending already, so these wait their turn behind them and no check is made at
        // once.
        m_pending->append(urls);
    }
    placePendingFiles();
}

void CompressionQueue::placePendingFiles()
{
    if (isBusy())
        return;
    const QList<PendingFiles::File> files = m_pending->takeReady();
    QSet<QString> identities;
    QHash<QUrl, qsizetype> positions;
    if (!files.isEmpty()) {
        identities.reserve(m_jobs.size() + files.size());
        positions.reserve(m_jobs.size() + files.size());
        // Positions are stored as indices because appending to m_jobs may move its elements. They
        // stay right during the loop, which replaces jobs in place or appends but removes none.
        for (qsizetype index = 0; index < m_jobs.size(); ++index) {
            identities.insert(m_jobs.at(index).identity);
            positions.insert(m_jobs.at(index).source, index);
        }
    }
    bool changed = false;
    for (const PendingFiles::File &file : files) {
        // A file without a lease or a version only reports its error and the rest go on. Each
        // error replaces the previous one, so the last stays visible.
        if (!file.lease) {
            setError(file.refusal);
            continue;
        }
        if (!file.version) {
            setError(FileSystemError(*file.failure).localizedDescription());
            continue;
        }
        const QUrl &source = file.source;
        const auto existing = positions.constFind(source);
        if (existing != positions.cend()) {
            CompressionJob &old = m_jobs[*existing];
            // An unchanged file keeps its job as it is, whatever its status.
            const bool unchanged = old.sourceVersion && *old.sourceVersion == *file.version;
            if (!unchanged) {
                // The file's content is new, so earlier overwrites of it can no longer be undone
                // and its staged result no longer fits. The old ID and identity are used here,
                // before the assignment below replaces them.
                m_history->forgetChanges(source);
                m_staged.remove(old.id);
                identities.remove(old.identity);
                CompressionJob replacement = makeJob(file);
                identities.insert(replacement.identity);
                old = std::move(replacement);
                changed = true;
            }
        } else {
            // Another URL for a file that is already listed, or that came earlier in this batch,
            // adds no second job.
            if (identities.contains(file.identity))
                continue;
            identities.insert(file.identity);
            // The size before the append is the index the new job will get: with three jobs
            // listed, 3 is stored.
            positions.insert(source, m_jobs.size());
            m_jobs.append(makeJob(file));
            changed = true;
        }
        if (takeClosedReplacement) {
            if (const std::optional<CompressionChange> change = takeClosedReplacement(source, *file.version)) {
                m_history->adopt(*change, m_jobs[positions.value(source)]);
                changed = true;
            }
        }
    }
    if (changed)
        Q_EMIT jobsChanged();
    // Estimates wait until the last pending file is placed, so a long list does not restart them
    // with each batch.
    if (m_pending->isEmpty()) {
        refreshEstimates();
        return;
    }
    // One background check runs at a time; its checked signal leads back into this method, which
    // then starts the next.
    if (!m_pending->isCheckingInBackground()) {
        m_pending->checkInBackground(m_nextFileBatch);
        // Batches grow, so that a long list takes few passes over the jobs.
        m_nextFileBatch = std::min(m_nextFileBatch * 2, largestFileBatch);
    }
}

void CompressionQueue::replaceFiles(const QList<QUrl> &urls)
{
    if (isBusy())
        return;
    // Files left over from the previous list must not join the new one. With nothing pending,
    // add() also checks its first files at once.
    m_pending->clear();
    stopEstimates();
    QSet<QUrl> kept;
    for (const QUrl &url : urls)
        kept.insert(resolvedFileURL(url));
    QSet<QUuid> removed;
    for (const CompressionJob &job : std::as_const(m_jobs)) {
        if (!kept.contains(job.source))
            removed.insert(job.id);
    }
    removeJobs(removed);
    // Cleared before add(), which may set an error for one of the new files.
    setError(std::nullopt);
    add(urls);
}

void CompressionQueue::removeJobs(const QSet<QUuid> &ids)
{
    if (isBusy() || ids.isEmpty())
        return;
    const qsizetype before = m_jobs.size();
    m_jobs.removeIf([&](const CompressionJob &job) { return ids.contains(job.id); });
    // Only staged results go with the jobs. Their changes stay in the history, so an undo can
    // still reach a file whose job has left the list.
    for (const QUuid &id : ids)
        m_staged.remove(id);
    if (m_jobs.size() != before)
        Q_EMIT jobsChanged();
}

void CompressionQueue::setOutputFolder(const QUrl &folder)
{
    // The lease is in place before setOptions announces the folder, and holding it in a member
    // keeps it alive after this call.
    std::shared_ptr<const FileAccessLease> lease = FileAccessLease::make(folder);
    m_folderLease = std::move(lease);
    CompressionOptions options = m_options;
    options.folder = folder;
    setOptions(options);
}

QSet<QUuid> CompressionQueue::compressJobs(const QSet<QUuid> &ids)
{
    if (!canCompress(ids))
        return {};
    QSet<QUuid> redo;
    for (const CompressionJob &job : std::as_const(m_jobs)) {
        // An undone job whose change is still in the redo stack is re-applied from there instead
        // of being compressed again. If A is such a job and B has failed, A is replayed and only B
        // is returned for the caller to run.
        if (ids.contains(job.id) && job.status == Status::undone && m_history->contains(job.id, false))
            redo.insert(job.id);
    }
    if (!redo.isEmpty())
        m_history->replay(redo, false);
    QSet<QUuid> result;
    for (CompressionJob &job : m_jobs) {
        // Replayed jobs are left alone here, since historyDidApply sets their status when the
        // change has been applied.
        if (!ids.contains(job.id) || redo.contains(job.id))
            continue;
        if (job.status == Status::waiting || job.status.isRetryable() || job.status == Status::undone) {
            job.status = Status::waiting;
            job.message.reset();
            // Left in place, the old size would be shown instead of the estimate, because
            // afterSizeText prefers it.
            job.afterBytes.reset();
            result.insert(job.id);
        }
    }
    if (!result.isEmpty())
        Q_EMIT jobsChanged();
    return result;
}

void CompressionQueue::retryFailedJobs()
{
    if (isBusy())
        return;
    bool changed = false;
    for (CompressionJob &job : m_jobs) {
        if (job.status.isRetryable()) {
            job.status = Status::waiting;
            job.message.reset();
            job.afterBytes.reset();
            changed = true;
        }
    }
    if (changed)
        Q_EMIT jobsChanged();
}

bool CompressionQueue::confirmOverwriteIfNeeded()
{
    if (m_options.output != CompressionOutput::overwrite)
        return true;
    if (m_preferences && !m_preferences->askBeforeCompressionOverwrite())
        return true;
    // With nobody to ask, the answer is no, so originals are not overwritten without the consent
    // that the preference demands.
    if (!askOverwrite)
        return false;
    const OverwriteQuestion question{
        tr("Overwrite the queued originals?", "Compression confirmation"),
        m_options.saveMethodExplanation(),
        tr("Overwrite Originals", "Compression confirmation"),
        tr("Cancel", "Compression confirmation"),
        tr("Don't remind me again", "Compression confirmation"),
    };
    const OverwriteAnswer answer = askOverwrite(question);
    // The reminder is switched off only together with a yes; cancelling with the box ticked keeps
    // the question.
    if (answer.overwrite && answer.dontRemind && m_preferences)
        m_preferences->setAskBeforeCompressionOverwrite(false);
    return answer.overwrite;
}

void CompressionQueue::historyDidApply(const CompressionChange &change, bool undo)
{
    if (CompressionJob *job = mutableJob(change.jobID)) {
        job->status = undo ? Status::undone : Status::completed;
        job->change = change;
        // When the original was replaced, the job must follow the file now in place. Undoing a.png
        // to a.jpg sets the source back to a.png, and the refreshed version lets placePendingFiles
        // see the file as unchanged if it is added again.
        if (change.overwrote) {
            job->source = undo ? change.source : change.target;
            job->sourceVersion = change.version;
            job->identity = ImageAsset::identifier(job->source);
        }
        Q_EMIT jobsChanged();
    }
    // Outside the job lookup on purpose of order: the files moved even if the job was removed. The
    // map goes from the old URL to the new one, so that undo yields a.jpg to a.png.
    if (change.overwrote && didReplaceFiles) {
        QHash<QUrl, QUrl> moved;
        if (undo)
            moved.insert(change.target, change.source);
        else
            moved.insert(change.source, change.target);
        didReplaceFiles(moved);
    }
}

void CompressionQueue::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    // Stored before either signal, so receivers that ask for the state see the new one.
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
    Q_EMIT busyChanged();
}

void CompressionQueue::setCancelling(bool cancelling)
{
    if (m_isCancelling == cancelling)
        return;
    m_isCancelling = cancelling;
    Q_EMIT isCancellingChanged(cancelling);
}

void CompressionQueue::setEstimating(bool estimating)
{
    if (m_isEstimating == estimating)
        return;
    m_isEstimating = estimating;
    Q_EMIT isEstimatingChanged(estimating);
}
