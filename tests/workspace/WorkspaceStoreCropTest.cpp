// The crop tool in the store: opening it, a region dragged out on the canvas,
// applying as one undoable step, and dropping stale crops.

#include "OneImageTest.h"
#include "ToolStandIn.h"

#include "platform/UndoManager.h"
#include "workspace/MarkupState.h"

namespace {

// The tests drive the store the way the window does. toggleCrop() opens the tool, but applies
// instead when the tool is already open or a region is pending; cropOverlayDidChange() replaces
// the region being worked on; applyCrop() and endCrop() close it.
class CropTest : public OneImageTest
{
protected:
    // Keeps the order in which the events were captured, so comparing the whole list also proves
    // that nothing extra was reported.
    QStringList cropEvents() const
    {
        QStringList names;
        for (const auto &event : eventsOf(QStringLiteral("crop")))
            names.append(event.event);
        return names;
    }
    // The default image size has to match the picture that openOne() opens by default, because the
    // store drops a region measured against another size.
    CropState region(int x, int y, int width, int height, PixelSize imageSize = {3000, 2000}) const
    {
        CropState state;
        state.imageSize = imageSize;
        state.rect = PixelRect{x, y, width, height};
        return state;
    }
    // Works the size out from the recipe and the asset's original pixels, so nothing has to be
    // rendered. An image must be open, since the asset is dereferenced.
    PixelSize outputSize()
    {
        const ImageAsset asset = *store().currentAsset();
        return PixelSize::rounded(edit().recipe().outputSize(asset.pixelSize));
    }
};

TEST_F(CropTest, TheCropCommandOpensTheViewerOnTheWholeImage)
{
    const struct
    {
        // The square case pins down the boundary: 3000 × 3000 does not count as portrait, only a
        // height greater than the width does.
        QSize size;
        bool portrait;
    } cases[] = {{{4000, 3000}, false}, {{3000, 4000}, true}, {{3000, 3000}, false}};
    for (const auto &image : cases) {
        SCOPED_TRACE(image.size.width());
        openOne(QStringLiteral("a.jpg"), {image.size});
        // Events pile up over the turns of the loop. Without this the list checked below would
        // also hold the events of the case before.
        m_transport->captured.clear();
        // Starting from the grid shows that the command itself switches to the viewer.
        store().setMode(WorkspaceStore::Mode::grid);
        ASSERT_TRUE(store().canCrop());
        store().toggleCrop();
        EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
        ASSERT_TRUE(store().crop());
        EXPECT_EQ(store().crop()->rect, (PixelRect{0, 0, image.size.width(), image.size.height()}));
        EXPECT_EQ(store().crop()->imageSize, (PixelSize{image.size.width(), image.size.height()}));
        EXPECT_EQ(store().crop()->portrait, image.portrait);
        EXPECT_EQ(store().crop()->preset, CropPreset::free);
        EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::crop);
        EXPECT_FALSE(store().isIdle()) << "an open crop blocks other work";
        EXPECT_TRUE(store().canCrop());
        EXPECT_EQ(cropEvents(), QStringList{QStringLiteral("tool_opened")});
        // Leaves no tool open for the next case; the cancel event this reports is wiped by the
        // clear above.
        store().endCrop();
    }
}

TEST_F(CropTest, ApplyingAddsOneCropStepAndReportsOneCompletedCrop)
{
    openOne();
    store().toggleCrop();
    store().cropOverlayDidChange(region(100, 200, 1200, 800));
    EXPECT_EQ(store().crop()->rect, (PixelRect{100, 200, 1200, 800}));
    store().applyCrop();

    EXPECT_FALSE(store().crop());
    EXPECT_FALSE(store().cropAssetID());
    ASSERT_TRUE(edit().undoManager().canUndo());
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Crop"));
    EXPECT_EQ(outputSize(), (PixelSize{1200, 800}));
    // A single undo has to empty the history, which shows that the crop was recorded as one step
    // and not as several.
    edit().undoManager().undo();
    EXPECT_FALSE(edit().undoManager().canUndo()) << "one step";
    EXPECT_EQ(cropEvents(), (QStringList{QStringLiteral("tool_opened"), QStringLiteral("feature_completed")}));
}

TEST_F(CropTest, TheUntouchedWholeImageAddsNoStepButCountsAsACompletedCrop)
{
    openOne();
    store().toggleCrop();
    // The second toggle applies the open crop. Its region still covers the whole image, so there
    // is nothing to record, yet the use is reported as completed.
    store().toggleCrop();
    EXPECT_FALSE(store().crop());
    EXPECT_FALSE(edit().undoManager().canUndo());
    EXPECT_EQ(cropEvents(), (QStringList{QStringLiteral("tool_opened"), QStringLiteral("feature_completed")}));
}

TEST_F(CropTest, AStaleCropOnlyCloses)
{
    const struct
    {
        const char *name;
        // Runs between opening the tool and applying, and makes the open crop outdated in one of
        // two ways.
        std::function<void()> staleAfterOpening;
    } cases[] = {
        {"undone since", [this] { edit().undoManager().undo(); }},
        {"measured at another size",
         [this] { store().cropOverlayDidChange(region(10, 10, 100, 100, {1500, 1000})); }},
    };
    for (const auto &stale : cases) {
        SCOPED_TRACE(stale.name);
        openOne();
        // Gives the first case a step to undo. A flip keeps the size at 3000 × 2000, so after the
        // undo only the changed recipe, not the size, can make the crop stale.
        store().transformImage(GeometryCommand::flipHorizontal);
        store().toggleCrop();
        store().cropOverlayDidChange(region(0, 0, 1000, 1000));
        stale.staleAfterOpening();
        // Taken after the stale action because the undo changes the recipe itself; only what
        // applyCrop() does is compared.
        const EditRecipe before = edit().recipe();
        store().applyCrop();
        EXPECT_FALSE(store().crop());
        EXPECT_EQ(edit().recipe(), before);
    }
}

TEST_F(CropTest, TheCropCommandAppliesAPendingRegion)
{
    openOne();
    store().setImageSelection(region(10, 20, 300, 400));
    ASSERT_TRUE(store().imageSelection());
    EXPECT_TRUE(store().isIdle()) << "a pending region does not block other work";
    store().setImageSelection(region(30, 40, 500, 600));
    EXPECT_EQ(store().imageSelection()->rect, (PixelRect{30, 40, 500, 600})) << "a new drag replaces the region";
    store().cropOverlayDidChange(region(31, 40, 500, 600));
    EXPECT_EQ(store().imageSelection()->rect.x, 31) << "the overlay edits the pending region";

    // With a region pending, the command applies it at once and never opens the tool, which is why
    // the events below hold no "tool_opened".
    store().toggleCrop();
    EXPECT_FALSE(store().imageSelection());
    EXPECT_FALSE(store().crop());
    EXPECT_EQ(outputSize(), (PixelSize{500, 600}));
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Crop"));
    EXPECT_EQ(cropEvents(), QStringList{QStringLiteral("feature_completed")});
}

TEST_F(CropTest, RegionsTheImageCannotTakeAreIgnored)
{
    const struct
    {
        const char *name;
        ScriptedImage image;
        // May be left empty for cases that need no preparation.
        std::function<void()> before;
        // The size the region claims to be measured in. In the last case it has as many pixels as
        // the image but with the sides swapped, so comparing pixel counts would not catch it.
        PixelSize measuredIn;
    } cases[] = {
        {"an edit-locked file", {{3000, 2000}, 3, QStringLiteral("com.compuserve.gif")}, {}, {3000, 2000}},
        {"during markup", {}, [this] { store().setMarkup(standIn<MarkupState>()); }, {3000, 2000}},
        {"while the crop tool is open", {}, [this] { store().toggleCrop(); }, {3000, 2000}},
        {"measured at another size", {}, {}, {2000, 3000}},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.name);
        openOne(QStringLiteral("a.gif"), refused.image);
        // Calling an empty std::function throws, so cases without preparation skip this.
        if (refused.before)
            refused.before();
        store().setImageSelection(region(0, 0, 100, 100, refused.measuredIn));
        EXPECT_FALSE(store().imageSelection());
        // Both resets run after each case, so neither markup nor an open crop can be the reason
        // why the next region is refused.
        store().setMarkup(nullptr);
        store().endCrop();
    }
}

TEST_F(CropTest, EachCancelIsReportedOnceAndAPendingRegionIsDroppedSilently)
{
    openOne();
    store().toggleCrop();
    store().endCrop();
    // The tool is already closed here, so this call must not report a second cancel.
    store().endCrop();
    EXPECT_EQ(cropEvents(), (QStringList{QStringLiteral("tool_opened"), QStringLiteral("feature_cancelled")}));

    store().setImageSelection(region(0, 0, 10, 10));
    ASSERT_TRUE(store().imageSelection());
    store().endCrop();
    EXPECT_FALSE(store().imageSelection());
    EXPECT_FALSE(store().cropAssetID());
    // Still the two events from above: dropping the pending region reported nothing.
    EXPECT_EQ(cropEvents().size(), 2);
}

} // namespace
