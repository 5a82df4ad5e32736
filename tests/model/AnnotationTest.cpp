/*
 * Tests the annotation record from plain value to edited shape: equality and defaults, what counts
 * as content, paths, text measures, hits and handles, and finally moving and resizing within a
 * canvas. Most tests build an annotation with shape() or textAnnotation(), change a field or two,
 * and compare the result of one call. Moving and resizing return a new annotation and leave the
 * original as it was, so one original can serve several checks. Text results depend on the
 * installed fonts, so they are compared with tolerances or with each other.
 */
#include "model/annotation/Annotation.h"

#include "AnnotationFixtures.h"

#include <QFontInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AnnotationFixtures::testFont;

// An annotation in the default colour.
Annotation shape(MarkupTool tool, QList<AnnotationPoint> points)
{
    // Each call gets a fresh id, so two shapes from the same arguments are not equal.
    return Annotation(tool, std::move(points), testFont);
}

// The single point is the top-left corner of the text block.
Annotation textAnnotation(const QString &text, double fontSize = 24)
{
    Annotation annotation = shape(MarkupTool::text, {{10, 20}});
    annotation.text = text;
    annotation.fontSize = fontSize;
    return annotation;
}

// --- The model

TEST(AnnotationModelTest, EqualityCountsEveryField)
{
    const Annotation a = shape(MarkupTool::rectangle, {{0, 0}, {10, 10}});
    Annotation sameButId = a;
    // The copy keeps the id of a, so each pair in this test differs in one field only.
    sameButId.id = QUuid::createUuid();
    EXPECT_NE(a, sameButId);

    Annotation transparentFill = a;
    // A fill with zero alpha is still a set value and differs from having no fill.
    transparentFill.fillColor = AnnotationColor{0, 0, 0, 0};
    EXPECT_NE(a, transparentFill);
    EXPECT_NE(qHash(a), qHash(transparentFill));

    Annotation negativeZero = a;
    // -0.0 equals 0.0 but has other bits. Equal annotations must hash alike, so the hash cannot be
    // taken from the raw bytes of the coordinates.
    negativeZero.points[0].x = -0.0;
    EXPECT_EQ(a, negativeZero);
    EXPECT_EQ(qHash(a), qHash(negativeZero));
}

TEST(AnnotationModelTest, DefaultsOfTheRecord)
{
    const Annotation a = shape(MarkupTool::pen, {});
    EXPECT_EQ(a.color, (AnnotationColor{1, 0.2, 0.15, 1}));
    EXPECT_FALSE(a.fillColor.has_value());
    EXPECT_EQ(a.lineWidth, 4);
    EXPECT_EQ(a.blockSize, 16);
    EXPECT_EQ(a.fontSize, 24);
    EXPECT_EQ(a.textAlignment, AnnotationTextAlignment::left);
    EXPECT_EQ(a.lineStyle, AnnotationLineStyle::solid);
    EXPECT_NE(a.id, shape(MarkupTool::pen, {}).id);
}

TEST(AnnotationModelTest, ToolsFromTitlesAndTheirTraits)
{
    // The lookup is case sensitive and goes by the title, which may differ from the enumerator, as
    // with "Justify" for justified.
    EXPECT_EQ(MarkupTool::fromRawValue("Rounded Rectangle"), MarkupTool::roundedRectangle);
    EXPECT_FALSE(MarkupTool::fromRawValue("rounded rectangle").has_value());
    EXPECT_EQ(MarkupTool(MarkupTool::select).rawValue(), "Select Annotations");
    EXPECT_EQ(AnnotationTextAlignment::fromRawValue("Justify"), AnnotationTextAlignment::justified);
    EXPECT_EQ(AnnotationLineStyle::fromRawValue("Dotted"), AnnotationLineStyle::dotted);

    // The lists keep the order of allCases(), so reordering the tools there fails this test just
    // as a changed trait does.
    QList<MarkupTool> filled, lines;
    for (MarkupTool tool : MarkupTool::allCases()) {
        if (tool.supportsFill())
            filled.append(tool);
        if (tool.isLine())
            lines.append(tool);
    }
    EXPECT_EQ(filled, (QList<MarkupTool>{MarkupTool::rectangle, MarkupTool::roundedRectangle,
                                         MarkupTool::ellipse, MarkupTool::text}));
    EXPECT_EQ(lines, (QList<MarkupTool>{MarkupTool::line, MarkupTool::arrow}));
}

// --- Content

struct ContentCase
{
    const char *name;
    MarkupTool tool;
    QList<AnnotationPoint> points;
    QString text;
    bool hasContent;
};

class AnnotationContentTest : public ::testing::TestWithParam<ContentCase> {};

// The text is set for every tool, but the cases give one only to the text tool.
TEST_P(AnnotationContentTest, DrawsSomething)
{
    Annotation annotation = shape(GetParam().tool, GetParam().points);
    annotation.text = GetParam().text;
    EXPECT_EQ(annotation.hasContent(), GetParam().hasContent);
}

// One point is enough for a pen. A rectangle needs one side of a pixel, so {1, 0} counts despite
// its zero height, while a mosaic needs both sides and fails at 30 × 0.5. The arrow's sides are
// 0.8 each, but its length is about 1.13. Text needs at least one character that is not white
// space.
INSTANTIATE_TEST_SUITE_P(
    Annotations, AnnotationContentTest,
    ::testing::Values(
        ContentCase{"no_points", MarkupTool::pen, {}, "", false},
        ContentCase{"select", MarkupTool::select, {{0, 0}, {50, 50}}, "", false},
        ContentCase{"pen_dot", MarkupTool::pen, {{3, 3}}, "", true},
        ContentCase{"rectangle_half_pixel", MarkupTool::rectangle, {{0, 0}, {0.5, 0}}, "", false},
        ContentCase{"rectangle_one_pixel", MarkupTool::rectangle, {{0, 0}, {1, 0}}, "", true},
        ContentCase{"arrow_diagonal", MarkupTool::arrow, {{0, 0}, {0.8, 0.8}}, "", true},
        ContentCase{"mosaic_flat", MarkupTool::mosaic, {{0, 0}, {30, 0.5}}, "", false},
        ContentCase{"mosaic_area", MarkupTool::mosaic, {{0, 0}, {1, 1}}, "", true},
        ContentCase{"text_blank", MarkupTool::text, {{0, 0}}, " \n\t\n ", false},
        ContentCase{"text", MarkupTool::text, {{0, 0}}, "A\n", true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Geometry

TEST(AnnotationGeometryTest, PenDotIsATinySegment)
{
    const Annotation dot = shape(MarkupTool::pen, {{5, 5}});
    const QPainterPath path = dot.path();
    // A move and a line: a lone move would give the stroke nothing to draw.
    ASSERT_EQ(path.elementCount(), 2);
    EXPECT_NEAR(path.elementAt(1).x - path.elementAt(0).x, 0.001, 1e-12);
    EXPECT_EQ(path.elementAt(1).y, path.elementAt(0).y);
    // 0.001 for the segment plus 2 on each side from the default line width of 4.
    EXPECT_NEAR(dot.bounds().width(), 4.001, 1e-9) << "grown by half the line width on each side";
}

TEST(AnnotationGeometryTest, ArrowHeadLength)
{
    Annotation shortArrow = shape(MarkupTool::arrow, {{0, 0}, {10, 0}});
    shortArrow.lineWidth = 2;
    // The points run wing, tip, wing, so index 1 is the arrow's end.
    QList<QPointF> head = shortArrow.arrowHeadPoints();
    ASSERT_EQ(head.size(), 3);
    EXPECT_EQ(head[1], QPointF(10, 0));
    EXPECT_NEAR(QLineF(head[0], head[1]).length(), 10, 1e-9);

    Annotation longArrow = shape(MarkupTool::arrow, {{0, 0}, {100, 0}});
    longArrow.lineWidth = 5;
    head = longArrow.arrowHeadPoints();
    EXPECT_NEAR(QLineF(head[2], head[1]).length(), 20, 1e-9);
    // 20 · sin 30° = 10, and the wings start 20 · cos 30°, about 17.3, behind the tip.
    EXPECT_NEAR(head[0].y(), 10, 1e-9) << "wings stand 30 degrees off the shaft";
    EXPECT_NEAR(head[2].y(), -10, 1e-9);
    EXPECT_NEAR(head[0].x(), 100 - 20 * std::cos(M_PI / 6), 1e-9);
    EXPECT_TRUE(shape(MarkupTool::line, {{0, 0}, {100, 0}}).arrowHeadPoints().isEmpty());
}

TEST(AnnotationGeometryTest, TextLinesAndBounds)
{
    const Annotation text = textAnnotation("A\n");
    const QList<Annotation::TextLine> lines = text.textLines();
    // The trailing line break opens a second, empty line, which counts towards the height.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].text, "");
    // DejaVu Sans: ascent 0.928 + descent 0.236 of the pixel size.
    EXPECT_NEAR(text.lineHeight(), 24 * 1.164, 1.0);
    const QRectF bounds = text.bounds();
    EXPECT_EQ(bounds.topLeft(), QPointF(10, 20));
    EXPECT_DOUBLE_EQ(bounds.height(), 2 * text.lineHeight());
    EXPECT_GT(bounds.width(), 1);
    EXPECT_EQ(textAnnotation("").bounds().width(), 1) << "at least one pixel wide";

    Annotation bold = textAnnotation("Wide words");
    bold.bold = true;
    EXPECT_GT(bold.bounds().width(), textAnnotation("Wide words").bounds().width());
    // Glyph advances may be rounded, so twice the font size need not give exactly twice the width.
    EXPECT_GT(textAnnotation("Wide words", 48).bounds().width(),
              1.8 * textAnnotation("Wide words", 24).bounds().width())
        << "font size is in canvas pixels";
}

TEST(AnnotationGeometryTest, SystemFontNameMapsToTheSystemFont)
{
    Annotation text = textAnnotation("Hello");
    text.fontName = QString::fromLatin1(Annotation::systemFontName);
    // Which family this is depends on the machine, so only its presence and a plausible text width
    // are checked.
    EXPECT_FALSE(text.textFont().family().isEmpty());
    EXPECT_GT(text.bounds().width(), 10);
}

// The markup bar offers faces by fontconfig's names, family then style.
TEST(AnnotationGeometryTest, AFaceNameDrawsInThatFace)
{
    Annotation text = textAnnotation("Hello");
    text.fontName = QStringLiteral("DejaVu Serif Bold");
    // QFontInfo reports the font that was really matched, while QFont only holds the request. A
    // face name that failed to resolve would show up here.
    const QFontInfo bold(text.textFont());
    EXPECT_EQ(bold.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_TRUE(bold.bold());
    EXPECT_FALSE(bold.italic());
    text.fontName = QStringLiteral("DejaVu Serif Italic");
    EXPECT_TRUE(QFontInfo(text.textFont()).italic());
    EXPECT_FALSE(QFontInfo(text.textFont()).bold());
    text.bold = true;
    EXPECT_TRUE(QFontInfo(text.textFont()).bold()) << "Bold on top of a face";
    text.fontName = QStringLiteral("DejaVu Sans");
    // The same annotation is reused, so the flag set above has to be cleared first.
    text.bold = false;
    EXPECT_EQ(QFontInfo(text.textFont()).family(), QStringLiteral("DejaVu Sans")) << "a family name as before";
}

struct HitCase
{
    const char *name;
    MarkupTool tool;
    QPointF point;
    bool hit;
};

class AnnotationHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(AnnotationHitTest, Hits)
{
    // Boxes from (10, 10) to (60, 40); lines along the same diagonal.
    const Annotation annotation = shape(GetParam().tool, {{10, 10}, {60, 40}});
    // The tolerance of 3 comes on top of half the line width.
    EXPECT_EQ(annotation.hitTest(GetParam().point, 3), GetParam().hit);
}

// The box ends at x = 60, and 2 for half the stroke plus 3 reaches 65, so 64 hits and 70 misses.
// An ellipse is hit anywhere in its bounds, even outside the curve at (11, 11). Lines go by
// distance to the stroke: (35, 28) is about 2.6 away and hits, while (35, 40) is about 12.9 away
// and misses although it lies within the bounds.
INSTANTIATE_TEST_SUITE_P(
    Points, AnnotationHitTest,
    ::testing::Values(HitCase{"box_inside", MarkupTool::rectangle, {35, 25}, true},
                      HitCase{"ellipse_corner_inside_bounds", MarkupTool::ellipse, {11, 11}, true},
                      HitCase{"box_within_tolerance", MarkupTool::rectangle, {64, 25}, true},
                      HitCase{"box_outside", MarkupTool::rectangle, {70, 25}, false},
                      HitCase{"line_on_stroke", MarkupTool::line, {35, 25}, true},
                      HitCase{"line_near_stroke", MarkupTool::line, {35, 28}, true},
                      HitCase{"line_off_stroke", MarkupTool::line, {35, 40}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnnotationGeometryTest, Handles)
{
    const auto line = shape(MarkupTool::arrow, {{1, 2}, {3, 4}}).handles();
    ASSERT_EQ(line.size(), 2);
    EXPECT_EQ(line[0], std::make_pair(AnnotationHandle::start, QPointF(1, 2)));
    EXPECT_EQ(line[1], std::make_pair(AnnotationHandle::end, QPointF(3, 4)));

    // The points are given in reverse, yet the handles are named by the sorted rectangle, with its
    // top-left corner first.
    const auto box = shape(MarkupTool::ellipse, {{60, 40}, {10, 10}}).handles();
    ASSERT_EQ(box.size(), 4);
    EXPECT_EQ(box[0], std::make_pair(AnnotationHandle::topLeft, QPointF(10, 10)));
    EXPECT_EQ(box[3], std::make_pair(AnnotationHandle::bottomRight, QPointF(60, 40)));

    // Pens and mosaics offer no handles, and neither does a line without points.
    EXPECT_TRUE(shape(MarkupTool::pen, {{1, 1}, {5, 5}}).handles().isEmpty());
    EXPECT_TRUE(shape(MarkupTool::mosaic, {{1, 1}, {5, 5}}).handles().isEmpty());
    EXPECT_TRUE(shape(MarkupTool::line, {}).handles().isEmpty());
}

// --- Editing

TEST(AnnotationEditingTest, MovingStopsAtTheCanvasEdges)
{
    const QSizeF canvas(100, 100);
    const Annotation atLeft = shape(MarkupTool::rectangle, {{0, 10}, {20, 30}});
    // The left edge is already at 0, so the -15 is dropped while the 5 downwards still applies.
    // Each axis is limited by itself.
    EXPECT_EQ(atLeft.moved(QPointF(-15, 5), canvas).points,
              (QList<AnnotationPoint>{{0, 15}, {20, 35}}));

    // Twice as wide as the canvas, it cannot fit both edges. Even a zero offset shifts it by -100,
    // which leaves x from -100 to 100.
    const Annotation wide = shape(MarkupTool::rectangle, {{0, 0}, {200, 10}});
    const Annotation moved = wide.moved(QPointF(0, 0), canvas);
    EXPECT_EQ(moved.points.last().x, 100) << "the right edge wins";
    EXPECT_EQ(moved.id, wide.id);
}

TEST(AnnotationEditingTest, LinesNeverCollapse)
{
    const QSizeF canvas(100, 100);
    const Annotation line = shape(MarkupTool::line, {{10, 10}, {50, 50}});
    // The end would land on the start at (10, 10), so the line comes back unchanged, id included.
    EXPECT_EQ(line.resized(AnnotationHandle::end, QPointF(-40, -40), canvas), line);
    // (50, 50) plus the offset is (150, -50), which is clamped to (100, 0).
    EXPECT_EQ(line.resized(AnnotationHandle::end, QPointF(100, -100), canvas).points.last(),
              (AnnotationPoint{100, 0}));
    EXPECT_EQ(line.resized(AnnotationHandle::start, QPointF(-5, 5), canvas).points.first(),
              (AnnotationPoint{5, 15}));
    // A corner handle does not belong to a line and changes nothing.
    EXPECT_EQ(line.resized(AnnotationHandle::topLeft, QPointF(5, 5), canvas), line);
}

TEST(AnnotationEditingTest, BoxesKeepAPixelAndNeverFlip)
{
    const QSizeF canvas(100, 100);
    const Annotation box = shape(MarkupTool::rectangle, {{10, 10}, {50, 40}});
    // The corner would go to (90, 90), past the opposite corner at (50, 40). It stops one pixel
    // short, at (49, 39).
    const Annotation dragged = box.resized(AnnotationHandle::topLeft, QPointF(80, 80), canvas);
    EXPECT_EQ(dragged.pointsRect(), QRectF(49, 39, 1, 1));

    // The right edge would reach 150 and stops at the canvas edge, 100, giving width 90. The
    // bottom goes from 40 to 45, giving height 35.
    const Annotation grown = box.resized(AnnotationHandle::bottomRight, QPointF(100, 5), canvas);
    EXPECT_EQ(grown.pointsRect(), QRectF(10, 10, 90, 35));
    EXPECT_EQ(shape(MarkupTool::pen, {{1, 1}, {5, 5}}).resized(AnnotationHandle::topLeft,
                                                               QPointF(1, 1), canvas)
                  .points,
              (QList<AnnotationPoint>{{1, 1}, {5, 5}}));
}

TEST(AnnotationEditingTest, TextScalesItsFontWithinLimits)
{
    const QSizeF canvas(2000, 2000);
    const Annotation text = textAnnotation("Hello", 10);
    const QRectF frame = text.frame();
    // Dragging by the full frame size would shrink the block to nothing; the font size stops at 4.
    const Annotation tiny =
        text.resized(AnnotationHandle::bottomRight, QPointF(-frame.width(), -frame.height()), canvas);
    EXPECT_EQ(tiny.fontSize, 4);
    EXPECT_EQ(tiny.points.first(), text.points.first()) << "anchored at the fixed corner";

    // Both sides grow by their own length, so the scale is 2 and the font size goes from 10 to 20.
    const Annotation doubled = text.resized(AnnotationHandle::bottomRight,
                                            QPointF(frame.width(), frame.height()), canvas);
    EXPECT_NEAR(doubled.fontSize, 20, 1e-9);

    // Leaves 5 pixels to the right of the text. The height of 1000 is ample, so the width sets the
    // limit.
    const QSizeF small(frame.right() + 5, 1000);
    const Annotation limited =
        text.resized(AnnotationHandle::bottomRight, QPointF(500, 500), small);
    // The extra pixel allows for glyph widths that do not grow in exact proportion to the font
    // size.
    EXPECT_LE(limited.bounds().right(), small.width() + 1) << "the block stays inside the canvas";
    EXPECT_GT(limited.fontSize, 10);
    // The font can grow at most by the ratio of the width available from the left edge to the
    // present width.
    EXPECT_LE(limited.fontSize, 10 * (small.width() - frame.left()) / frame.width() + 1e-9);
}

TEST(AnnotationEditingTest, ViewPointsMapOntoTheImage)
{
    const QSizeF image(400, 200);
    const QRectF shown(100, 50, 200, 100);
    // The position within the shown rectangle is scaled to the image: (200 - 100) / 200 · 400 =
    // 200 and (100 - 50) / 100 · 200 = 100. Points outside are clamped to the image's edges.
    EXPECT_EQ(imagePoint(QPointF(200, 100), image, shown), QPointF(200, 100));
    EXPECT_EQ(imagePoint(QPointF(20, 100), image, shown), QPointF(0, 100));
    EXPECT_EQ(imagePoint(QPointF(900, 900), image, shown), QPointF(400, 200));
    // With 1 as the divisor, 5 · 400 and 5 · 200 lie far outside and are clamped to the
    // bottom-right corner.
    EXPECT_EQ(imagePoint(QPointF(5, 5), image, QRectF(0, 0, 0, 0)), QPointF(400, 200))
        << "an empty view rectangle divides by 1";
}

} // namespace
