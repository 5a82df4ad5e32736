#include "platform/UndoManager.h"

#include <gtest/gtest.h>

namespace {

// A value whose setter registers its own inverse, the way edit sessions do.
struct Counter
{
    UndoManager &manager;
    int value = 0;

    void set(int next, const QString &name)
    {
        const int previous = value;
        manager.registerUndo([this, previous, name] { set(previous, name); });
        manager.setActionName(name);
        value = next;
    }
    void edit(int next, const QString &name)
    {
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
    counter.edit(5, "Five");
    EXPECT_FALSE(manager.canRedo());

    manager.beginUndoGrouping();
    manager.endUndoGrouping();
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
    EXPECT_EQ(counter.value, 1);
}

TEST(UndoManagerTest, SignalsFollowAvailability)
{
    UndoManager manager;
    Counter counter{manager};
    QList<bool> undoChanges, redoChanges;
    QObject::connect(&manager, &UndoManager::canUndoChanged,
                     [&](bool canUndo) { undoChanges.append(canUndo); });
    QObject::connect(&manager, &UndoManager::canRedoChanged,
                     [&](bool canRedo) { redoChanges.append(canRedo); });

    counter.edit(1, "One");
    counter.edit(2, "Two");
    EXPECT_EQ(undoChanges, QList<bool>{true});

    manager.undo();
    manager.undo();
    EXPECT_EQ(undoChanges, (QList<bool>{true, false}));
    EXPECT_EQ(redoChanges, QList<bool>{true});

    manager.removeAllActions();
    EXPECT_EQ(redoChanges, (QList<bool>{true, false}));
    EXPECT_EQ(undoChanges, (QList<bool>{true, false}));
}

} // namespace
