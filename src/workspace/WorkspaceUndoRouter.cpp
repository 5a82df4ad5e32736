/*
 * Keeps file steps on an undo and a redo stack and picks whether the window's Undo and Redo go to
 * them or to the active image's edits. A replay copies the last step, runs it in a detached
 * coroutine and files the answer back on the stacks. The replaying flag is shared by all of this:
 * while it is set, the queries report nothing to undo or redo and a second replay is refused.
 */
#include "workspace/WorkspaceUndoRouter.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/StoreTask.h"

#include <QCoreApplication>

WorkspaceUndoRouter::WorkspaceUndoRouter(QObject *parent) : UndoManager(parent) {}

void WorkspaceUndoRouter::editDidChange()
{
    m_prefersFiles = false;
    m_redoFiles.clear();
    publishChanges();
}

void WorkspaceUndoRouter::push(TrashTransaction transaction)
{
    m_undoFiles.append(std::move(transaction));
    m_redoFiles.clear();
    m_prefersFiles = true;
    publishChanges();
}

UndoManager *WorkspaceUndoRouter::activeUndoManager(ImageEditSession *session)
{
    // During a replay the file steps count as absent, so Undo falls through to the session's
    // edits, or to nothing without a session.
    const bool hasFileSteps = !m_isReplaying && (!m_undoFiles.isEmpty() || !m_redoFiles.isEmpty());
    if (m_prefersFiles && hasFileSteps)
        return this;
    if (session && (session->undoManager().canUndo() || session->undoManager().canRedo()))
        return &session->undoManager();
    if (hasFileSteps)
        return this;
    return session ? &session->undoManager() : nullptr;
}

void WorkspaceUndoRouter::replay(bool undo)
{
    if (m_isReplaying)
        return;
    const QList<TrashTransaction> &stack = undo ? m_undoFiles : m_redoFiles;
    if (stack.isEmpty() || !perform)
        return;
    // A copy, since the stacks change when the outcome is filed.
    const TrashTransaction step = stack.constLast();
    // Set before publishing, so that listeners who ask at once already see the stacks as closed.
    m_isReplaying = true;
    publishChanges();
    detachTask(runReplay(QPointer(this), perform, step, undo));
}

// Static, with its arguments by value: the coroutine can outlive the router, and the QPointer then
// reads null and the outcome is dropped.
QCoro::Task<> WorkspaceUndoRouter::runReplay(QPointer<WorkspaceUndoRouter> router, Perform perform,
                                             TrashTransaction transaction, bool undo)
{
    Outcome outcome;
    try {
        outcome = co_await perform(transaction, undo);
    } catch (...) {
        // Nothing is known to have moved: the step stays where it was.
        outcome = Outcome{{}, transaction.records};
    }
    if (router)
        router->file(transaction, outcome, undo);
}

void WorkspaceUndoRouter::file(const TrashTransaction &replayedStep, const Outcome &outcome, bool undo)
{
    // Nothing could push, clear or empty the stacks meanwhile: the window
    // was busy, so the replayed step is still the last of its stack.
    QList<TrashTransaction> &same = undo ? m_undoFiles : m_redoFiles;
    QList<TrashTransaction> &other = undo ? m_redoFiles : m_undoFiles;
    if (!same.isEmpty())
        same.removeLast();
    // Of a step with five records, three of them undone, the two others go back on the undo stack
    // and the three go on the redo stack.
    if (!outcome.remaining.isEmpty())
        same.append(TrashTransaction::make(replayedStep.library, replayedStep.selection, outcome.remaining));
    if (!outcome.replayed.isEmpty())
        other.append(TrashTransaction::make(replayedStep.library, replayedStep.selection, outcome.replayed));
    m_prefersFiles = true;
    // Cleared before publishing, so that the queries answer from the new stacks.
    m_isReplaying = false;
    publishChanges();
    if (undo)
        Q_EMIT didUndo();
    else
        Q_EMIT didRedo();
}

bool WorkspaceUndoRouter::canUndo() const
{
    return !m_isReplaying && !m_undoFiles.isEmpty();
}

bool WorkspaceUndoRouter::canRedo() const
{
    return !m_isReplaying && !m_redoFiles.isEmpty();
}

QString WorkspaceUndoRouter::fileStepName(const QList<TrashTransaction> &stack) const
{
    if (m_isReplaying || stack.isEmpty())
        return QString();
    return QCoreApplication::translate("WorkspaceUndoRouter", "Move to Trash", "Undo");
}

QString WorkspaceUndoRouter::undoActionName() const
{
    return fileStepName(m_undoFiles);
}

QString WorkspaceUndoRouter::redoActionName() const
{
    return fileStepName(m_redoFiles);
}

void WorkspaceUndoRouter::undo()
{
    replay(true);
}

void WorkspaceUndoRouter::redo()
{
    replay(false);
}

void WorkspaceUndoRouter::removeAllActions()
{
    m_undoFiles.clear();
    m_redoFiles.clear();
    m_prefersFiles = false;
    UndoManager::removeAllActions();
}
