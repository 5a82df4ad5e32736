// The display's running work: stopping ends both runs and their requests.

#include "workspace/WorkspaceDisplayController.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkspaceDisplayControllerTest, StoppingEndsBothRunsAndRenewsTheirTokens)
{
    WorkspaceDisplayController display;
    const WorkspaceDisplayController::Run shown = display.startDisplay();
    const WorkspaceDisplayController::Run ahead = display.startPreheat();
    EXPECT_EQ(shown.token.id(), display.displayToken().id());
    EXPECT_EQ(ahead.token.id(), display.preheatToken().id());
    EXPECT_NE(shown.token.id(), ahead.token.id());

    display.stop();
    for (const WorkspaceDisplayController::Run *run : {&shown, &ahead}) {
        EXPECT_TRUE(run->task.isCancelled());
        EXPECT_TRUE(run->token.isCancelled());
    }
    EXPECT_FALSE(display.displayToken().isCancelled());
    EXPECT_FALSE(display.preheatToken().isCancelled());
    EXPECT_NE(display.displayToken().id(), shown.token.id());
}

TEST(WorkspaceDisplayControllerTest, GoingAwayStopsItsRuns)
{
    std::optional<WorkspaceDisplayController::Run> shown;
    {
        WorkspaceDisplayController display;
        shown = display.startDisplay();
    }
    EXPECT_TRUE(shown->task.isCancelled());
    EXPECT_TRUE(shown->token.isCancelled());
}

} // namespace
