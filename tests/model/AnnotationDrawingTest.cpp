/*
 * Draws annotations onto small bitmaps and checks the result pixel by pixel. Most tests go through
 * flattenAnnotations(), which takes a list in drawing order, a picture and the canvas size; the
 * ratio of picture to canvas sets the scale. A few call drawAnnotation() directly with a painter,
 * to check its state and what it leaves out. Colours are compared at chosen points, while dash
 * patterns and text are measured as the extent of ink in rows of pixels.
 */
#include "model/rendering/AnnotationDrawing.h"

#include "platform/Cancellation.h"

#include "AnnotationFixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace AnnotationFixtures;

const AnnotationColor black{0, 0, 0, 1};

// The two points are opposite corners; the block size is in canvas units, like the points.
Annotation mosaic(double x0, double y0, double x1, double y1, double blockSize)
{
    Annotation annotation = make(MarkupTool::mosaic, {{x0, y0}, {x1, y1}});
    annotation.blockSize = blockSize;
    return annotation;
}

// Every pixel different from its neighbours: red follows x, green follows y.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    // At width 100 the red goes 0, 2, 5, 7. Beyond 255 pixels the integer division would repeat
    // values, and neighbours could be equal.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 90));
    return image;
}

// Runs of ink along row `y`: (first x, length) of each.
QList<std::pair<int, int>> inkRuns(const QImage &image, int y)
{
    QList<std::pair<int, int>> runs;
    for (int x = 0; x < image.width(); ++x) {
        if (!isInk(image, x, y))
            continue;
        // A run (20, 3) covers 20 to 22, so ink at 23 extends it and ink at 24 starts a new one.
        if (!runs.isEmpty() && runs.last().first + runs.last().second == x)
            ++runs.last().second;
        else
            runs.append({x, 1});
    }
    return runs;
}

// --- Mosaic

TEST(AnnotationFlattenTest, MosaicGridIsAnchoredAtTheCanvasOriginWhateverTheRectangle)
{
    // Block 30 on a 100-unit canvas: ceil(100 / 30) = 4 cells, each 25 wide.
    const QImage input = gradient(100, 100);
    // The rectangle starts off the grid on purpose. Cells counted from its left edge at 37 would
    // put the first line at 62, and pixels 49 and 50 would then match.
    const QImage output = flattenAnnotations({mosaic(37, 41, 93, 88, 30)}, input, QSizeF(100, 100));
    ASSERT_EQ(output.size(), input.size());
    // One colour across a cell, a new one across each grid line at 50 and 75.
    EXPECT_EQ(output.pixel(40, 45), output.pixel(49, 49));
    EXPECT_NE(output.pixel(49, 60), output.pixel(50, 60));
    EXPECT_EQ(output.pixel(50, 60), output.pixel(74, 74));
    EXPECT_NE(output.pixel(60, 74), output.pixel(60, 75));
    // Outside the mosaic rectangle the picture is untouched.
    EXPECT_EQ(output.pixelColor(36, 60), input.pixelColor(36, 60));
    // Row 89 lies just below the rectangle's bottom edge at 88, as column 36 lies just left of its
    // edge at 37.
    EXPECT_EQ(output.pixelColor(60, 89), input.pixelColor(60, 89));
    // The cell holds the average of the pixels beneath it.
    EXPECT_NEAR(output.pixelColor(60, 60).red(), input.pixelColor(62, 62).red(), 3);
}

TEST(AnnotationFlattenTest, MosaicCellsAreAtLeastTwoCanvasUnitsAndFollowTheCanvasScale)
{
    // Block 1 acts as 2: pairs of pixels share a cell.
    const QImage small = flattenAnnotations({mosaic(0, 0, 10, 10, 1)}, gradient(10, 10), QSizeF(10, 10));
    // The cells cover 0 to 1, 2 to 3 and so on: pixels 2 and 3 share one, while 1 and 2 lie on
    // either side of a line.
    EXPECT_EQ(small.pixel(2, 0), small.pixel(3, 1));
    EXPECT_NE(small.pixel(1, 0), small.pixel(2, 0));

    // A 50-unit canvas over 100 pixels: cells of 10 units are 20 pixels.
    const QImage large = flattenAnnotations({mosaic(0, 0, 50, 50, 10)}, gradient(100, 100), QSizeF(50, 50));
    // 50 / 10 gives 5 cells, and two pixels per unit put the lines at 20 and 40.
    EXPECT_EQ(large.pixel(20, 20), large.pixel(39, 39));
    EXPECT_NE(large.pixel(39, 20), large.pixel(40, 20));
}

TEST(AnnotationFlattenTest, MosaicPixelatesWhatWasDrawnBeforeItAndNothingAfter)
{
    // Centred on x = 20, the 2-wide edge covers pixel columns 19 and 20, one in each of two cells.
    Annotation frame = make(MarkupTool::rectangle, {{20, 20}, {80, 80}});
    frame.lineWidth = 2;
    const Annotation cover = mosaic(0, 0, 100, 100, 20);

    const QImage before = flattenAnnotations({frame, cover}, white(100, 100), QSizeF(100, 100));
    EXPECT_FALSE(isInk(before, 20, 50)) << "the frame's edge is averaged into its cell";
    // One black column among the cell's 20 leaves about 255 × 19 / 20 = 242.
    EXPECT_LT(qGray(before.pixel(20, 50)), 250) << "but it darkens the cell";

    // The same two annotations in the other order: the frame now lies on top and stays sharp.
    const QImage after = flattenAnnotations({cover, frame}, white(100, 100), QSizeF(100, 100));
    EXPECT_TRUE(isInk(after, 20, 50));
    EXPECT_EQ(qGray(after.pixel(50, 50)), 255);
}

// --- The bitmap

TEST(AnnotationFlattenTest, EmptyListReturnsTheVeryImage)
{
    const QImage input = gradient(8, 8);
    // Equal cache keys mean shared pixel data, so the picture was neither copied nor converted to
    // another format.
    EXPECT_EQ(flattenAnnotations({}, input, QSizeF(8, 8)).cacheKey(), input.cacheKey());
}

TEST(AnnotationFlattenTest, KeepsTheSizeAndAnRgbColourSpaceAndConvertsColours)
{
    Annotation box = make(MarkupTool::rectangle, {{0, 0}, {40, 40}});
    box.fillColor = AnnotationColor{1, 0, 0, 1};
    // Stroke and fill have the same colour, so the pixel sampled below is red whichever of them
    // covers it.
    box.color = AnnotationColor{1, 0, 0, 1};
    QImage p3 = white(40, 40);
    // Only labels the picture; the pixel values stay as they are.
    p3.setColorSpace(QColorSpace::DisplayP3);

    const QImage output = flattenAnnotations({box}, p3, QSizeF(20, 20));
    EXPECT_EQ(output.size(), QSize(40, 40));
    EXPECT_EQ(output.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(output.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // sRGB red lies inside Display P3: less than full red, some green.
    const QColor red = output.pixelColor(10, 10);
    // sRGB red is about (234, 51, 35) in Display P3. Written without conversion it would stay
    // (255, 0, 0) and fail both checks.
    EXPECT_LT(red.red(), 250);
    EXPECT_GT(red.green(), 20);

    QImage grey(40, 40, QImage::Format_Grayscale8);
    grey.fill(200);
    // A greyscale picture has no RGB colour space to keep, and the red box needs one, so the
    // result is sRGB.
    EXPECT_EQ(flattenAnnotations({box}, grey, QSizeF(40, 40)).colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(AnnotationFlattenTest, CanvasWithoutAreaMapsOneToOne)
{
    Annotation line = make(MarkupTool::line, {{10, 20}, {90, 20}});
    // The canvas has no width or height to divide by, so a unit counts as one pixel and the line
    // stays at row 20.
    const QImage output = flattenAnnotations({line}, white(100, 50), QSizeF(0, 0));
    EXPECT_TRUE(isInk(output, 50, 20));
    EXPECT_FALSE(isInk(output, 50, 30));
}

TEST(AnnotationFlattenTest, CancelledTokenStopsBeforeAnAnnotationWithContent)
{
    CancellationToken token;
    token.cancel();
    // A rectangle with a single point has nothing to draw and is skipped before the token matters,
    // so even a cancelled token does not throw.
    const Annotation empty = make(MarkupTool::rectangle, {{5, 5}});
    EXPECT_NO_THROW(flattenAnnotations({empty}, white(10, 10), QSizeF(10, 10), token));
    EXPECT_THROW(flattenAnnotations({make(MarkupTool::line, {{0, 0}, {9, 9}})}, white(10, 10), QSizeF(10, 10), token),
                 CancelledError);
}

// --- Lines

struct PatternCase
{
    // Part of the test's name, so no spaces or hyphens.
    const char *name;
    AnnotationLineStyle style;
    double width;
    int inkLength; // of each visible dash or dot, caps included
    int period;
};

class LinePatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LinePatternTest, DashesAndDotsFollowTheLineWidth)
{
    const PatternCase &c = GetParam();
    Annotation line = make(MarkupTool::line, {{20, 50}, {380, 50}});
    // Width 4, dashed: 16 on plus two caps of 2 gives 20 of ink, and 16 + 8 gives the period of
    // 24.
    line.lineStyle = c.style;
    line.lineWidth = c.width;
    const QImage output = flattenAnnotations({line}, white(400, 100), QSizeF(400, 100));
    QList<std::pair<int, int>> runs = inkRuns(output, 50);
    // A solid line would be a single run and leave the loop below with nothing to compare. The
    // check for round dots also needs a second run.
    ASSERT_GE(runs.size(), 6);
    runs.removeLast(); // the last dash may be cut short
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // One pixel of tolerance allows for the smoothed ends.
        EXPECT_NEAR(runs[i].second, c.inkLength, 1) << "run " << i;
        if (i > 0) {
            EXPECT_NEAR(runs[i].first - runs[i - 1].first, c.period, 1) << "run " << i;
        }
    }
    // Dots are round: as tall as they are wide.
    if (c.style == AnnotationLineStyle::dotted) {
        // For width 6 the dot reaches 3 rows above 50, so row 48 is ink and row 46 is not; for
        // width 4 the rows are 49 and 47.
        const int centre = runs[1].first + runs[1].second / 2;
        EXPECT_TRUE(isInk(output, centre, 50 - int(c.width / 2) + 1));
        EXPECT_FALSE(isInk(output, centre, 50 - int(c.width / 2) - 1));
    }
}

// Dashed: 4w on, 2w off, each dash longer by its two round half-width caps.
// Dotted: empty dashes 2w apart become round dots w wide.
INSTANTIATE_TEST_SUITE_P(Styles, LinePatternTest,
                         ::testing::Values(PatternCase{"dashed_width_4", AnnotationLineStyle::dashed, 4, 20, 24},
                                           PatternCase{"dotted_width_4", AnnotationLineStyle::dotted, 4, 4, 8},
                                           PatternCase{"dotted_width_6", AnnotationLineStyle::dotted, 6, 6, 12}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AnnotationDrawTest, FillLiesUnderTheStrokeAndArrowHeadsAreNeverFilled)
{
    Annotation box = make(MarkupTool::rectangle, {{20, 20}, {80, 80}});
    box.fillColor = AnnotationColor{0, 0, 1, 1};
    box.lineWidth = 6;
    const QImage boxes = flattenAnnotations({box}, white(100, 100), QSizeF(100, 100));
    EXPECT_EQ(boxes.pixelColor(50, 50), QColor(0, 0, 255));
    // The stroke covers x from 17 to 23 and the fill begins at 20, so both reach column 22 and the
    // later one shows.
    EXPECT_EQ(boxes.pixelColor(22, 50), QColor(0, 0, 0)) << "stroke over the fill";

    Annotation arrow = make(MarkupTool::arrow, {{10, 50}, {90, 50}});
    // Set although an arrow must ignore it; the scan below looks for traces of it.
    arrow.fillColor = AnnotationColor{0, 0, 1, 1};
    arrow.lineWidth = 4;
    const QImage arrows = flattenAnnotations({arrow}, white(100, 100), QSizeF(100, 100));
    EXPECT_TRUE(isInk(arrows, 88, 50));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const QColor pixel = arrows.pixelColor(x, y);
            // Black, white and the greys between them have equal channels, so only a fill could
            // make blue exceed red. The assertion stops at the first such pixel instead of
            // reporting thousands.
            ASSERT_LE(pixel.blue() - pixel.red(), 2) << "no blue fill at " << x << "," << y;
        }
    }
}

TEST(AnnotationDrawTest, LeavesThePainterStateAsItFoundIt)
{
    QImage image = white(50, 50);
    QPainter painter(&image);
    // Neither the pen nor the offset is a default, so a function that reset the painter instead of
    // restoring it would fail too.
    painter.setPen(QPen(Qt::green, 3));
    painter.translate(5, 5);
    Annotation text = make(MarkupTool::text, {{1, 1}});
    text.text = QStringLiteral("Hi");
    drawAnnotation(text, painter);
    drawAnnotation(make(MarkupTool::ellipse, {{0, 0}, {20, 20}}), painter);
    EXPECT_EQ(painter.pen(), QPen(Qt::green, 3));
    EXPECT_EQ(painter.transform(), QTransform::fromTranslate(5, 5));
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
}

TEST(AnnotationDrawTest, MosaicsAndAnnotationsWithoutContentDrawNothing)
{
    QImage image = white(50, 50);
    {
        // The painter lives in a block of its own, so it has finished with the image before the
        // comparison.
        QPainter painter(&image);
        // A mosaic needs the pixels beneath it, which a painter does not hand over;
        // flattenAnnotations() is what applies it.
        drawAnnotation(mosaic(0, 0, 50, 50, 4), painter);
        // Half a unit is too short to count as a line.
        drawAnnotation(make(MarkupTool::line, {{10, 10}, {10.5, 10}}), painter);
        Annotation blank = make(MarkupTool::text, {{10, 10}});
        blank.text = QStringLiteral("  \n ");
        // An opaque background would show at once if text of nothing but white space were drawn.
        blank.fillColor = black;
        drawAnnotation(blank, painter);
    }
    EXPECT_EQ(image, white(50, 50));
}

// --- Text

// Ink extent of each text line: (left, right) in pixels, or (-1, -1).
QList<std::pair<int, int>> lineInk(const QImage &image, const Annotation &annotation)
{
    QList<std::pair<int, int>> extents;
    const double top = annotation.points.first().y;
    const qsizetype count = annotation.textLines().size();
    for (qsizetype i = 0; i < count; ++i) {
        int left = -1, right = -1;
        const int from = int(top + annotation.lineHeight() * double(i));
        // The end row is excluded and equals the next line's first row, so no row counts for two
        // lines.
        const int to = int(top + annotation.lineHeight() * double(i + 1));
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!isInk(image, x, y))
                    continue;
                // -1 means no ink yet, and std::min would keep it forever, so the first hit is
                // taken as it is.
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
            }
        }
        extents.append({left, right});
    }
    return extents;
}

Annotation paragraph(AnnotationTextAlignment alignment)
{
    Annotation text = make(MarkupTool::text, {{30, 20}});
    // The first line is much the widest and sets the width of the block, which leaves the other
    // two visible room to move.
    text.text = QStringLiteral("one two three four\nshort one\nend");
    text.fontSize = 24;
    text.textAlignment = alignment;
    return text;
}

struct AlignmentCase
{
    const char *name;
    AnnotationTextAlignment alignment;
    // Where a line narrower than the block sits: 0 at the left of the
    // bounds, 1 at the right, 0.5 centred.
    double place;
    // Every line but the last is stretched to the full width.
    bool justified;
};

class TextAlignmentTest : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(TextAlignmentTest, LinesSitWhereTheAlignmentPutsThem)
{
    const AlignmentCase &c = GetParam();
    const Annotation text = paragraph(c.alignment);
    const QRectF bounds = text.bounds();
    const QImage output = flattenAnnotations({text}, white(400, 150), QSizeF(400, 150));
    const QList<std::pair<int, int>> ink = lineInk(output, text);
    ASSERT_EQ(ink.size(), 3);
    const double bearing = 3; // glyphs' side bearings
    // The widest line fills the bounds whatever the alignment.
    EXPECT_NEAR(ink[0].first, bounds.left(), bearing);
    EXPECT_NEAR(ink[0].second, bounds.right(), bearing);

    for (const qsizetype line : {1, 2}) {
        // Names the line of text in a failure message, since both pass through the same checks.
        SCOPED_TRACE(line);
        const auto [left, right] = ink[line];
        // The second line is stretched even though it ends at a line break. The last one falls
        // through to the checks below, where place 0 puts it at the left.
        if (c.justified && line == 1) {
            EXPECT_NEAR(left, bounds.left(), bearing);
            EXPECT_NEAR(right, bounds.right(), bearing);
            continue;
        }
        // At least 40 units of room separate the alignments: a centred line starts 20 or more in
        // and a right-aligned one 40 or more, well beyond the tolerance of 3.
        EXPECT_LT(right - left, bounds.width() - 40) << "not stretched";
        // With a block 200 wide and a line of 120 the room is 80: the line starts at 0, 40 or 80.
        const double room = bounds.width() - (right - left);
        EXPECT_NEAR(left - bounds.left(), c.place * room, bearing);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Alignments, TextAlignmentTest,
    ::testing::Values(AlignmentCase{"left", AnnotationTextAlignment::left, 0, false},
                      AlignmentCase{"center", AnnotationTextAlignment::center, 0.5, false},
                      AlignmentCase{"right", AnnotationTextAlignment::right, 1, false},
                      AlignmentCase{"justified", AnnotationTextAlignment::justified, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnnotationTextTest, GlyphsFillTheBoxesTheGeometryMeasuresAtAnyBitmapScale)
{
    // The text is laid out on the 72-dpi device whatever the target: a bitmap
    // at twice the canvas size shows the same block twice as large.
    Annotation text = paragraph(AnnotationTextAlignment::left);
    // The capitals show the top, the g reaches below its baseline, and the wider second line ends
    // in a straight stem that marks the right edge.
    text.text = QStringLiteral("Hxg\nHHHH");
    const QRectF bounds = text.bounds();
    for (const int factor : {1, 2}) {
        QImage bitmap = white(200 * factor, 120 * factor);
        // 3780 dots per metre is about 96 dpi. Text sized by the bitmap's own density would come
        // out 96 / 72, or a third, too large already at factor 1.
        bitmap.setDotsPerMeterX(3780 * factor); // what a screen would report
        bitmap.setDotsPerMeterY(3780 * factor);
        // The canvas size stays the same for both bitmaps, so the factor alone sets the scale.
        const QImage output = flattenAnnotations({text}, bitmap, QSizeF(200, 120));
        int top = -1, bottom = -1, right = -1;
        for (int y = 0; y < output.height(); ++y) {
            for (int x = 0; x < output.width(); ++x) {
                if (!isInk(output, x, y))
                    continue;
                top = top < 0 ? y : top;
                // Rows are visited downwards, so the last one with ink remains.
                bottom = y;
                right = std::max(right, x);
            }
        }
        SCOPED_TRACE(factor);
        EXPECT_NEAR(right, bounds.right() * factor, 3.5 * factor); // H's right side bearing
        EXPECT_GE(top, bounds.top() * factor);
        EXPECT_LE(bottom, bounds.bottom() * factor);
        // Capital H rises well above the first line's middle.
        EXPECT_LT(top, (bounds.top() + text.lineHeight() * 0.35) * factor);
    }
}

TEST(AnnotationTextTest, BackgroundFillsTheWholeBlockBehindTheText)
{
    Annotation text = paragraph(AnnotationTextAlignment::center);
    text.fillColor = AnnotationColor{1, 1, 0, 1};
    text.underline = true;
    const QRectF bounds = text.bounds();
    const QImage output = flattenAnnotations({text}, white(400, 150), QSizeF(400, 150));
    const QColor yellow(255, 255, 0);
    // One pixel in from two opposite corners avoids the smoothed edge and shows that the fill
    // spans the block both ways, also beside the shorter lines.
    EXPECT_EQ(output.pixelColor(int(bounds.left()) + 1, int(bounds.top()) + 1), yellow);
    EXPECT_EQ(output.pixelColor(int(bounds.right()) - 1, int(bounds.bottom()) - 1), yellow);
    // Two pixels outside, so a fill larger than the measured block is caught.
    EXPECT_EQ(output.pixelColor(int(bounds.right()) + 2, int(bounds.top()) + 5), QColor(Qt::white));
    EXPECT_EQ(output.pixelColor(int(bounds.left()) - 2, int(bounds.bottom()) - 5), QColor(Qt::white));
    // The underline runs under the whole of the centred middle line.
    const QList<std::pair<int, int>> ink = lineInk(output, text);
    const int middle = (ink[1].first + ink[1].second) / 2;
    // "short one" has no descenders: ink below its baseline is the underline.
    const int baseline = int(std::ceil(bounds.top() + text.lineHeight() + text.textLines()[1].ascent));
    // The middle line spans one to two line heights below the top; going further would count the
    // third line's glyphs as underline.
    const int lineBottom = int(bounds.top() + 2 * text.lineHeight());
    // Two pixels in from each end keeps clear of smoothed edges, and the middle shows that the
    // underline has no gap there.
    for (const int x : {ink[1].first + 2, middle, ink[1].second - 2}) {
        int inkRows = 0;
        for (int y = baseline; y < lineBottom; ++y)
            inkRows += isInk(output, x, y) ? 1 : 0;
        EXPECT_GT(inkRows, 0) << "underline below the glyphs at " << x;
    }
}

} // namespace
