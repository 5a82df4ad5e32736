// Rotating, flipping and resizing the current image through the store.

#include "OneImageTest.h"
#include "ToolStandIn.h"

#include "platform/UndoManager.h"

namespace {

// Drives geometry and resize commands through the store on a single open image and checks three
// traces of each: the edit session's revision and recipe, its undo steps, and the reported usage
// events. A command that is carried out leaves an undo step and an event. One refused because of
// the file type, an open sheet or crop, or a running write leaves neither. Resizing to the size
// the image already has lies in between: it is reported but adds no step.
class CommandsTest : public OneImageTest
{
protected:
    QList<RecordingTransport::Captured> resizeUses() const
    {
        QList<RecordingTransport::Captured> uses;
        for (const auto &event : eventsOf(QStringLiteral("resize"))) {
            // Opening the sheet is reported under the same feature, so counting all resize events
            // would count more than finished resizes.
            if (event.event == QStringLiteral("feature_completed"))
                uses.append(event);
        }
        return uses;
    }
};

TEST_F(CommandsTest, EachRotationIsOneUndoStepAndOneReportedUse)
{
    openOne();
    for (int turn = 0; turn < 4; ++turn)
        store().transformImage(GeometryCommand::rotateLeft);
    const auto uses = eventsOf(QStringLiteral("rotate"));
    ASSERT_EQ(uses.size(), 4);
    for (const auto &use : uses)
        EXPECT_EQ(use.properties.value(QStringLiteral("action")).toString(), QStringLiteral("rotate_left"));
    int steps = 0;
    // Four left turns bring the image back to its first orientation, yet they must not cancel out:
    // undoing to the bottom has to take four steps.
    while (edit().undoManager().canUndo()) {
        EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Rotate Left"));
        edit().undoManager().undo();
        ++steps;
    }
    EXPECT_EQ(steps, 4);

    store().transformImage(GeometryCommand::flipVertical);
    ASSERT_EQ(eventsOf(QStringLiteral("flip")).size(), 1);
    EXPECT_EQ(eventsOf(QStringLiteral("flip"))[0].properties.value(QStringLiteral("action")).toString(),
              QStringLiteral("flip_vertical"));
}

TEST_F(CommandsTest, FilesThatCannotBeEditedInPlaceIgnoreGeometryAndResize)
{
    const struct
    {
        const char *name;
        ScriptedImage image;
    } cases[] = {
        {"animated.gif", {{400, 300}, 3, QStringLiteral("com.compuserve.gif")}},
        {"drawing.svg", {{400, 300}, 1, QStringLiteral("public.svg-image")}},
        {"layers.psd", {{400, 300}, 1, QStringLiteral("com.adobe.photoshop-image")}},
    };
    for (const auto &locked : cases) {
        SCOPED_TRACE(locked.name);
        // Opens each file afresh, so the revision and the events checked below belong to this case
        // alone.
        openOne(QString::fromLatin1(locked.name), locked.image);
        store().transformImage(GeometryCommand::rotateRight);
        store().showResize();
        // A revision of 0 means the session has not recorded an edit.
        EXPECT_EQ(edit().revision(), 0);
        EXPECT_FALSE(store().isResizePresented());
        EXPECT_TRUE(eventsOf(QStringLiteral("rotate")).isEmpty());
        EXPECT_TRUE(eventsOf(QStringLiteral("resize")).isEmpty());
    }
}

TEST_F(CommandsTest, TheResizeSheetBlocksEditsUntilItIsDismissed)
{
    openOne();
    store().showResize();
    EXPECT_TRUE(store().isResizePresented());
    EXPECT_TRUE(m_focus->presentations.contains(QPair<QString, bool>("resize", true)));
    // The sheet is already open, so this call must neither open it again nor report a second
    // opening.
    store().showResize();
    store().transformImage(GeometryCommand::rotateLeft);
    EXPECT_EQ(edit().revision(), 0) << "the window is busy while the sheet is shown";
    EXPECT_EQ(resizeUses().size(), 0);
    EXPECT_EQ(eventsOf(QStringLiteral("resize")).size(), 1) << "tool_opened once: the second call was refused";

    store().setResizePresented(false);
    EXPECT_TRUE(m_focus->presentations.contains(QPair<QString, bool>("resize", false)));
    // Once dismissed, the sheet opens again and reports its second event, which shows that the
    // block was lifted.
    store().showResize();
    EXPECT_EQ(eventsOf(QStringLiteral("resize")).size(), 2);
}

TEST_F(CommandsTest, ResizingToTheCurrentSizeIsReportedButAddsNoStep)
{
    openOne();
    store().transformImage(GeometryCommand::rotateLeft);
    const qint64 revision = edit().revision();
    // The turn makes a 3000 x 2000 image 2000 x 3000. The requested size is compared with that
    // edited size, not with the size in the file, so there is nothing to change.
    store().resizeImage({2000, 3000}, QStringLiteral("original"), WorkspaceStore::ResizeUnit::percent, false);
    EXPECT_EQ(edit().revision(), revision) << "the rotated image already is 2000 x 3000";
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Rotate Left"));
    ASSERT_EQ(resizeUses().size(), 1);
    EXPECT_EQ(resizeUses()[0].properties.value(QStringLiteral("unit")).toString(), QStringLiteral("percent"));
    EXPECT_EQ(resizeUses()[0].properties.value(QStringLiteral("preset")).toString(), QStringLiteral("original"));
    EXPECT_FALSE(resizeUses()[0].properties.value(QStringLiteral("upscale")).toBool());
}

TEST_F(CommandsTest, ANewSizeReplacesATrailingResizeAsOneUndoableStep)
{
    openOne();
    store().resizeImage({3000, 2250}, QStringLiteral("custom"), WorkspaceStore::ResizeUnit::pixels, true);
    // Follows directly on another resize, so it takes that step's place: the recipe holds 2000 x
    // 1500 alone, not both sizes.
    store().resizeImage({2000, 1500}, QStringLiteral("1920"), WorkspaceStore::ResizeUnit::pixels, false);
    EXPECT_EQ(edit().recipe(), EditRecipe({EditRecipe::Step::resize({2000, 1500})}));
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Resize"));
    ASSERT_EQ(resizeUses().size(), 2);
    EXPECT_EQ(resizeUses()[1].properties.value(QStringLiteral("preset")).toString(), QStringLiteral("1920"));
    EXPECT_EQ(resizeUses()[1].properties.value(QStringLiteral("unit")).toString(), QStringLiteral("pixels"));
    EXPECT_TRUE(resizeUses()[0].properties.value(QStringLiteral("upscale")).toBool());

    // Although the recipe has one step, the undo history keeps the replaced one, so undo goes back
    // to 3000 x 2250 and not to the unresized image.
    edit().undoManager().undo();
    EXPECT_EQ(edit().recipe(), EditRecipe({EditRecipe::Step::resize({3000, 2250})}));
}

TEST_F(CommandsTest, ResizeIsRefusedWhileAFileIsWrittenOrACropIsOpen)
{
    openOne();
    store().setWriting(true);
    store().resizeImage({1500, 1000}, QStringLiteral("custom"), WorkspaceStore::ResizeUnit::pixels, false);
    // Cleared before the crop opens, so the second refusal can only be due to the crop.
    store().setWriting(false);
    store().setCrop(CropState{});
    store().resizeImage({1500, 1000}, QStringLiteral("custom"), WorkspaceStore::ResizeUnit::pixels, false);
    EXPECT_EQ(edit().revision(), 0);
    // A refused resize is not reported either, unlike one to the current size.
    EXPECT_TRUE(resizeUses().isEmpty());
}

} // namespace
