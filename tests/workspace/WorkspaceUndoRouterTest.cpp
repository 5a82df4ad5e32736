/*
 * Checks how the router keeps trash steps on an undo and a redo stack, and how it chooses between
 * those steps and an image's own edits. No file is touched: the records carry made-up paths, and
 * ScriptedPerform takes the place of the store's replay. A call to undo() or redo() starts a
 * replay that stays suspended until the test calls answer(), and the router then divides the step
 * between its stacks by what was replayed and what remains.
 */
#include "model/edit/ImageEditSession.h"
#include "workspace/WorkspaceUndoRouter.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

namespace {

// The paths need not exist. Tests recognise a record by its id alone.
TrashRecord record(const QString &id)
{
    TrashRecord made;
    made.asset.id = id;
    made.asset.url = QUrl::fromLocalFile("/pictures/" + id);
    made.trashedURL = QUrl::fromLocalFile("/trash/" + id);
    return made;
}

QList<TrashRecord> records(const QStringList &ids)
{
    QList<TrashRecord> made;
    for (const QString &id : ids)
        made.append(record(id));
    return made;
}

QStringList ids(const TrashTransaction &transaction)
{
    QStringList found;
    for (const TrashRecord &each : transaction.records)
        found.append(each.asset.id);
    return found;
}

// The preview gets real pixels and an image count so that a test can see the first shrink to 1 by
// 1 and the second stay at 3. The selection is a.png whatever the records are.
TrashTransaction transaction(const QStringList &recordIDs)
{
    LibrarySession library;
    library.preview.url = QUrl::fromLocalFile("/pictures/a.png");
    library.preview.image = QImage(64, 64, QImage::Format_RGBA8888);
    library.preview.imageCount = 3;
    return TrashTransaction::make(library, SelectionState({"a.png"}), records(recordIDs));
}

// A replay the test answers: it waits until answer() is called.
class ScriptedPerform
{
public:
    WorkspaceUndoRouter::Perform perform()
    {
        return [this](TrashTransaction transaction, bool undo) { return replay(std::move(transaction), undo); };
    }
    // Call this only after undo() or redo() has started a replay: a replay clears m_answered when
    // it starts, so an earlier answer would be lost.
    void answer(const QStringList &replayed, const QStringList &remaining)
    {
        m_outcome = WorkspaceUndoRouter::Outcome{records(replayed), records(remaining)};
        m_answered = true;
        // The replay notices the answer only when its timer fires, so events have to run until it
        // has. The router has taken the outcome by the time this returns, and tests check it
        // straight away.
        while (m_waiting)
            QCoreApplication::processEvents();
    }
    // One entry for each replay started, true for undo and false for redo, so a refused command
    // leaves no trace here.
    QList<bool> calls;

private:
    // A QCoro task runs at once up to its first wait, so the call is already recorded when the
    // router's undo() returns.
    QCoro::Task<WorkspaceUndoRouter::Outcome> replay(TrashTransaction, bool undo)
    {
        calls.append(undo);
        m_waiting = true;
        m_answered = false;
        const std::chrono::milliseconds pause(1);
        while (!m_answered)
            co_await QCoro::sleepFor(pause);
        m_waiting = false;
        co_return m_outcome;
    }

    WorkspaceUndoRouter::Outcome m_outcome;
    bool m_answered = false;
    bool m_waiting = false;
};

TEST(WorkspaceUndoRouterTest, APartialReplayLeavesTheRestOnTopOfItsStack)
{
    WorkspaceUndoRouter router;
    ScriptedPerform script;
    router.push(transaction({"a", "b", "c"}));
    EXPECT_TRUE(router.undoFiles().last().library.preview.image.size() == QSize(1, 1));
    EXPECT_EQ(router.undoFiles().last().library.preview.imageCount, 3);

    // Without the store's replay nothing happens.
    router.undo();
    // The step stays on the stack, ready for when a replay is set.
    EXPECT_FALSE(router.isReplaying());
    EXPECT_EQ(router.undoFiles().size(), 1);

    router.perform = script.perform();
    QSignalSpy undone(&router, &UndoManager::didUndo);
    router.undo();
    EXPECT_TRUE(router.isReplaying());
    // While a replay runs, the step is no longer offered and the menu has no name for it, which
    // keeps it from being replayed twice.
    EXPECT_FALSE(router.canUndo());
    EXPECT_TRUE(router.undoActionName().isEmpty());
    // A second Undo while the first runs is refused.
    router.undo();
    EXPECT_EQ(script.calls, QList<bool>{true});
    EXPECT_EQ(undone.count(), 0);

    // Of a, b and c, two came back and b did not: b stays on the undo stack, and a and c form a
    // redo step with the same selection.
    script.answer({"a", "c"}, {"b"});
    EXPECT_FALSE(router.isReplaying());
    EXPECT_EQ(undone.count(), 1);
    ASSERT_EQ(router.undoFiles().size(), 1);
    EXPECT_EQ(ids(router.undoFiles().last()), QStringList{"b"});
    ASSERT_EQ(router.redoFiles().size(), 1);
    EXPECT_EQ(ids(router.redoFiles().last()), QStringList({"a", "c"}));
    EXPECT_EQ(router.redoFiles().last().selection, SelectionState({"a.png"}));
    EXPECT_EQ(router.undoActionName(), "Move to Trash");
    EXPECT_EQ(router.redoMenuItemTitle(), "Redo Move to Trash");

    // Nothing replayed: the step stays where it was.
    router.redo();
    // With nothing replayed no empty step may appear on the other stack, so undo still has just
    // the one with b.
    script.answer({}, {"a", "c"});
    EXPECT_EQ(ids(router.redoFiles().last()), QStringList({"a", "c"}));
    EXPECT_EQ(router.undoFiles().size(), 1);
}

TEST(WorkspaceUndoRouterTest, FileStepsOrEditsTakeUndoAsTheLastChangeDecides)
{
    WorkspaceUndoRouter router;
    ScriptedPerform script;
    router.perform = script.perform();
    ImageEditSession edit(QStringLiteral("a"));
    EXPECT_EQ(router.activeUndoManager(nullptr), nullptr);
    EXPECT_EQ(router.activeUndoManager(&edit), &edit.undoManager());

    // The edit comes before the push, so the file step is the latest change. This session is not
    // connected to the router, which is why the test calls editDidChange() itself.
    edit.applyGeometry(GeometryCommand::rotateLeft);
    router.push(transaction({"b"}));
    EXPECT_EQ(router.activeUndoManager(&edit), &router);
    router.editDidChange();
    EXPECT_EQ(router.activeUndoManager(&edit), &edit.undoManager());
    // Without an image the file steps remain in reach, even though the last change was an edit.
    EXPECT_EQ(router.activeUndoManager(nullptr), &router);

    // After undoing the only file step, Redo of it stays first.
    router.undo();
    script.answer({"b"}, {});
    // The edit still has a step to undo, but replaying a file step makes files the latest change
    // again.
    EXPECT_EQ(router.activeUndoManager(&edit), &router);
    EXPECT_FALSE(router.canUndo());
    EXPECT_TRUE(router.canRedo());

    // Clearing also drops the preference for files, so the image gets the command back.
    router.removeAllActions();
    EXPECT_FALSE(router.prefersFiles());
    EXPECT_FALSE(router.canRedo());
    EXPECT_EQ(router.activeUndoManager(&edit), &edit.undoManager());
}

} // namespace
