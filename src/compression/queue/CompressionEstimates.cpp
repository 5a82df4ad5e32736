/*
 * Estimates how small waiting jobs will become by staging their compression ahead of time, and
 * keeps the staged results by job id so that later passes can reuse them. refreshEstimates stops
 * the running pass and starts a new one, which waits for a short delay and then stages its
 * candidates one after another. Stopping cancels the pass and changes m_prefetchToken; the
 * coroutine compares both after each wait, so late results of an old pass are dropped. The totals
 * are summed from the estimates stored in the jobs.
 */
#include "compression/queue/CompressionQueue.h"

#include "compression/service/CompressionError.h"
#include "model/pipeline/ImagePipeline.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <algorithm>

using Status = CompressionJob::Status;

// One estimate pass: its token, its cancellation and its initial delay.
struct CompressionQueue::EstimatePass
{
    // The value of m_prefetchToken when the pass began; a later difference means that the pass has
    // been stopped or replaced.
    QUuid token;
    CancellationToken cancelled;
    std::shared_ptr<QPromise<void>> delay = std::make_shared<QPromise<void>>();
    bool delayOver = false;

    // Called by the timer and by cancel in either order; the flag makes the second call do
    // nothing.
    void endDelay()
    {
        if (delayOver)
            return;
        delayOver = true;
        delay->finish();
    }
    void cancel()
    {
        // Cancelled before the delay ends, so that the coroutine woken by it finds the pass over
        // and returns instead of waiting on.
        cancelled.cancel();
        endDelay();
    }
};

void CompressionQueue::setEstimatesActive(bool active)
{
    if (!active) {
        deactivateEstimates();
        return;
    }
    m_estimatesActive = true;
    refreshEstimates();
}

bool CompressionQueue::needsStaging(const CompressionJob &job, const CompressionOptions &key) const
{
    // Looks only at the stored key. Whether the file itself has changed is checked in
    // prefetchEstimates, once a pass runs.
    const auto entry = m_staged.constFind(job.id);
    return entry == m_staged.cend() || entry->key != key;
}

void CompressionQueue::refreshEstimates()
{
    if (!m_estimatesActive || isBusy())
        return;
    const CompressionOptions key = m_options.estimateKey();
    if (!key.isValid())
        return;
    // Must come before the token is copied into the new pass, since it changes the token. It also
    // ends the old pass when nothing turns out to need staging.
    stopEstimates();
    QList<CompressionJob> candidates;
    for (const CompressionJob &job : std::as_const(m_jobs)) {
        if (job.status == Status::waiting)
            candidates.append(job);
        // Jobs already staged count towards the limit too, so the estimates cover the first
        // waiting jobs of the list and do not move on to later ones.
        if (candidates.size() == maximumEstimateCandidates)
            break;
    }
    if (std::none_of(candidates.cbegin(), candidates.cend(),
                     [&](const CompressionJob &job) { return needsStaging(job, key); }))
        return;
    m_pass = std::make_shared<EstimatePass>();
    m_pass->token = m_prefetchToken;
    m_pass->delay->start();
    // The timer holds the pass weakly, so it neither keeps an ended pass alive nor touches the one
    // that replaced it.
    const std::weak_ptr<EstimatePass> weakPass = m_pass;
    m_clock.callAt(m_clock.now() + estimateDelay, this, [weakPass] {
        if (const std::shared_ptr<EstimatePass> pass = weakPass.lock())
            pass->endDelay();
    });
    prefetchEstimates(QPointer<CompressionQueue>(this), m_pass, std::move(candidates), key, m_options);
}

void CompressionQueue::stopEstimates()
{
    if (m_pass) {
        m_pass->cancel();
        m_pass.reset();
    }
    m_prefetchToken = QUuid::createUuid();
    setEstimating(false);
}

// Keeps the results whose key still matches the options and drops the rest. Estimates without a
// staged result are cleared as well, including the empty ones of files already under the target.
void CompressionQueue::discardStagedResults()
{
    stopEstimates();
    const CompressionOptions key = m_options.estimateKey();
    m_staged.removeIf([&](const auto &entry) { return entry.value().key != key; });
    bool changed = false;
    for (CompressionJob &job : m_jobs) {
        if (!m_staged.contains(job.id) && job.estimate) {
            job.estimate.reset();
            changed = true;
        }
    }
    if (changed)
        Q_EMIT jobsChanged();
}

// Unlike discardStagedResults, this also drops results that match the current options.
void CompressionQueue::deactivateEstimates()
{
    m_estimatesActive = false;
    stopEstimates();
    m_staged.clear();
    bool changed = false;
    for (CompressionJob &job : m_jobs) {
        if (job.estimate) {
            job.estimate.reset();
            changed = true;
        }
    }
    if (changed)
        Q_EMIT jobsChanged();
}

// Static, because the queue may be destroyed while it waits. The candidates are copies, as the job
// list can change meanwhile; a job is looked up again by id before it is updated.
QCoro::Task<> CompressionQueue::prefetchEstimates(QPointer<CompressionQueue> self, std::shared_ptr<EstimatePass> pass,
                                                  QList<CompressionJob> candidates, CompressionOptions key,
                                                  CompressionOptions options)
{
    QFuture<void> delay = pass->delay->future();
    co_await delay;
    const auto current = [&] {
        // The pointer is tested first, because the token is read through it.
        return self && !pass->cancelled.isCancelled() && self->m_prefetchToken == pass->token;
    };
    if (!current())
        co_return;
    self->setEstimating(true);
    // To be called only while the pass is current; otherwise it would clear the state of a newer
    // pass.
    const auto endPass = [&] {
        self->setEstimating(false);
        self->m_pass.reset();
    };
    for (const CompressionJob &candidate : candidates) {
        if (!current())
            co_return;
        // A staged result is reused only if both the key and the file's version on disk are the
        // same, so a file edited since then is staged again.
        const auto entry = self->m_staged.constFind(candidate.id);
        if (entry != self->m_staged.cend() && entry->key == key
            && FileVersion::readIfAvailable(candidate.source) == std::optional<FileVersion>(entry->version))
            continue;
        QFuture<StagedCompression> staging =
            self->m_backend->stage(candidate.id, candidate.source, options, {candidate.lease}, pass->cancelled);
        std::optional<StagedCompression> staged;
        bool alreadyUnderTarget = false;
        // A file already under the target still gets an estimate below. Other failures leave the
        // job as it is, and the pass goes on to the next candidate.
        try {
            staged = co_await staging;
        } catch (const CompressionError &error) {
            alreadyUnderTarget = error.kind() == CompressionError::Kind::alreadyUnderTarget;
        } catch (...) {
        }
        if (!current())
            co_return;
        if (staged) {
            CompressionJob *job = self->mutableJob(candidate.id);
            // A job that was removed or has left the waiting state ends the whole pass, not just
            // its own turn.
            if (!job || job->status != Status::waiting) {
                endPass();
                co_return;
            }
            CompressionEstimate estimate;
            // The size is set only when it is a gain: a 520000-byte result for a 500000-byte
            // source leaves it empty, and estimateTotals then counts 500000 on both sides.
            if (staged->encoded && staged->encoded->size < staged->version.size)
                estimate.bytes = staged->encoded->size;
            estimate.resized = staged->resized;
            job->estimate = estimate;
            job->beforeBytes = staged->version.size;
            job->sourceVersion = staged->version;
            self->m_staged.insert(candidate.id, *staged);
            Q_EMIT self->jobsChanged();
        } else if (alreadyUnderTarget) {
            if (CompressionJob *job = self->mutableJob(candidate.id)) {
                // An empty estimate marks the job as estimated with no gain. No staged result is
                // stored, so a later pass asks for it again.
                job->estimate = CompressionEstimate();
                Q_EMIT self->jobsChanged();
            }
        }
    }
    // Listeners to jobsChanged may have stopped the pass or destroyed the queue, so this is
    // checked once more.
    if (current())
        endPass();
}

int CompressionQueue::estimatedJobCount() const
{
    return int(std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const CompressionJob &job) {
        return job.status == Status::waiting && job.estimate;
    }));
}

// Sums only waiting jobs that have an estimate. A job going from 1000 to 400 bytes and one of 800
// without a gain give 1800 and 1200. With no estimates the result is empty rather than two zeros,
// so callers can tell the cases apart.
std::optional<std::pair<std::uint64_t, std::uint64_t>> CompressionQueue::estimateTotals() const
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    bool any = false;
    for (const CompressionJob &job : m_jobs) {
        if (job.status != Status::waiting || !job.estimate)
            continue;
        any = true;
        before += job.beforeBytes.value_or(0);
        after += job.estimate->bytes.value_or(job.beforeBytes.value_or(0));
    }
    if (!any)
        return std::nullopt;
    return std::make_pair(before, after);
}

QCoro::Task<std::optional<QImage>> CompressionQueue::thumbnail(CompressionJob job, int pixelSize,
                                                               ImageRequestToken token)
{
    // Taken before the wait, since the queue may be gone when the thumbnail arrives; the result is
    // then dropped.
    const QPointer<CompressionQueue> self(this);
    // A size of zero or less becomes 1, and large requests stop at the maximum.
    const int side = std::clamp(pixelSize, 1, maximumThumbnailSide);
    const QList<std::shared_ptr<const FileAccessLease>> leases{job.lease};
    const std::optional<QImage> image =
        co_await ImagePipeline::thumbnail(m_thumbnails.get(), job.source, job.identity, leases, side, token);
    if (!self)
        co_return std::nullopt;
    co_return image;
}
