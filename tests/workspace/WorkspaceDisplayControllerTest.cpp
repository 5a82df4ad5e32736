// The display's running work: stopping ends both runs and their requests.

#include "workspace/WorkspaceDisplayController.h"

#include <gtest/gtest.h>

namespace {

// Checks how the display controller hands out and cancels its work. startDisplay() gives a task
// with one token, startPreheat() a task with one token per image id, and stop() cancels them,
// sparing at most the token of the id it is given. The tests keep copies of the returned runs and
// watch the cancellation arrive through them.
TEST(WorkspaceDisplayControllerTest, StoppingEndsBothRunsAndRenewsTheDisplayToken)
{
    WorkspaceDisplayController display;
    const WorkspaceDisplayController::Run shown = display.startDisplay();
    const WorkspaceDisplayController::Preheat ahead = display.startPreheat({"a", "c"});
    EXPECT_EQ(shown.token.id(), display.displayToken().id());
    ASSERT_EQ(ahead.tokens.size(), 2);
    EXPECT_EQ(ahead.tokens.value("c").id(), display.preheatToken("c")->id());
    EXPECT_NE(ahead.tokens.value("a").id(), ahead.tokens.value("c").id());
    EXPECT_NE(shown.token.id(), ahead.tokens.value("a").id());

    display.stop();
    EXPECT_TRUE(shown.task.isCancelled());
    EXPECT_TRUE(shown.token.isCancelled());
    EXPECT_TRUE(ahead.task.isCancelled());
    for (const ImageRequestToken &token : ahead.tokens)
        EXPECT_TRUE(token.isCancelled());
    // The cancelled token is replaced by a fresh one with a new id, so the controller is usable
    // again without another startDisplay().
    EXPECT_FALSE(display.displayToken().isCancelled());
    EXPECT_NE(display.displayToken().id(), shown.token.id());
    EXPECT_FALSE(display.preheatToken("a"));
}

// Showing a neighbour keeps its decode ahead running until the display that
// waits for it is stopped in turn.
TEST(WorkspaceDisplayControllerTest, TheNeighbourShownNextKeepsItsDecodeUntilTheNextStop)
{
    WorkspaceDisplayController display;
    display.startDisplay();
    const WorkspaceDisplayController::Preheat ahead = display.startPreheat({"a", "c"});
    // Naming c spares its token alone; the preheat task and a's token still end.
    display.stop(QStringLiteral("c"));
    EXPECT_TRUE(ahead.task.isCancelled());
    EXPECT_TRUE(ahead.tokens.value("a").isCancelled());
    EXPECT_FALSE(ahead.tokens.value("c").isCancelled());

    display.startDisplay();
    // Names c again, yet its token ends now: it is spared for one display, not for as long as it
    // is named.
    display.stop(QStringLiteral("c"));
    EXPECT_TRUE(ahead.tokens.value("c").isCancelled());
}

TEST(WorkspaceDisplayControllerTest, GoingAwayStopsItsRuns)
{
    std::optional<WorkspaceDisplayController::Run> shown;
    std::optional<WorkspaceDisplayController::Preheat> ahead;
    {
        WorkspaceDisplayController display;
        shown = display.startDisplay();
        ahead = display.startPreheat({"b"});
        // This stop spares b's token, so its cancellation below can only come from the
        // controller's destruction at the end of the block.
        display.stop(QStringLiteral("b"));
    }
    EXPECT_TRUE(shown->task.isCancelled());
    EXPECT_TRUE(shown->token.isCancelled());
    EXPECT_TRUE(ahead->tokens.value("b").isCancelled());
}

} // namespace
