/*
 * Checks the rules that decide when a previous or next button shows at the side edges of a viewer.
 * The static helpers are tested first, as plain functions of width, position and image index. The
 * last test then drives a single pager through pointer, timer, hover and click events, and each
 * step starts from the state the step before left behind. Hiding by timer depends on an activity
 * number that the caller reads beforehand and hands back when the timer ends.
 */
#include "viewer/EdgePagerState.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Edge = EdgePagerState::Edge;

// A zone is width / 4 but at most 140: 400 gives 100, while 800 would give 200 and is cut to 140.
// The two limits meet at 560, where a quarter is exactly 140.
TEST(EdgePagerZones, QuarterOfTheAreaUpTo140Points)
{
    struct Row
    {
        double width;
        double x;
        std::optional<Edge> edge;
    };
    EXPECT_DOUBLE_EQ(EdgePagerState::zoneWidth(400), 100);
    EXPECT_DOUBLE_EQ(EdgePagerState::zoneWidth(800), 140);
    EXPECT_DOUBLE_EQ(EdgePagerState::zoneWidth(560), 140);
    // Both zones include their inner border: at width 400 the leading one ends at 100 and the
    // trailing one starts at 400 - 100 = 300, so half a point further in gives no edge.
    for (const Row &row : {Row{400, 0, Edge::leading}, Row{400, 100, Edge::leading}, Row{400, 100.5, std::nullopt},
                           Row{400, 299.5, std::nullopt}, Row{400, 300, Edge::trailing}, Row{400, 400, Edge::trailing},
                           Row{800, 140, Edge::leading}, Row{800, 141, std::nullopt}, Row{800, 660, Edge::trailing}})
        EXPECT_EQ(EdgePagerState::edgeAt(row.x, row.width), row.edge) << row.x << " of " << row.width;
}

TEST(EdgePagerAvailability, FollowsTheActiveImage)
{
    EXPECT_FALSE(EdgePagerState::hasPreviousImage(true, 0)) << "first image";
    EXPECT_TRUE(EdgePagerState::hasNextImage(true, 0, 3));
    EXPECT_TRUE(EdgePagerState::hasPreviousImage(true, 2));
    EXPECT_FALSE(EdgePagerState::hasNextImage(true, 2, 3)) << "last image";
    EXPECT_FALSE(EdgePagerState::hasPreviousImage(true, std::nullopt)) << "no active image";
    EXPECT_TRUE(EdgePagerState::hasNextImage(true, std::nullopt, 3)) << "no active image counts as the first";
    EXPECT_FALSE(EdgePagerState::hasPreviousImage(false, 1)) << "paging not allowed";
    EXPECT_FALSE(EdgePagerState::hasNextImage(false, 1, 3));
}

TEST(EdgePagerState, ShowsHidesAndKeepsAHoveredButton)
{
    EdgePagerState pager;
    pager.pointerMoved(30, 400, false);
    EXPECT_EQ(pager.edge(), Edge::leading);
    EXPECT_TRUE(pager.isVisible(Edge::leading, true));
    EXPECT_FALSE(pager.isVisible(Edge::leading, false)) << "an unavailable button never shows";
    EXPECT_FALSE(pager.isVisible(Edge::trailing, true));

    pager.pointerMoved(200, 400, false);
    EXPECT_EQ(pager.edge(), std::nullopt) << "the middle hides";
    pager.pointerMoved(390, 400, true);
    EXPECT_EQ(pager.edge(), std::nullopt) << "a pressed mouse button hides";

    pager.pointerMoved(390, 400, false);
    // The number is read before the second movement, which makes it stale even though the pointer
    // stays in the same zone.
    const int timer = pager.activity();
    pager.pointerMoved(395, 400, false);
    pager.hideTimerEnded(timer);
    EXPECT_EQ(pager.edge(), Edge::trailing) << "a timer of an earlier movement hides nothing";
    pager.hideTimerEnded(pager.activity());
    EXPECT_EQ(pager.edge(), std::nullopt);

    pager.pointerMoved(390, 400, false);
    pager.buttonHovered(Edge::trailing, true);
    pager.hideTimerEnded(pager.activity());
    pager.pointerLeft();
    EXPECT_EQ(pager.edge(), Edge::trailing) << "the pointer rests on the button";
    pager.buttonHovered(Edge::trailing, false);
    pager.pointerLeft();
    EXPECT_EQ(pager.edge(), std::nullopt);

    // No edge is showing at this point, so the hover has nothing to hold.
    pager.buttonHovered(Edge::leading, true);
    EXPECT_FALSE(pager.pointerOnButton()) << "a button that does not show is not rested on";
    const int beforeClick = pager.activity();
    pager.buttonClicked();
    EXPECT_EQ(pager.activity(), beforeClick + 1) << "a click restarts the timer";
}

} // namespace
