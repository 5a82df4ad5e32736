#include "viewer/CompareViewport.h"

#include <gtest/gtest.h>

namespace {

using CompareViewport::matchViewport;
using CompareViewport::relativeViewport;

// A left pane of 4000 × 2000 and a right pane of 1000 × 1000, both in a
// 800 × 600 view: fit scales 0.2 and 0.6.
const ViewportTransform left{{4000, 2000}, {800, 600}, 0.2};
const ViewportTransform right{{1000, 1000}, {800, 600}, 0.6};

TEST(CompareViewportTest, TheOtherPaneShowsTheSameRelativeZoomAndCentre)
{
    const struct
    {
        const char *name;
        double leftScale;
        QPointF leftOrigin;
        double rightScale;
        QPointF rightOrigin;
    } rows[] = {
        // Both fitted: the right image sits centred with nothing to scroll.
        {"fitted", 0.2, {0, 0}, 0.6, {0, 0}},
        // Three times the fit on the left is three times the right's fit,
        // centred as the left is (its centre).
        {"3 x fit", 0.6, {(2400 - 800) / 2.0, (1200 - 600) / 2.0}, 1.8, {(1800 - 800) / 2.0, (1800 - 600) / 2.0}},
        // 200 x the fit is capped at the zoom limit.
        {"capped at 16", 16, {0, 0}, 16, {0, 0}},
        // The left's 25 % point centred: the right's 25 % point centred, the
        // vertical centre (50 %) too.
        {"25 % centre", 0.6, {0.25 * 2400 - 400, 300}, 1.8, {0.25 * 1800 - 400, 0.5 * 1800 - 300}},
        // The left's 5 % point would scroll the right past its left edge.
        {"clamped at the edge", 0.6, {0, 300}, 1.8, {0, 0.5 * 1800 - 300}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ViewportTransform source = left;
        source.scale = row.leftScale;
        const auto [transform, origin] = matchViewport(right, relativeViewport(source, row.leftOrigin));
        EXPECT_DOUBLE_EQ(transform.scale, row.rightScale);
        EXPECT_NEAR(origin.x(), row.rightOrigin.x(), 1e-9);
        EXPECT_NEAR(origin.y(), row.rightOrigin.y(), 1e-9);
    }
}

TEST(CompareViewportTest, CentreFractionsStayWithinTheImage)
{
    const struct
    {
        QPointF origin;
        QPointF centre;
    } rows[] = {
        {{-5000, -5000}, {0, 0}},
        {{5000, 5000}, {1, 1}},
        {{0, 0}, {0.5, 0.5}}, // fitted: the view's centre is the image's
    };
    for (const auto &row : rows) {
        const CompareViewport::Relative relative = relativeViewport(left, row.origin);
        EXPECT_DOUBLE_EQ(relative.scale, 1);
        EXPECT_DOUBLE_EQ(relative.centre.x(), row.centre.x());
        EXPECT_DOUBLE_EQ(relative.centre.y(), row.centre.y());
    }
    // An empty image counts as fitted at scale 1 with its centre at 0.
    const CompareViewport::Relative empty = relativeViewport({{0, 0}, {800, 600}, 1}, {0, 0});
    EXPECT_DOUBLE_EQ(empty.scale, 1);
    EXPECT_EQ(empty.centre, QPointF(0, 0));
}

} // namespace
