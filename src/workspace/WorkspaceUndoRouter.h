#pragma once

#include "platform/UndoManager.h"
#include "workspace/TrashTransaction.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class ImageEditSession;

// The undo manager of a workspace window's file steps, and the choice
// between them and the active image's edits for the window's one Undo and
// Redo.
//
// File steps (files moved to the trash, files put back) are transactions on
// two stacks. Undoing or redoing one replays it through `perform`, which the
// store supplies and which may succeed for some files only: when it answers,
// the replayed records move to the opposite stack and the others stay on
// top of the same stack, so the next Undo (or Redo) tries them again. Every
// transaction filed this way keeps the images and selection of the trash run
// its history began with.
//
// The router registers no actions of its own; its queries answer from the
// file stacks. Main thread only.
class WorkspaceUndoRouter : public UndoManager
{
    Q_OBJECT

public:
    struct Outcome
    {
        QList<TrashRecord> replayed;
        QList<TrashRecord> remaining;
    };
    // Replays a transaction: `undo` puts its files back, otherwise they go to
    // the trash again. Answers the records it replayed (after a redo, the
    // new records of the files' places in the trash) and those that remain.
    using Perform = std::function<QCoro::Task<Outcome>(TrashTransaction transaction, bool undo)>;

    explicit WorkspaceUndoRouter(QObject *parent = nullptr);

    // The last transaction of each is the next to undo or redo.
    const QList<TrashTransaction> &undoFiles() const { return m_undoFiles; }
    const QList<TrashTransaction> &redoFiles() const { return m_redoFiles; }
    // While set, file steps go before edit steps.
    bool prefersFiles() const { return m_prefersFiles; }
    // From the start of a replay until its outcome is filed.
    bool isReplaying() const { return m_isReplaying; }

    // An edit happened: edits go first again, and the file steps can no
    // longer be redone.
    void editDidChange();

    // Empty until the store sets it; a replay then does nothing.
    Perform perform;

    // Records a trash run: its transaction becomes the next to undo, the
    // redo steps go, and file steps go first.
    void push(TrashTransaction transaction);

    // The manager the window's Undo and Redo go to with `session` as the
    // active image's edits (none when no image is active): right after a
    // trash run or a replay the file steps, after an edit the image's edits;
    // the file steps again once the image has nothing to undo or redo.
    // None when neither has anything and there is no session.
    UndoManager *activeUndoManager(ImageEditSession *session);

    // Replays the last transaction of `undoFiles` (undo) or `redoFiles`.
    // Does nothing while a replay runs, with an empty stack or without
    // `perform`.
    void replay(bool undo);

    bool canUndo() const override;
    bool canRedo() const override;
    // "Move to Trash" while there is such a step and no replay runs.
    QString undoActionName() const override;
    QString redoActionName() const override;
    void undo() override;
    void redo() override;
    void removeAllActions() override;

private:
    static QCoro::Task<> runReplay(QPointer<WorkspaceUndoRouter> router, Perform perform,
                                   TrashTransaction transaction, bool undo);
    void file(const TrashTransaction &replayedStep, const Outcome &outcome, bool undo);
    QString fileStepName(const QList<TrashTransaction> &stack) const;

    QList<TrashTransaction> m_undoFiles;
    QList<TrashTransaction> m_redoFiles;
    bool m_prefersFiles = false;
    bool m_isReplaying = false;
};
