/*
 * Renders small made-up bitmaps through ImageRenderer and checks sizes, pixel positions, edges,
 * blur, masks, snapshots, colour spaces, annotations and the fields carried along with the image.
 * The local render() wraps a bitmap in an OpenedImage and forwards the steps. Steps are written in
 * pixels of the source, and a preview is drawn at the ratio of bitmap to source, so many tests
 * pass a source size larger than the bitmap. coordinates() and origin() belong together: one
 * writes each pixel's position into its colour, the other reads it back after rendering.
 */
#include "model/rendering/ImageRenderer.h"

#include "model/errors/OpenImageError.h"
#include "model/rendering/AnnotationDrawing.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Step = EditRecipe::Step;

// No file is created at this path, as the bitmap is handed over directly. The image count of 3
// differs from the usual 1 so that a later test can tell that it was carried through.
OpenedImage opened(const QImage &image)
{
    return OpenedImage{QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")), image, 3, std::nullopt};
}

// Every pixel tells where it came from: red and green are x and y modulo
// 256, blue holds their high bits.
QImage coordinates(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        // Each row is fetched by itself because QImage pads rows to a multiple of four bytes: at a
        // width of 401 the pixels take 1203 bytes and the row 1204.
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uchar(x & 0xff);
            row[3 * x + 1] = uchar(y & 0xff);
            // The upper four bits of blue hold x / 256 and the lower four y / 256, which is enough
            // for sides up to 4096. At x = 399, y = 0, red is 143 and blue is 16.
            row[3 * x + 2] = uchar((x >> 8) * 16 + (y >> 8));
        }
    }
    return image;
}

// Reverses coordinates(): red 143 with blue 16 gives 143 + 256 × 1 = 399. It works only where
// pixels were moved untouched, since resampling or a colour conversion would mix up the code.
QPoint origin(const QImage &image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return QPoint(qRed(pixel) + 256 * (qBlue(pixel) / 16), qGreen(pixel) + 256 * (qBlue(pixel) % 16));
}

QImage uniform(int width, int height, QColor color, QImage::Format format = QImage::Format_RGB888)
{
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// A preview is the default, so a test of exact pixels has to ask for full resolution.
OpenedImage render(const QImage &image, const QList<Step> &steps, QSizeF sourceSize, bool fullResolution = false)
{
    return ImageRenderer::render(opened(image), steps, sourceSize, fullResolution);
}

// --- Sizes and the preview scale

struct RenderSizeCase
{
    const char *name;
    // The bitmap is what was decoded, and `source` the size that the recipe's pixels refer to;
    // their ratio is the preview scale.
    QSize bitmap;
    QSizeF source;
    bool fullResolution;
    QList<Step> steps;
    QSize output;
};

class RendererSizeTest : public ::testing::TestWithParam<RenderSizeCase> {};

TEST_P(RendererSizeTest, OutputIsTheRecipeSizeAtThePreviewScale)
{
    const RenderSizeCase &c = GetParam();
    const OpenedImage output = render(uniform(c.bitmap.width(), c.bitmap.height(), Qt::gray), c.steps, c.source,
                                      c.fullResolution);
    EXPECT_EQ(output.image.size(), c.output);
    // The output format is the same for each recipe, so code that uses the result can rely on
    // premultiplied RGBA.
    EXPECT_EQ(output.image.format(), QImage::Format_RGBA8888_Premultiplied);
}

// A quarter turn counter-clockwise, also used by the annotation test further down.
const Step turnLeft = Step::geometry(transformOf(GeometryCommand::rotateLeft));

INSTANTIATE_TEST_SUITE_P(
    Recipes, RendererSizeTest,
    ::testing::Values(
        RenderSizeCase{"preview_1000_of_4000_resized_to_2000", QSize(1000, 750), QSizeF(4000, 3000), false,
                 {Step::resize(PixelSize{2000, 1500})}, QSize(500, 375)},
        RenderSizeCase{"full_resolution_uses_the_bitmap_size", QSize(4000, 3000), QSizeF(1000, 750), true,
                 {Step::resize(PixelSize{2000, 1500})}, QSize(2000, 1500)},
        RenderSizeCase{"quarter_turn_swaps_the_sides", QSize(400, 300), QSizeF(400, 300), false, {turnLeft},
                 QSize(300, 400)},
        RenderSizeCase{"crop_of_a_preview_scales_with_it", QSize(200, 150), QSizeF(400, 300), false,
                 {Step::crop(PixelRect{10, 20, 100, 50}, PixelSize{400, 300})}, QSize(50, 25)},
        RenderSizeCase{"never_a_side_of_zero", QSize(40, 30), QSizeF(4000, 3000), false,
                 {Step::crop(PixelRect{0, 0, 4000, 10}, PixelSize{4000, 3000})}, QSize(40, 1)},
        RenderSizeCase{"upscale_at_full_resolution", QSize(40, 30), QSizeF(40, 30), true,
                 {Step::resize(PixelSize{101, 77})}, QSize(101, 77)},
        RenderSizeCase{"a_larger_bitmap_than_the_source_is_not_enlarged", QSize(800, 600), QSizeF(400, 300), false,
                 {Step::resize(PixelSize{200, 150})}, QSize(200, 150)},
        RenderSizeCase{"crop_rotate_resize", QSize(1024, 768), QSizeF(4096, 3072), false,
                 {Step::crop(PixelRect{96, 72, 3000, 2000}, PixelSize{4096, 3072}), turnLeft,
                  Step::resize(PixelSize{1000, 1500})},
                 QSize(250, 375)}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Where pixels go

TEST(RendererPixelTest, CropKeepsExactlyTheRectangleCountedFromTheTop)
{
    // Odd widths give padded rows; every layout of the bitmap reads alike.
    for (const int width : {400, 401, 403}) {
        for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBX8888, QImage::Format_RGB32,
                                            QImage::Format_RGBA8888_Premultiplied, QImage::Format_Grayscale8}) {
            // Names the width and format in each failure inside this scope, as the loops run
            // fifteen combinations through the same assertions.
            SCOPED_TRACE(testing::Message() << "width " << width << ", format " << format);
            // Conversion to grey destroys the position code, so the result is compared with a crop
            // made by QImage instead of being read with origin().
            const QImage input = coordinates(width, 300).convertToFormat(format);
            const OpenedImage output = render(input, {Step::crop(PixelRect{10, 20, 100, 50}, PixelSize{width, 300})},
                                              QSizeF(width, 300), true);
            // Checked before any pixel is read, so that the loops stay inside the output.
            ASSERT_EQ(output.image.size(), QSize(100, 50));
            const QImage expected = input.copy(10, 20, 100, 50);
            for (int y = 0; y < 50; ++y) {
                for (int x = 0; x < 100; ++x)
                    ASSERT_EQ(output.image.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
            }
        }
    }
}

// Two neighbouring corners are enough: together they tell any of the four turns, mirrored or not,
// from the others.
struct GeometryCase
{
    const char *name;
    QList<GeometryCommand> commands;
    QSize output;
    // Where the input's top-left and top-right pixels end up.
    QPoint topLeft;
    QPoint topRight;
};

class RendererGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(RendererGeometryTest, MovesPixelsAsSeen)
{
    const GeometryCase &c = GetParam();
    // The commands go through the recipe as they would in editing, so the way it combines
    // successive turns and flips is tested along with the renderer.
    EditRecipe recipe;
    for (const GeometryCommand command : c.commands)
        recipe = recipe.appendingGeometry(command);
    // An empty recipe would hand back the input unchanged and say nothing about geometry.
    ASSERT_FALSE(recipe.isEmpty());
    const OpenedImage output = render(coordinates(400, 300), recipe.steps, QSizeF(400, 300), true);
    ASSERT_EQ(output.image.size(), c.output);
    EXPECT_EQ(origin(output.image, c.topLeft.x(), c.topLeft.y()), QPoint(0, 0));
    // 399 needs the high bits kept in blue; with red alone, x would read as 143.
    EXPECT_EQ(origin(output.image, c.topRight.x(), c.topRight.y()), QPoint(399, 0));
}

// A left turn sends (x, y) to (y, 399 - x), so the top-left corner goes to (0, 399) and the
// top-right one, (399, 0), to (0, 0). A horizontal flip after that works on the turned picture,
// 300 wide, and maps x to 299 - x, which gives (299, 399) and (299, 0). Flips therefore follow
// what is seen, not the original axes.
INSTANTIATE_TEST_SUITE_P(
    Commands, RendererGeometryTest,
    ::testing::Values(
        // Counter-clockwise: the top edge becomes the left edge, read upwards.
        GeometryCase{"rotate_left", {GeometryCommand::rotateLeft}, QSize(300, 400), QPoint(0, 399), QPoint(0, 0)},
        GeometryCase{"rotate_right", {GeometryCommand::rotateRight}, QSize(300, 400), QPoint(299, 0), QPoint(299, 399)},
        GeometryCase{"half_turn", {GeometryCommand::rotateLeft, GeometryCommand::rotateLeft}, QSize(400, 300), QPoint(399, 299), QPoint(0, 299)},
        GeometryCase{"flip_horizontal", {GeometryCommand::flipHorizontal}, QSize(400, 300), QPoint(399, 0), QPoint(0, 0)},
        GeometryCase{"flip_vertical", {GeometryCommand::flipVertical}, QSize(400, 300), QPoint(0, 299), QPoint(399, 299)},
        GeometryCase{"rotate_left_then_flip_horizontal", {GeometryCommand::rotateLeft, GeometryCommand::flipHorizontal}, QSize(300, 400),
                     QPoint(299, 399), QPoint(299, 0)},
        GeometryCase{"rotate_left_then_flip_vertical", {GeometryCommand::rotateLeft, GeometryCommand::flipVertical}, QSize(300, 400), QPoint(0, 0),
                     QPoint(0, 399)}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Edges and resampling

int maximumDifference(const QImage &image, QColor expected)
{
    // Keeps the largest error of any channel, alpha included, so one wrong pixel at the border
    // counts in full where a mean would hide it.
    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            worst = std::max({worst, std::abs(pixel.red() - expected.red()),
                              std::abs(pixel.green() - expected.green()), std::abs(pixel.blue() - expected.blue()),
                              std::abs(pixel.alpha() - expected.alpha())});
        }
    }
    return worst;
}

// The source size matters for blurs: a larger source than the 300 × 200 bitmap shrinks the radius.
struct EdgeCase
{
    const char *name;
    QList<Step> steps;
    QSizeF source;
};

class RendererEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

// A flat picture stays flat up to its borders: edges are extended, never
// blended with black or transparency, and alpha is not applied twice.
TEST_P(RendererEdgeTest, FlatPicturesStayFlatToTheBorder)
{
    const EdgeCase &c = GetParam();
    const QColor opaque(200, 120, 40);
    const OpenedImage flat = render(uniform(300, 200, opaque), c.steps, c.source);
    // One level is left for rounding in the resampling.
    EXPECT_LE(maximumDifference(flat.image, opaque), 1);
    const QColor translucent(200, 120, 40, 128);
    const OpenedImage clear = render(uniform(300, 200, translucent, QImage::Format_RGBA8888), c.steps, c.source);
    // Allows one level more, because colours are rounded again when they are multiplied by alpha
    // and divided back: 200 at alpha 128 is stored as 100 and returns as 199. Applying alpha twice
    // would give about 100 and fail clearly.
    EXPECT_LE(maximumDifference(clear.image, translucent), 2);
}

// The mixed case doubles the width and quarters the height, so each axis has to pick its own kind
// of scaling. The last row has a scale of 300 / 1200 = 0.25, which turns the blur of 100 into 25
// bitmap pixels.
INSTANTIATE_TEST_SUITE_P(Steps, RendererEdgeTest,
                         ::testing::Values(EdgeCase{"downscale", {Step::resize(PixelSize{97, 61})}, QSizeF(300, 200)},
                                           EdgeCase{"large_downscale", {Step::resize(PixelSize{13, 7})}, QSizeF(300, 200)},
                                           EdgeCase{"upscale", {Step::resize(PixelSize{641, 411})}, QSizeF(300, 200)},
                                           EdgeCase{"mixed_scale", {Step::resize(PixelSize{600, 50})}, QSizeF(300, 200)},
                                           EdgeCase{"small_blur", {Step::blur(3)}, QSizeF(300, 200)},
                                           EdgeCase{"wide_blur", {Step::blur(100)}, QSizeF(300, 200)},
                                           EdgeCase{"wide_blur_on_a_preview", {Step::blur(100)}, QSizeF(1200, 800)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RendererResampleTest, TransparentPixelsLendNoColour)
{
    // Left half transparent red, right half opaque blue.
    QImage image(200, 100, QImage::Format_RGBA8888);
    // This format is not premultiplied, so the red is really stored under an alpha of 0. Averaging
    // such colours without weighting them by alpha would tint the border purple.
    image.fill(QColor(255, 0, 0, 0));
    // The painter is a temporary that finishes at the end of the statement, before the image is
    // used again.
    QPainter(&image).fillRect(100, 0, 100, 100, QColor(0, 0, 255));
    for (const Step &step : {Step::resize(PixelSize{67, 33}), Step::blur(6)}) {
        const OpenedImage output = render(image, {step}, QSizeF(200, 100));
        for (int x = 0; x < output.image.width(); ++x) {
            const QColor pixel = output.image.pixelColor(x, output.image.height() / 2);
            // Nearly transparent pixels are skipped, because dividing by a small alpha magnifies
            // rounding: at alpha 8, one stored level becomes about 32.
            if (pixel.alpha() > 8) {
                ASSERT_LE(pixel.red(), 8) << "red bled in at " << x;
            }
        }
    }
}

// The width of a blurred step edge from 10 % to 90 % is 2.563 σ.
double edgeWidth(const QImage &image)
{
    const int y = image.height() / 2;
    // -1 means not found yet, so only the first crossing of each level counts.
    double low = -1, high = -1;
    for (int x = 0; x + 1 < image.width(); ++x) {
        const double a = image.pixelColor(x, y).red(), b = image.pixelColor(x + 1, y).red();
        // 25.5 and 229.5 are 10 % and 90 % of 255. The crossing is interpolated between two
        // pixels: from 20 to 31, the level 25.5 lies (25.5 - 20) / 11 = 0.5 past x. The edge must
        // rise from left to right, and b is then larger than a, so the division is never by zero.
        if (low < 0 && a <= 25.5 && b > 25.5)
            low = x + (25.5 - a) / (b - a);
        if (high < 0 && a <= 229.5 && b > 229.5)
            high = x + (229.5 - a) / (b - a);
    }
    return high - low;
}

TEST(RendererBlurTest, RadiusScalesWithThePreviewAndKeepsTheExtent)
{
    // Black left, white right; a preview at scale 0.25 of a 1600 × 400 source.
    QImage image = uniform(400, 100, Qt::black);
    QPainter(&image).fillRect(200, 0, 200, 100, Qt::white);
    const OpenedImage preview = render(image, {Step::blur(100)}, QSizeF(1600, 400));
    ASSERT_EQ(preview.image.size(), QSize(400, 100));
    // The scale of 400 / 1600 = 0.25 turns the radius of 100 into a σ of 25 bitmap pixels, so the
    // edge should be about 64 pixels wide. An unscaled radius would miss this by far.
    EXPECT_NEAR(edgeWidth(preview.image), 2.563 * 25, 6);
    // No faded borders: the far ends keep their values on every row.
    for (int y = 0; y < 100; ++y) {
        // The borders lie 200 pixels, or eight σ, from the edge, so the blur of the step cannot
        // reach them; a change here could come only from the way borders are handled.
        ASSERT_LE(preview.image.pixelColor(0, y).red(), 1);
        ASSERT_GE(preview.image.pixelColor(399, y).red(), 254);
    }
    const OpenedImage small = render(image, {Step::blur(4)}, QSizeF(400, 100), true);
    // At full resolution the radius applies to the bitmap as it is: 2.563 × 4 is about 10 pixels.
    EXPECT_NEAR(edgeWidth(small.image), 2.563 * 4, 1);
}

TEST(RendererMaskTest, MaskIsStretchedOverTheImageBeforeBlending)
{
    // Left half of the mask black: the left half of the picture goes.
    QImage mask = uniform(512, 512, Qt::white, QImage::Format_Grayscale8);
    // The mask's border at 256 of 512 lands at 1024 of 2048 once stretched. The picture is wider
    // than high and the mask is square, so the two axes have different factors, 4 and 3.
    QPainter(&mask).fillRect(0, 0, 256, 512, Qt::black);
    const QColor colour(30, 160, 90);
    const OpenedImage output = render(uniform(2048, 1536, colour), {Step::foregroundMask(ForegroundMask{QUuid::createUuid(), mask})},
                                      QSizeF(2048, 1536), true);
    ASSERT_EQ(output.image.size(), QSize(2048, 1536));
    for (const int y : {0, 700, 1535}) {
        EXPECT_EQ(output.image.pixelColor(0, y).alpha(), 0);
        // 1000 and 1048 lie 24 pixels to either side of the border at 1024, clear of the few
        // columns where the stretched mask is interpolated.
        EXPECT_EQ(output.image.pixelColor(1000, y).alpha(), 0);
        EXPECT_EQ(output.image.pixelColor(1048, y), colour);
        EXPECT_EQ(output.image.pixelColor(2047, y), colour);
    }
}

TEST(RendererSnapshotTest, SnapshotReplacesThePictureAtThePreviewScale)
{
    // The snapshot has the full source size, while the bitmap is a preview at 200 / 800 = 0.25.
    const PixelSnapshot snapshot{QUuid::createUuid(), uniform(800, 600, Qt::red)};
    const OpenedImage output = render(uniform(200, 150, Qt::blue),
                                      {Step::resize(PixelSize{400, 300}), Step::pixelSnapshot(snapshot)},
                                      QSizeF(800, 600));
    // 800 × 600 at 0.25. The resize to 400 × 300 before the snapshot no longer counts; it would
    // have given 100 × 75.
    EXPECT_EQ(output.image.size(), QSize(200, 150));
    EXPECT_EQ(output.image.pixelColor(100, 75), QColor(Qt::red));
}

// --- Colour spaces

TEST(RendererColourTest, RgbSpacesAreKeptEverythingElseBecomesSrgb)
{
    // A real step is needed, since an empty recipe returns the input without passing it through
    // the renderer's colour handling.
    const QList<Step> steps{Step::resize(PixelSize{50, 50})};
    QImage p3 = uniform(100, 100, Qt::gray);
    // Setting the colour space only labels the pixels; it does not convert them.
    p3.setColorSpace(QColorSpace::DisplayP3);
    EXPECT_EQ(render(p3, steps, QSizeF(100, 100)).image.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    QImage grey = uniform(100, 100, QColor(160, 160, 160), QImage::Format_Grayscale8);
    grey.setColorSpace(QColorSpace::DisplayP3); // no RGB space for grey pixels
    const OpenedImage fromGrey = render(grey, steps, QSizeF(100, 100));
    EXPECT_EQ(fromGrey.image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // The grey level survives, as sRGB and Display P3 share the same white point and transfer
    // curve.
    EXPECT_EQ(fromGrey.image.pixelColor(25, 25), QColor(160, 160, 160));

    // An image without any colour space is treated as sRGB as well.
    EXPECT_EQ(render(uniform(100, 100, Qt::gray), steps, QSizeF(100, 100)).image.colorSpace(),
              QColorSpace(QColorSpace::SRgb));
}

// --- The record

TEST(RendererRecordTest, NoStepsReturnTheVeryInputOtherwiseNoPresentation)
{
    OpenedImage input = opened(uniform(10, 10, Qt::gray));
    // Gives the input a presentation, so that both keeping it and dropping it can be observed.
    input.annotationPresentation = AnnotationPresentation{{}, QSizeF(10, 10)};
    const OpenedImage same = ImageRenderer::render(input, {}, QSizeF(10, 10), false);
    // Equal cache keys mean that both QImages share the same data, which is stricter than equal
    // pixels: nothing was copied or redrawn.
    EXPECT_EQ(same.image.cacheKey(), input.image.cacheKey());
    EXPECT_EQ(same.annotationPresentation, input.annotationPresentation);

    const OpenedImage rendered = ImageRenderer::render(input, {Step::blur(1)}, QSizeF(10, 10), false);
    // The presentation described the picture before the steps, so it must not be attached to the
    // new pixels, while the URL and the count still hold.
    EXPECT_FALSE(rendered.annotationPresentation.has_value());
    EXPECT_EQ(rendered.url, input.url);
    EXPECT_EQ(rendered.imageCount, 3);
}

TEST(RendererRecordTest, CancelledOrImpossibleRendersThrow)
{
    CancellationToken token;
    token.cancel();
    // The recipe is empty on purpose: even the shortcut that returns the input has to look at the
    // token first.
    EXPECT_THROW(ImageRenderer::render(opened(uniform(10, 10, Qt::gray)), {}, QSizeF(10, 10), false, token),
                 CancelledError);
    // A null bitmap, and below it a default-constructed snapshot, end in RenderError rather than
    // in an empty image.
    EXPECT_THROW(render(QImage(), {Step::blur(1)}, QSizeF(10, 10)), RenderError);
    EXPECT_THROW(render(uniform(10, 10, Qt::gray), {Step::pixelSnapshot(PixelSnapshot{})}, QSizeF(10, 10)),
                 RenderError);
}

TEST(RendererRecordTest, TheServiceRendersOnItsQueue)
{
    ImageRenderer renderer;
    QFuture<OpenedImage> future = renderer.renderLater(opened(uniform(40, 30, Qt::gray)),
                                                       {Step::resize(PixelSize{20, 15})}, QSizeF(40, 30), false);
    // result() waits for the queued render, so the renderer outlives the work it has started; an
    // exception from the render would be thrown again here.
    EXPECT_EQ(future.result().image.size(), QSize(20, 15));
}

// --- Annotations

double meanDifference(const QImage &a, const QImage &b)
{
    // Averages the absolute differences of red, green and blue and leaves alpha out. The loops
    // follow the size of a, so b must be at least as large.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

TEST(RendererAnnotationTest, PixelsPlusLayersEqualTheFullFlatten)
{
    const QImage photo = coordinates(400, 300);
    // The order of the list is the order of drawing: the mosaic covers part of the box, and the
    // arrow comes last, on top of both.
    Annotation box(MarkupTool::rectangle, {{40, 40}, {200, 150}}, QStringLiteral("DejaVu Sans"));
    box.lineWidth = 6;
    Annotation mosaic(MarkupTool::mosaic, {{150, 100}, {300, 250}}, QStringLiteral("DejaVu Sans"));
    mosaic.blockSize = 20;
    Annotation arrow(MarkupTool::arrow, {{50, 250}, {350, 60}}, QStringLiteral("DejaVu Sans"));
    arrow.lineWidth = 5;
    // The crop names a canvas of 300 × 400 because the left turn has already swapped the sides.
    // The turn and crop also make the separated layer follow geometry that comes after the
    // annotations.
    const QList<Step> steps{Step::annotations({box, mosaic, arrow}, PixelSize{400, 300}), turnLeft,
                            Step::crop(PixelRect{20, 30, 250, 300}, PixelSize{300, 400})};

    const OpenedImage full = render(photo, steps, QSizeF(400, 300), true);
    const SeparatedAnnotationOverlay split = separatingAnnotationOverlay(steps, QSizeF(400, 300));
    // Three steps remain, so the annotation step is still there next to the turn and the crop:
    // what the mosaic covers has to be part of the pixels.
    ASSERT_EQ(split.pixelSteps.size(), 3);
    // Guards the dereference below.
    ASSERT_TRUE(split.presentation.has_value());
    const OpenedImage pixels = render(photo, split.pixelSteps, QSizeF(400, 300), true);
    const QImage combined = split.presentation->flatten(pixels.image, 0, true);
    ASSERT_EQ(combined.size(), full.image.size());
    // Half a level out of 255 on average leaves room for different smoothing along edges, but not
    // for a misplaced shape.
    EXPECT_LT(meanDifference(combined, full.image), 0.5);
    // The arrow is drawn over the pixels, not into them.
    EXPECT_GT(meanDifference(pixels.image, full.image), 2);
}

TEST(RendererAnnotationTest, AnnotationsOnAPreviewFollowTheCanvas)
{
    // Canvas of the 800 × 600 source; a 200 × 150 preview draws at a quarter.
    Annotation box(MarkupTool::rectangle, {{400, 0}, {800, 600}}, QStringLiteral("DejaVu Sans"));
    // An opaque fill makes the inside of the box clear to tell from the white picture.
    box.fillColor = AnnotationColor{0, 0, 0, 1};
    const OpenedImage output = render(uniform(200, 150, Qt::white), {Step::annotations({box}, PixelSize{800, 600})},
                                      QSizeF(800, 600));
    ASSERT_EQ(output.image.size(), QSize(200, 150));
    // The box starts at 400 on the canvas, which is 100 on the preview. The samples at 90 and 110
    // keep ten pixels away from that line on either side.
    EXPECT_EQ(output.image.pixelColor(90, 75), QColor(Qt::white));
    EXPECT_EQ(output.image.pixelColor(110, 75), QColor(Qt::black));
}

} // namespace
