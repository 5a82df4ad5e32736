/*
 * Feeds scripted wheel events to a WheelNavigator and compares its decisions with one-letter
 * codes, then looks at its state, zoom steps and key offsets directly. The small builders make the
 * events and contexts. The table-driven test keeps a single navigator through a case, so deltas,
 * the fired gesture and the throttle carry over from one event to the next. Time comes from the
 * events themselves, so no clock or waiting is involved.
 */
#include "viewer/WheelNavigator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Phase = WheelInput::Phase;

// What one event must do: '>' next image, '<' previous image, 'Z' zoom,
// '-' swallowed, 'S' left to scrolling.
char outcomeCode(const WheelNavigator::Outcome &outcome)
{
    // Paging is looked at before zooming, and both before the consumed flag, so '>' , '<' and 'Z'
    // do not say whether the event was also consumed. An offset of zero would read as '<'.
    if (outcome.pageOffset)
        return *outcome.pageOffset > 0 ? '>' : '<';
    if (outcome.zoomFactor)
        return 'Z';
    return outcome.consumed ? '-' : 'S';
}

// A trackpad event with a phase. The navigator sums these from began to ended and lets one gesture
// page once.
WheelInput gesture(Phase phase, double dx = 0, double dy = 0, bool inverted = false)
{
    return WheelInput{.deltaX = dx, .deltaY = dy, .precise = true, .phase = phase, .inverted = inverted};
}

// A mouse wheel step in lines. The horizontal delta comes last because the cases mostly turn the
// vertical wheel; the time drives the throttle.
WheelInput notch(double dy, double time, bool inverted = false, double dx = 0)
{
    return WheelInput{.deltaX = dx, .deltaY = dy, .inverted = inverted, .time = time};
}

// Precise but without a phase, so it belongs to no gesture and goes through the vertical
// accumulator instead.
WheelInput precise(double dy, double time = 0)
{
    return WheelInput{.deltaY = dy, .precise = true, .time = time};
}

WheelInput momentum(double dx)
{
    return WheelInput{.deltaX = dx, .precise = true, .momentum = true};
}

// A 1000 × 500 image at fit in an 800 × 600 view, or larger than the view.
const ViewportTransform fitted{{1000, 500}, {800, 600}, 0.8};
// At scale 1 the picture is 1000 points wide in a view of 800 but only 500 high in 600. It
// overflows sideways alone, and that is enough to make the wheel scroll.
const ViewportTransform zoomedIn{{1000, 500}, {800, 600}, 1};
// 1601 × 1000 at 0.5: exactly half a point wider than the view.
const ViewportTransform halfPointOver{{1601, 1000}, {800, 600}, 0.5};

// Leaves wheelZooms at its default, so events under this context page, are swallowed or scroll,
// but do not zoom.
WheelContext paging(ViewportTransform transform = fitted)
{
    return WheelContext{.transform = transform, .canPage = true};
}

// The expected string holds one code per event, in order. A case that leaves out accumulatedY
// still asserts that the accumulator ends at zero, as it must after a page.
struct WheelCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    WheelContext context;
    std::vector<WheelInput> events;
    std::string expected;
    // The vertical accumulator after the last event.
    double accumulatedY = 0;
};

class WheelNavigatorTest : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelNavigatorTest, Decides)
{
    const WheelCase &c = GetParam();
    WheelNavigator navigator;
    std::string codes;
    for (const WheelInput &event : c.events) {
        const WheelNavigator::Outcome outcome = navigator.handle(event, c.context);
        codes += outcomeCode(outcome);
        if (outcome.pageOffset) {
            // A page turn must also count as a user interaction, whichever kind of input caused
            // it.
            EXPECT_TRUE(outcome.interaction);
        }
    }
    EXPECT_EQ(codes, c.expected);
    EXPECT_DOUBLE_EQ(navigator.accumulatedY(), c.accumulatedY);
}

// The cases pin limits from both sides. A swipe of 30 does not page while 50 does; precise deltas
// of 10 page at a sum of 30, not 20. A change of sign restarts the sum: 20 then -5 leaves -5, not
// 15. Notches 0.1 s apart are throttled, 0.12 s apart are not. Signs differ by kind: a swipe of
// +60 goes to the next image, a horizontal notch of -2 does too. With equal axes, dy 1 and dx -1
// give '<' because the vertical delta wins; dx would have given '>'.
INSTANTIATE_TEST_SUITE_P(
    Events, WheelNavigatorTest,
    ::testing::Values(
        WheelCase{"swipe_30_and_30_pages_once_then_swallows",
                  paging(),
                  {gesture(Phase::began), gesture(Phase::changed, 30), gesture(Phase::changed, 30),
                   gesture(Phase::changed, 30), gesture(Phase::changed, 80), gesture(Phase::ended)},
                  "-->---"},
        WheelCase{"next_gesture_pages_again",
                  paging(),
                  {gesture(Phase::began), gesture(Phase::changed, 60), gesture(Phase::ended), gesture(Phase::began),
                   gesture(Phase::changed, -60)},
                  "->--<"},
        WheelCase{"diagonal_60_by_50_does_not_page",
                  paging(),
                  {gesture(Phase::began), gesture(Phase::changed, 60, 50)},
                  "--",
                  50},
        WheelCase{"swipe_inverted_negative_sum_pages_forward",
                  paging(),
                  {gesture(Phase::began), gesture(Phase::changed, -60, 0, true)},
                  "->"},
        WheelCase{"swipe_inverted_positive_sum_pages_backward",
                  paging(),
                  {gesture(Phase::began), gesture(Phase::changed, 60, 0, true)},
                  "-<"},
        WheelCase{"swipe_tracking_off_neither_pages_nor_scrolls",
                  WheelContext{.transform = fitted, .canPage = true, .swipeTrackingEnabled = false},
                  {gesture(Phase::began), gesture(Phase::changed, 80)},
                  "--"},
        WheelCase{"momentum_swallowed", paging(), {momentum(200)}, "-"},
        WheelCase{"precise_10_three_times_pages_on_third",
                  paging(),
                  {precise(10), precise(10), precise(10)},
                  "--<"},
        WheelCase{"precise_20_then_minus_5_restarts", paging(), {precise(20), precise(-5)}, "--", -5},
        WheelCase{"notches_0_1_s_apart_page_once", paging(), {notch(-1, 0), notch(-1, 0.1)}, ">-"},
        WheelCase{"notches_0_12_s_apart_page_twice", paging(), {notch(-1, 0), notch(-1, 0.12)}, ">>"},
        WheelCase{"notch_down_inverted_pages_backward", paging(), {notch(-1, 0, true)}, "<"},
        WheelCase{"notch_up_pages_backward", paging(), {notch(1, 0)}, "<"},
        WheelCase{"equal_axes_take_the_vertical_delta", paging(), {notch(1, 0, false, -1)}, "<"},
        WheelCase{"horizontal_notch_pages", paging(), {notch(0, 0, false, -2)}, ">"},
        WheelCase{"zero_notch_swallowed", paging(), {notch(0, 0)}, "-"},
        WheelCase{"not_finite_notch_swallowed", paging(), {notch(std::numeric_limits<double>::infinity(), 0)}, "-"},
        WheelCase{"exactly_half_a_point_over_still_pages", paging(halfPointOver), {notch(-1, 0)}, ">"},
        WheelCase{"zoomed_in_image_scrolls",
                  paging(zoomedIn),
                  {precise(5), gesture(Phase::changed, 20, 10), notch(-1, 0)},
                  "SSS"},
        WheelCase{"paging_not_allowed_scrolls", WheelContext{.transform = fitted}, {notch(-1, 0)}, "S"},
        WheelCase{"no_image_laid_out_scrolls", WheelContext{.transform = std::nullopt, .canPage = true}, {notch(-1, 0)}, "S"},
        WheelCase{"wheel_zooms_when_preferred",
                  WheelContext{.transform = fitted, .wheelZooms = true, .canPage = true},
                  {notch(1, 0), precise(10), notch(0, 0)},
                  "ZZ-"},
        WheelCase{"trackpad_gesture_pages_even_when_wheel_zooms",
                  WheelContext{.transform = fitted, .wheelZooms = true, .canPage = true},
                  {gesture(Phase::began), gesture(Phase::changed, 50)},
                  "->"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WheelNavigatorState, FallThroughClearsTheGestureButKeepsTheThrottle)
{
    WheelNavigator navigator;
    // Pages and sets the throttle to 5, the value that the swipe and the fall-through below must
    // leave alone.
    navigator.handle(notch(-1, 5), paging());
    navigator.handle(gesture(Phase::began), paging());
    navigator.handle(gesture(Phase::changed, 60), paging());
    ASSERT_TRUE(navigator.firedInGesture());
    EXPECT_EQ(navigator.lastSource(), WheelNavigator::Source::swipe);
    EXPECT_EQ(navigator.lastSource().rawValue(), QStringLiteral("swipe"));

    // The zoomed-in context hands the event to scrolling. The swipe that already fired is
    // forgotten, so its sums cannot leak into a later gesture.
    EXPECT_FALSE(navigator.handle(gesture(Phase::changed, 5, 3), paging(zoomedIn)).consumed);
    EXPECT_FALSE(navigator.firedInGesture());
    EXPECT_EQ(navigator.accumulatedX(), 0);
    EXPECT_EQ(navigator.lastFire(), 5) << "swipes neither read nor set the wheel throttle";
    // Only 0.05 s after the notch at 5, so it is swallowed. Had the fall-through reset the
    // throttle too, this would page.
    EXPECT_EQ(outcomeCode(navigator.handle(notch(-1, 5.05), paging())), '-');
}

TEST(WheelNavigatorZoom, StepsAreScaledAndCapped)
{
    struct Row
    {
        double delta;
        bool precise;
        // The natural logarithm of the expected factor. Equal steps up and down therefore cancel
        // out: exp(0.12) times exp(-0.12) is 1.
        double exponent;
    };
    // Lines count 0.12 each and precise points 0.008, both capped at 0.35 either way. 43.75 points
    // reach the cap exactly (43.75 × 0.008 = 0.35), while 2.92 lines come to 0.3504 and are cut
    // back.
    for (const Row &row : {Row{1, false, 0.12}, Row{-1, false, -0.12}, Row{10, true, 0.08}, Row{-10, true, -0.08},
                            Row{43.75, true, 0.35}, Row{100, true, 0.35}, Row{-100, true, -0.35},
                            Row{2.92, false, 0.35}, Row{-40, false, -0.35}}) {
        const std::optional<double> factor = WheelNavigator::zoomFactor(row.delta, row.precise);
        ASSERT_TRUE(factor) << row.delta;
        EXPECT_NEAR(*factor, std::exp(row.exponent), 1e-12) << row.delta << (row.precise ? " precise" : " lines");
    }
    EXPECT_FALSE(WheelNavigator::zoomFactor(0, false));
    EXPECT_FALSE(WheelNavigator::zoomFactor(std::numeric_limits<double>::quiet_NaN(), true));

    WheelNavigator navigator;
    // Paging stays off here, which shows that zooming by wheel does not depend on it.
    const WheelContext zooming{.transform = fitted, .wheelZooms = true};
    EXPECT_TRUE(navigator.handle(notch(1, 0), zooming).zoomAnimated) << "line deltas animate";
    EXPECT_FALSE(navigator.handle(precise(10), zooming).zoomAnimated);
    const WheelNavigator::Outcome zero = navigator.handle(notch(0, 0), zooming);
    EXPECT_TRUE(zero.consumed && zero.interaction) << "a zero delta is swallowed as an interaction";
}

TEST(WheelNavigatorKeys, PagingOffsets)
{
    // The largest int, meaning "as far as it goes"; its negative still fits an int. A receiver has
    // to clamp, and add in a wider type as RecordingHost does, since position 1 plus this
    // overflows.
    constexpr int farthest = 2147483647;
    struct Row
    {
        int key;
        bool fits;
        std::optional<int> offset;
    };
    // Home jumps whether or not the picture fits, and End does so even when it does not. The page
    // and arrow keys give an offset only for a picture that fits, and nothing otherwise.
    for (const Row &row : {Row{Qt::Key_Home, true, -farthest}, Row{Qt::Key_Home, false, -farthest},
                           Row{Qt::Key_End, false, farthest}, Row{Qt::Key_PageUp, true, -1},
                           Row{Qt::Key_Up, true, -1}, Row{Qt::Key_PageDown, true, 1}, Row{Qt::Key_Down, true, 1},
                           Row{Qt::Key_PageDown, false, std::nullopt}, Row{Qt::Key_Up, false, std::nullopt},
                           Row{Qt::Key_Right, true, std::nullopt}, Row{Qt::Key_A, true, std::nullopt}})
        EXPECT_EQ(WheelNavigator::pagingOffset(row.key, row.fits), row.offset) << row.key << " fits " << row.fits;
}

} // namespace
