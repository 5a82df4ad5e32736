// The filmstrip's row heights: what a stored height shows, where a released
// drag settles and what the "Filmstrip Rows" element does.
#include "browser/FilmstripHeight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the arithmetic between filmstrip heights and row counts, where one row is 76 high and
// five rows are the most. Stored heights run through a table of cases; drags, releases and row
// steps have their own tests. The functions are called with plain numbers and no widget, so the
// tests share no state.
struct StoredCase
{
    const char *name;
    double stored;
    int rows;
    double height;
};

class FilmstripStoredHeightTest : public ::testing::TestWithParam<StoredCase>
{
};

TEST_P(FilmstripStoredHeightTest, ShowsWholeRows)
{
    const StoredCase &c = GetParam();
    EXPECT_EQ(FilmstripHeight::rowsFor(c.stored), c.rows) << c.name;
    EXPECT_DOUBLE_EQ(FilmstripHeight::displayed(c.stored), c.height) << c.name;
}

// A stored height goes to the nearest row count, with halves going up: 114 / 76 = 1.5 gives 2
// rows, 113.9 gives 1. 1000 is held at 5 rows, but values that can't be turned into a row count
// (NaN, infinity, 1e300) fall back to 1.
INSTANTIATE_TEST_SUITE_P(
    Stored, FilmstripStoredHeightTest,
    ::testing::Values(StoredCase{"none chosen", 0, 1, 76}, StoredCase{"one and a half rows", 114, 2, 152},
                      StoredCase{"just under", 113.9, 1, 76}, StoredCase{"three rows", 228, 3, 228},
                      StoredCase{"huge", 1000, 5, 380}, StoredCase{"negative", -5, 1, 76},
                      StoredCase{"not a number", std::nan(""), 1, 76},
                      StoredCase{"infinite", std::numeric_limits<double>::infinity(), 1, 76},
                      StoredCase{"beyond a row count", 1e300, 1, 76}));

TEST(FilmstripHeightTest, RowHeights)
{
    for (int rows = 1; rows <= 5; ++rows)
        EXPECT_DOUBLE_EQ(FilmstripHeight::forRows(rows), 76.0 * rows);
}

TEST(FilmstripHeightTest, ReleaseSettlesOnTheNearestRowTiesGoingDown)
{
    struct Case
    {
        double proposed;
        double settled;
    };
    // Unlike a stored height, a release exactly between two rows goes down: 114 settles at 76, and
    // 266 (3.5 rows) at 228. It can also settle at 0.
    for (const Case &c : {Case{-40, 0}, Case{38, 0}, Case{39, 76}, Case{114, 76}, Case{115, 152},
                          Case{266, 228}, Case{600, 380}})
        EXPECT_DOUBLE_EQ(FilmstripHeight::settled(c.proposed), c.settled) << c.proposed;
}

TEST(FilmstripHeightTest, DragFollowsThePointerWithinItsRange)
{
    // Upward movement is negative and makes the strip higher: 152 + 100 = 252. While dragging, the
    // limit is 392, 12 above the five rows a release can settle on.
    EXPECT_DOUBLE_EQ(FilmstripHeight::dragged(152, -100), 252);
    EXPECT_DOUBLE_EQ(FilmstripHeight::dragged(380, -100), 392);
    EXPECT_DOUBLE_EQ(FilmstripHeight::dragged(76, 200), 0);
}

TEST(FilmstripHeightTest, PredictedEndCarriesTheReleaseVelocity)
{
    EXPECT_DOUBLE_EQ(FilmstripHeight::predictedTranslation(10, 0), 10);
    // Upwards at 100 points a second: about 50 points further.
    EXPECT_NEAR(FilmstripHeight::predictedTranslation(-10, -100), -59.9, 0.1);
    EXPECT_DOUBLE_EQ(FilmstripHeight::predictedTranslation(10, std::nan("")), 10);
}

TEST(FilmstripHeightTest, AdjustingRowsStaysWithinOneToFive)
{
    EXPECT_EQ(FilmstripHeight::adjustedRows(380, +1), 5);
    EXPECT_EQ(FilmstripHeight::adjustedRows(76, -1), 1);
    // A height of 0 counts as one row, so one step up gives 2.
    EXPECT_EQ(FilmstripHeight::adjustedRows(0, +1), 2);
    EXPECT_EQ(FilmstripHeight::adjustedRows(152, +1), 3);
    EXPECT_EQ(FilmstripHeight::rowsText(228), QStringLiteral("3"));
}

} // namespace
