/*
 * Keeps applied compression changes in two stacks of batches, one to undo and one to redo, and
 * moves them between the stacks by having the backend revert them. A replay first takes its
 * changes out of their stack, then runReplay handles them one after another, and finishReplay
 * files the successes on the opposite stack and the failures back where they came from. While
 * m_replaying is set, the changes in flight are in neither stack, so other commands on the stacks
 * are turned away until finishReplay clears it.
 */
#include "compression/queue/CompressionHistory.h"

#include "compression/service/CompressionJob.h"

#include <QFuture>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

CompressionHistory::Batch reversed(CompressionHistory::Batch batch)
{
    std::reverse(batch.begin(), batch.end());
    return batch;
}

bool containsJob(const QList<CompressionHistory::Batch> &batches, const QUuid &jobID)
{
    return std::any_of(batches.cbegin(), batches.cend(), [&](const CompressionHistory::Batch &batch) {
        return std::any_of(batch.cbegin(), batch.cend(),
                           [&](const CompressionChange &change) { return change.jobID == jobID; });
    });
}

// Removes the changes that `drop` picks, then the batches left empty.
template<typename Predicate>
void removeChanges(QList<CompressionHistory::Batch> &batches, Predicate drop)
{
    for (CompressionHistory::Batch &batch : batches)
        batch.removeIf(drop);
    // Neither stack ever keeps an empty batch, so undoLastBatch and redoLastBatch always take
    // something that can be replayed.
    batches.removeIf([](const CompressionHistory::Batch &batch) { return batch.isEmpty(); });
}

} // namespace

CompressionHistory::CompressionHistory(std::shared_ptr<CompressionBackend> backend, QObject *parent)
    : UndoManager(parent), m_backend(std::move(backend))
{
}

CompressionHistory::~CompressionHistory() = default;

void CompressionHistory::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    notifyChange();
}

bool CompressionHistory::canUndo() const
{
    return !m_locked && !m_replaying && !m_undoBatches.isEmpty();
}

bool CompressionHistory::canRedo() const
{
    return !m_locked && !m_replaying && !m_redoBatches.isEmpty();
}

QString CompressionHistory::undoActionName() const
{
    return tr("Compress Images", "Undo action");
}

QString CompressionHistory::redoActionName() const
{
    return tr("Compress Images", "Undo action");
}

void CompressionHistory::removeAllActions()
{
    // The changes being replayed are held by the coroutine, and finishReplay would put them back
    // on stacks that had just been emptied.
    if (m_replaying)
        return;
    m_undoBatches.clear();
    m_redoBatches.clear();
    UndoManager::removeAllActions();
    notifyChange();
}

void CompressionHistory::record(const Batch &batch)
{
    if (batch.isEmpty())
        return;
    m_undoBatches.append(batch);
    m_redoBatches.clear();
    notifyChange();
}

void CompressionHistory::undoLastBatch()
{
    if (m_locked || m_replaying || m_undoBatches.isEmpty())
        return;
    replayBatch(m_undoBatches.takeLast(), true);
}

void CompressionHistory::redoLastBatch()
{
    if (m_locked || m_replaying || m_redoBatches.isEmpty())
        return;
    replayBatch(m_redoBatches.takeLast(), false);
}

void CompressionHistory::replay(const QSet<QUuid> &jobIDs, bool undo)
{
    if (m_locked || m_replaying)
        return;
    // Collected in the order the changes were applied: the undo stack holds
    // the oldest run first; the redo stack holds the most recently undone
    // batch, which is the oldest of the undone runs, last. An undo replay
    // then reverts the newest change first and a redo re-applies the oldest
    // first, so a file compressed by two runs comes back through each state.
    QList<Batch> &stack = undo ? m_undoBatches : m_redoBatches;
    Batch collected;
    const auto take = [&](Batch &batch) {
        for (const CompressionChange &change : std::as_const(batch)) {
            if (jobIDs.contains(change.jobID))
                collected.append(change);
        }
    };
    if (undo) {
        for (Batch &batch : stack)
            take(batch);
    } else {
        for (auto batch = stack.rbegin(); batch != stack.rend(); ++batch)
            take(*batch);
    }
    // Taken out before the replay starts, because finishReplay appends each change again to one of
    // the stacks. With undo batches [a1, b1] and [a2] and only job a chosen, [a1, a2] is collected
    // and [b1] stays behind.
    removeChanges(stack, [&](const CompressionChange &change) { return jobIDs.contains(change.jobID); });
    if (collected.isEmpty())
        return;
    replayBatch(std::move(collected), undo);
}

bool CompressionHistory::contains(const QUuid &jobID, bool undo) const
{
    return containsJob(undo ? m_undoBatches : m_redoBatches, jobID);
}

void CompressionHistory::adopt(const CompressionChange &change, CompressionJob &job)
{
    CompressionChange copy = change;
    // The change still carries the ID of the job that made it. Without the new ID, contains() and
    // replay() would not find it for this job.
    copy.jobID = job.id;
    if (job.source == change.target) {
        job.status = CompressionJob::Status::completed;
        // Commands take batches from the back, so one put at the front is reached after those
        // already there.
        m_undoBatches.prepend(Batch{copy});
    } else {
        job.status = CompressionJob::Status::undone;
        m_redoBatches.prepend(Batch{copy});
    }
    job.change = copy;
    job.outputURL = change.target;
    job.beforeBytes = change.beforeBytes;
    job.afterBytes = change.afterBytes;
    notifyChange();
}

void CompressionHistory::forgetChanges(const QUrl &url)
{
    if (m_locked || m_replaying)
        return;
    const QUrl file = resolvedFileURL(url);
    // The file now in place is the target of a change that can be undone, but the source of one
    // that has been undone, so the two stacks are matched by different URLs. Changes that did not
    // overwrite are kept.
    removeChanges(m_undoBatches, [&](const CompressionChange &change) {
        return change.overwrote && resolvedFileURL(change.target) == file;
    });
    removeChanges(m_redoBatches, [&](const CompressionChange &change) {
        return change.overwrote && resolvedFileURL(change.source) == file;
    });
    notifyChange();
}

QHash<QUrl, CompressionChange> CompressionHistory::takeRenamedReplacements()
{
    QHash<QUrl, CompressionChange> replacements;
    const auto renamed = [](const CompressionChange &change) {
        return change.overwrote && change.source != change.target;
    };
    // A later insert replaces an earlier one for the same URL. Walking the undo stack forwards and
    // the redo stack backwards goes from older to newer runs, so the newest change of a file wins.
    for (const Batch &batch : std::as_const(m_undoBatches)) {
        for (const CompressionChange &change : batch) {
            if (renamed(change))
                replacements.insert(change.target, change);
        }
    }
    for (auto batch = m_redoBatches.crbegin(); batch != m_redoBatches.crend(); ++batch) {
        for (const CompressionChange &change : *batch) {
            if (renamed(change))
                replacements.insert(change.source, change);
        }
    }
    removeAllActions();
    return replacements;
}

void CompressionHistory::replayBatch(Batch batch, bool undo)
{
    // Set before runReplay, since the coroutine runs at once up to its first suspension. If no
    // revert has to wait, finishReplay clears the flag before this call returns.
    m_replaying = true;
    notifyChange();
    runReplay(QPointer<CompressionHistory>(this), m_backend, std::move(batch), undo);
}

// Static and given copies, so the coroutine's frame owns the backend and the batch and can outlast
// the history, which it reaches through the guarded pointer alone.
QCoro::Task<> CompressionHistory::runReplay(QPointer<CompressionHistory> self,
                                            std::shared_ptr<CompressionBackend> backend, Batch batch, bool undo)
{
    const Batch order = undo ? reversed(batch) : batch;
    Batch done;
    Batch failed;
    QStringList lines;
    for (const CompressionChange &change : order) {
        QFuture<CompressionChange> reverting = backend->revert(change, undo);
        std::optional<CompressionChange> result;
        std::optional<QString> failure;
        try {
            result = co_await reverting;
        } catch (const std::exception &error) {
            failure = failureDescription(error);
        }
        // The history went away with its window: nobody is left to tell.
        if (!self)
            co_return;
        if (result) {
            // The change the backend hands back is kept, not the one sent in, so the opposite
            // stack describes the files as this step left them.
            done.append(*result);
            if (self->didApply)
                self->didApply(*result, undo);
            // The callback may have led to the history being deleted, so the pointer is asked
            // again before the next turn.
            if (!self)
                co_return;
        } else {
            // A failure does not end the loop: the unaltered change returns to its stack for
            // another try, and the remaining changes still run.
            failed.append(change);
            lines.append(change.target.fileName() + QStringLiteral(": ") + failure.value_or(QString()));
        }
    }
    self->finishReplay(done, failed, lines, undo);
}

void CompressionHistory::finishReplay(const Batch &done, const Batch &failed, const QStringList &lines, bool undo)
{
    if (undo) {
        // Batches are stored with the oldest change first, but an undo ran backwards, so its
        // results are turned round again. For [a, b, c] the undo runs c, b, a; if b fails, done is
        // [c, a] and failed is [b], which leaves [a, c] to redo and [b] to undo.
        if (!failed.isEmpty())
            m_undoBatches.append(reversed(failed));
        if (!done.isEmpty())
            m_redoBatches.append(reversed(done));
    } else {
        if (!failed.isEmpty())
            m_redoBatches.append(failed);
        if (!done.isEmpty())
            m_undoBatches.append(done);
    }
    // Cleared before the notification, so that listeners asking canUndo() or canRedo() get the
    // answer for the finished replay.
    m_replaying = false;
    notifyChange();
    if (!lines.isEmpty() && didFail)
        didFail(lines.join(QLatin1Char('\n')));
}

void CompressionHistory::notifyChange()
{
    publishChanges();
    Q_EMIT changed();
    if (didChange)
        didChange();
}
