/*
 * Tests the grey masks that decide which parts of a picture a cutout keeps, where 255 keeps a
 * pixel and 0 removes it. Brush strokes are painted over a base mask, masks are multiplied or
 * rebuilt through an edit recipe, and the result becomes the transparency of a preview. Some tests
 * compare pixels with a fresh render, with the image renderer or with Qt's own scaling. Others
 * count strokes drawn and sources scaled, because a renderer keeps earlier work between calls and
 * must drop it when its input changes.
 */
#include "workspace/CutoutMaskRenderer.h"

#include "ai/models/ForegroundMaskError.h"
#include "model/errors/OpenImageError.h"
#include "model/rendering/ImageRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Step = EditRecipe::Step;

// Every call makes a new id, so two masks with equal pixels are still different masks to code that
// compares ids.
ForegroundMask filledMask(int width, int height, uchar value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(value);
    return ForegroundMask{QUuid::createUuid(), image};
}

// A mask whose every pixel differs from its neighbours, so that a misplaced
// pixel shows.
ForegroundMask patternMask(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar((x * 7 + y * 31) % 251);
    return ForegroundMask{QUuid::createUuid(), image};
}

// Reads one byte per pixel, so the mask has to be Grayscale8 and the position inside it.
int at(const QImage &mask, int x, int y)
{
    return mask.constScanLine(y)[x];
}

// True only if the work throws this error type with an equal value. Another exception and a normal
// return both count as failure, so a test cannot pass because the work failed for a different
// reason.
template<typename Error>
bool failsWith(const std::function<void()> &work, const Error &expected)
{
    try {
        work();
    } catch (const Error &error) {
        return error == expected;
    } catch (...) {
        return false;
    }
    return false;
}

CutoutDraft draftOver(const ForegroundMask &mask, QList<CutoutStroke> strokes = {})
{
    return CutoutDraft{mask, std::move(strokes), !strokes.isEmpty()};
}

// A stroke of a single point paints a disc, and the width is its diameter in pixels of the
// full-size image.
CutoutStroke dot(QPointF point, double width, CutoutBrush brush)
{
    return CutoutStroke{EraseState::Stroke{{point}, width}, brush};
}

} // namespace

// The case types and fixtures from here on have external linkage, so their names must stay unique
// among the sources linked into one test program.
struct BlankCase
{
    const char *name;
    int width;
    int height;
    bool made;
};

class CutoutBlankMaskTest : public ::testing::TestWithParam<BlankCase>
{
};

TEST_P(CutoutBlankMaskTest, FollowsTheSizeLimits)
{
    const BlankCase &c = GetParam();
    // Empty and negative sizes report the same error as sizes that are too large.
    if (!c.made) {
        EXPECT_TRUE(failsWith<ForegroundMaskError>([&] { CutoutMaskRenderer::blankMask(c.width, c.height); },
                                                   ForegroundMaskError::tooLarge()));
        return;
    }
    const ForegroundMask mask = CutoutMaskRenderer::blankMask(c.width, c.height);
    ASSERT_EQ(mask.image.size(), QSize(c.width, c.height));
    EXPECT_EQ(mask.image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(at(mask.image, 0, 0), 255);
    // The last pixel is checked as well as the first, so a fill that stops short would show.
    EXPECT_EQ(at(mask.image, c.width - 1, c.height - 1), 255);
}

// The area limit lies between two neighbouring heights: 32768 × 3051 = 99,975,168 pixels pass and
// 32768 × 3052 = 100,007,936 do not. Those rows also show that a side of exactly 32768 is allowed.
INSTANTIATE_TEST_SUITE_P(Sizes, CutoutBlankMaskTest,
                         ::testing::Values(BlankCase{"one_pixel", 1, 1, true},
                                           BlankCase{"just_under_100_megapixels", 32768, 3051, true},
                                           BlankCase{"just_over_100_megapixels", 32768, 3052, false},
                                           BlankCase{"no_width", 0, 10, false},
                                           BlankCase{"side_over_32768", 32769, 1, false},
                                           BlankCase{"negative_height", 10, -1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct DraftSizeCase
{
    const char *name;
    int width;
    int height;
    QSize expected;
};

class CutoutDraftSizeTest : public ::testing::TestWithParam<DraftSizeCase>
{
};

// The longer side is brought down to 2048 and the other follows: 1000 × 2048 / 3000 = 682.67,
// rounded to 683.
TEST_P(CutoutDraftSizeTest, ScalesToTheMaximumDimensionButNeverUp)
{
    const DraftSizeCase &c = GetParam();
    CutoutMaskRenderer renderer;
    const CutoutDraft draft = draftOver(CutoutMaskRenderer::blankMask(c.width, c.height),
                                        {dot({1, 1}, 2, CutoutBrush::remove)});
    const ForegroundMask mask = renderer.renderMaskNow(draft, c.width, c.height, 2048, false);
    EXPECT_EQ(mask.image.size(), c.expected);
    EXPECT_EQ(mask.image.format(), QImage::Format_Grayscale8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutoutDraftSizeTest,
                         ::testing::Values(DraftSizeCase{"wide_photo", 3000, 1000, {2048, 683}},
                                           DraftSizeCase{"tall_photo", 1000, 4000, {512, 2048}},
                                           DraftSizeCase{"small_image_stays", 100, 50, {100, 50}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CutoutMaskRendererTest, AFullSizeDraftWithoutStrokesIsItsOwnMask)
{
    CutoutMaskRenderer renderer;
    const ForegroundMask base = patternMask(300, 200);
    // The final argument asks for full size, so the limit of 64 has no effect. With nothing to
    // paint, the base comes back under its own id.
    const ForegroundMask same = renderer.renderMaskNow(draftOver(base), 300, 200, 64, true);
    EXPECT_EQ(same.id, base.id);

    const ForegroundMask painted =
        renderer.renderMaskNow(draftOver(base, {dot({150, 100}, 10, CutoutBrush::remove)}), 300, 200, 64, true);
    // Painted pixels are a new mask and need a new id, or anything keyed by the id would go on
    // using the old ones.
    EXPECT_NE(painted.id, base.id);
    ASSERT_EQ(painted.image.size(), QSize(300, 200));
    EXPECT_EQ(at(painted.image, 150, 100), 0);
    EXPECT_EQ(at(painted.image, 10, 10), at(base.image, 10, 10));
}

// The draft's mask has to match the stated image size, as its strokes are placed in that image's
// pixels.
TEST(CutoutMaskRendererTest, ADraftOfAnotherSizeIsRefused)
{
    CutoutMaskRenderer renderer;
    EXPECT_TRUE(failsWith<ForegroundMaskError>(
        [&] { renderer.renderMaskNow(draftOver(CutoutMaskRenderer::blankMask(10, 10)), 20, 20, 2048, false); },
        ForegroundMaskError::unavailable()));
}

TEST(CutoutMaskRendererTest, ARestoreDotIsADiscOfTheBrushDiameter)
{
    CutoutMaskRenderer renderer;
    const QPointF centre(20.5, 20.5);
    const CutoutDraft draft = draftOver(filledMask(41, 41, 0), {dot(centre, 9, CutoutBrush::restore)});
    const QImage mask = renderer.renderMaskNow(draft, 41, 41, 2048, true).image;
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 41; ++x) {
            // Distances run from pixel centres, hence the added 0.5. The radius is 4.5, and pixels
            // within one of it are not checked, since antialiasing may leave them partly covered.
            const double distance = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            if (distance <= 3.5) {
                EXPECT_EQ(at(mask, x, y), 255) << x << "," << y;
            } else if (distance >= 5.5) {
                EXPECT_EQ(at(mask, x, y), 0) << x << "," << y;
            }
        }
    }
}

TEST(CutoutMaskRendererTest, LaterStrokesPaintOverEarlierOnesWithRoundEnds)
{
    CutoutMaskRenderer renderer;
    // With a width of 8 the stroke reaches 4 pixels to each side and, through its round caps, 4
    // beyond both ends, from x = 6 to x = 54.
    const CutoutStroke line{EraseState::Stroke{{{10, 20}, {50, 20}}, 8}, CutoutBrush::remove};
    const CutoutDraft draft = draftOver(filledMask(60, 40, 255), {line, dot({30, 20}, 6, CutoutBrush::restore)});
    const QImage mask = renderer.renderMaskNow(draft, 60, 40, 2048, true).image;
    EXPECT_EQ(at(mask, 20, 20), 0);
    EXPECT_EQ(at(mask, 7, 20), 0) << "round cap beyond the first point";
    EXPECT_EQ(at(mask, 30, 20), 255) << "the restore dot on top";
    EXPECT_EQ(at(mask, 20, 30), 255) << "outside the line";
}

TEST(CutoutMaskRendererTest, StrokesAreScaledWithThePreview)
{
    CutoutMaskRenderer renderer;
    // A 4096 × 2048 image previews at half size: a dot of 200 px at
    // (1000, 1000) covers (500, 500) with a radius of 50.
    const CutoutDraft draft =
        draftOver(CutoutMaskRenderer::blankMask(4096, 2048), {dot({1000, 1000}, 200, CutoutBrush::remove)});
    const QImage mask = renderer.renderMaskNow(draft, 4096, 2048, 2048, false).image;
    ASSERT_EQ(mask.size(), QSize(2048, 1024));
    EXPECT_EQ(at(mask, 500, 500), 0);
    EXPECT_EQ(at(mask, 500, 545), 0);
    EXPECT_EQ(at(mask, 500, 556), 255);
}

TEST(CutoutMaskRendererTest, PreviewsWhilePaintingDrawOnlyTheGrowingStroke)
{
    // Overlapping antialiased strokes of both brushes over a patterned base
    // at a third of its size; each preview must equal a fresh render.
    const ForegroundMask base = patternMask(600, 450);
    // Builds a zigzag with points 40 pixels apart. A call with more points continues the same
    // path, just as a stroke grows under the pointer.
    const auto stroke = [](double y, int points, CutoutBrush brush) {
        QList<QPointF> path;
        for (int point = 0; point < points; ++point)
            path.append({20.0 + 40 * point, y + 7 * (point % 2)});
        return CutoutStroke{EraseState::Stroke{path, 23.5}, brush};
    };
    CutoutMaskRenderer renderer;
    const auto expectFresh = [&](const CutoutDraft &draft, int strokesDrawn) {
        // The counter runs on over the renderer's lifetime, so the difference gives the strokes
        // drawn by this render. The second renderer has no history and shows what the pixels
        // should be.
        const int before = renderer.strokesPainted();
        const QImage mask = renderer.renderMaskNow(draft, 600, 450, 200, false).image;
        EXPECT_EQ(renderer.strokesPainted() - before, strokesDrawn);
        CutoutMaskRenderer fresh;
        EXPECT_EQ(mask, fresh.renderMaskNow(draft, 600, 450, 200, false).image);
    };
    QList<CutoutStroke> strokes{stroke(100, 5, CutoutBrush::remove), stroke(110, 2, CutoutBrush::restore)};
    // The counts fit a kept layer that holds all strokes but the newest. While the newest grows,
    // it alone is drawn again. Once another stroke follows, the finished one is drawn into the
    // layer and the new one over it, which makes 2.
    expectFresh(draftOver(base, strokes), 2);
    strokes.last() = stroke(110, 6, CutoutBrush::restore);
    expectFresh(draftOver(base, strokes), 1);
    strokes.append(stroke(105, 1, CutoutBrush::remove));
    expectFresh(draftOver(base, strokes), 2);
    strokes.last() = stroke(105, 9, CutoutBrush::remove);
    expectFresh(draftOver(base, strokes), 1);

    // Undoing the newest stroke leaves what was drawn before it; undoing one
    // more, or another base, starts afresh.
    strokes.removeLast();
    // The kept layer already holds both remaining strokes, so nothing is drawn. Removing one of
    // those as well makes the layer useless, and the remaining stroke is painted from the start.
    expectFresh(draftOver(base, strokes), 0);
    strokes.removeLast();
    expectFresh(draftOver(base, strokes), 1);
    // This base has the same pixels but is another mask, so the kept layer may not be reused.
    expectFresh(draftOver(patternMask(600, 450), strokes), 1);
}

TEST(CutoutMaskRendererTest, MultiplyingKeepsWhatBothMasksKeep)
{
    // A width of 37 is not a multiple of 4, so QImage pads each row. Code that treated the pixels
    // as one unbroken run would shift the rows and fail here.
    const ForegroundMask pattern = patternMask(37, 23);
    const QImage byWhite = CutoutMaskRenderer::multiplyNow(pattern, filledMask(37, 23, 255)).image;
    const QImage byBlack = CutoutMaskRenderer::multiplyNow(pattern, filledMask(37, 23, 0)).image;
    const QImage byHalf = CutoutMaskRenderer::multiplyNow(filledMask(37, 23, 200), filledMask(37, 23, 128)).image;
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(at(byWhite, x, y), at(pattern.image, x, y));
            ASSERT_EQ(at(byBlack, x, y), 0);
        }
    }
    EXPECT_EQ(at(byHalf, 5, 5), 100); // round(200 · 128 / 255) = round(100.39)
    // The swapped size has the same number of pixels, so comparing areas alone would not catch it.
    EXPECT_TRUE(failsWith<ForegroundMaskError>(
        [&] { CutoutMaskRenderer::multiplyNow(pattern, filledMask(23, 37, 255)); },
        ForegroundMaskError::unavailable()));
}

// With no step to remove anything, the whole picture is kept.
TEST(CutoutMaskRendererTest, RebuildingNoStepsIsWhite)
{
    const QImage mask = CutoutMaskRenderer::rebuildMaskNow({}, 40, 30).image;
    ASSERT_EQ(mask.size(), QSize(40, 30));
    EXPECT_EQ(at(mask, 0, 0), 255);
    EXPECT_EQ(at(mask, 39, 29), 255);
}

TEST(CutoutMaskRendererTest, RebuildingAQuarterTurnSwapsTheSides)
{
    const QList<Step> steps{Step::geometry(transformOf(GeometryCommand::rotateLeft))};
    EXPECT_EQ(CutoutMaskRenderer::rebuildMaskNow(steps, 400, 300).image.size(), QSize(300, 400));
}

// The rebuilt mask must lie where the image renderer puts the pixels under
// it: the renderer, fed the mask as a grey picture, is the oracle.
TEST(CutoutMaskRendererTest, RebuildingFollowsTheRenderersGeometry)
{
    const ForegroundMask mask = patternMask(40, 30);
    // The quarter turn makes the 40 by 30 picture 30 by 40, and the crop is given in that turned
    // space. The mask comes first in the recipe, so it is sized for the picture before the turn.
    const QList<Step> geometry{Step::geometry(transformOf(GeometryCommand::rotateLeft)),
                               Step::crop(PixelRect{3, 5, 20, 31}, PixelSize{30, 40}),
                               Step::geometry(transformOf(GeometryCommand::flipHorizontal))};
    QList<Step> steps{Step::foregroundMask(mask)};
    steps.append(geometry);
    const QImage rebuilt = CutoutMaskRenderer::rebuildMaskNow(steps, 40, 30).image;

    const QImage picture = mask.image.convertToFormat(QImage::Format_RGB32);
    const QImage rendered =
        ImageRenderer::render(OpenedImage{QUrl(), picture, 1, std::nullopt}, geometry, QSizeF(40, 30), true).image;
    ASSERT_EQ(rebuilt.size(), rendered.size());
    ASSERT_EQ(rebuilt.size(), QSize(20, 31));
    for (int y = 0; y < rebuilt.height(); ++y)
        for (int x = 0; x < rebuilt.width(); ++x)
            ASSERT_EQ(at(rebuilt, x, y), qRed(rendered.pixel(x, y))) << x << "," << y;
}

// A mask has to match the size the picture has at its own step. After the quarter turn that is 30
// by 40, so the mask of 40 by 30 is refused although it fits the original.
TEST(CutoutMaskRendererTest, RebuildingRefusesWhatItCannotPlace)
{
    const struct
    {
        const char *name;
        QList<Step> steps;
    } cases[] = {
        {"a resize", {Step::resize(PixelSize{20, 15})}},
        {"a blur", {Step::blur(3)}},
        {"a mask of the wrong size", {Step::foregroundMask(filledMask(30, 40, 255))}},
        {"a mask after a quarter turn, sized for before it",
         {Step::geometry(transformOf(GeometryCommand::rotateRight)), Step::foregroundMask(filledMask(40, 30, 255))}},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(failsWith<RenderError>([&] { CutoutMaskRenderer::rebuildMaskNow(c.steps, 40, 30); },
                                           RenderError::failed()))
            << c.name;
}

TEST(CutoutMaskRendererTest, QueuedWorkStopsOnACancelledToken)
{
    CutoutMaskRenderer renderer;
    CancellationToken token;
    // Cancelling before the work is queued makes the outcome independent of thread timing. Waiting
    // on the future rethrows the exception in the test.
    token.cancel();
    QFuture<ForegroundMask> future = renderer.multiply(filledMask(4, 4, 1), filledMask(4, 4, 2), token);
    EXPECT_THROW(future.waitForFinished(), CancelledError);
}

TEST(CutoutMaskRendererTest, ThePreviewIsTransparentWhereTheMaskIsBlack)
{
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    QImage half(20, 10, QImage::Format_Grayscale8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            half.scanLine(y)[x] = x < 10 ? 255 : 0;
    CutoutMaskRenderer renderer;
    const QImage preview = renderer.previewImageNow(picture, ForegroundMask{QUuid::createUuid(), half}, {});
    ASSERT_EQ(preview.size(), QSize(20, 10));
    EXPECT_EQ(qAlpha(preview.pixel(2, 5)), 255);
    // The colour of a kept pixel must come through unchanged, not only its opacity.
    EXPECT_EQ(QColor(preview.pixel(2, 5)).green(), 200);
    EXPECT_EQ(qAlpha(preview.pixel(17, 5)), 0);
}

TEST(CutoutMaskRendererTest, PreviewsOfOneSourceScaleItOnce)
{
    CutoutMaskRenderer renderer;
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 20, 20));
    const QList<Step> toHalf{Step::resize(PixelSize{200, 100})};
    // Both masks have the size the picture has after the resize, since a preview applies them to
    // the scaled source.
    const ForegroundMask keepAll = CutoutMaskRenderer::blankMask(200, 100);
    QImage rightHalf(200, 100, QImage::Format_Grayscale8);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            rightHalf.scanLine(y)[x] = x < 100 ? 0 : 255;

    const QImage first = renderer.previewImageNow(picture, keepAll, toHalf);
    const QImage second = renderer.previewImageNow(picture, ForegroundMask{QUuid::createUuid(), rightHalf}, toHalf);
    // Changing only the mask reuses the scaled source, and the alpha checks below show that the
    // new mask still takes effect.
    EXPECT_EQ(renderer.sourceScalings(), 1);
    ASSERT_EQ(second.size(), QSize(200, 100));
    EXPECT_EQ(qAlpha(first.pixel(20, 50)), 255);
    EXPECT_EQ(qAlpha(second.pixel(20, 50)), 0);
    EXPECT_EQ(QColor(second.pixel(150, 50)).red(), 200);

    // copy() yields equal pixels in an image with its own identity, which is enough to count as a
    // new source.
    QImage other = picture.copy();
    renderer.previewImageNow(other, keepAll, toHalf);
    EXPECT_EQ(renderer.sourceScalings(), 2) << "another source";
}

TEST(CutoutMaskRendererTest, PreviewsMatchTheSourceScaledAsQtScalesIt)
{
    // Large and small sources shrinking below and above half, from the
    // decoder's 24-bit pixels and from a render's premultiplied ones.
    struct Case
    {
        QImage::Format format;
        QSize source;
        QSize preview;
    };
    // The widths shrink to about 0.25, 0.58, 0.32 and 0.70 of the source, on both sides of one
    // half. The odd sizes keep the factors from being whole numbers, where small sampling
    // differences could go unnoticed.
    const Case cases[] = {
        {QImage::Format_RGB888, {1201, 901}, {301, 226}},
        {QImage::Format_RGB888, {1201, 901}, {700, 525}},
        {QImage::Format_RGB888, {301, 203}, {97, 65}},
        {QImage::Format_RGB888, {301, 203}, {211, 142}},
        {QImage::Format_RGBA8888_Premultiplied, {301, 203}, {97, 65}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " to " << c.preview.width());
        QImage picture(c.source, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * y) % 256, (x + 3 * y) % 256,
                                                   200 + (x + y) % 56));
        picture = picture.convertToFormat(c.format);
        // The colour space is not the usual sRGB, so losing it on the way to the preview would
        // show in the last check.
        picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const ForegroundMask mask = patternMask(c.preview.width(), c.preview.height());
        const QList<Step> steps{Step::resize(PixelSize{c.preview.width(), c.preview.height()})};

        // A new renderer for each case keeps a source scaled earlier from being used.
        CutoutMaskRenderer renderer;
        const QImage preview = renderer.previewImageNow(picture, mask, steps);
        // The reference scales with Qt first and applies the mask afterwards through the image
        // renderer. The preview must equal it exactly, without any tolerance.
        const QImage scaled = picture.scaled(c.preview, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const OpenedImage expected = ImageRenderer::render(OpenedImage{QUrl(), scaled, 1, std::nullopt},
                                                           {Step::foregroundMask(mask)}, QSizeF(c.preview), false);
        EXPECT_EQ(preview, expected.image);
        EXPECT_EQ(preview.colorSpace(), expected.image.colorSpace());
    }
}
