/*
 * Checks how UndoManager turns registered actions into undo and redo steps. Most tests drive it
 * through Counter, whose setter registers a call to itself with the old value, so running an undo
 * action registers the matching redo action. Groups decide what makes up one step, and a step
 * appears only when its outermost group closes. Further tests cover the signals and what remains
 * of a step or group when an exception passes through it.
 */
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

namespace {

// A value whose setter registers its own inverse, the way edit sessions do.
struct Counter
{
    // Registered actions hold a pointer to the Counter, so it must stay in place for as long as
    // the manager may run them.
    UndoManager &manager;
    int value = 0;

    void set(int next, const QString &name)
    {
        const int previous = value;
        // The old value is captured by copy. Going from 0 to 1 registers set(0); undoing runs that
        // while the value is 1, which registers set(1) as the redo. The name is passed along, so
        // the redo step carries it too.
        manager.registerUndo([this, previous, name] { set(previous, name); });
        manager.setActionName(name);
        value = next;
    }
    void edit(int next, const QString &name)
    {
        // The explicit group makes the edit one step; set alone relies on the manager to make a
        // step of a registration outside a group.
        manager.beginUndoGrouping();
        set(next, name);
        manager.endUndoGrouping();
    }
};

TEST(UndoManagerTest, ActionsRegisteredWhileUndoingBecomeTheRedo)
{
    UndoManager manager;
    Counter counter{manager};
    counter.edit(1, "One");
    counter.edit(2, "Two");
    EXPECT_EQ(manager.undoActionName(), "Two");

    manager.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_TRUE(manager.canRedo());
    // Undoing moved "Two" to the redo side with its name, and "One" is now the newest step left to
    // undo.
    EXPECT_EQ(manager.redoActionName(), "Two");
    EXPECT_EQ(manager.undoActionName(), "One");

    manager.redo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_EQ(manager.undoActionName(), "Two");
    EXPECT_FALSE(manager.canRedo());

    manager.undo();
    manager.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    manager.redo();
    EXPECT_EQ(counter.value, 2);
}

TEST(UndoManagerTest, AGroupIsOneStepUndoneLastActionFirst)
{
    UndoManager manager;
    QStringList log;
    manager.beginUndoGrouping();
    manager.registerUndo([&] { log << "first"; });
    manager.beginUndoGrouping(); // nested groups merge into the outer one
    manager.registerUndo([&] { log << "second"; });
    manager.endUndoGrouping();
    EXPECT_FALSE(manager.canUndo()) << "the step exists once its group closes";
    manager.endUndoGrouping();
    ASSERT_TRUE(manager.canUndo());

    manager.undo();
    // The actions of the merged groups run in reverse order of registration, as each may depend on
    // the state the earlier ones left.
    EXPECT_EQ(log, QStringList({"second", "first"}));
    EXPECT_FALSE(manager.canUndo());
}

TEST(UndoManagerTest, NewEditClearsRedoAndEmptyGroupsLeaveNoStep)
{
    UndoManager manager;
    Counter counter{manager};
    counter.edit(1, "One");
    manager.undo();
    ASSERT_TRUE(manager.canRedo());
    // This edit starts from 0 again, so the undone change to 1 no longer follows from the current
    // state and its redo is dropped.
    counter.edit(5, "Five");
    EXPECT_FALSE(manager.canRedo());

    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    // Had the empty group become a step, it would now be the newest one and "Five" would no longer
    // be the name on top.
    EXPECT_EQ(manager.undoActionName(), "Five");
    manager.endUndoGrouping(); // unbalanced: ignored
    EXPECT_EQ(manager.groupingLevel(), 0);
}

TEST(UndoManagerTest, UndoIsRefusedWhileAGroupIsOpen)
{
    UndoManager manager;
    Counter counter{manager};
    counter.edit(1, "One");
    manager.beginUndoGrouping();
    manager.undo();
    EXPECT_EQ(counter.value, 1);
    // The group closes empty and adds no step, so the next undo reaches "One".
    manager.endUndoGrouping();
    manager.undo();
    EXPECT_EQ(counter.value, 0);
}

TEST(UndoManagerTest, RegistrationOutsideAGroupIsAStepOfItsOwn)
{
    UndoManager manager;
    Counter counter{manager};
    counter.set(1, "One");
    counter.set(2, "Two");
    manager.undo();
    // Had the two calls been merged into one step, the value would be back at 0.
    EXPECT_EQ(counter.value, 1);
}

TEST(UndoManagerTest, SignalsFollowAvailabilityAndNames)
{
    UndoManager manager;
    Counter counter{manager};
    QList<bool> undoChanges, redoChanges;
    QStringList undoNames, redoNames;
    QObject::connect(&manager, &UndoManager::canUndoChanged,
                     [&](bool canUndo) { undoChanges.append(canUndo); });
    QObject::connect(&manager, &UndoManager::canRedoChanged,
                     [&](bool canRedo) { redoChanges.append(canRedo); });
    QObject::connect(&manager, &UndoManager::undoActionNameChanged,
                     [&](const QString &name) { undoNames.append(name); });
    QObject::connect(&manager, &UndoManager::redoActionNameChanged,
                     [&](const QString &name) { redoNames.append(name); });

    counter.edit(1, "One");
    counter.edit(2, "Two");
    // The second edit leaves undo available, so there is no second signal: the signals report
    // changes and not edits.
    EXPECT_EQ(undoChanges, QList<bool>{true});
    EXPECT_EQ(undoNames, QStringList({"One", "Two"}));
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Two");
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo");

    manager.undo();
    EXPECT_EQ(redoNames, QStringList{"Two"});
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo Two");
    manager.undo();
    EXPECT_EQ(undoChanges, (QList<bool>{true, false}));
    EXPECT_EQ(redoChanges, QList<bool>{true});
    // The two edits give "One" and "Two", the first undo brings back "One", and the second leaves
    // no step and so an empty name.
    EXPECT_EQ(undoNames, QStringList({"One", "Two", "One", ""}));
    EXPECT_EQ(redoNames, QStringList({"Two", "One"}));
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo");

    // A name given after the group closed renames the newest step.
    counter.set(3, "Three");
    manager.setActionName("Renamed");
    EXPECT_EQ(undoNames.last(), "Renamed");
    EXPECT_EQ(redoNames.last(), "") << "the new edit cleared the redo steps";

    manager.removeAllActions();
    EXPECT_EQ(redoChanges, (QList<bool>{true, false}));
    // The edit to 3 made undo available again and removeAllActions ended that, which adds the last
    // true and false. Redo had already ended with that edit.
    EXPECT_EQ(undoChanges, (QList<bool>{true, false, true, false}));
    EXPECT_EQ(undoNames.last(), "");
}

// A type of its own, so that the tests cannot mistake another exception for the one they throw.
struct Failure
{
};

TEST(UndoManagerTest, AnUndoActionThatThrowsLeavesTheManagerUsable)
{
    UndoManager manager;
    Counter counter{manager};
    counter.edit(1, "One");
    // The action reads this flag by reference, so the same registered action can fail on the first
    // undo and succeed on the next.
    bool failing = true;
    manager.beginUndoGrouping();
    manager.registerUndo([&] {
        if (failing)
            throw Failure();
    });
    manager.setActionName("Fragile");
    manager.endUndoGrouping();

    EXPECT_THROW(manager.undo(), Failure);
    // The undoing state and the group opened for redo registrations must be closed despite the
    // exception, or later edits would be filed as redo actions or never become steps.
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_EQ(manager.undoActionName(), "Fragile") << "the step that failed can be tried again";
    EXPECT_FALSE(manager.canRedo()) << "nothing ran, so there is nothing to redo";

    failing = false;
    // The first call runs the "Fragile" step, which now succeeds without effect; the second one
    // undoes "One".
    manager.undo();
    manager.undo();
    EXPECT_EQ(counter.value, 0);
    counter.edit(7, "Seven"); // new edits are steps of their own again
    manager.undo();
    EXPECT_EQ(counter.value, 0);
}

TEST(UndoManagerTest, AStepThatFailsHalfwayKeepsWhatDidNotRun)
{
    UndoManager manager;
    Counter counter{manager};
    bool failing = true;
    manager.beginUndoGrouping();
    manager.registerUndo([&] {
        if (failing)
            throw Failure();
    });
    counter.set(1, "Both"); // undone first
    manager.endUndoGrouping();

    EXPECT_THROW(manager.undo(), Failure);
    // set(0) ran before the other action threw, so the step is split: its inverse set(1) is kept
    // for redo, and the action that failed stays on the undo side.
    EXPECT_EQ(counter.value, 0);
    ASSERT_TRUE(manager.canRedo()) << "the counter's change was undone and can be redone";
    EXPECT_EQ(manager.redoActionName(), "Both");
    ASSERT_TRUE(manager.canUndo());

    failing = false;
    manager.undo(); // only the action that failed runs again
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    EXPECT_EQ(counter.value, 1);
}

TEST(UndoManagerTest, AnExceptionInsideAGroupClosesIt)
{
    UndoManager manager;
    Counter counter{manager};
    try {
        // The guard closes the group in its destructor while the exception unwinds the block, so
        // the change already made can still be undone.
        const UndoGroup group(manager);
        counter.set(1, "One");
        throw Failure();
    } catch (const Failure &) {
    }
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_EQ(manager.undoActionName(), "One") << "what was registered is a step";
    counter.edit(2, "Two");
    EXPECT_EQ(manager.undoActionName(), "Two") << "the next edit is a step of its own";
    manager.undo();
    EXPECT_EQ(counter.value, 1);
}

} // namespace

TEST(UndoManagerTest, DidUndoAndDidRedoFollowPerformedStepsOnly)
{
    UndoManager manager;
    Counter counter{manager};
    QStringList log;
    // Both signals write to one log, so their order is checked along with their number.
    QObject::connect(&manager, &UndoManager::didUndo, [&] { log.append("undo"); });
    QObject::connect(&manager, &UndoManager::didRedo, [&] { log.append("redo"); });

    manager.undo(); // nothing to undo
    counter.edit(1, "One");
    manager.undo();
    manager.redo();
    manager.redo(); // nothing to redo
    EXPECT_EQ(log, QStringList({"undo", "redo"}));
}
