#pragma once

#include "compression/queue/CompressionBackend.h"
#include "compression/service/CompressionChange.h"
#include "platform/UndoManager.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

struct CompressionJob;

// The undo history of a queue's compression runs: one batch of applied
// changes per run. Undo and redo replay whole batches (or chosen jobs)
// through the backend, one change at a time, as a main-thread task; nothing
// is registered with the undo stacks of the base class, whose queries and
// commands answer from the batches here.
//
// While a run of the owning queue is under way the history is locked; while
// a replay is under way (isReplaying()) no other replay starts. Both refuse
// undo, redo, replays and forgetting silently. The snapshot folders that
// keep the originals live exactly as long as their change is in a stack.
class CompressionHistory : public UndoManager
{
    Q_OBJECT
    Q_PROPERTY(bool isReplaying READ isReplaying NOTIFY changed)
public:
    using Batch = QList<CompressionChange>;

    explicit CompressionHistory(std::shared_ptr<CompressionBackend> backend, QObject *parent = nullptr);
    ~CompressionHistory() override;

    // Told after every change of the batches or of the replay state.
    std::function<void()> didChange;
    // Told after each change that was reverted (true) or re-applied.
    std::function<void(const CompressionChange &, bool undo)> didApply;
    // Told once at the end of a replay in which changes failed, one line per
    // failure: "name: message".
    std::function<void(const QString &)> didFail;

    const QList<Batch> &undoBatches() const { return m_undoBatches; }
    const QList<Batch> &redoBatches() const { return m_redoBatches; }
    bool isLocked() const { return m_locked; }
    void setLocked(bool locked);
    bool isReplaying() const { return m_replaying; }

    bool canUndo() const override;
    bool canRedo() const override;
    // "Compress Images".
    QString undoActionName() const override;
    QString redoActionName() const override;
    void undo() override { undoLastBatch(); }
    void redo() override { redoLastBatch(); }
    // Empties both stacks; refused while replaying.
    void removeAllActions() override;

    // Appends a run's changes as one batch and drops the redo batches; an
    // empty batch changes nothing.
    void record(const Batch &batch);
    void undoLastBatch();
    void redoLastBatch();
    // Takes the changes of `jobIDs` out of the undo (undo) or redo stack and
    // replays them as one batch, newest change first for undo and oldest
    // first for redo.
    void replay(const QSet<QUuid> &jobIDs, bool undo);
    bool contains(const QUuid &jobID, bool undo) const;
    // Takes in a change that a closed window left, for `job`: it becomes the
    // oldest undo batch when the compressed file is in place, else the
    // oldest redo batch; the job is updated to match.
    void adopt(const CompressionChange &change, CompressionJob &job);
    // Drops the changes that overwrote the file at `url`.
    void forgetChanges(const QUrl &url);
    // The changes that replaced a file under a new name, by the URL of the
    // file now in place; then clears the history (unless replaying).
    QHash<QUrl, CompressionChange> takeRenamedReplacements();

Q_SIGNALS:
    void changed();

private:
    void replayBatch(Batch batch, bool undo);
    static QCoro::Task<> runReplay(QPointer<CompressionHistory> self, std::shared_ptr<CompressionBackend> backend,
                                   Batch batch, bool undo);
    void finishReplay(const Batch &done, const Batch &failed, const QStringList &lines, bool undo);
    void notifyChange();

    std::shared_ptr<CompressionBackend> m_backend;
    QList<Batch> m_undoBatches;
    QList<Batch> m_redoBatches;
    bool m_locked = false;
    bool m_replaying = false;
};
