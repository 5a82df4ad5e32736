/*
 * Tests how a picture change is turned into an animation plan, and the arithmetic that plays it:
 * interpolated frames, the easing curve, turn transforms and scattered particles. A plan is made
 * from a change with the old and new frames, and its fields then say what moves, turns or fades
 * and for how long. The curve and the perspective turns are compared with independent calculations
 * written here, while the other results are compared with numbers worked out by hand. The particle
 * tests feed in small before and after images and look at which samples come out.
 */
#include "viewer/PictureTransition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace PictureTransition;

constexpr double pi = std::numbers::pi;

// The old picture: 400 × 200 with its top left at (100, 50).
const QRectF oldFrame(100, 50, 400, 200);
// Position, size and proportions all differ from the old frame, so a plan that mixed up the two
// would fail.
const QRectF newFrame(250, 0, 300, 600);

void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

TEST(PictureTransitionTest, EachChangeHasItsTimingStartAndFades)
{
    const struct
    {
        const char *name;
        RecipeChange change;
        int durationMs;
        // A quarter turn keeps the old centre (300, 150) and swaps the sides to 200 × 400, giving
        // a top left of (300 - 100, 150 - 200) = (200, -50). For the crop, 1000 / 4000 of the
        // width 400 puts x at 100 + 100 = 200, and 500 / 2000 of the height 200 puts y at 50 + 50
        // = 100.
        QRectF start;
        Turn turn;
        // The sign is opposite to the rotation's: the new picture already contains the turn, so
        // for rotation(-pi / 2) it begins turned back by pi / 2.
        double turnFrom;
        int oldFadeMs;
        int newFadeInMs;
        bool showsNewPicture;
    } rows[] = {
        // Turned a quarter, the new picture starts on the old footprint: its
        // own width is the old height.
        {"quarter turn left", RecipeChange::rotation(-pi / 2), 240, {200, -50, 200, 400}, Turn::inPlane, pi / 2, 0, 0,
         true},
        {"quarter turn right", RecipeChange::rotation(pi / 2), 240, {200, -50, 200, 400}, Turn::inPlane, -pi / 2, 0,
         0, true},
        {"half turn", RecipeChange::rotation(pi), 240, oldFrame, Turn::inPlane, -pi, 0, 0, true},
        {"left-right mirror", RecipeChange::flip(true), 240, oldFrame, Turn::aboutVerticalAxis, pi, 0, 0, true},
        {"up-down mirror", RecipeChange::flip(false), 240, oldFrame, Turn::aboutHorizontalAxis, pi, 0, 0, true},
        // The kept quarter of a 4000 × 2000 image, mapped on the old frame.
        {"crop", RecipeChange::crop({1000, 500, 2000, 1000}, {4000, 2000}), 240, {200, 100, 200, 100}, Turn::none,
         0, 140, 0, true},
        {"resize", RecipeChange::resize(), 160, oldFrame, Turn::none, 0, 0, 0, true},
        {"background removal", RecipeChange::foregroundMask(), 360, newFrame, Turn::none, 0, 220, 0, false},
        {"anything else", RecipeChange::none(), 240, oldFrame, Turn::none, 0, 120, 120, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<Plan> made = plan(row.change, oldFrame, newFrame);
        // Stops the test on an empty plan, since the checks below dereference it.
        ASSERT_TRUE(made);
        EXPECT_EQ(made->durationMs, row.durationMs);
        expectRect(made->start, row.start);
        EXPECT_EQ(made->end, newFrame);
        EXPECT_EQ(made->turn, row.turn);
        EXPECT_NEAR(made->turnFrom, row.turnFrom, 1e-12);
        EXPECT_EQ(made->oldFadeMs, row.oldFadeMs);
        EXPECT_EQ(made->oldFrame, oldFrame);
        EXPECT_EQ(made->newFadeInMs, row.newFadeInMs);
        EXPECT_EQ(made->showsNewPicture, row.showsNewPicture);
        // Of these changes only the background removal scatters pixels, and it is also the one
        // that does not show the new picture.
        EXPECT_EQ(made->scattersRemovedPixels, !row.showsNewPicture);
    }
}

TEST(PictureTransitionTest, TheZoomMoveSlidesThePictureForASixthOfASecond)
{
    const std::optional<Plan> move = zoomMove(oldFrame, newFrame);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->durationMs, 160);
    EXPECT_EQ(move->start, oldFrame);
    EXPECT_EQ(move->end, newFrame);
    EXPECT_EQ(move->turn, Turn::none);
    EXPECT_EQ(move->oldFadeMs, 0);
    // The fraction is applied linearly, without the easing curve: halfway, x is (100 + 250) / 2 =
    // 175 and the height is (200 + 600) / 2 = 400.
    expectRect(frameAt(*move, 0.5), {175, 25, 350, 400});
}

TEST(PictureTransitionTest, AFrameWithoutWidthPlaysNothing)
{
    // A negative width counts as empty just as zero does, and for a plan either frame being empty
    // is enough to get none.
    for (const QRectF &empty : {QRectF(10, 10, 0, 100), QRectF(10, 10, -5, 100)}) {
        EXPECT_FALSE(plan(RecipeChange::resize(), empty, newFrame));
        EXPECT_FALSE(plan(RecipeChange::resize(), oldFrame, empty));
        EXPECT_FALSE(zoomMove(empty, newFrame));
    }
}

// The cubic Bézier from (0, 0) through (0.2, 0.8) and (0.2, 1) to (1, 1),
// solved for x by bisection.
double bezierAt(double x)
{
    // One coordinate of the curve at parameter t. The start point is 0 and adds no term, and the
    // end point is 1, which leaves t³ on its own.
    const auto coordinate = [](double t, double first, double second) {
        const double u = 1 - t;
        return 3 * u * u * t * first + 3 * u * t * t * second + t * t * t;
    };
    double low = 0;
    double high = 1;
    // Bisection works because x only grows with t for these control points. Sixty halvings shrink
    // the interval to 2^-60, finer than the tolerance needs by far.
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (coordinate(middle, 0.2, 0.2) < x ? low : high) = middle;
    }
    return coordinate((low + high) / 2, 0.8, 1.0);
}

TEST(PictureTransitionTest, TheCurveIsTheCubicThroughItsTwoControlPoints)
{
    const QEasingCurve eased = curve();
    EXPECT_EQ(eased.type(), QEasingCurve::BezierSpline);
    // The tolerance is wider than for the geometry because two different numerical solutions of
    // the curve are compared.
    for (double x : {0.0, 0.05, 0.275, 0.5, 0.9, 1.0})
        EXPECT_NEAR(eased.valueForProgress(x), bezierAt(x), 1e-3) << x;
}

// A point (x, y) of a picture centred on `centre`, turned by `angle` about
// its vertical axis, seen in perspective from 900 points in front of
// `origin`: the oracle for the mirror's projective map.
QPointF projected(QPointF point, double angle, QPointF centre, QPointF origin)
{
    const double x = point.x() * std::cos(angle);
    // Negative z lies away from the viewer. At a small positive angle the right side recedes, so w
    // exceeds 1 and that side is drawn smaller: z = -150 gives w = 1 + 150 / 900, about 1.17.
    const double z = -point.x() * std::sin(angle);
    const double w = 1 - z / 900;
    // Dividing the offset from the origin by w pulls distant points towards the origin; a point
    // with z = 0 has w = 1 and stays where it is.
    return origin + (centre - origin + QPointF(x, point.y())) / w;
}

TEST(PictureTransitionTest, AMirrorTurnsInPerspectiveFromNineHundredPoints)
{
    const QPointF centre(300, 200);
    const QPointF origin(400, 300);
    // The angles run from flat to flat, with values on both sides of the edge-on position at pi /
    // 2.
    for (double angle : {0.0, pi / 4, pi / 2 - 0.1, 2.5, pi}) {
        const QTransform turned = turnTransform(Turn::aboutVerticalAxis, angle, centre, origin);
        for (const QPointF &point : {QPointF(0, 0), QPointF(150, -100), QPointF(-150, 100), QPointF(-150, -100)}) {
            const QPointF expected = projected(point, angle, centre, origin);
            const QPointF actual = turned.map(point);
            EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << angle << " " << point.x() << "," << point.y();
            EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << angle << " " << point.x() << "," << point.y();
        }
        // About the horizontal axis the same, with the axes exchanged.
        const QTransform tipped = turnTransform(Turn::aboutHorizontalAxis, angle, centre, origin);
        // Point, centre and origin all have x and y exchanged here, so the result's y is compared
        // with the transform's x and the other way round.
        const QPointF swapped = projected(QPointF(-100, 150), angle, QPointF(200, 300), QPointF(300, 400));
        EXPECT_NEAR(tipped.map(QPointF(150, -100)).x(), swapped.y(), 1e-9) << angle;
        EXPECT_NEAR(tipped.map(QPointF(150, -100)).y(), swapped.x(), 1e-9) << angle;
    }
    // At π the picture shows mirrored, at its own size where the view is
    // centred on it.
    const QPointF mirrored = turnTransform(Turn::aboutVerticalAxis, pi, origin, origin).map(QPointF(150, 40));
    EXPECT_NEAR(mirrored.x(), origin.x() - 150, 1e-9);
    EXPECT_NEAR(mirrored.y(), origin.y() + 40, 1e-9);
}

TEST(PictureTransitionTest, ARotationTurnsInThePlaneAboutThePicturesCentre)
{
    // With y pointing down, a quarter turn takes (100, 0) to (0, 100), and adding the centre gives
    // (300, 300). The origin plays no part without perspective.
    const QTransform turned = turnTransform(Turn::inPlane, pi / 2, QPointF(300, 200), QPointF(0, 0));
    EXPECT_TRUE(turned.isAffine());
    const QPointF corner = turned.map(QPointF(100, 0));
    EXPECT_NEAR(corner.x(), 300, 1e-9);
    EXPECT_NEAR(corner.y(), 300, 1e-9);
    // Without a turn the angle 1 is ignored and only the centre is added: (1 + 5, 1 + 6) = (6, 7).
    EXPECT_EQ(turnTransform(Turn::none, 1, QPointF(5, 6), {}).map(QPointF(1, 1)), QPointF(6, 7));
}

// The size differs from the 32 × 32 sampling grid, so the samples have to be scaled to the image.
QImage filled(QColor color)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(PictureTransitionTest, OnlyOpaquePixelsMadeTransparentScatterAtMostNinetySix)
{
    const QImage opaque = filled(QColor(200, 100, 50));
    const QImage clear = filled(Qt::transparent);
    QImage rightHalfRemoved = opaque;
    for (int y = 0; y < rightHalfRemoved.height(); ++y) {
        for (int x = rightHalfRemoved.width() / 2; x < rightHalfRemoved.width(); ++x)
            rightHalfRemoved.setPixelColor(x, y, Qt::transparent);
    }
    // Samples every seventh pixel of 32 × 32; the right half is columns 16
    // to 31.
    int rightSamples = 0;
    // The step visits 147 indices, more than the limit of 96, which is why full removal is capped.
    // The right half holds 74 of them.
    for (int index = 0; index < 1024; index += 7)
        rightSamples += index % 32 >= 16;
    const struct
    {
        const char *name;
        QImage before;
        QImage after;
        // A sample needs to be clearly visible before and gone after: alpha 150 before gives no
        // particle, and neither does a fade from opaque to alpha 100.
        int particles;
    } rows[] = {
        {"fully removed", opaque, clear, 96},
        {"nothing removed", opaque, opaque, 0},
        {"only faded", opaque, filled(QColor(200, 100, 50, 100)), 0},
        {"barely visible before", filled(QColor(200, 100, 50, 150)), clear, 0},
        {"right half removed", opaque, rightHalfRemoved, rightSamples},
        {"no picture", QImage(), clear, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QList<Particle> particles = scatterRemovedPixels(row.before, row.after, oldFrame);
        EXPECT_EQ(particles.size(), row.particles);
        if (QString::fromLatin1(row.name).startsWith(QLatin1String("right"))) {
            for (const Particle &particle : particles)
                EXPECT_GE(particle.index % 32, 16);
        }
    }
    // Below the limit, the count expected for the right half comes from the choice of samples and
    // not from the cap.
    EXPECT_LT(rightSamples, 96) << "the right half is not capped";
}

TEST(PictureTransitionTest, AParticleTakesItsSamplesColourPlaceSizeAndDrift)
{
    // Half-transparent before: the colour is un-premultiplied.
    const QList<Particle> particles =
        scatterRemovedPixels(filled(QColor(200, 100, 50, 204)), filled(Qt::transparent), oldFrame);
    ASSERT_EQ(particles.size(), 96);
    const struct
    {
        // Place in the list, as opposed to the sample's index in the grid. With everything removed
        // no sample is skipped, so the index is 7 × position: 5 gives 35 and 95 gives 665, which
        // is column 25 of row 20.
        int position;
        int index;
        QPointF centre;
        // The side is 3 plus the index mod 4: 0 gives 3, 35 gives 3 + 3 = 6 and 665 gives 3 + 1 =
        // 4.
        double side;
        // Across it is 2 × (index mod 17 - 8), and vertically -(index mod 23 + 14), so these drift
        // upwards. Index 35 gives 2 × (1 - 8) = -14 and -(12 + 14) = -26.
        QPointF drift;
    } rows[] = {
        {0, 0, {100 + 0.5 / 32 * 400, 50 + 0.5 / 32 * 200}, 3, {-16, -14}},
        // Index 35: column 3, row 1; 35 mod 4 = 3, mod 17 = 1, mod 23 = 12.
        {5, 35, {100 + 3.5 / 32 * 400, 50 + 1.5 / 32 * 200}, 6, {-14, -26}},
        {95, 665, {100 + 25.5 / 32 * 400, 50 + 20.5 / 32 * 200}, 4, {2 * (665 % 17 - 8), -(665 % 23 + 14)}},
    };
    for (const auto &row : rows) {
        const Particle &particle = particles[row.position];
        EXPECT_EQ(particle.index, row.index);
        EXPECT_NEAR(particle.centre.x(), row.centre.x(), 1e-9) << row.index;
        EXPECT_NEAR(particle.centre.y(), row.centre.y(), 1e-9) << row.index;
        EXPECT_EQ(particle.side, row.side) << row.index;
        EXPECT_EQ(particle.drift, row.drift) << row.index;
        // A colour left premultiplied would have red at 200 × 204 / 255 = 160 and miss this bound.
        EXPECT_NEAR(particle.color.redF(), 200 / 255.0, 0.01);
        EXPECT_NEAR(particle.color.greenF(), 100 / 255.0, 0.01);
        EXPECT_NEAR(particle.color.blueF(), 50 / 255.0, 0.01);
        // The particle's alpha is not the sample's own, which is 204 / 255 = 0.8.
        EXPECT_NEAR(particle.color.alphaF(), 0.75, 0.001);
    }
}

} // namespace
