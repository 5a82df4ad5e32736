// The window's edit sessions: following edits, unsaved edits, saving all and
// discarding.

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

namespace {

// Changes the edits of several images through their own sessions and checks what the store makes
// of them as a whole: a generation counter, one flag for unsaved edits, and saving, discarding or
// confirming everything together. Tests open three scripted images, edit them through edit(), then
// compare the store's answers with each session. Handlers assigned to the store stand in for the
// save itself and for the user's decisions. Asynchronous answers land in an optional, which the
// test waits on before it checks anything.
class EditsTest : public WorkspaceStoreTest
{
protected:
    // Three scripted 3000 x 2000 images, shown.
    void openThree()
    {
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            writeFile(QString::fromLatin1(name));
        makeStore(&m_scripted);
        ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg"), url("c.jpg")}));
    }
    // Looks the session up by asset id on each call. Both pointers are dereferenced unchecked, so
    // the index must belong to a shown image, 0 to 2 after openThree.
    ImageEditSession &edit(int index) { return *store().editSession(store().session()->assets[index].id); }

    ScriptedImages m_scripted;
};

TEST_F(EditsTest, AnEditRaisesTheGenerationAndShowsTheNewRecipe)
{
    openThree();
    // Later checks count from this value, so they do not depend on how far opening the images
    // moved the counter.
    const qint64 generation = store().editGeneration();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(store().editGeneration(), generation + 1);
    EXPECT_TRUE(store().hasUnsavedEdits());
    // A quarter turn swaps the sides, so a picture of the transposed size can only come from the
    // new recipe.
    EXPECT_TRUE(waitForPicture(QStringLiteral("a.jpg"),
                               ScriptedImages::pictureSize({3000, 2000}, std::nullopt).transposed()));

    edit(0).undoManager().undo();
    EXPECT_EQ(store().editGeneration(), generation + 2);
    EXPECT_FALSE(store().hasUnsavedEdits()) << "back at the saved recipe, though the revision moved on";
    // The edit and its undo each count as a revision, so the unsaved flag cannot be derived from
    // the revision number.
    EXPECT_EQ(edit(0).revision(), 2);
}

TEST_F(WorkspaceStoreTest, AWindowWithoutImagesHasNothingToSave)
{
    makeStore();
    int saves = 0;
    store().saveHandler = [&saves](ImageAsset, bool, bool) -> QCoro::Task<bool> {
        ++saves;
        co_return true;
    };
    EXPECT_FALSE(store().hasUnsavedEdits());
    // Empty means not answered yet, which a plain bool could not tell from an answer of false.
    std::optional<bool> answer;
    detachTask(store().saveAllEdits([&answer](bool saved) { answer = saved; }));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(saves, 0);
}

TEST_F(EditsTest, SavingAllStopsAtTheFirstSaveThatFails)
{
    openThree();
    for (int index = 0; index < 3; ++index)
        edit(index).applyGeometry(GeometryCommand::flipHorizontal);
    QStringList tried;
    store().saveHandler = [this, &tried](ImageAsset asset, bool isSave, bool saveAs) -> QCoro::Task<bool> {
        EXPECT_TRUE(isSave);
        EXPECT_FALSE(saveAs);
        tried.append(asset.url.fileName());
        // The second save fails without marking its session, so b.jpg stays unsaved and c.jpg must
        // not be tried.
        if (tried.size() == 2)
            co_return false;
        ImageEditSession *saved = store().editSession(asset.id);
        // The handler has to mark the session itself; the check that edit(0) is clean rests on
        // this.
        saved->markSaved(saved->recipe());
        co_return true;
    };
    std::optional<bool> answer;
    detachTask(store().saveAllEdits([&answer](bool saved) { answer = saved; }));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(tried, (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(edit(0).hasUnsavedEdits());
    EXPECT_TRUE(edit(1).hasUnsavedEdits());
    EXPECT_TRUE(edit(2).hasUnsavedEdits());
}

TEST_F(EditsTest, DiscardingRestoresEveryImageWithoutHistoryAndKeepsFollowingEdits)
{
    openThree();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    edit(1).applyGeometry(GeometryCommand::rotateRight);
    // Puts the saved state between two edits: discarding must return to the rotation, not to an
    // empty recipe as for image 0.
    edit(1).markSaved(edit(1).recipe());
    edit(1).applyGeometry(GeometryCommand::flipVertical);
    const qint64 generation = store().editGeneration();

    store().discardAllEdits();
    EXPECT_EQ(store().editGeneration(), generation + 1) << "one change for the whole discard";
    EXPECT_FALSE(store().hasUnsavedEdits());
    EXPECT_TRUE(edit(0).recipe().isEmpty());
    EXPECT_EQ(edit(1).recipe(), EditRecipe().appendingGeometry(GeometryCommand::rotateRight));
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(edit(index).undoManager().canUndo());
        EXPECT_FALSE(edit(index).undoManager().canRedo());
    }
    EXPECT_TRUE(waitForPicture(QStringLiteral("a.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));

    // Image 2 had no edits to discard, yet a change to it must still raise the counter afterwards.
    edit(2).applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(store().editGeneration(), generation + 2);
}

TEST_F(EditsTest, TheDiscardQuestionTakesPrecedenceOverTheAlert)
{
    openThree();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    bool alerted = false;
    store().confirmUnsaved = [&] {
        alerted = true;
        return UnsavedDecision::cancel;
    };
    store().confirmDiscard = [] { return true; };
    std::optional<bool> answer;
    // The lambda captures nothing and takes pointers, because a coroutine copies its parameters
    // into its frame but not the captures of its lambda.
    auto ask = [](WorkspaceStore *s, std::optional<bool> *into) -> QCoro::Task<> { *into = co_await s->confirmUnsavedEdits(); };
    QCoro::Task<> asking = ask(&store(), &answer);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(alerted);
    EXPECT_TRUE(store().hasUnsavedEdits()) << "the caller replaces the images; nothing is reverted here";
}

} // namespace
