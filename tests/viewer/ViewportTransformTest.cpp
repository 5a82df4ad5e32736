/*
 * Checks the arithmetic that fits, zooms, scrolls and toggles an image within a viewport. Most
 * cases are rows of a table: each holds a function that computes something and the numbers it must
 * give, and one parameterised test runs them all. The overloads that flatten points, sizes,
 * rectangles and optional values into lists let that single test compare every kind of result.
 * Equality and the tolerance for fitting are tested separately because they give a yes or no.
 */
#include "viewer/ViewportTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Used to check that unusable input still ends in a defined result, since a comparison with this
// value is false and can slip past a plain range check.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

ViewportTransform transform(QSizeF image, QSizeF viewport, double scale = 1)
{
    return ViewportTransform{image, viewport, scale};
}

std::vector<double> numbers(QPointF point)
{
    return {point.x(), point.y()};
}

std::vector<double> numbers(QSizeF size)
{
    return {size.width(), size.height()};
}

std::vector<double> numbers(QRectF rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// An absent toggle target is the empty list.
std::vector<double> numbers(std::optional<double> value)
{
    return value ? std::vector<double>{*value} : std::vector<double>{};
}

// Zooming returns the new scroll origin, so the scale has to be read from the object afterwards.
// The requested scale is limited to 0.05 to 16 before it is stored.
double storedScale(double requested)
{
    ViewportTransform t = transform({1000, 1000}, {500, 500});
    t.zoom(requested, {}, {});
    return t.scale;
}

// One example of the viewport arithmetic: what is computed, and the numbers
// it must give.
struct Example
{
    // Also serves as the test's name in the suite, so it must be unique and made of letters,
    // digits and underscores only.
    const char *name;
    // Held as a function so that the calculation runs inside the test, not while the table is
    // being built.
    std::function<std::vector<double>()> compute;
    std::vector<double> expected;
};

class ViewportTransformTest : public ::testing::TestWithParam<Example> {};

TEST_P(ViewportTransformTest, Computes)
{
    const Example &example = GetParam();
    const std::vector<double> result = example.compute();
    // Has to come before the loop, which indexes both lists by the result's length. It also tells
    // an absent toggle target, an empty list, from a number.
    ASSERT_EQ(result.size(), example.expected.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        EXPECT_NEAR(result[i], example.expected[i], 1e-12) << "number " << i;
}

// The toggle takes the current, fit and actual scales. Up to and including 1 % away from the fit,
// it goes to the actual scale; further away it gives no target, meaning back to the fit. If the
// actual scale is within 5 % of the fit, going there would hardly change anything, so the fit is
// doubled instead: 0.49 against 0.5 gives 0.98, and 10 against 9.6 gives 20, limited to 16. The
// fit scale has a lower floor than zooming, 0.01 instead of 0.05.
INSTANTIATE_TEST_SUITE_P(
    Examples, ViewportTransformTest,
    ::testing::Values(
        Example{"fit_of_image_without_width", [] { return std::vector{transform({0, 100}, {800, 600}).fitScale()}; },
                {1}},
        Example{"fit_of_image_without_height", [] { return std::vector{transform({100, 0}, {800, 600}).fitScale()}; },
                {1}},
        Example{"fit_of_image_with_side_not_a_number",
                [] { return std::vector{transform({nan, 100}, {800, 600}).fitScale()}; }, {1}},
        Example{"fit_in_empty_viewport_not_raised_to_minimum",
                [] { return std::vector{transform({100, 100}, {0, 0}).fitScale()}; }, {0.01}},
        Example{"fit_of_small_image_capped_at_maximum",
                [] { return std::vector{transform({10, 10}, {1000, 1000}).fitScale()}; }, {16}},
        Example{"fit_of_wide_image", [] { return std::vector{transform({4000, 2000}, {800, 600}).fitScale()}; },
                {0.2}},
        Example{"image_frame_of_fitted_wide_image",
                [] { return numbers(transform({4000, 2000}, {800, 600}, 0.2).imageFrame()); }, {0, 100, 800, 400}},
        Example{"document_of_fitted_wide_image",
                [] { return numbers(transform({4000, 2000}, {800, 600}, 0.2).documentSize()); }, {800, 600}},
        Example{"fit_sets_the_scale",
                [] {
                    // Starts at 3 so that the stored scale must really be replaced. The fit is the
                    // smaller of 800 / 4000 = 0.2 and 600 / 2000 = 0.3.
                    ViewportTransform t = transform({4000, 2000}, {800, 600}, 3);
                    const double returned = t.fit();
                    return std::vector{returned, t.scale};
                },
                {0.2, 0.2}},
        Example{"zoom_to_100_stores_maximum", [] { return std::vector{storedScale(100)}; }, {16}},
        Example{"zoom_to_0_01_stores_minimum", [] { return std::vector{storedScale(0.01)}; }, {0.05}},
        Example{"zoom_to_not_a_number_stores_minimum", [] { return std::vector{storedScale(nan)}; }, {0.05}},
        Example{"zoom_to_infinity_stores_maximum", [] { return std::vector{storedScale(infinity)}; }, {16}},
        Example{"zoom_to_minus_infinity_stores_minimum", [] { return std::vector{storedScale(-infinity)}; }, {0.05}},
        Example{"zoom_keeps_image_point_under_anchor",
                [] {
                    // Origin 250 plus anchor 250 is content point 500. At twice the scale it lies
                    // at 1000, and keeping it under the anchor needs an origin of 1000 - 250 =
                    // 750, well below the limit of 2000 - 500 = 1500.
                    ViewportTransform t = transform({1000, 1000}, {500, 500}, 1);
                    return numbers(t.zoom(2, {250, 250}, {250, 250}));
                },
                {750, 750}},
        Example{"zoom_out_below_view_returns_zero_origin",
                [] {
                    // At 0.25 the image is 250 points wide in a view of 500, so there is nothing
                    // to scroll and the anchor no longer matters.
                    ViewportTransform t = transform({1000, 1000}, {500, 500}, 2);
                    return numbers(t.zoom(0.25, {480, 20}, {900, 1100}));
                },
                {0, 0}},
        Example{"clamped_origin_of_smaller_content",
                [] { return numbers(transform({100, 100}, {800, 600}).clampedOrigin({-5, 3})); }, {0, 0}},
        Example{"clamped_origin_at_far_end",
                [] { return numbers(transform({2000, 1500}, {800, 600}).clampedOrigin({10000, 10000})); },
                {1200, 900}},
        Example{"clamped_origin_not_a_number", [] { return numbers(transform({2000, 1500}, {800, 600}).clampedOrigin({nan, 40})); },
                {0, 40}},
        Example{"toggle_at_fit_equal_to_actual_doubles", [] { return numbers(ViewportTransform::toggleScale(1, 1, 1)); },
                {2}},
        Example{"toggle_two_percent_from_fit_returns_to_fit",
                [] { return numbers(ViewportTransform::toggleScale(1.02, 1, 0.5)); }, {}},
        Example{"toggle_half_percent_from_fit_goes_to_actual",
                [] { return numbers(ViewportTransform::toggleScale(1.005, 1, 0.5)); }, {0.5}},
        // 12.625 - 12.5 and 12.5 × 0.01 are both exactly 0.125.
        Example{"toggle_exactly_one_percent_above_fit_counts_as_fit",
                [] { return numbers(ViewportTransform::toggleScale(12.625, 12.5, 1)); }, {1}},
        Example{"toggle_exactly_one_percent_below_fit_counts_as_fit",
                [] { return numbers(ViewportTransform::toggleScale(12.375, 12.5, 1)); }, {1}},
        Example{"toggle_just_over_one_percent_returns_to_fit",
                [] { return numbers(ViewportTransform::toggleScale(std::nextafter(12.625, 13.0), 12.5, 1)); }, {}},
        Example{"toggle_at_fit_10_goes_to_actual", [] { return numbers(ViewportTransform::toggleScale(10, 10, 1)); },
                {1}},
        Example{"toggle_actual_within_5_percent_doubles_clamped",
                [] { return numbers(ViewportTransform::toggleScale(10, 10, 9.6)); }, {16}},
        Example{"toggle_fit_quarter_on_double_density", [] { return numbers(ViewportTransform::toggleScale(0.25, 0.25, 0.5)); },
                {0.5}},
        Example{"toggle_fit_0_49_doubles", [] { return numbers(ViewportTransform::toggleScale(0.49, 0.49, 0.5)); },
                {0.98}},
        Example{"toggle_fit_12_goes_to_actual_not_24",
                [] { return numbers(ViewportTransform::toggleScale(12, 12, 1)); }, {1}},
        Example{"toggle_zoomed_far_from_fit_returns_to_fit",
                [] { return numbers(ViewportTransform::toggleScale(3, 0.4, 1)); }, {}},
        Example{"toggle_with_not_a_number_returns_to_fit",
                [] { return numbers(ViewportTransform::toggleScale(nan, 1, 1)); }, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ViewportTransformEquality, ComparesEveryNumber)
{
    EXPECT_EQ(transform({10, 20}, {30, 40}, 2), transform({10, 20}, {30, 40}, 2));
    // Each unequal pair differs in a single number, so no other difference can hide one that is
    // ignored.
    EXPECT_NE(transform({10, 20}, {30, 40}, 2), transform({10, 20}, {30, 40}, 3));
    EXPECT_NE(transform({10, 20}, {30, 40}, 2), transform({10, 21}, {30, 40}, 2));
    EXPECT_NE(transform({10, 20}, {30, 40}, 2), transform({10, 20}, {31, 40}, 2));
}

TEST(ViewportTransformFits, WithinHalfAPoint)
{
    // 1601 × 0.5 = 800.5 is still accepted and 1602 × 0.5 = 801 is not. The scale 0.5 is exact in
    // binary, so the limit is hit without rounding, and the other side stays well inside the view.
    EXPECT_TRUE(transform({1601, 1000}, {800, 600}, 0.5).fitsViewport()) << "exactly half a point over";
    EXPECT_FALSE(transform({1602, 1000}, {800, 600}, 0.5).fitsViewport()) << "a point over";
    EXPECT_TRUE(transform({1000, 1201}, {800, 600}, 0.5).fitsViewport()) << "half a point over vertically";
    EXPECT_FALSE(transform({1000, 1202}, {800, 600}, 0.5).fitsViewport()) << "a point over vertically";
}

} // namespace
