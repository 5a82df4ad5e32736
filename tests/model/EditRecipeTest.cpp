/*
 * Checks how an edit recipe gains, merges and drops steps, and what can be read back from it. The
 * tests chain calls that each return a new recipe, then compare its step list with one written out
 * by hand. Edits that are out of bounds or would change nothing leave no step, and neighbouring
 * geometry or resize steps fold into one, while blurs stay apart. The pixel limits tested first
 * appear again in the resize table. The later tests cover output size, equality with hashing, and
 * splitting a recipe around its foreground masks.
 */
#include "model/edit/EditRecipe.h"
#include "model/values/PixelLimits.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Step = EditRecipe::Step;

EditRecipe rotatedLeft(int times)
{
    EditRecipe recipe;
    // appendingGeometry returns a new recipe and leaves the old one alone, so without the
    // assignment the helper would return an empty recipe for any count.
    for (int i = 0; i < times; ++i)
        recipe = recipe.appendingGeometry(GeometryCommand::rotateLeft);
    return recipe;
}

Annotation rectangle(double x0, double y0, double x1, double y1)
{
    return Annotation(MarkupTool::rectangle, {{x0, y0}, {x1, y1}}, QStringLiteral("DejaVu Sans"));
}

// --- Pixel limits and rounding

struct LimitCase
{
    // Used as the generated test's suffix, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char *name;
    qint64 width;
    qint64 height;
    bool allowed;
};

class PixelLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PixelLimitsTest, FullResolutionRule)
{
    const LimitCase &c = GetParam();
    EXPECT_EQ(PixelLimits::allowsFullResolution(c.width, c.height), c.allowed);
}

// Both the side (32768) and the area (100,000,000 pixels) are limited. 32768 x 3051 is 99,975,168
// and passes; one more row makes 100,007,936 and fails. The same height passes at width 32765,
// because 32765 x 3052 is 99,998,780. 10000 x 10000 lands exactly on the area limit, which is
// still allowed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PixelLimitsTest,
    ::testing::Values(LimitCase{"one_pixel", 1, 1, true},
                      LimitCase{"zero_width", 0, 100, false},
                      LimitCase{"side_limit", 32768, 3051, true},
                      LimitCase{"side_over_limit", 32769, 10, false},
                      LimitCase{"pixel_count_by_integer_division", 32768, 3052, false},
                      LimitCase{"just_under_pixel_count", 32765, 3052, true},
                      LimitCase{"hundred_megapixels", 10000, 10000, true},
                      LimitCase{"over_hundred_megapixels", 10001, 10000, false},
                      LimitCase{"negative", -5, 10, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A plain TEST can share this suite name because the parameterised cases run as
// Sizes/PixelLimitsTest, which gtest treats as a separate suite.
TEST(PixelLimitsTest, PreviewSideIsClamped)
{
    // The result is held between 1 and 4096, so a zero or negative request still yields a usable
    // side.
    EXPECT_EQ(PixelLimits::previewLongestSide(-3), 1);
    EXPECT_EQ(PixelLimits::previewLongestSide(0), 1);
    EXPECT_EQ(PixelLimits::previewLongestSide(2048), 2048);
    EXPECT_EQ(PixelLimits::previewLongestSide(8000), 4096);
}

TEST(PixelSizeTest, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(PixelSize::rounded(QSizeF(2.5, 3.49)), (PixelSize{3, 3}));
    EXPECT_EQ(PixelSize::rounded(QSizeF(-2.5, 0.5)), (PixelSize{-3, 1}));
    // A value too large for int saturates instead of wrapping, and NaN becomes 0. The parentheses
    // stop the macro from splitting the braces at their comma.
    EXPECT_EQ(PixelSize::rounded(QSizeF(1e12, std::numeric_limits<double>::quiet_NaN())),
              (PixelSize{std::numeric_limits<int>::max(), 0}));
}

// --- Geometry

TEST(EditRecipeGeometryTest, FourLeftRotationsLeaveNoStep)
{
    // Each turn multiplies into the one geometry step: {0, 1, -1, 0} squared is {-1, 0, 0, -1},
    // and the fourth turn reaches the identity, which is dropped.
    EXPECT_EQ(rotatedLeft(1).steps, QList<Step>{Step::geometry({0, 1, -1, 0})});
    EXPECT_EQ(rotatedLeft(2).steps, QList<Step>{Step::geometry({-1, 0, 0, -1})});
    EXPECT_TRUE(rotatedLeft(4).isEmpty());
}

TEST(EditRecipeGeometryTest, ConsecutiveCommandsCollapse)
{
    // Order matters when matrices merge: x' = -y, y' = x followed by negating x gives x' = y, y' =
    // x, hence {0, 1, 1, 0}. Flipping before the turn would give {0, -1, -1, 0}.
    const EditRecipe mirrored = rotatedLeft(1).appendingGeometry(GeometryCommand::flipHorizontal);
    EXPECT_EQ(mirrored.steps, QList<Step>{Step::geometry({0, 1, 1, 0})});
    EXPECT_TRUE(rotatedLeft(1).appendingGeometry(GeometryCommand::rotateRight).isEmpty());
    EXPECT_TRUE(EditRecipe()
                    .appendingGeometry(GeometryCommand::flipVertical)
                    .appendingGeometry(GeometryCommand::flipVertical)
                    .isEmpty());
}

TEST(EditRecipeGeometryTest, GeometryAfterCropIsANewStep)
{
    const EditRecipe cropped =
        rotatedLeft(1).cropping(PixelRect{0, 0, 10, 10}, PixelSize{20, 20});
    // Merging looks at the last step alone, so the crop keeps the two equal rotations apart;
    // joining them would change which pixels the crop selects.
    const EditRecipe result = cropped.appendingGeometry(GeometryCommand::rotateLeft);
    ASSERT_EQ(result.steps.size(), 3);
    EXPECT_EQ(result.steps[0], Step::geometry({0, 1, -1, 0}));
    EXPECT_EQ(result.steps[1].kind(), Step::Kind::crop);
    EXPECT_EQ(result.steps[2], Step::geometry({0, 1, -1, 0}));
}

// --- Resize, crop, blur

struct ResizeCase
{
    const char *name;
    PixelSize size;
    bool recorded;
};

class EditRecipeResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(EditRecipeResizeTest, RecordsOnlyWithinLimits)
{
    const ResizeCase &c = GetParam();
    const EditRecipe result = EditRecipe().resizing(c.size, PixelSize{4000, 3000});
    if (c.recorded)
        EXPECT_EQ(result.steps, QList<Step>{Step::resize(c.size)});
    else
        EXPECT_TRUE(result.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EditRecipeResizeTest,
    ::testing::Values(ResizeCase{"over_pixel_count", {32768, 3052}, false},
                      ResizeCase{"at_pixel_count", {32765, 3052}, true},
                      ResizeCase{"hundred_megapixels", {10000, 10000}, true},
                      ResizeCase{"over_hundred_megapixels", {10001, 10000}, false},
                      ResizeCase{"zero_width", {0, 100}, false},
                      ResizeCase{"too_wide", {40000, 10}, false},
                      ResizeCase{"current_size", {4000, 3000}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EditRecipeResizeTest, RepeatedResizesCollapseAndCurrentSizeRecordsNothing)
{
    const EditRecipe once = EditRecipe().resizing({200, 100}, {400, 200});
    // The second argument is the size before this resize. The new target replaces the trailing
    // resize, and a target equal to the current size adds nothing.
    const EditRecipe twice = once.resizing({100, 50}, {200, 100});
    EXPECT_EQ(twice.steps, QList<Step>{Step::resize({100, 50})});
    EXPECT_EQ(twice.resizing({100, 50}, {100, 50}), twice);
}

struct CropCase
{
    const char *name;
    PixelRect rect;
    bool recorded;
};

class EditRecipeCropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(EditRecipeCropTest, RecordsRectanglesInsideTheImage)
{
    const CropCase &c = GetParam();
    const EditRecipe result = EditRecipe().cropping(c.rect, PixelSize{100, 50});
    if (c.recorded)
        EXPECT_EQ(result.steps, QList<Step>{Step::crop(c.rect, {100, 50})});
    else
        EXPECT_TRUE(result.isEmpty());
}

// A crop must lie inside 100 x 50 and remove something. Starting at x = 1 with width 100 ends at
// 101, one past the edge. The last case ends at 10 + 2147483647, which does not fit in a 32-bit
// int, so a wrapped sum must not pass as inside.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, EditRecipeCropTest,
    ::testing::Values(CropCase{"whole_image", {0, 0, 100, 50}, false},
                      CropCase{"one_pixel_narrower", {0, 0, 99, 50}, true},
                      CropCase{"one_pixel_lower", {0, 1, 100, 49}, true},
                      CropCase{"past_right_edge", {1, 0, 100, 50}, false},
                      CropCase{"negative_origin", {-1, 0, 10, 10}, false},
                      CropCase{"empty", {10, 10, 0, 5}, false},
                      CropCase{"overflowing_width", {10, 0, 2147483647, 5}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EditRecipeBlurTest, RadiusIsCappedAndInvalidRadiiIgnored)
{
    EXPECT_EQ(EditRecipe().blurring(250).steps, QList<Step>{Step::blur(100)});
    EXPECT_EQ(EditRecipe().blurring(12.5).steps, QList<Step>{Step::blur(12.5)});
    for (double radius : {0.0, -3.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(EditRecipe().blurring(radius).isEmpty()) << radius;
    }
    EXPECT_EQ(EditRecipe().blurring(5).blurring(5).steps.size(), 2) << "blurs are never merged";
}

// --- Annotations

TEST(EditRecipeAnnotationsTest, SettingReplacesTheTrailingStepAndDropsEmptyMarkup)
{
    const Annotation box = rectangle(0, 0, 10, 10);
    const Annotation dot = rectangle(5, 5, 5.5, 5); // draws nothing
    const EditRecipe marked = rotatedLeft(1).settingAnnotations({box, dot}, {100, 100});
    ASSERT_EQ(marked.steps.size(), 2);
    EXPECT_EQ(marked.steps[1], Step::annotations({box}, {100, 100}));

    // Replacing the markup with shapes that draw nothing removes the trailing step altogether,
    // which leaves the rotation alone.
    const EditRecipe replaced = marked.settingAnnotations({dot}, {100, 100});
    EXPECT_EQ(replaced, rotatedLeft(1));
    EXPECT_EQ(marked.settingAnnotations({}, {100, 100}), rotatedLeft(1));
    EXPECT_EQ(marked.removingTrailingAnnotations(), rotatedLeft(1));
    EXPECT_EQ(rotatedLeft(1).removingTrailingAnnotations(), rotatedLeft(1));
}

// --- Output size, equality, cutout

TEST(EditRecipeOutputSizeTest, FollowsEveryStep)
{
    // The input 400 x 300 becomes 300 x 400 after the turn, 100 x 50 after the crop and 40 x 20
    // after the resize.
    const EditRecipe recipe = rotatedLeft(1)
                                  .cropping({0, 0, 100, 50}, {300, 400})
                                  .resizing({40, 20}, {100, 50});
    EXPECT_EQ(recipe.outputSize(QSizeF(400, 300)), QSizeF(40, 20));
    EXPECT_EQ(rotatedLeft(1).outputSize(QSizeF(400, 300)), QSizeF(300, 400));
    EXPECT_EQ(EditRecipe().appendingGeometry(GeometryCommand::flipHorizontal)
                  .outputSize(QSizeF(400, 300)),
              QSizeF(400, 300));
    PixelSnapshot snapshot;
    snapshot.image = QImage(7, 9, QImage::Format_RGBA8888);
    EXPECT_EQ(EditRecipe({Step::pixelSnapshot(snapshot), Step::blur(3)})
                  .outputSize(QSizeF(400, 300)),
              QSizeF(7, 9));
}

TEST(EditRecipeEqualityTest, MasksAndSnapshotsCompareByIdentifier)
{
    ForegroundMask first;
    first.image = QImage(4, 4, QImage::Format_Grayscale8);
    first.image.fill(Qt::white);
    ForegroundMask second = first;
    // The copy keeps the identifier, and filling it detaches its pixels from the first mask. The
    // two therefore differ in content yet must compare and hash equal.
    second.image.fill(Qt::black);
    const EditRecipe a({Step::foregroundMask(first)});
    const EditRecipe b({Step::foregroundMask(second)});
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, EditRecipe({Step::foregroundMask(ForegroundMask{})}));
    // Negative and positive zero compare equal as doubles, so their hashes must match too.
    EXPECT_EQ(qHash(EditRecipe({Step::blur(-0.0)})), qHash(EditRecipe({Step::blur(0.0)})));
    EXPECT_NE(EditRecipe({Step::resize({10, 20})}), EditRecipe({Step::crop({0, 0, 10, 20}, {10, 20})}));
}

TEST(EditRecipeCutoutTest, SplitsAtTheFirstMaskOfTheTrailingRun)
{
    const ForegroundMask mask;
    const Step crop = Step::crop({0, 0, 50, 40}, {300, 200});
    const Step rotate = Step::geometry({0, 1, -1, 0});
    const EditRecipe recipe({Step::resize({300, 200}), Step::foregroundMask(mask), rotate,
                             Step::foregroundMask(ForegroundMask{}), crop});
    // Counting back from the end, crop, rotation and both masks form the trailing run, which
    // begins at index 1. The source recipe keeps everything but the masks, the mask steps run from
    // index 1 to the end, and the mask input is the 300 x 200 left by the resize.
    const EditRecipe::CutoutContext context = recipe.cutoutContext(QSizeF(600, 400));
    EXPECT_EQ(context.sourceRecipe, EditRecipe({Step::resize({300, 200}), rotate, crop}));
    EXPECT_EQ(context.maskSteps, recipe.steps.mid(1));
    EXPECT_EQ(context.maskInputSize, (PixelSize{300, 200}));

    // A blur after the mask ends the run, so the recipe comes back whole with no mask steps, and
    // the size is merely rounded: 10.5 to 11 and 3.2 to 3.
    const EditRecipe blurredAfterMask({Step::foregroundMask(mask), Step::blur(2)});
    const EditRecipe::CutoutContext none = blurredAfterMask.cutoutContext(QSizeF(10.5, 3.2));
    EXPECT_EQ(none.sourceRecipe, blurredAfterMask);
    EXPECT_TRUE(none.maskSteps.isEmpty());
    EXPECT_EQ(none.maskInputSize, (PixelSize{11, 3}));
}

} // namespace
