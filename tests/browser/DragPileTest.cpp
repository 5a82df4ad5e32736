// The pile that a drag out shows, and the thumbnail's accessibility value.
#include "browser/DragPile.h"
#include "browser/ThumbnailAccessibility.h"

#include <gtest/gtest.h>

namespace {

// Pins the pile's geometry for given item counts and the order of the words in the accessibility
// value, each against fixed expected results.
TEST(DragPileTest, SixItemsStepRightInCyclesOfFour)
{
    const QList<QRectF> frames = DragPile::frames(6);
    ASSERT_EQ(frames.size(), 6);
    const double offsets[] = {0, 4, 8, 12, 0, 4};
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(frames[index], QRectF(offsets[index], 0, 80, 64)) << index;
    // The largest offset is 12, so the pile is 12 + 80 = 92 wide; items five and six start over at
    // 0 and 4 and don't widen it.
    EXPECT_EQ(DragPile::bounds(6), QRectF(0, 0, 92, 64));
    EXPECT_TRUE(DragPile::frames(0).isEmpty());
}

TEST(ThumbnailAccessibilityTest, PositionThenStateWords)
{
    struct Case
    {
        int position, count;
        bool active, selected;
        const char *value;
    };
    // Active comes before Selected when both hold, and with neither the value ends after the
    // count, without a trailing comma.
    for (const Case &c : {Case{3, 12, true, true, "3 of 12, Active, Selected"}, Case{4, 10, false, false, "4 of 10"},
                          Case{3, 12, false, true, "3 of 12, Selected"}, Case{1, 2, true, false, "1 of 2, Active"}})
        EXPECT_EQ(thumbnailAccessibleValue(c.position, c.count, c.active, c.selected), QLatin1String(c.value));
}

} // namespace
