/*
 * Checks how a canvas keeps its scale and scroll origin when its viewport changes size. Each case
 * gives the transform and origin before, the new viewport and the sizing mode, and states the
 * layout that has to come out. A second test covers how the backing scale turns into the
 * actual-size scale and the device zoom.
 */
#include "viewer/CanvasSizing.h"

#include <gtest/gtest.h>

namespace {

struct ResizeCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    CanvasSizingMode mode;
    double backingScale;
    ViewportTransform before;
    QPointF originBefore;
    QSizeF viewport;
    ViewportTransform after;
    QPointF originAfter;
};

class CanvasSizingTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(CanvasSizingTest, Resizes)
{
    const ResizeCase &c = GetParam();
    const CanvasSizing::Layout layout = CanvasSizing::resized(c.before, c.originBefore, c.viewport, c.mode, c.backingScale);
    EXPECT_EQ(layout.transform.imageSize, c.after.imageSize);
    EXPECT_EQ(layout.transform.viewportSize, c.after.viewportSize);
    EXPECT_DOUBLE_EQ(layout.transform.scale, c.after.scale);
    EXPECT_DOUBLE_EQ(layout.origin.x(), c.originAfter.x());
    EXPECT_DOUBLE_EQ(layout.origin.y(), c.originAfter.y());
}

// Fit takes the smaller ratio, 1000 ÷ 4000 = 0.25. At the edge, the centre (1600, 1200) asks for
// origin (1100, 800), but the scaled image of 2000 × 1500 allows at most (1000, 700). Going back
// to actual size, the centre point (1000, 750) at scale 1 gives (1000 − 400, 750 − 300) = (600,
// 450).
INSTANTIATE_TEST_SUITE_P(
    Modes, CanvasSizingTest,
    ::testing::Values(
        ResizeCase{"fit_refits_at_origin_zero", CanvasSizingMode::fit, 1, {{4000, 2000}, {800, 600}, 0.2}, {0, 0},
                   {1000, 900}, {{4000, 2000}, {1000, 900}, 0.25}, {0, 0}},
        // The image point (1000, 750) sat at the centre (400 + 100, 300 + 75)
        // ÷ 0.5; at the same scale in 600 × 400 it is centred again.
        ResizeCase{"custom_keeps_the_centre_point", CanvasSizingMode::custom, 1, {{4000, 3000}, {800, 600}, 0.5},
                   {100, 75}, {600, 400}, {{4000, 3000}, {600, 400}, 0.5}, {200, 175}},
        ResizeCase{"custom_clamps_at_the_edge", CanvasSizingMode::custom, 1, {{4000, 3000}, {800, 600}, 0.5},
                   {1200, 900}, {1000, 800}, {{4000, 3000}, {1000, 800}, 0.5}, {1000, 700}},
        ResizeCase{"custom_smaller_than_view_centres", CanvasSizingMode::custom, 1, {{400, 300}, {800, 600}, 1},
                   {0, 0}, {900, 700}, {{400, 300}, {900, 700}, 1}, {0, 0}},
        ResizeCase{"actual_stays_actual_on_double_density", CanvasSizingMode::actual, 2,
                   {{4000, 3000}, {800, 600}, 0.5}, {600, 450}, {400, 300}, {{4000, 3000}, {400, 300}, 0.5},
                   {800, 600}},
        ResizeCase{"actual_reapplies_the_actual_scale", CanvasSizingMode::actual, 1, {{4000, 3000}, {800, 600}, 0.5},
                   {100, 75}, {800, 600}, {{4000, 3000}, {800, 600}, 1}, {600, 450}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CanvasSizingZoom, DevicePixelsCountAtLeastOnePerPoint)
{
    EXPECT_DOUBLE_EQ(CanvasSizing::actualSizeScale(2), 0.5);
    EXPECT_DOUBLE_EQ(CanvasSizing::actualSizeScale(0.5), 1) << "a factor below 1 counts as 1";
    EXPECT_DOUBLE_EQ(CanvasSizing::deviceZoom(0.5, 2), 1);
    // A factor of 0 is raised to 1 as well, so the zoom equals the scale.
    EXPECT_DOUBLE_EQ(CanvasSizing::deviceZoom(0.25, 0), 0.25);
}

} // namespace
