/*
 * Carries out one compression run over the queue's waiting jobs and brings their statuses, byte
 * counts and undo changes up to date. start() copies the chosen jobs and options into a shared
 * RunState and launches run(), a coroutine that handles one job at a time: it applies a matching
 * staged result, or stages the file first and then applies it. Each outcome goes through
 * updateJobAfterApply() or failJob(), which find the live job by id. finishRun() then totals the
 * run, hands its changes to the history and ends the busy state. The cancellation token in
 * RunState is also kept in m_runCancel, which is how cancelRun() reaches the coroutine.
 */
#include "compression/queue/CompressionQueue.h"

#include "compression/service/CompressionError.h"
#include "model/usage/ProductAnalytics.h"
#include "model/errors/ExportError.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/values/ImageAsset.h"

#include <QFuture>
#include <qcoro/qcorofuture.h>

#include <algorithm>

using Status = CompressionJob::Status;

namespace {

// Reports a size limit as one of a few fixed words: no limit gives "original", 1920 gives "1920",
// and a value outside the presets such as 2000 gives "custom".
QString sizeOptionValue(const std::optional<int> &maximumDimension)
{
    if (!maximumDimension)
        return QStringLiteral("original");
    static constexpr int presets[] = {1280, 1920, 2560, 3840};
    if (std::find(std::begin(presets), std::end(presets), *maximumDimension) != std::end(presets))
        return QString::number(*maximumDimension);
    return QStringLiteral("custom");
}

QString modeValue(const CompressionOptions &options)
{
    switch (options.mode()) {
    case CompressionMode::targetSize:
        return QStringLiteral("target_size");
    case CompressionMode::custom:
        return QStringLiteral("custom");
    case CompressionMode::smart:
        break;
    }
    // Smart mode leaves the switch and returns here, so the function has a return value on every
    // path.
    return QStringLiteral("smart");
}

QString outputValue(CompressionOutput output)
{
    switch (output) {
    case CompressionOutput::suffix:
        return QStringLiteral("copy");
    case CompressionOutput::folder:
        return QStringLiteral("folder");
    case CompressionOutput::overwrite:
        break;
    }
    return QStringLiteral("overwrite");
}

} // namespace

// What a run holds from its start to its end.
struct CompressionQueue::RunState
{
    // Copies taken at the start. The live jobs are looked up again by id, because m_jobs may no
    // longer hold a job at the same place.
    QList<CompressionJob> jobs;
    // Leases that every file of the run needs, which is the output folder's when one is set; each
    // job's own lease is added per file in run().
    FileAccessLeases leases;
    CompressionOptions options;
    CancellationToken cancelled;
    std::unique_ptr<AnalyticsOperation> operation;
    // Changes made so far, in run order; finishRun() records them in the history as one run.
    QList<CompressionChange> changes;
};

// Puts finished jobs back to waiting so the same list can be compressed again. It acts only when
// no job is waiting: with one new file among ten finished ones, the next run takes just the new
// file.
void CompressionQueue::prepareRun()
{
    if (isBusy())
        return;
    if (std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const CompressionJob &job) { return job.status == Status::waiting; }))
        return;
    bool changed = false;
    for (CompressionJob &job : m_jobs) {
        if (job.status == Status::running || job.status == Status::unsupported)
            continue;
        // This job's source is already the compressed file that replaced the original, so another
        // pass would compress the result a second time. A completed job that wrote a copy is
        // queued again.
        if (job.status == Status::completed && job.change && job.change->overwrote)
            continue;
        job.status = Status::waiting;
        job.message.reset();
        // Clearing the old size matters to finishRun(), which counts a job without afterBytes as
        // having saved nothing.
        job.afterBytes.reset();
        changed = true;
    }
    if (changed)
        Q_EMIT jobsChanged();
}

// A staged result counts as reusable when it was made under the same estimate key. Whether the
// file changed since then shows up later, when apply() reports ExportError::Kind::changed.
bool CompressionQueue::hasReusableStage(const CompressionJob &job, const CompressionOptions &options) const
{
    const auto entry = m_staged.constFind(job.id);
    return entry != m_staged.cend() && entry->key == options.estimateKey();
}

// Starts a run over the waiting jobs, or over those also in `only`. Without `only` all waiting
// jobs are taken; an empty set selects none, and nothing starts. Every refusal comes before the
// first change of state, so a call that returns early leaves the queue as it was.
void CompressionQueue::start(bool confirmedOverwrite, std::optional<QSet<QUuid>> only)
{
    if (m_isRunning || m_history->isReplaying())
        return;
    if (!m_options.isValid())
        return;
    // Overwriting needs the caller's explicit confirmation; this method doesn't ask the question
    // itself.
    if (m_options.output == CompressionOutput::overwrite && !confirmedOverwrite)
        return;
    auto state = std::make_shared<RunState>();
    for (const CompressionJob &job : std::as_const(m_jobs)) {
        if (job.status == Status::waiting && (!only || only->contains(job.id)))
            state->jobs.append(job);
    }
    if (state->jobs.isEmpty())
        return;
    stopEstimates();
    if (m_folderLease)
        state->leases.append(m_folderLease);
    // The run works from this copy, so options set later don't affect files still to come.
    state->options = m_options;
    const qsizetype staged = std::count_if(state->jobs.cbegin(), state->jobs.cend(), [&](const CompressionJob &job) {
        return hasReusableStage(job, state->options);
    });
    AnalyticsProperties properties{
        {AnalyticsProperty::count, int(state->jobs.size())},
        {AnalyticsProperty::mode, modeValue(state->options)},
        {AnalyticsProperty::format, state->options.format.rawValue().toLower()},
        {AnalyticsProperty::sizeOption, sizeOptionValue(state->options.maximumDimension)},
        {AnalyticsProperty::staged, int(staged)},
        {AnalyticsProperty::output, outputValue(state->options.output)},
    };
    if (state->options.targetBytes)
        properties.insert(AnalyticsProperty::targetBucket, state->options.analyticsTargetBucket());
    state->operation = std::make_unique<AnalyticsOperation>(AnalyticsFeature::compress, properties, m_analytics);
    // The token, flags and history lock must be in place before run() is called: a QCoro task
    // starts at once and executes inside this call up to its first real wait. Setting them
    // afterwards could overwrite what finishRun() had already reset.
    m_runCancel = state->cancelled;
    setCancelling(false);
    setRunning(true);
    m_history->setLocked(true);
    // The returned task is dropped on purpose. The coroutine goes on without it and keeps its own
    // QPointer and share of the state.
    run(QPointer<CompressionQueue>(this), state);
}

// Requests the stop and returns at once. The running flag stays set until finishRun(), so the
// queue remains busy while the current file winds down.
void CompressionQueue::cancelRun()
{
    if (!m_isRunning)
        return;
    setCancelling(true);
    if (m_runCancel)
        m_runCancel->cancel();
}

// Processes the jobs in order. It is static and takes its arguments by value because the queue may
// be destroyed during a wait: the coroutine then still owns the state, and `self` becomes null.
// After each co_await `self` must be tested before it is used; when the queue is gone the
// coroutine returns without finishing the run.
QCoro::Task<> CompressionQueue::run(QPointer<CompressionQueue> self, std::shared_ptr<RunState> state)
{
    for (qsizetype index = 0; index < state->jobs.size(); ++index) {
        if (state->cancelled.isCancelled())
            break;
        const CompressionJob &entry = state->jobs.at(index);
        if (CompressionJob *job = self->mutableJob(entry.id)) {
            job->status = Status::running;
            Q_EMIT self->jobsChanged();
        }
        // Holds access to the source file and the output folder together for both backend calls of
        // this job.
        FileAccessLeases leases{entry.lease};
        leases.append(state->leases);
        std::optional<StagedCompression> staged;
        // Takes the staged result out of the cache before any wait, while the iterator is still
        // valid. The entry is removed even when its key doesn't match, since the job is about to
        // be staged afresh.
        if (auto found = self->m_staged.constFind(entry.id); found != self->m_staged.cend()) {
            if (found->key == state->options.estimateKey())
                staged = *found;
            self->m_staged.erase(found);
        }
        std::optional<CompressionResult> result;
        std::exception_ptr failure;
        bool stale = false;
        if (staged) {
            try {
                QFuture<CompressionResult> applying =
                    self->m_backend->apply(*staged, state->options, leases, state->cancelled);
                result = co_await applying;
            } catch (const ExportError &error) {
                // The file is no longer the one that was staged. That isn't a failure yet:
                // `failure` stays empty and the block below stages the file again. Other errors
                // skip that block and end the job.
                if (error.kind() == ExportError::Kind::changed)
                    stale = true;
                else
                    failure = std::current_exception();
            } catch (...) {
                failure = std::current_exception();
            }
            // The queue went away with its window while the service worked.
            if (!self)
                co_return;
        }
        // Reached without a usable stage or after a stale one. The file is staged and applied once
        // more at most, so a second "changed" error here is kept as the job's failure.
        if (!staged || stale) {
            try {
                QFuture<StagedCompression> staging =
                    self->m_backend->stage(entry.id, entry.source, state->options, leases, state->cancelled);
                StagedCompression fresh = co_await staging;
                if (!self)
                    co_return;
                // Kept outside the inner scope because updateJobAfterApply() needs the version
                // this result was made from.
                staged = fresh;
                QFuture<CompressionResult> applying =
                    self->m_backend->apply(fresh, state->options, leases, state->cancelled);
                result = co_await applying;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
        }
        if (result) {
            self->updateJobAfterApply(entry.id, *result, *staged, state->changes);
        } else {
            bool cancelled = false;
            try {
                // With no result, one of the handlers above has stored an exception. Rethrowing it
                // sorts cancellation from real errors in one place, whichever backend call it came
                // from.
                std::rethrow_exception(failure);
            } catch (const CancelledError &) {
                cancelled = true;
            } catch (const std::exception &error) {
                self->failJob(entry.id, error);
            }
            if (cancelled) {
                if (CompressionJob *job = self->mutableJob(entry.id)) {
                    job->status = Status::cancelled;
                    Q_EMIT self->jobsChanged();
                }
                // Cancellation ends the whole run. The jobs after this one are still waiting, and
                // finishRun() marks them cancelled.
                break;
            }
        }
    }
    self->finishRun(*state);
}

// Writes a backend result into the live job and collects its change for the history.
void CompressionQueue::updateJobAfterApply(const QUuid &id, const CompressionResult &result,
                                           const StagedCompression &staged, QList<CompressionChange> &changes)
{
    // Done before the job is looked up, so that a file already written can be undone even if its
    // job has left the list.
    if (result.kind == CompressionResult::Kind::completed && result.change)
        changes.append(*result.change);
    CompressionJob *job = mutableJob(id);
    if (!job)
        return;
    job->beforeBytes = result.before;
    job->afterBytes = result.after;
    // A result without a change wrote nothing that could be undone, so it is shown as skipped
    // whatever its kind.
    if (result.kind == CompressionResult::Kind::skipped || !result.change) {
        job->status = Status::skipped;
        job->sourceVersion = staged.version;
    } else {
        const CompressionChange &change = *result.change;
        job->status = Status::completed;
        job->outputURL = change.target;
        job->change = change;
        // After an overwrite the job stands for the file just written, so its source, identity and
        // version must all move together. With a copy the source is untouched and keeps the
        // version that was staged.
        if (change.overwrote) {
            job->source = change.target;
            job->identity = ImageAsset::identifier(change.target);
            job->sourceVersion = change.version;
        } else {
            job->sourceVersion = staged.version;
        }
    }
    Q_EMIT jobsChanged();
}

// Sorts an error into skipped, unsupported or failed by its dynamic type. A cast to the wrong type
// gives null, so an error of neither type ends as failed.
void CompressionQueue::failJob(const QUuid &id, const std::exception &error)
{
    CompressionJob *job = mutableJob(id);
    if (!job)
        return;
    const auto *compression = dynamic_cast<const CompressionError *>(&error);
    const auto *exporting = dynamic_cast<const ExportError *>(&error);
    if (compression && compression->kind() == CompressionError::Kind::alreadyUnderTarget) {
        job->status = Status::skipped;
        // Equal sizes make the job count as zero savings in the totals.
        job->afterBytes = job->beforeBytes;
        job->message = tr("Already under the target size.", "Compression error");
    } else if ((compression && compression->kind() == CompressionError::Kind::multipleImages)
               || (exporting && exporting->kind() == ExportError::Kind::unsupported)) {
        job->status = Status::unsupported;
        job->message = failureDescription(error);
    } else {
        job->status = Status::failed;
        job->message = failureDescription(error);
    }
    Q_EMIT jobsChanged();
}

// Closes the run after its last file or a cancellation: settles leftover jobs, reports totals,
// records the history and then releases the busy state.
void CompressionQueue::finishRun(RunState &state)
{
    QSet<QUuid> runIDs;
    for (const CompressionJob &entry : std::as_const(state.jobs))
        runIDs.insert(entry.id);
    int completed = 0;
    int failed = 0;
    int skipped = 0;
    double before = 0;
    double after = 0;
    for (CompressionJob &job : m_jobs) {
        if (!runIDs.contains(job.id))
            continue;
        // A job of this run that is still waiting was not reached before the cancellation. Waiting
        // jobs outside the run keep their place.
        if (job.status == Status::waiting)
            job.status = Status::cancelled;
        if (job.status == Status::completed)
            ++completed;
        else if (job.status == Status::failed)
            ++failed;
        else if (job.status == Status::skipped || job.status == Status::unsupported)
            ++skipped;
        before += double(job.beforeBytes.value_or(0));
        // A job without a new size counts its old size on both sides. For example, 800 bytes
        // reduced to 200 plus a failed file of 200 gives 1000 before and 400 after, a saving of 60
        // percent.
        after += double(job.afterBytes.value_or(job.beforeBytes.value_or(0)));
    }
    Q_EMIT jobsChanged();
    // Growth is reported as 0 rather than as a negative saving, and a total of 0 bytes avoids the
    // division.
    const QVariant savings = before > 0 ? QVariant(std::max(0.0, (before - after) / before * 100.0)) : QVariant(0);
    // Cancellation takes precedence over failures, even when some files failed before it.
    const AnalyticsEvent event = state.cancelled.isCancelled() ? AnalyticsEvent::featureCancelled
                                 : failed > 0                  ? AnalyticsEvent::featureFailed
                                                               : AnalyticsEvent::featureCompleted;
    state.operation->finishOperation(event, {{AnalyticsProperty::completedCount, completed},
                                             {AnalyticsProperty::failedCount, failed},
                                             {AnalyticsProperty::skippedCount, skipped},
                                             {AnalyticsProperty::savingsPercent, savings}});
    m_history->record(state.changes);
    m_history->setLocked(false);
    // Maps replaced files for listeners. Copies are left out because their source is still where
    // it was.
    QHash<QUrl, QUrl> moved;
    for (const CompressionChange &change : std::as_const(state.changes)) {
        if (change.overwrote)
            moved.insert(change.source, change.target);
    }
    if (!moved.isEmpty() && didReplaceFiles)
        didReplaceFiles(moved);
    // Comes after the history and the replacement callback, so those still see the queue as
    // running.
    setRunning(false);
    setCancelling(false);
    m_runCancel.reset();
}
