// The collection's geometry: columns and steps of the grid, rows and centring
// of the filmstrip, hit tests and the items a viewport meets.
#include "browser/ThumbnailLayout.h"

#include <gtest/gtest.h>

namespace {

// Checks the two arrangements that ThumbnailLayout computes, against numbers worked out by hand. A
// grid is made from a cell side, a viewport and an item count and fills its rows first; a
// filmstrip is made from a viewport and a count and fills its columns first. The same queries then
// serve both: cell rectangles, the item at a point, the range of items in a rectangle and the
// content size. Each test builds its own layout, so their order doesn't matter.
struct GridCase
{
    const char *name;
    double side;
    double width;
    int columns;
};

class ThumbnailGridColumnsTest : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(ThumbnailGridColumnsTest, ArrowsMoveByTheColumnsDrawn)
{
    const GridCase &c = GetParam();
    const ThumbnailLayout layout = ThumbnailLayout::grid(c.side, {c.width, 800}, 40);
    EXPECT_EQ(layout.columns(), c.columns) << c.name;
    EXPECT_EQ(layout.verticalStep(), c.columns) << c.name;
    // Every drawn row holds exactly that many cells, inside the insets.
    const QRectF last = layout.cellRect(c.columns - 1);
    // The index equal to the column count is the first cell of the second row, 16 below the first.
    // The 40 items are enough to reach it in each case.
    EXPECT_DOUBLE_EQ(layout.cellRect(c.columns).top(), layout.cellRect(0).bottom() + 16) << c.name;
    EXPECT_DOUBLE_EQ(last.top(), layout.cellRect(0).top()) << c.name;
    // Spare width goes into the gaps, so the last column ends at the right inset of 20. A single
    // column has no gap to widen, and may be wider than the view.
    if (c.columns > 1) {
        EXPECT_NEAR(last.right(), c.width - 20, 1e-9) << c.name;
    }
}

// Four columns need 40 for the insets, 4 * 144 for the cells and at least 3 * 12 for the gaps, 652
// in all; at 651 it is three. Even without any width there is one column.
INSTANTIATE_TEST_SUITE_P(Widths, ThumbnailGridColumnsTest,
                         ::testing::Values(GridCase{"600 wide, side 144", 144, 600, 3},
                                           GridCase{"exactly four", 144, 40 + 4 * 144 + 3 * 12, 4},
                                           GridCase{"one point short of four", 144, 40 + 4 * 144 + 3 * 12 - 1, 3},
                                           GridCase{"cells wider than the view", 240, 200, 1},
                                           GridCase{"no width", 96, 0, 1}));

TEST(ThumbnailLayoutTest, GridCellsFollowTheThumbnailSize)
{
    for (double side : {96.0, 144.0, 240.0}) {
        const ThumbnailLayout layout = ThumbnailLayout::grid(side, {1000, 700}, 3);
        EXPECT_EQ(layout.cellSize(), QSizeF(side, side + 28));
        EXPECT_EQ(layout.cellRect(0).topLeft(), QPointF(20, 20));
    }
}

TEST(ThumbnailLayoutTest, GridHitTestsCellsNotGaps)
{
    // 600 wide, side 144: three columns 208 apart (144 + 64 of spread gap).
    const ThumbnailLayout layout = ThumbnailLayout::grid(144, {600, 400}, 5);
    struct Probe
    {
        QPointF point;
        std::optional<int> index;
    };
    // The columns start at 20, 228 and 436, the rows at 20 and 208. So (163.9, 191.9) is just
    // inside cell 0, which ends at 164 and 192, while (30, 200) falls between the rows and (430,
    // 230) between two columns.
    for (const Probe &probe : {Probe{{20, 20}, 0}, Probe{{163.9, 191.9}, 0}, Probe{{170, 50}, std::nullopt},
                               Probe{{230, 50}, 1}, Probe{{500, 100}, 2}, Probe{{30, 200}, std::nullopt},
                               Probe{{30, 230}, 3}, Probe{{430, 230}, std::nullopt}, Probe{{10, 10}, std::nullopt}})
        EXPECT_EQ(layout.indexAt(probe.point), probe.index) << probe.point.x() << "," << probe.point.y();
}

TEST(ThumbnailLayoutTest, ItemsInTheViewportAreWholeRows)
{
    // Rows 188 apart (172 + 16), starting at 20.
    const ThumbnailLayout layout = ThumbnailLayout::grid(144, {600, 400}, 2000);
    // The second number is one past the last item. Rows start at 20, 208 and 396, so a view of 400
    // meets three rows, items 0 to 8.
    EXPECT_EQ(layout.itemsIn({0, 0, 600, 400}), std::make_pair(0, 9));
    EXPECT_EQ(layout.itemsIn({0, 20 + 188 * 100, 600, 100}), std::make_pair(300, 303));
    // A viewport beyond the content gives an empty range.
    EXPECT_EQ(layout.itemsIn({0, 1e9, 600, 400}), std::make_pair(0, 0));
    // 2000 items in three columns take 667 rows, the last one with two items.
    EXPECT_DOUBLE_EQ(layout.contentSize().height(), 20 + 667 * 172 + 666 * 16 + 20);
}

// One filmstrip and the arrangement expected of it. The row count follows from the height, even if
// there are too few images to fill the rows.
struct StripCase
{
    const char *name;
    QSizeF viewport;
    int count;
    int rows;
    int columns;
    QMarginsF insets; // left, top, right, bottom
};

class FilmstripLayoutTest : public ::testing::TestWithParam<StripCase>
{
};

TEST_P(FilmstripLayoutTest, RowsSitCentred)
{
    const StripCase &c = GetParam();
    const ThumbnailLayout layout = ThumbnailLayout::filmstrip(c.viewport, c.count);
    EXPECT_EQ(layout.rows(), c.rows) << c.name;
    EXPECT_EQ(layout.columns(), c.columns) << c.name;
    EXPECT_EQ(layout.insets(), c.insets) << c.name;
    EXPECT_EQ(layout.verticalStep(), 1) << c.name;
}

// Cells are 80 x 72 with gaps of 4. Two columns take 164, so the left inset is (1000 - 164) / 2 =
// 418; the right one stays 12. A single image is centred vertically too, (152 - 72) / 2 = 40,
// though there are two rows. Where the content is wider than the view, or there is no width or no
// image, the left inset is 12.
INSTANTIATE_TEST_SUITE_P(
    Strips, FilmstripLayoutTest,
    ::testing::Values(StripCase{"152 high, three images: 2 x 2", {1000, 152}, 3, 2, 2, {418, 2, 12, 2}},
                      StripCase{"one image centred both ways", {1000, 152}, 1, 2, 1, {460, 40, 12, 40}},
                      StripCase{"a long strip starts 12 from the left", {300, 76}, 10, 1, 10, {12, 2, 12, 2}},
                      StripCase{"five rows at 380", {1000, 380}, 200, 5, 40, {12, 2, 12, 2}},
                      StripCase{"no images", {1000, 152}, 0, 2, 0, {12, 2, 12, 2}},
                      StripCase{"no width yet", {0, 152}, 3, 2, 2, {12, 2, 12, 2}},
                      StripCase{"shorter than a row", {1000, 40}, 2, 1, 2, {418, 2, 12, 2}}));

TEST(ThumbnailLayoutTest, FilmstripFillsColumnsFirst)
{
    const ThumbnailLayout layout = ThumbnailLayout::filmstrip({1000, 152}, 3);
    EXPECT_EQ(layout.cellRect(0), QRectF(418, 2, 80, 72));
    EXPECT_EQ(layout.cellRect(1), QRectF(418, 78, 80, 72));
    EXPECT_EQ(layout.cellRect(2), QRectF(502, 2, 80, 72));
    EXPECT_EQ(layout.indexAt({503, 3}), 2);
    // This is the second place of the second column, which stays empty with three images.
    EXPECT_EQ(layout.indexAt({503, 80}), std::nullopt);
}

TEST(ThumbnailLayoutTest, FilmstripViewportMeetsWholeColumns)
{
    const ThumbnailLayout layout = ThumbnailLayout::filmstrip({300, 76}, 1000);
    // Columns start at 12, 96, 180 and 264, and the next at 348 is outside the view of 300. The
    // fourth is only partly visible but counts.
    EXPECT_EQ(layout.itemsIn({0, 0, 300, 76}), std::make_pair(0, 4));
    EXPECT_EQ(layout.itemsIn({12 + 84 * 500, 0, 300, 76}), std::make_pair(500, 504));
    EXPECT_DOUBLE_EQ(layout.contentSize().width(), 12 + 1000 * 80 + 999 * 4 + 12);
}

} // namespace
