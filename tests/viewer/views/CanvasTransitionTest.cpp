#include "CanvasTestSupport.h"

#include "model/edit/EditRecipe.h"
#include "platform/ReduceMotion.h"
#include "viewer/views/CanvasTransitionView.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {


// Every animation of `overlay` at `ms` from its start.
void stepTo(CanvasTransitionView &overlay, int ms)
{
    for (QVariantAnimation *animation : overlay.animations())
        animation->setCurrentTime(ms);
}

const EditRecipe unedited;
const EditRecipe turnedRight = EditRecipe().appendingGeometry(GeometryCommand::rotateRight);
const EditRecipe turnedTwice = turnedRight.appendingGeometry(GeometryCommand::rotateRight);

// A canvas with an 800 × 600 visible area on a clock moved by hand, inside a
// window of its own size, showing a 1600 × 800 photo (a red 400 × 200
// picture of it) at fit 0.5: the picture lies at (0, 100, 800, 400).
class CanvasTransitionTest : public ::testing::Test
{
protected:
    CanvasTransitionTest() : canvas(clock, &window)
    {
        window.resize(800, 600);
        canvas.resize(800, 600);
        canvas.setCanvasBackground(canvasBackground);
        canvas.setReduceMotion(motion);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        canvas.configure(shownPicture, photo, unedited);
        settle();
    }

    // The photo turned a quarter to the right: 800 × 1600, at fit 0.375
    // it lies at (250, 0, 300, 600).
    void turnRight(QColor color = Qt::blue)
    {
        canvas.configure(solidPicture({200, 400}, color), assetOf(QStringLiteral("photo.jpg"), {800, 1600}),
                         turnedRight);
    }

    CanvasTransitionView &overlay() { return *canvas.motionOverlay(); }
    QImage grab() { return canvas.grab().toImage(); }

    ManualClock clock;
    ReduceMotion motion;
    QWidget window;
    ImageScrollView canvas;
    const ImageAsset photo = assetOf(QStringLiteral("photo.jpg"), {1600, 800});
    const OpenedImage shownPicture = solidPicture({400, 200}, Qt::red);
};

TEST_F(CanvasTransitionTest, AQuarterTurnStartsOnTheOldFootprintAndEndsOnTheClock)
{
    turnRight();
    ASSERT_TRUE(overlay().isAnimating());
    ASSERT_TRUE(overlay().plan());
    EXPECT_EQ(overlay().plan()->turn, PictureTransition::Turn::inPlane);
    EXPECT_EQ(overlay().plan()->durationMs, 240);
    // Width and height exchanged about the old centre, then turned back.
    EXPECT_EQ(overlay().plan()->start, QRectF(200, -100, 400, 800));
    EXPECT_EQ(overlay().plan()->end, QRectF(250, 0, 300, 600));
    EXPECT_TRUE(canvas.documentView()->isPictureHidden()) << "the overlay stands in for the picture";

    // At the start the new picture covers the old one's place.
    stepTo(overlay(), 0);
    QImage shown = grab();
    EXPECT_EQ(shown.pixelColor(20, 300), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(400, 50), canvasBackground);
    // Midway it has moved on, and at the end it lies on the new frame.
    stepTo(overlay(), 120);
    const QRectF midway = overlay().pictureFrame();
    EXPECT_GT(midway.width(), 300);
    EXPECT_LT(midway.width(), 400);
    stepTo(overlay(), 240);
    EXPECT_EQ(overlay().pictureFrame(), QRectF(250, 0, 300, 600));
    shown = grab();
    EXPECT_EQ(shown.pixelColor(400, 580), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(100, 300), canvasBackground);

    clock.advance(239ms);
    settle();
    EXPECT_TRUE(overlay().isAnimating());
    clock.advance(1ms);
    settle();
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_FALSE(overlay().isVisible());
    EXPECT_FALSE(canvas.documentView()->isPictureHidden());
    EXPECT_EQ(grab().pixelColor(400, 300), QColor(Qt::blue)) << "the canvas shows its own picture";
}

TEST_F(CanvasTransitionTest, ANewSizeBeforeItsRenderingKeepsThePictureUntilTheRenderingPlaysFromThere)
{
    // The edit's size comes with the bitmap still shown.
    canvas.configure(shownPicture, assetOf(QStringLiteral("photo.jpg"), {800, 1600}), turnedRight);
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_EQ(canvas.viewportTransform()->imageSize, QSizeF(800, 1600)) << "measured in the new size at once";
    QImage shown = grab();
    EXPECT_EQ(shown.pixelColor(20, 300), QColor(Qt::red)) << "the picture stays where it was";
    EXPECT_EQ(shown.pixelColor(400, 50), canvasBackground);

    turnRight();
    ASSERT_TRUE(overlay().isAnimating());
    EXPECT_EQ(overlay().plan()->turn, PictureTransition::Turn::inPlane);
    EXPECT_EQ(overlay().plan()->start, QRectF(200, -100, 400, 800));
    EXPECT_EQ(overlay().plan()->end, QRectF(250, 0, 300, 600));
}

TEST_F(CanvasTransitionTest, TheEndWaitsForTheCanvasToHaveItsNewPictureReady)
{
    // A large picture is prepared away from the main thread; this one stands
    // for it, ready when the test says.
    ASSERT_TRUE(overlay().isPictureComing);
    bool coming = true;
    overlay().isPictureComing = [&coming] { return coming; };
    turnRight();
    clock.advance(240ms);
    settle();
    EXPECT_TRUE(overlay().isAnimating()) << "the final state stays instead of the old picture";
    EXPECT_TRUE(canvas.documentView()->isPictureHidden());

    coming = false;
    Q_EMIT canvas.documentView()->pictureReady();
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_FALSE(canvas.documentView()->isPictureHidden());

    // A picture that arrives while the transition still has time ends
    // nothing.
    canvas.configure(solidPicture({400, 200}, Qt::red), photo, unedited);
    Q_EMIT canvas.documentView()->pictureReady();
    EXPECT_TRUE(overlay().isAnimating());
}

TEST_F(CanvasTransitionTest, ASecondEditCutsTheFirstShortAndTheSameRenderingLetsItGoOn)
{
    turnRight();
    QVariantAnimation *moving = overlay().animation(QStringLiteral("frame"));
    ASSERT_TRUE(moving);
    stepTo(overlay(), 100);

    // The same recipe again (a sharper rendering): the transition goes on.
    turnRight(Qt::darkBlue);
    EXPECT_TRUE(overlay().isAnimating());
    EXPECT_EQ(overlay().animation(QStringLiteral("frame")), moving);
    EXPECT_EQ(moving->currentTime(), 100);

    // A second quarter turn starts from where the first one ends.
    canvas.configure(solidPicture({400, 200}, Qt::green), photo, turnedTwice);
    ASSERT_TRUE(overlay().isAnimating());
    EXPECT_EQ(overlay().plan()->start, QRectF(100, 150, 600, 300));
    EXPECT_EQ(overlay().plan()->end, QRectF(0, 100, 800, 400));
    EXPECT_EQ(overlay().plan()->turn, PictureTransition::Turn::inPlane);

    // Another photo never transitions.
    canvas.configure(solidPicture({400, 200}, Qt::red), assetOf(QStringLiteral("other.jpg"), {1600, 800}),
                     unedited);
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_FALSE(canvas.documentView()->isPictureHidden());
}

// The final picture after the preview: the same picture, sharper. Frames
// taken through what would be a cross-fade show the picture throughout,
// never the background through it.
TEST_F(CanvasTransitionTest, ASharperRenderingOfTheShownPictureSwapsWithoutAFlash)
{
    const QColor shown = grab().pixelColor(400, 300);
    ASSERT_EQ(shown, QColor(Qt::red));
    canvas.configure(solidPicture({1600, 800}, Qt::red), photo, unedited);
    for (int ms : {0, 30, 60, 90, 120, 200}) {
        stepTo(overlay(), ms);
        EXPECT_EQ(grab().pixelColor(400, 300), shown) << ms << " ms after the swap";
    }
    EXPECT_FALSE(overlay().isAnimating());
}

TEST_F(CanvasTransitionTest, MarkupOrReducedMotionAddNothing)
{
    // Markup shown after the change.
    OpenedImage marked = solidPicture({200, 400}, Qt::blue);
    marked.annotationPresentation = AnnotationPresentation{};
    canvas.configure(marked, assetOf(QStringLiteral("photo.jpg"), {800, 1600}), turnedRight);
    EXPECT_FALSE(overlay().isAnimating());
    // And shown before it.
    canvas.configure(solidPicture({400, 200}, Qt::red), photo, unedited);
    EXPECT_FALSE(overlay().isAnimating());

    motion.setOn(true);
    turnRight();
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_FALSE(overlay().isVisible());
    EXPECT_FALSE(canvas.documentView()->isPictureHidden());
    canvas.setScale(1, {400, 300}, true);
    EXPECT_FALSE(overlay().isAnimating()) << "no zoom move either";

    // Switched on while a transition plays, it ends it.
    motion.setOn(false);
    canvas.configure(solidPicture({400, 200}, Qt::red), photo, unedited);
    ASSERT_TRUE(overlay().isAnimating());
    motion.setOn(true);
    EXPECT_FALSE(overlay().isAnimating());
    EXPECT_FALSE(canvas.documentView()->isPictureHidden());
}

TEST_F(CanvasTransitionTest, AZoomStepSlidesThePictureUntilAClickScrollOrWindowResize)
{
    const QRectF fitted(0, 100, 800, 400);
    canvas.setScale(0.5 * 1.25, {400, 300}, true);
    ASSERT_TRUE(overlay().isAnimating());
    EXPECT_EQ(overlay().plan()->durationMs, 160);
    EXPECT_EQ(overlay().plan()->start, fitted);
    EXPECT_EQ(overlay().plan()->end, QRectF(-100, 50, 1000, 500));
    EXPECT_TRUE(canvas.documentView()->isPictureHidden());
    stepTo(overlay(), 0);
    EXPECT_EQ(grab().pixelColor(400, 75), canvasBackground) << "still at the old size";
    clock.advance(160ms);
    settle();
    EXPECT_FALSE(overlay().isAnimating()) << "over after 0.16 s";

    const std::function<void()> enders[] = {
        [&] { QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(400, 300)); },
        [&] { canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + 20); },
        // The window's layout follows it.
        [&] {
            window.resize(900, 700);
            canvas.resize(900, 700);
        },
    };
    for (const auto &end : enders) {
        canvas.setScale(canvas.viewportTransform()->scale * 1.25, {400, 300}, true);
        ASSERT_TRUE(overlay().isAnimating());
        end();
        EXPECT_FALSE(overlay().isAnimating());
        EXPECT_FALSE(canvas.documentView()->isPictureHidden());
    }

    canvas.setScale(canvas.viewportTransform()->scale * 1.25, {400, 300}, false);
    EXPECT_FALSE(overlay().isAnimating()) << "an unanimated zoom";
}

TEST_F(CanvasTransitionTest, ALayoutOfTheCanvasAloneRedirectsThePictureWithinTheTimeLeft)
{
    turnRight();
    clock.advance(100ms);
    // The window keeps its size; the canvas gives up room to a bar.
    canvas.resize(800, 500);
    QVariantAnimation *moving = overlay().animation(QStringLiteral("frame"));
    ASSERT_TRUE(overlay().isAnimating());
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->endValue().toRectF(), QRectF(275, 0, 250, 500));
    EXPECT_EQ(moving->duration(), 140);

    // After the end a layout finishes it.
    clock.advance(150ms);
    canvas.resize(800, 450);
    EXPECT_FALSE(overlay().isAnimating());
}

TEST_F(CanvasTransitionTest, ABackgroundRemovalFadesTheOldPictureAndScattersItsRemovedPixels)
{
    QImage opaque(64, 32, QImage::Format_ARGB32);
    opaque.fill(Qt::blue);
    QImage removed(64, 32, QImage::Format_ARGB32);
    removed.fill(Qt::transparent);
    int hidings = 0;
    const QRectF frame(0, 100, 800, 400);
    overlay().setGeometry(canvas.viewport()->geometry());
    overlay().animate(RecipeChange::foregroundMask(), opaque, removed, frame, frame, [&](bool) { ++hidings; });
    ASSERT_TRUE(overlay().isAnimating());
    EXPECT_EQ(overlay().plan()->durationMs, 360);
    EXPECT_EQ(overlay().particles().size(), 96);
    EXPECT_EQ(hidings, 0) << "the canvas shows the new picture below";
    stepTo(overlay(), 0);
    EXPECT_EQ(grab().pixelColor(400, 300), QColor(Qt::blue)) << "the old picture over the canvas's";

    // Nothing opaque removed: only the fade.
    overlay().animate(RecipeChange::foregroundMask(), opaque, opaque, frame, frame, {});
    EXPECT_TRUE(overlay().particles().isEmpty());
    EXPECT_TRUE(overlay().animation(QStringLiteral("oldOpacity")));
    EXPECT_FALSE(overlay().animation(QStringLiteral("particles")));
}

} // namespace
