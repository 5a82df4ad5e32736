/*
 * Checks how a recipe of edit steps is split into steps left for the pixels and annotation layers
 * drawn on top, and how those layers are then painted and flattened. The split tests pass steps
 * and a source size to separatingAnnotationOverlay and compare the pixel steps and each layer's
 * annotations, transform and clip with a table. The drawing tests paint onto white images and
 * probe single pixels for ink. The flattening tests scale a bitmap first and look at the size,
 * format and colour space of the result.
 */
#include "model/rendering/AnnotationPresentation.h"

#include "AnnotationFixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace AnnotationFixtures;
using Step = EditRecipe::Step;

// Annotations compare by id as well as by content, so the recipes and the expected layers must
// copy these same objects. A second make() with equal points would not match.
const Annotation box = make(MarkupTool::rectangle, {{10, 10}, {60, 40}});
const Annotation arrow = make(MarkupTool::arrow, {{5, 5}, {90, 70}});
const Annotation mosaicLayer = make(MarkupTool::mosaic, {{0, 0}, {50, 50}});

OrthogonalTransform rotateLeft()
{
    return transformOf(GeometryCommand::rotateLeft);
}

// --- Splitting a recipe

struct SplitCase
{
    const char *name;
    QList<Step> steps;
    // The size that an annotation canvas is mapped onto, and the clip a layer starts with before
    // later steps change it.
    QSizeF sourceSize;
    // What still has to be applied to the bitmap, in recipe order.
    QList<Step> pixelSteps;
    // Empty when no presentation results.
    QList<AnnotationPresentation::Layer> layers;
    // Compared only when layers is not empty; the other cases pass an invalid QSizeF().
    QSizeF presentationSize;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SeparatesPixelStepsFromLayers)
{
    const SplitCase &c = GetParam();
    const SeparatedAnnotationOverlay split = separatingAnnotationOverlay(c.steps, c.sourceSize);
    EXPECT_EQ(split.pixelSteps, c.pixelSteps);
    // An empty list expects no presentation at all, not a presentation without layers.
    if (c.layers.isEmpty()) {
        EXPECT_FALSE(split.presentation.has_value());
        return;
    }
    ASSERT_TRUE(split.presentation.has_value());
    EXPECT_EQ(split.presentation->size, c.presentationSize);
    // Stops the test on a wrong count, since the loop indexes both lists with the same i.
    ASSERT_EQ(split.presentation->layers.size(), c.layers.size());
    for (qsizetype i = 0; i < c.layers.size(); ++i) {
        const AnnotationPresentation::Layer &layer = split.presentation->layers[i];
        EXPECT_EQ(layer.annotations, c.layers[i].annotations) << "layer " << i;
        // QTransform compares its numbers exactly. The expected scales 0.5 and 0.25 have exact
        // binary values, so no tolerance is needed.
        EXPECT_EQ(layer.transform, c.layers[i].transform) << "layer " << i;
        EXPECT_EQ(layer.clip, c.layers[i].clip) << "layer " << i;
    }
}

const PixelSize canvas{400, 300};

// Blur and mosaic act as a barrier: annotations up to the last one stay in the pixel steps, and
// those after it become layers. A mosaic inside a step cuts that step in two. Rotate, crop and
// resize after the annotations count twice, staying in the pixel steps and also changing the
// layer's transform and clip. In the crop and rotate case, x becomes x - 200, then the turn of the
// 200 wide crop gives (y, 200 - (x - 200)) = (y, 400 - x). The matrix therefore equals that of the
// plain rotation, and only the clip differs.
INSTANTIATE_TEST_SUITE_P(
    Recipes, SplitTest,
    ::testing::Values(
        SplitCase{"only_annotations_on_the_source_canvas",
                  {Step::annotations({box, arrow}, canvas)}, QSizeF(400, 300),
                  {},
                  {{{box, arrow}, QTransform(), QRectF(0, 0, 400, 300)}}, QSizeF(400, 300)},
        SplitCase{"canvas_twice_the_source_scales_by_half",
                  {Step::annotations({box}, PixelSize{800, 600})}, QSizeF(400, 300),
                  {},
                  {{{box}, QTransform::fromScale(0.5, 0.5), QRectF(0, 0, 400, 300)}}, QSizeF(400, 300)},
        // The canvas's top-right corner (400, 0) lands on the top-left.
        SplitCase{"then_rotate_left",
                  {Step::annotations({box}, canvas), Step::geometry(rotateLeft())}, QSizeF(400, 300),
                  {Step::geometry(rotateLeft())},
                  {{{box}, QTransform(0, -1, 1, 0, 0, 400), QRectF(0, 0, 300, 400)}}, QSizeF(300, 400)},
        SplitCase{"then_crop",
                  {Step::annotations({box}, canvas), Step::crop(PixelRect{10, 20, 100, 50}, canvas)},
                  QSizeF(400, 300),
                  {Step::crop(PixelRect{10, 20, 100, 50}, canvas)},
                  {{{box}, QTransform::fromTranslate(-10, -20), QRectF(0, 0, 100, 50)}}, QSizeF(100, 50)},
        SplitCase{"on_a_4000_canvas_then_resize_to_1000",
                  {Step::annotations({box}, PixelSize{4000, 3000}), Step::resize(PixelSize{1000, 750})},
                  QSizeF(4000, 3000),
                  {Step::resize(PixelSize{1000, 750})},
                  {{{box}, QTransform::fromScale(0.25, 0.25), QRectF(0, 0, 1000, 750)}}, QSizeF(1000, 750)},
        SplitCase{"then_blur_goes_into_the_pixels",
                  {Step::annotations({box}, canvas), Step::blur(5)}, QSizeF(400, 300),
                  {Step::annotations({box}, canvas), Step::blur(5)},
                  {}, QSizeF()},
        SplitCase{"rectangle_mosaic_arrow_keeps_the_arrow_as_a_layer",
                  {Step::annotations({box, mosaicLayer, arrow}, canvas)}, QSizeF(400, 300),
                  {Step::annotations({box, mosaicLayer}, canvas)},
                  {{{arrow}, QTransform(), QRectF(0, 0, 400, 300)}}, QSizeF(400, 300)},
        SplitCase{"mosaic_last_leaves_no_layer",
                  {Step::annotations({box, mosaicLayer}, canvas)}, QSizeF(400, 300),
                  {Step::annotations({box, mosaicLayer}, canvas)},
                  {}, QSizeF()},
        SplitCase{"annotations_after_the_barrier_are_layers",
                  {Step::annotations({box}, canvas), Step::blur(3), Step::annotations({arrow}, canvas),
                   Step::annotations({box}, canvas)},
                  QSizeF(400, 300),
                  {Step::annotations({box}, canvas), Step::blur(3)},
                  {{{arrow}, QTransform(), QRectF(0, 0, 400, 300)}, {{box}, QTransform(), QRectF(0, 0, 400, 300)}},
                  QSizeF(400, 300)},
        // A canvas without area would divide by zero: it maps one to one.
        SplitCase{"canvas_without_area_maps_one_to_one",
                  {Step::annotations({box}, PixelSize{0, 0})}, QSizeF(400, 300),
                  {},
                  {{{box}, QTransform(), QRectF(0, 0, 400, 300)}}, QSizeF(400, 300)},
        // Crop to the right half, then rotate: the layer follows both.
        SplitCase{"crop_then_rotate_composes_in_order",
                  {Step::annotations({box}, canvas), Step::crop(PixelRect{200, 0, 200, 300}, canvas),
                   Step::geometry(rotateLeft())},
                  QSizeF(400, 300),
                  {Step::crop(PixelRect{200, 0, 200, 300}, canvas), Step::geometry(rotateLeft())},
                  {{{box}, QTransform(0, -1, 1, 0, 0, 400), QRectF(0, 0, 300, 200)}}, QSizeF(300, 200)}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the rotation by where points land, not by matrix entries. The transform sends (x, y) to
// (y, 400 - x), so (400, 300) goes to (300, 0).
TEST(SplitRotationTest, LeftRotationMapsTheCanvasCorners)
{
    const SeparatedAnnotationOverlay split = separatingAnnotationOverlay(
        {Step::annotations({box}, canvas), Step::geometry(rotateLeft())}, QSizeF(400, 300));
    ASSERT_TRUE(split.presentation.has_value());
    const QTransform &t = split.presentation->layers.first().transform;
    EXPECT_EQ(t.map(QPointF(400, 0)), QPointF(0, 0));
    EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(0, 400));
    EXPECT_EQ(t.map(QPointF(400, 300)), QPointF(300, 0));
}

// --- Drawing

QImage drawn(const AnnotationPresentation &presentation, const QRectF &rect, QSize size = QSize(200, 200))
{
    // A white ground lets isInk tell the black strokes from untouched pixels.
    QImage image = white(size.width(), size.height());
    QPainter painter(&image);
    presentation.draw(painter, rect);
    return image;
}

TEST(PresentationDrawTest, StretchesTheSizeOverTheRectangle)
{
    Annotation frame = make(MarkupTool::rectangle, {{10, 10}, {40, 30}});
    frame.lineWidth = 2;
    const AnnotationPresentation presentation{{{{frame}, QTransform(), QRectF(0, 0, 50, 50)}}, QSizeF(50, 50)};
    // Scale 2, offset (20, 30): the left edge at x = 20 + 2 · 10.
    const QImage image = drawn(presentation, QRectF(20, 30, 100, 100));
    // y = 70 is 20 in the layer, halfway between the top edge at 10 and the bottom edge at 30, so
    // only the side edges can leave ink in this row. The right edge is at 20 + 2 · 40 = 100.
    EXPECT_TRUE(isInk(image, 40, 70));
    EXPECT_TRUE(isInk(image, 100, 70));
    // x = 10 is left of the target rectangle, and x = 70 is 25 in the layer, inside the unfilled
    // frame.
    EXPECT_FALSE(isInk(image, 10, 70));
    EXPECT_FALSE(isInk(image, 70, 70));
}

// The crop moves the line by -10, so it runs from x = -10 to 90 and would still cover 31 and 60.
// Only the layer's clip, 30 wide, ends it there.
TEST(PresentationDrawTest, LayerClipsHideWhatACropCutAway)
{
    Annotation line = make(MarkupTool::line, {{0, 25}, {100, 25}});
    line.lineWidth = 4;
    const SeparatedAnnotationOverlay split = separatingAnnotationOverlay(
        {Step::annotations({line}, PixelSize{100, 50}), Step::crop(PixelRect{10, 0, 30, 50}, PixelSize{100, 50})},
        QSizeF(100, 50));
    ASSERT_TRUE(split.presentation.has_value());
    // Drawn at 1:1 into a wider image: the line stops at the crop's width.
    const QImage image = drawn(*split.presentation, QRectF(0, 0, 30, 50), QSize(100, 50));
    EXPECT_TRUE(isInk(image, 1, 25));
    EXPECT_TRUE(isInk(image, 28, 25));
    EXPECT_FALSE(isInk(image, 31, 25));
    EXPECT_FALSE(isInk(image, 60, 25));
}

// A zero size has no finite scale to the target rectangle, and a clip of zero width is empty even
// with a height of 10. Whole images are compared, so one stray pixel fails the test.
TEST(PresentationDrawTest, ZeroSizeOrEmptyClipDrawsNothing)
{
    const Annotation line = make(MarkupTool::line, {{0, 0}, {100, 100}});
    const AnnotationPresentation zero{{{{line}, QTransform(), QRectF(0, 0, 100, 100)}}, QSizeF(0, 0)};
    EXPECT_EQ(drawn(zero, QRectF(0, 0, 200, 200)), white(200, 200));
    const AnnotationPresentation emptyClip{{{{line}, QTransform(), QRectF(50, 50, 0, 10)}}, QSizeF(100, 100)};
    EXPECT_EQ(drawn(emptyClip, QRectF(0, 0, 200, 200)), white(200, 200));
}

// --- Flattening

struct FlattenCase
{
    const char *name;
    QSize bitmap;
    // The limit for the larger side of the output, in pixels.
    int longestSide;
    // Set, it keeps the bitmap's size whatever longestSide says.
    bool fullResolution;
    QSize output;
};

class PresentationFlattenTest : public ::testing::TestWithParam<FlattenCase> {};

// The scale is longestSide over the larger side, and at most 1. For 300 × 101 and 150 it is 0.5,
// and the height of 50.5 becomes 51. For 1000 × 1 and 10 the height would be 0.01, which rounds to
// zero, so it is held at 1.
TEST_P(PresentationFlattenTest, ScalesDownToTheLongestSideOnly)
{
    const FlattenCase &c = GetParam();
    // The square presentation has another shape than most of the bitmaps: the output size follows
    // the bitmap, and the layers stretch to fit.
    const AnnotationPresentation presentation{{{{arrow}, QTransform(), QRectF(0, 0, 100, 100)}}, QSizeF(100, 100)};
    const QImage output = presentation.flatten(white(c.bitmap.width(), c.bitmap.height()), c.longestSide,
                                               c.fullResolution);
    EXPECT_EQ(output.size(), c.output);
    EXPECT_EQ(output.format(), QImage::Format_RGBA8888_Premultiplied);
}

// 6000 × 4000 at longest side 1500 and 9000, a tenth of the size.
INSTANTIATE_TEST_SUITE_P(Sizes, PresentationFlattenTest,
                         ::testing::Values(FlattenCase{"shrinks", QSize(600, 400), 150, false, QSize(150, 100)},
                                           FlattenCase{"never_enlarges", QSize(600, 400), 900, false, QSize(600, 400)},
                                           FlattenCase{"full_resolution", QSize(600, 400), 150, true, QSize(600, 400)},
                                           FlattenCase{"rounds_halves_up", QSize(300, 101), 150, false, QSize(150, 51)},
                                           FlattenCase{"never_zero", QSize(1000, 1), 10, false, QSize(10, 1)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PresentationFlattenColourTest, DrawsTheLayersOverTheScaledBitmapInItsColourSpace)
{
    Annotation frame = make(MarkupTool::rectangle, {{100, 100}, {300, 300}});
    frame.lineWidth = 10;
    const AnnotationPresentation presentation{{{{frame}, QTransform(), QRectF(0, 0, 400, 400)}}, QSizeF(400, 400)};
    QImage p3 = white(800, 800);
    p3.setColorSpace(QColorSpace::DisplayP3);
    // Scaling 800 down to 400 matches the presentation's size, so layer coordinates are output
    // pixels and the left edge lies at x = 100.
    const QImage output = presentation.flatten(p3, 400, false);
    ASSERT_EQ(output.size(), QSize(400, 400));
    EXPECT_EQ(output.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_TRUE(isInk(output, 100, 200));
    EXPECT_FALSE(isInk(output, 200, 200));

    // This bitmap has no colour space of its own, and the flattened image is then tagged sRGB.
    QImage grey(100, 100, QImage::Format_Grayscale8);
    grey.fill(100);
    EXPECT_EQ(presentation.flatten(grey, 100, true).colorSpace(), QColorSpace(QColorSpace::SRgb));
}

} // namespace
