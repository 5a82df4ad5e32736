/*
 * Pins down the crop arithmetic in whole image pixels: presets, handle drags, moves and selections
 * drawn in a view. Most tests build a crop from its fields, apply one operation and compare the
 * resulting rectangle with a table row. A rectangle must stay inside the image and keep at least
 * one pixel per side, and a ratio may be missed by the rounding to whole pixels. Selections and
 * view rectangles also cross between view units and pixels.
 */
#include "workspace/CropState.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

// GoogleTest finds PrintTo through the argument's namespace, so these printers stand outside the
// unnamed one. Being static, they cannot clash with printers of the same signature in other
// sources.
static void PrintTo(const PixelRect &rect, std::ostream *out)
{
    *out << "(" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << ")";
}

static void PrintTo(const CropState &crop, std::ostream *out)
{
    *out << crop.imageSize.width << " x " << crop.imageSize.height << " " << crop.preset.rawValue().toStdString()
         << (crop.portrait ? " portrait " : " ");
    PrintTo(crop.rect, out);
}

namespace {

using Handle = CropState::Handle;

// Stores the values as given, without applying the preset or checking the rectangle, so a test can
// start from any state.
CropState state(PixelSize imageSize, CropPreset preset, bool portrait, PixelRect rect)
{
    CropState crop;
    crop.imageSize = imageSize;
    crop.preset = preset;
    crop.portrait = portrait;
    crop.rect = rect;
    return crop;
}

TEST(CropPresetTest, OffersThePresetsInOrderUnderTheirTexts)
{
    QStringList texts;
    for (const CropPreset preset : CropPreset::allCases())
        texts << preset.rawValue();
    EXPECT_EQ(texts, QStringList({"Free", "Original", "1:1", "4:3", "3:2", "16:9"}));
    // The lookup takes the exact text: a lower-case "free" and a ratio that is not offered both
    // give no preset.
    EXPECT_EQ(CropPreset::fromRawValue("16:9"), CropPreset(CropPreset::sixteenNine));
    EXPECT_EQ(CropPreset::fromRawValue("free"), std::nullopt);
    EXPECT_EQ(CropPreset::fromRawValue("16:10"), std::nullopt);
}

TEST(CropStateTest, AspectRatioFollowsPresetOrientationAndImage)
{
    const PixelSize landscape{4032, 3024};
    const PixelSize upright{3024, 4032};
    EXPECT_EQ(state(landscape, CropPreset::free, true, {}).aspectRatio(), std::nullopt);
    EXPECT_EQ(state(landscape, CropPreset::sixteenNine, false, {}).aspectRatio(), 16.0 / 9.0);
    // The upright orientation inverts the ratio: 9 / 16 = 0.5625.
    EXPECT_EQ(state(landscape, CropPreset::sixteenNine, true, {}).aspectRatio(), 0.5625);
    EXPECT_EQ(state(landscape, CropPreset::original, false, {}).aspectRatio(), 4032.0 / 3024.0);
    // An upright image starts upright, which turns the ratio back into its own shape.
    EXPECT_EQ(state(upright, CropPreset::original, true, {}).aspectRatio(), 0.75);
    // An image without a size has no ratio of its own, so the result is empty instead of 0 / 0.
    EXPECT_EQ(state(PixelSize{}, CropPreset::original, false, {}).aspectRatio(), std::nullopt);
}

struct PresetCase
{
    const char *name;
    friend void PrintTo(const PresetCase &row, std::ostream *out) { *out << row.name; }
    PixelSize imageSize;
    CropPreset preset;
    bool portrait;
    PixelRect expected;
};

class CropPresetTableTest : public ::testing::TestWithParam<PresetCase> {};

// Takes the largest rectangle of the ratio that fits the image, then checks that nothing but the
// rectangle has changed.
TEST_P(CropPresetTableTest, GivesTheLargestCentredRectangle)
{
    const PresetCase &row = GetParam();
    // The previous rectangle plays no part.
    CropState crop = state(row.imageSize, row.preset, row.portrait, PixelRect{1, 1, 1, 1});
    crop.applyPreset();
    EXPECT_EQ(crop.rect, row.expected);
    EXPECT_EQ(crop.imageSize, row.imageSize);
    EXPECT_EQ(crop.preset, row.preset);
    EXPECT_EQ(crop.portrait, row.portrait);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, CropPresetTableTest,
    ::testing::Values(
        PresetCase{"square_on_landscape", {1000, 667}, CropPreset::square, false, {166, 0, 667, 667}},
        PresetCase{"sixteen_nine", {1000, 667}, CropPreset::sixteenNine, false, {0, 52, 1000, 562}},
        PresetCase{"sixteen_nine_portrait", {1000, 667}, CropPreset::sixteenNine, true, {312, 0, 375, 667}},
        PresetCase{"three_two_limited_by_width", {4000, 3000}, CropPreset::threeTwo, false, {0, 166, 4000, 2666}},
        PresetCase{"original_whole_image", {4032, 3024}, CropPreset::original, false, {0, 0, 4032, 3024}},
        PresetCase{"original_switched", {4032, 3024}, CropPreset::original, true, {882, 0, 2268, 3024}},
        PresetCase{"original_inexact_ratio_whole_image", {1000, 667}, CropPreset::original, false, {0, 0, 1000, 667}},
        PresetCase{"original_upright_whole_image", {667, 1000}, CropPreset::original, true, {0, 0, 667, 1000}},
        PresetCase{"preset_of_the_image_shape", {1920, 1080}, CropPreset::sixteenNine, false, {0, 0, 1920, 1080}},
        PresetCase{"height_spans_image_exactly", {67, 50}, CropPreset::fourThree, false, {0, 0, 66, 50}},
        PresetCase{"single_pixel_image", {1, 1}, CropPreset::sixteenNine, false, {0, 0, 1, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// Free has no ratio to impose, so applying it leaves even an off-centre rectangle where it was.
TEST(CropStateTest, FreePresetKeepsTheRectangleWhateverTheOrientation)
{
    for (const bool portrait : {false, true}) {
        CropState crop = state({1000, 667}, CropPreset::free, portrait, {10, 20, 30, 40});
        crop.applyPreset();
        EXPECT_EQ(crop.rect, (PixelRect{10, 20, 30, 40})) << "portrait " << portrait;
    }
}

// The offsets are distances in image pixels from the start rectangle. The name is printed in place
// of the row's raw bytes when a case fails.
struct DragCase
{
    const char *name;
    friend void PrintTo(const DragCase &row, std::ostream *out) { *out << row.name; }
    PixelSize imageSize;
    CropPreset preset;
    bool portrait;
    PixelRect start;
    Handle handle;
    qint64 dx;
    qint64 dy;
    PixelRect expected;
};

class CropDragTest : public ::testing::TestWithParam<DragCase> {};

TEST_P(CropDragTest, ChangesTheRectangle)
{
    const DragCase &row = GetParam();
    CropState crop = state(row.imageSize, row.preset, row.portrait, row.start);
    crop.drag(row.handle, row.dx, row.dy);
    EXPECT_EQ(crop.rect, row.expected);
    // Comparing the whole state shows that a drag leaves the image size, preset and orientation
    // alone.
    EXPECT_EQ(crop, state(row.imageSize, row.preset, row.portrait, row.expected));
}

constexpr PixelSize photo{4000, 3000};

// The side or corner opposite the handle stays put. In sixteen_nine_top_beyond_right_room the
// bottom edge is held at 1090 and the left edge at 3000. The drag asks for a height of 990 and so
// a width of 1760, but only 1000 pixels remain to the right. The width becomes 1000, the height
// 562.5 is cut to 562, and the top ends at 1090 − 562 = 528. Within the borders the height is
// rounded instead: 450 / (4 / 3) = 337.5 gives 338.
INSTANTIATE_TEST_SUITE_P(
    Drags, CropDragTest,
    ::testing::Values(
        // Free: each side is held by its own border.
        DragCase{"free_corner_clipped_per_side", photo, CropPreset::free, false, {100, 100, 400, 300},
                 Handle::bottomRight, 10000, 10000, {100, 100, 3900, 2900}},
        DragCase{"free_right_past_left_edge", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::right, -5000, 0, {100, 100, 1, 200}},
        DragCase{"free_left_past_right_edge", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::left, 5000, 0, {399, 100, 1, 200}},
        DragCase{"free_top_left_past_origin", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::topLeft, -500, -500, {0, 0, 400, 300}},
        DragCase{"free_top_ignores_horizontal", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::top, 50, -20, {100, 80, 300, 220}},
        DragCase{"free_bottom_left", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::bottomLeft, -40, 30, {60, 100, 340, 230}},
        DragCase{"move_handle_moves", photo, CropPreset::free, false, {10, 10, 300, 200},
                 Handle::move, -50, 25, {0, 35, 300, 200}},
        // Under a ratio the horizontal offset leads for every handle with a horizontal role.
        DragCase{"four_three_corner_uses_only_dx", photo, CropPreset::fourThree, false, {0, 0, 400, 300},
                 Handle::bottomRight, 50, 400, {0, 0, 450, 338}},
        DragCase{"three_two_right_grows_down", photo, CropPreset::threeTwo, false, {0, 0, 300, 200},
                 Handle::right, 150, 0, {0, 0, 450, 300}},
        DragCase{"sixteen_nine_top_grows_right", photo, CropPreset::sixteenNine, false, {100, 1000, 1600, 900},
                 Handle::top, 0, -90, {100, 910, 1760, 990}},
        DragCase{"sixteen_nine_top_beyond_right_room", photo, CropPreset::sixteenNine, false,
                 {3000, 1000, 160, 90}, Handle::top, 0, -900, {3000, 528, 1000, 562}},
        DragCase{"ratio_corner_scaled_to_fit_at_anchor", photo, CropPreset::fourThree, false,
                 {200, 300, 400, 300}, Handle::topLeft, -1000, 0, {0, 150, 600, 450}},
        DragCase{"ratio_corner_reaches_border_exactly", photo, CropPreset::fourThree, false,
                 {12, 0, 400, 300}, Handle::bottomRight, 5000, 0, {12, 0, 3988, 2991}},
        DragCase{"portrait_ratio_bottom", photo, CropPreset::sixteenNine, true, {0, 0, 90, 160},
                 Handle::bottom, 0, 160, {0, 0, 180, 320}},
        DragCase{"ratio_shrinks_to_one_pixel", photo, CropPreset::square, false, {100, 100, 300, 300},
                 Handle::bottomRight, -5000, 0, {100, 100, 1, 1}},
        DragCase{"huge_offset", photo, CropPreset::free, false, {100, 100, 300, 200},
                 Handle::topLeft, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                 {0, 299, 400, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// A move has no handle and no preset of its own, as the test gives every row the same 4:3 crop.
struct MoveCase
{
    const char *name;
    friend void PrintTo(const MoveCase &row, std::ostream *out) { *out << row.name; }
    PixelRect start;
    qint64 dx;
    qint64 dy;
    PixelRect expected;
};

class CropMoveTest : public ::testing::TestWithParam<MoveCase> {};

// A move keeps the size and stops at the borders, unlike a drag, which may shrink the rectangle.
TEST_P(CropMoveTest, StopsAtTheBorders)
{
    const MoveCase &row = GetParam();
    CropState crop = state(photo, CropPreset::fourThree, false, row.start);
    crop.move(row.dx, row.dy);
    EXPECT_EQ(crop.rect, row.expected);
}

// The farthest position is the image size less the rectangle's: 4000 − 400 = 3600 and 3000 − 300 =
// 2700. A rectangle as large as the image has no room to move at all.
INSTANTIATE_TEST_SUITE_P(
    Moves, CropMoveTest,
    ::testing::Values(
        MoveCase{"inside", {100, 100, 400, 300}, 5, -3, {105, 97, 400, 300}},
        MoveCase{"left_at_left_border", {0, 100, 400, 300}, -1, 0, {0, 100, 400, 300}},
        MoveCase{"right_at_right_border", {3600, 100, 400, 300}, 1, 0, {3600, 100, 400, 300}},
        MoveCase{"far_down_right", {100, 100, 400, 300}, 10000, 10000, {3600, 2700, 400, 300}},
        MoveCase{"far_up_left", {100, 100, 400, 300}, -10000, -10000, {0, 0, 400, 300}},
        MoveCase{"whole_image_stays", {0, 0, 4000, 3000}, 7, -7, {0, 0, 4000, 3000}}),
    [](const auto &info) { return std::string(info.param.name); });

// The view point of the pixel boundary `pixel` over an image of `pixels`
// pixels shown from `origin` over `length` view units, as a view computes it.
double boundary(double origin, double length, int pixel, int pixels)
{
    return origin + pixel * length / pixels;
}

// The two points are in view units and may lie outside the image. An empty expectation means that
// no crop results.
struct SelectionCase
{
    const char *name;
    friend void PrintTo(const SelectionCase &row, std::ostream *out) { *out << row.name; }
    QPointF from;
    QPointF to;
    QRectF imageRect;
    PixelSize imageSize;
    std::optional<PixelRect> expected;
};

class CropSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CropSelectionTest, CoversTheTouchedPixels)
{
    const SelectionCase &row = GetParam();
    const std::optional<CropState> selection =
        CropState::fromSelection(row.from, row.to, row.imageRect, row.imageSize);
    // Without an expected rectangle the selection has to be empty, and the return keeps the checks
    // below from reading it.
    if (!row.expected) {
        EXPECT_EQ(selection, std::nullopt);
        return;
    }
    ASSERT_NE(selection, std::nullopt);
    EXPECT_EQ(selection->rect, *row.expected);
    EXPECT_EQ(selection->imageSize, row.imageSize);
    EXPECT_EQ(selection->preset, CropPreset::free);
    // A new selection takes its orientation from the image, not from the shape that was drawn.
    EXPECT_EQ(selection->portrait, row.imageSize.width < row.imageSize.height);
}

// The first rectangle shows one pixel per view unit, so points read directly as pixels. The second
// shows ten pixels per unit and starts at (50, 20).
const QRectF pixelSpace(0, 0, 4000, 3000);
const QRectF shownSmall(50, 20, 400, 300);

INSTANTIATE_TEST_SUITE_P(
    Selections, CropSelectionTest,
    ::testing::Values(
        SelectionCase{"fractional_points", {10.2, 5.7}, {20.9, 6.1}, pixelSpace, photo, PixelRect{10, 5, 11, 2}},
        SelectionCase{"reversed_drag", {20.9, 6.1}, {10.2, 5.7}, pixelSpace, photo, PixelRect{10, 5, 11, 2}},
        SelectionCase{"same_x", {10.2, 5.0}, {10.2, 80.0}, pixelSpace, photo, std::nullopt},
        SelectionCase{"same_y", {10.0, 5.5}, {80.0, 5.5}, pixelSpace, photo, std::nullopt},
        SelectionCase{"scaled_view", {150, 70}, {250.05, 170}, shownSmall, photo, PixelRect{1000, 500, 1001, 1000}},
        SelectionCase{"starts_outside_top_left", {0, 0}, {150, 70}, shownSmall, photo, PixelRect{0, 0, 1000, 500}},
        SelectionCase{"ends_past_bottom_right", {300, 200}, {1000, 1000}, shownSmall, photo,
                      PixelRect{2500, 1800, 1500, 1200}},
        SelectionCase{"both_left_of_image", {-10, 0}, {-5, 100}, shownSmall, photo, std::nullopt},
        SelectionCase{"rounding_error_on_boundaries",
                      {boundary(0.1, 333.3, 7, 1000), 10}, {boundary(0.1, 333.3, 13, 1000), 20},
                      QRectF(0.1, 0, 333.3, 100), PixelSize{1000, 300}, PixelRect{7, 30, 6, 30}},
        SelectionCase{"upright_image", {1, 1}, {2, 2}, QRectF(0, 0, 30, 40), PixelSize{30, 40}, PixelRect{1, 1, 1, 1}},
        SelectionCase{"empty_view_rect", {1, 1}, {20, 20}, QRectF(0, 0, 0, 300), photo, std::nullopt},
        SelectionCase{"empty_image", {1, 1}, {20, 20}, pixelSpace, PixelSize{0, 3000}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CropStateTest, ViewRectMapsBackToTheCropCorners)
{
    const CropState crop = state(photo, CropPreset::free, false, {1000, 500, 2000, 1500});
    const QRectF view = crop.viewRect(shownSmall);
    // Ten pixels per unit give 1000 / 10 + 50 = 150 across and 500 / 10 + 20 = 70 down.
    EXPECT_EQ(view, QRectF(150, 70, 200, 150));
    EXPECT_EQ(CropState::pixelPoint(view.topLeft(), shownSmall, photo), QPointF(1000, 500));
    // QRectF::bottomRight() is the true far corner, here (350, 220), and not one unit inside as
    // with QRect. It therefore maps back to the crop's exclusive end.
    EXPECT_EQ(CropState::pixelPoint(view.bottomRight(), shownSmall, photo), QPointF(3000, 2000));
}

} // namespace
