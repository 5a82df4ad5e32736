// The strip of edit bars over a real store: which bars it holds and how its
// height slides as tools open and close.

#include "OneImageTest.h"

#include "ai/tools/views/EnhanceControls.h"
#include "chrome/views/WorkspaceEditBars.h"
#include "chrome/views/WorkspaceHeader.h"
#include "chrome/views/WorkspaceView.h"
#include "platform/ReduceMotion.h"
#include "tools/views/CropControls.h"

#include <QVariantAnimation>

namespace {

// Drives the strip of edit bars through a real store and reads back its height, its bars and its
// slide animation. Most cases open a photo, build the strip with makeBars and then open and close
// a tool on the store, without touching the strip directly. A strip that is not shown, or runs
// under reduced motion, jumps to its height, while a shown one is stepped by setting the
// animation's time by hand. The last case builds the strip inside the workspace view through its
// slot factory and checks where it lands.
class WorkspaceEditBarsTest : public OneImageTest
{
protected:
    // Tools open only once the store can edit, so this waits for that and not merely for the open.
    // A failed ASSERT leaves this helper alone; the calling test runs on.
    void openPhoto()
    {
        openOne(QStringLiteral("photo.jpg"), ScriptedImage{.size = {4032, 3024}});
        ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
    }

    // The strip is built at its own height and only widened. Pass false to have height changes
    // land at once, true to get the slide. A second call destroys the strip made before.
    WorkspaceEditBars &makeBars(bool shown)
    {
        m_bars = std::make_unique<WorkspaceEditBars>(store(), m_motion);
        m_bars->resize(800, m_bars->height());
        if (shown)
            m_bars->show();
        return *m_bars;
    }

    ReduceMotion m_motion;
    std::unique_ptr<WorkspaceEditBars> m_bars;
};

TEST_F(WorkspaceEditBarsTest, HoldsTheOpenToolsBarsAndNoHeightWithoutATool)
{
    openPhoto();
    WorkspaceEditBars &bars = makeBars(false);
    EXPECT_EQ(bars.height(), 0);
    EXPECT_EQ(bars.targetHeight(), 0);
    EXPECT_TRUE(bars.cropControls()->isHidden());

    // Not shown: the strip takes its height at once.
    store().toggleCrop();
    EXPECT_FALSE(bars.cropControls()->isHidden());
    EXPECT_GT(bars.targetHeight(), 0);
    EXPECT_EQ(bars.height(), bars.targetHeight());
    EXPECT_EQ(bars.targetHeight(), bars.cropControls()->sizeHint().height());

    store().endCrop();
    EXPECT_TRUE(bars.cropControls()->isHidden());
    EXPECT_EQ(bars.height(), 0);
}

TEST_F(WorkspaceEditBarsTest, TheEnhanceBarFollowsTheToolsSession)
{
    openPhoto();
    WorkspaceEditBars &bars = makeBars(false);
    EXPECT_FALSE(bars.enhanceControls()) << "made when the tool first opens";
    store().startEnhance();
    ASSERT_TRUE(bars.enhanceControls());
    EXPECT_EQ(bars.enhanceControls()->state(), store().enhancement());
    EXPECT_FALSE(bars.enhanceControls()->isHidden());
    EXPECT_EQ(bars.height(), bars.enhanceControls()->sizeHint().height());

    store().closeEnhance();
    EXPECT_TRUE(bars.enhanceControls()->isHidden());
    EXPECT_EQ(bars.height(), 0);
}

TEST_F(WorkspaceEditBarsTest, TheStripSlidesInAndOutOverAQuarterSecond)
{
    openPhoto();
    WorkspaceEditBars &bars = makeBars(true);
    QVariantAnimation &slide = bars.slide();
    EXPECT_EQ(slide.duration(), 250);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::InOutQuad);

    store().toggleCrop();
    const int full = bars.targetHeight();
    ASSERT_GT(full, 0);
    ASSERT_EQ(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(bars.height(), 0);
    // Half of the 250 ms. InOutQuad is symmetric, so it stands at exactly 0.5 there; the tolerance
    // of 1 covers rounding to whole pixels.
    slide.setCurrentTime(125);
    EXPECT_NEAR(bars.height(), full / 2.0, 1);
    // The bar keeps its height and hangs from the strip's bottom edge.
    EXPECT_EQ(bars.cropControls()->height(), full);
    // The bar's lower edge, mapped into the strip, meets the strip's lower edge. At half height
    // the bar's top therefore lies about full / 2 above the strip.
    EXPECT_EQ(bars.cropControls()->mapTo(&bars, QPoint(0, full)).y(), bars.height());
    slide.setCurrentTime(250);
    EXPECT_EQ(bars.height(), full);
    EXPECT_EQ(bars.cropControls()->mapTo(&bars, QPoint(0, 0)).y(), 0);

    store().endCrop();
    ASSERT_EQ(slide.state(), QAbstractAnimation::Running);
    // Closing starts the slide from the full height; the strip must not collapse before the
    // animation has moved.
    EXPECT_EQ(bars.height(), full);
    slide.setCurrentTime(250);
    EXPECT_EQ(bars.height(), 0);
}

TEST_F(WorkspaceEditBarsTest, UnderReducedMotionTheStripTakesItsHeightAtOnce)
{
    openPhoto();
    m_motion.setOn(true);
    WorkspaceEditBars &bars = makeBars(true);
    store().toggleCrop();
    EXPECT_NE(bars.slide().state(), QAbstractAnimation::Running);
    EXPECT_GT(bars.height(), 0);
    EXPECT_EQ(bars.height(), bars.targetHeight());
    store().endCrop();
    EXPECT_EQ(bars.height(), 0);
}

TEST_F(WorkspaceEditBarsTest, InTheWindowTheStripSitsUnderTheHeader)
{
    openPhoto();
    m_motion.setOn(true);
    WorkspaceView::Slots slots;
    slots.editBars = [this](WorkspaceStore &store) -> QWidget * { return new WorkspaceEditBars(store, m_motion); };
    WorkspaceView view(store(), std::move(slots), m_motion);
    view.resize(900, 600);
    view.show();
    auto *bars = view.findChild<WorkspaceEditBars *>();
    ASSERT_TRUE(bars);
    QWidget *slot = view.shownSlot(WorkspaceView::Slot::editBars);
    ASSERT_TRUE(slot);
    settle();
    // The slot takes no room while no tool is open, so the later growth comes from the crop bar
    // alone.
    EXPECT_EQ(slot->height(), 0);

    store().toggleCrop();
    ASSERT_GT(bars->targetHeight(), 0);
    EXPECT_TRUE(waitUntil([&] { return slot->height() == bars->targetHeight(); }));
    // QRect::bottom() is y + height - 1, so one more gives the first row below the header.
    EXPECT_EQ(slot->y(), view.header()->geometry().bottom() + 1);
    EXPECT_EQ(bars->cropControls()->width(), slot->width());
}

} // namespace
