// One press on the collection: when its click applies, when a drag starts.
#include "browser/ThumbnailPress.h"

#include <gtest/gtest.h>

namespace {

// Sends one press, move and release per table row through a fresh ThumbnailPress, starting at the
// point (10, 10). A row gives the pressed item with its modifiers and the point moved to, then the
// three answers expected in turn: whether the click applies at the press, whether the move starts
// a drag, and which index is left to click at the release. The name goes into the failure message.
struct PressCase
{
    const char *name;
    std::optional<int> index;
    bool selected, shift, control;
    QPointF moveTo;
    bool canDrag;
    bool clicksAtPress;
    bool drags;
    // Empty when the press already applied the click, when a drag took its place, or when no item
    // was pressed.
    std::optional<int> clicksAtRelease;
};

class ThumbnailPressTest : public ::testing::TestWithParam<PressCase>
{
};

TEST_P(ThumbnailPressTest, ClickOrDrag)
{
    const PressCase &c = GetParam();
    ThumbnailPress press;
    EXPECT_EQ(press.press({10, 10}, c.index, c.selected, c.shift, c.control), c.clicksAtPress) << c.name;
    EXPECT_EQ(press.move(c.moveTo, c.canDrag), c.drags) << c.name;
    if (c.drags) {
        EXPECT_FALSE(press.move(c.moveTo + QPointF(20, 0), c.canDrag)) << c.name << ": a drag starts once";
    }
    EXPECT_EQ(press.release(), c.clicksAtRelease) << c.name;
    EXPECT_EQ(press.pressedIndex(), std::nullopt) << c.name;
}

// Distance is measured along the straight line from (10, 10): 2.83 points on both axes make about
// 4.002, which drags, while 3.9 on one axis does not.
INSTANTIATE_TEST_SUITE_P(
    Presses, ThumbnailPressTest,
    ::testing::Values(
        PressCase{"plain press on a selected item waits", 2, true, false, false, {10, 10}, true, false, false, 2},
        PressCase{"4 points drags the selection", 2, true, false, false, {14, 10}, true, false, true, std::nullopt},
        PressCase{"3.9 points is a click", 2, true, false, false, {13.9, 10}, true, false, false, 2},
        PressCase{"diagonal 4 points drags", 2, true, false, false, {12.83, 12.83}, true, false, true, std::nullopt},
        PressCase{"unselected item selects at once", 1, false, false, false, {10, 10}, true, true, false, std::nullopt},
        PressCase{"unselected item then drags", 1, false, false, false, {10, 30}, true, true, true, std::nullopt},
        PressCase{"ctrl on a selected item toggles at once", 2, true, false, true, {10, 10}, true, true, false,
                  std::nullopt},
        PressCase{"shift extends at once", 2, true, true, false, {10, 10}, true, true, false, std::nullopt},
        PressCase{"no drag while copying is not possible", 2, true, false, false, {40, 10}, false, false, false, 2},
        PressCase{"empty space", std::nullopt, false, false, false, {40, 10}, true, false, false, std::nullopt}));

} // namespace
