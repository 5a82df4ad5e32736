/*
 * Follows an edit session through applying, undoing, redoing, saving and ending. The session holds
 * the current and the saved recipe, and unsaved edits means that the two differ. Its revision
 * rises with each change, including Undo and saving, so it never returns to an earlier value in
 * these tests. Undo restores the current recipe but leaves the saved one alone. The signal and
 * exception tests fix the order in which observers are told and the state they may rely on. The
 * last test maps the answers of the save prompt to decisions.
 */
#include "model/edit/ImageEditSession.h"
#include "model/edit/UnsavedDecision.h"
#include "platform/UndoManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ImageEditSessionTest : public ::testing::Test
{
protected:
    ImageEditSessionTest()
    {
        // Counts the closing signal of each change, so tests can tell one report from several.
        QObject::connect(&session, &ImageEditSession::changed, [this] { ++changes; });
    }

    ImageEditSession session{QStringLiteral("1:2")};
    int changes = 0;
};

const EditRecipe turnedLeft = EditRecipe().appendingGeometry(GeometryCommand::rotateLeft);

TEST_F(ImageEditSessionTest, StartsEmpty)
{
    EXPECT_EQ(session.assetID(), "1:2");
    EXPECT_TRUE(session.recipe().isEmpty());
    EXPECT_TRUE(session.savedRecipe().isEmpty());
    EXPECT_EQ(session.revision(), 0);
    EXPECT_FALSE(session.hasUnsavedEdits());
    EXPECT_FALSE(session.undoManager().canUndo());
}

TEST_F(ImageEditSessionTest, RotateUndoRedo)
{
    session.applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(session.recipe(), turnedLeft);
    EXPECT_EQ(session.revision(), 1);
    EXPECT_EQ(session.undoManager().undoActionName(), "Rotate Left");

    session.undoManager().undo();
    EXPECT_TRUE(session.recipe().isEmpty());
    // Undo moves the revision forward to 2, not back to 0, so a result made for revision 1 cannot
    // be mistaken for current.
    EXPECT_EQ(session.revision(), 2);
    EXPECT_EQ(session.undoManager().redoActionName(), "Rotate Left");

    session.undoManager().redo();
    EXPECT_EQ(session.recipe(), turnedLeft);
    EXPECT_EQ(session.revision(), 3);
    EXPECT_EQ(session.undoManager().undoActionName(), "Rotate Left");
    EXPECT_EQ(changes, 3) << "every change, Undo and Redo included, is reported";
}

TEST_F(ImageEditSessionTest, OppositeRotationsAreSeparateSteps)
{
    session.applyGeometry(GeometryCommand::rotateLeft);
    session.applyGeometry(GeometryCommand::rotateRight);
    // The recipe merges the two turns into nothing, but the undo history still holds both, so one
    // Undo brings back the first turn.
    EXPECT_TRUE(session.recipe().isEmpty());
    EXPECT_EQ(session.undoManager().undoActionName(), "Rotate Right");

    session.undoManager().undo();
    EXPECT_EQ(session.recipe(), turnedLeft);
    EXPECT_EQ(session.undoManager().undoActionName(), "Rotate Left");
}

TEST_F(ImageEditSessionTest, CommandNames)
{
    const std::pair<GeometryCommand, const char *> commands[] = {
        {GeometryCommand::rotateLeft, "Rotate Left"},
        {GeometryCommand::rotateRight, "Rotate Right"},
        {GeometryCommand::flipHorizontal, "Flip Horizontal"},
        {GeometryCommand::flipVertical, "Flip Vertical"}};
    for (const auto &[command, name] : commands) {
        session.applyGeometry(command);
        EXPECT_EQ(session.undoManager().undoActionName(), name);
    }
}

TEST_F(ImageEditSessionTest, CallerGroupsItsOwnEdits)
{
    session.undoManager().beginUndoGrouping();
    session.apply(session.recipe().blurring(5), QStringLiteral("Blur"));
    // The recipe is read again here so that the resize builds on the blur; starting from an
    // earlier copy would lose it.
    session.apply(session.recipe().resizing({10, 10}, {20, 20}), QStringLiteral("Resize"));
    session.undoManager().endUndoGrouping();
    EXPECT_EQ(session.recipe().steps.size(), 2);

    session.undoManager().undo();
    EXPECT_TRUE(session.recipe().isEmpty()) << "one group is one step";
    session.undoManager().redo();
    EXPECT_EQ(session.recipe().steps.size(), 2);
}

TEST_F(ImageEditSessionTest, SavingIsNotUndone)
{
    session.applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_TRUE(session.hasUnsavedEdits());
    session.markSaved(session.recipe());
    EXPECT_FALSE(session.hasUnsavedEdits());
    EXPECT_EQ(session.revision(), 2);
    EXPECT_EQ(changes, 2);

    session.undoManager().undo();
    EXPECT_TRUE(session.recipe().isEmpty());
    // The saved recipe still holds the rotation while the current one is empty, so stepping back
    // past a save counts as an unsaved edit.
    EXPECT_TRUE(session.hasUnsavedEdits());
    EXPECT_FALSE(session.undoManager().canUndo());
}

TEST_F(ImageEditSessionTest, SettingTheRecipeRegistersNoUndo)
{
    session.applyGeometry(GeometryCommand::rotateLeft);
    // Clearing the history first means that a later canUndo() could be true only if setRecipe
    // registered a step.
    session.undoManager().removeAllActions();
    session.setRecipe(session.savedRecipe());
    EXPECT_TRUE(session.recipe().isEmpty());
    EXPECT_FALSE(session.hasUnsavedEdits());
    EXPECT_EQ(session.revision(), 2);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(session.undoManager().canUndo());
}

TEST_F(ImageEditSessionTest, SignalsFollowEveryChangeInOrder)
{
    QStringList log;
    auto note = [&](const QString &entry) {
        // Every signal already sees the whole new state.
        log << QStringLiteral("%1 @%2").arg(entry).arg(session.revision());
    };
    QObject::connect(&session, &ImageEditSession::recipeChanged, [&](const EditRecipe &recipe) {
        EXPECT_EQ(recipe, session.recipe());
        note("recipe");
    });
    QObject::connect(&session, &ImageEditSession::savedRecipeChanged,
                     [&](const EditRecipe &) { note("saved"); });
    QObject::connect(&session, &ImageEditSession::revisionChanged, [&](qint64 revision) {
        EXPECT_EQ(revision, session.revision());
        note("revision");
    });
    // This signal fires when the answer flips, not on each change, which is why some groups in the
    // log below lack it.
    QObject::connect(&session, &ImageEditSession::hasUnsavedEditsChanged,
                     [&](bool unsaved) { note(unsaved ? "unsaved" : "clean"); });
    QObject::connect(&session, &ImageEditSession::changed, [&] { note("changed"); });

    session.applyGeometry(GeometryCommand::rotateLeft);
    session.markSaved(session.recipe());
    session.markSaved(session.recipe()); // saved state unchanged: no flip
    session.undoManager().undo();
    session.undoManager().redo();
    // Each row is one call, with its revision after the @. The second save repeats the same
    // recipe, so row three has no clean entry. Undo empties the recipe while the rotation stays
    // saved, giving unsaved @4, and Redo makes both equal again, giving clean @5.
    EXPECT_EQ(log, QStringList({
                       "recipe @1", "revision @1", "unsaved @1", "changed @1",
                       "saved @2", "revision @2", "clean @2", "changed @2",
                       "saved @3", "revision @3", "changed @3",
                       "recipe @4", "revision @4", "unsaved @4", "changed @4",
                       "recipe @5", "revision @5", "clean @5", "changed @5",
                   }));
}

TEST_F(ImageEditSessionTest, AnObserverThatThrowsLeavesNoOpenUndoGroup)
{
    struct Failure
    {
    };
    // The connection is kept so that the failing observer can be removed before the later edits,
    // which would otherwise throw too.
    const QMetaObject::Connection failing =
        QObject::connect(&session, &ImageEditSession::changed, [] { throw Failure(); });
    EXPECT_THROW(session.applyGeometry(GeometryCommand::rotateLeft), Failure);
    QObject::disconnect(failing);

    // A group left open would take in the flip below, and a single Undo would then revert both
    // edits. The recipe itself is already stored when the observer throws.
    EXPECT_EQ(session.undoManager().groupingLevel(), 0);
    EXPECT_EQ(session.recipe(), turnedLeft);
    session.applyGeometry(GeometryCommand::flipVertical);
    session.undoManager().undo();
    EXPECT_EQ(session.recipe(), turnedLeft) << "the flip is a step of its own";
    session.undoManager().undo();
    EXPECT_TRUE(session.recipe().isEmpty());
}

TEST(ImageEditSessionLifetimeTest, EndingRemovesTheSnapshotCopy)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath("snapshot.jpg");
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
        // The inner scope ends the session before the check, since the copy is removed when the
        // session is destroyed.
        ImageEditSession session(QStringLiteral("id"));
        session.setSourceSnapshot(QUrl::fromLocalFile(copy));
    }
    EXPECT_FALSE(QFile::exists(copy));

    // A snapshot someone else already deleted ends quietly.
    ImageEditSession session(QStringLiteral("id"));
    session.setSourceSnapshot(QUrl::fromLocalFile(folder.filePath("gone.jpg")));
}

TEST(UnsavedDecisionTest, ResponsesMapToDecisions)
{
    using UnsavedDecisionAlert::Response;
    // Save and discard each need their own button. Any other response cancels, so closing the
    // prompt some other way neither saves nor drops edits.
    EXPECT_EQ(UnsavedDecisionAlert::decision(Response::firstButton), UnsavedDecision::save);
    EXPECT_EQ(UnsavedDecisionAlert::decision(Response::secondButton), UnsavedDecision::cancel);
    EXPECT_EQ(UnsavedDecisionAlert::decision(Response::thirdButton), UnsavedDecision::discard);
    EXPECT_EQ(UnsavedDecisionAlert::decision(Response::other), UnsavedDecision::cancel);
    // With nothing to show the prompt, the answer is again cancel.
    EXPECT_EQ(UnsavedDecisionAlert::run(nullptr), UnsavedDecision::cancel);

    UnsavedDecisionAlert::Content shown;
    const UnsavedDecision decision =
        UnsavedDecisionAlert::run([&](const UnsavedDecisionAlert::Content &content) {
            shown = content;
            return Response::thirdButton;
        });
    EXPECT_EQ(decision, UnsavedDecision::discard);
    EXPECT_EQ(shown.message, "Save changes?");
    EXPECT_EQ(shown.informativeText, "Save changes to the edited images before continuing?");
    // The labels are listed in the order of the first, second and third button, matching the
    // mapping above.
    EXPECT_EQ(QStringList({shown.saveButton, shown.cancelButton, shown.discardButton}),
              QStringList({"Save", "Cancel", "Discard Changes"}));
}

} // namespace
