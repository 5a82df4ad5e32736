// The erase canvas on a real image canvas: presses and drags become strokes
// in image pixels, the tool's keys, panning, the pulse while an erase runs,
// the brush outline and the before-image.

#include "ai/tools/views/EraseCanvas.h"
#include "platform/ReduceMotion.h"
#include "viewer/CanvasHost.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/EraseState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts what the viewer asks of its host. The tests expect both counts to stay at 0, which shows
// that Escape and the arrow keys were used up by the tool and did not reach the viewer.
class EraseHost final : public CanvasHost
{
public:
    void exitRequested() override { ++exits; }
    void navigate(int, bool) override { ++navigations; }
    int exits = 0;
    int navigations = 0;
};

// A 4000 × 3000 image shown at 400 × 300 (one point spans ten pixels),
// centred in a visible area of 500 × 300, with the erase canvas over it and
// a session open.
class EraseCanvasTest : public ::testing::Test
{
protected:
    // Fixes the geometry that the numbers in the tests rest on. The fit scale is the smaller of
    // 500 / 4000 and 300 / 3000, so 0.1, and the 400-point picture leaves a margin of (500 - 400)
    // / 2 = 50 on the left. A viewport point (x, y) is thus the image pixel ((x - 50) * 10, y *
    // 10).
    void SetUp() override
    {
        canvas.setHost(host);
        canvas.setEraseOverlay(&erase);
        erase.setOwner(&canvas);
        canvas.resize(500, 300);
        canvas.show();
        canvas.activateWindow();
        // Qt reports a focus widget only in an active window, and the key tests send their keys to
        // that widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        ImageAsset asset;
        asset.id = QStringLiteral("photo");
        asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/photo.jpg"));
        asset.pixelSize = QSizeF(4000, 3000);
        // The bitmap is a tenth of the asset's size on each side. The scale of 0.1 and the stroke
        // coordinates follow the asset's pixel size, not the bitmap's.
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        canvas.configure(OpenedImage{QUrl(), image, 1, std::nullopt}, asset, std::nullopt);
        ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.1);

        state = std::make_shared<EraseState>(PixelSize{4000, 3000}, 200);
        // The callbacks count and do nothing else, so applying leaves the strokes in place and a
        // second Return can apply again.
        state->onApply = [this] { ++applies; };
        state->onCancel = [this] { ++cancels; };
        erase.setState(state);
        ASSERT_EQ(erase.imageRect(), QRectF(50, 0, 400, 300));
    }

    // Sends the event straight to the viewport, where a user's press would arrive, and returns
    // once it has been handled. Qt's buttons() holds the state after the event, so a release names
    // the left button as its cause but lists none as down.
    void mouse(QEvent::Type type, QPointF point)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget *viewport = canvas.viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // A move with no button down, which must move the brush outline without painting.
    void hover(QPointF point)
    {
        QWidget *viewport = canvas.viewport();
        QMouseEvent event(QEvent::MouseMove, point, viewport->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // Makes a stroke of exactly three points: the press, the midpoint and the end. The release
    // falls on the last move's position and adds no fourth point.
    void drag(QPointF from, QPointF to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, (from + to) / 2);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }
    void key(int code)
    {
        // Goes to the widget that has focus, as typed keys do, so the tests also cover who holds
        // it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &canvas, Qt::Key(code));
    }

    // Members are destroyed in reverse order, so the erase canvas goes before the motion setting
    // it was built with and the image canvas it lies over.
    ImageScrollView canvas;
    ReduceMotion motion;
    EraseCanvas erase{motion};
    std::shared_ptr<EraseHost> host = std::make_shared<EraseHost>();
    std::shared_ptr<EraseState> state;
    int applies = 0;
    int cancels = 0;
};

TEST_F(EraseCanvasTest, ADragOnThePictureIsAStrokeInImagePixels)
{
    EXPECT_EQ(QApplication::focusWidget(), &erase) << "the tool takes the keys when it opens";
    drag({100, 50}, {200, 150});
    ASSERT_EQ(state->strokes().size(), 1);
    // The press at (100, 50) is ((100 - 50) * 10, 50 * 10) = (500, 500); the midpoint (150, 100)
    // and the end (200, 150) give the other two.
    EXPECT_EQ(state->strokes()[0].points, (QList<QPointF>{{500, 500}, {1000, 1000}, {1500, 1500}}));
    EXPECT_DOUBLE_EQ(state->strokes()[0].width, 200);

    // A click is a dot; a drag that leaves the picture stays on its edge.
    mouse(QEvent::MouseButtonPress, {300, 100});
    mouse(QEvent::MouseButtonRelease, {300, 100});
    mouse(QEvent::MouseButtonPress, {440, 290});
    // Unclamped, this would be image pixel (6500, 9000); both coordinates are held to the
    // picture's far corner, (4000, 3000).
    mouse(QEvent::MouseMove, {700, 900});
    mouse(QEvent::MouseButtonRelease, {700, 900});
    ASSERT_EQ(state->strokes().size(), 3);
    EXPECT_EQ(state->strokes()[1].points, QList<QPointF>{QPointF(2500, 1000)});
    EXPECT_EQ(state->strokes()[2].points.last(), QPointF(4000, 3000));
}

TEST_F(EraseCanvasTest, PressesOutsideThePictureReachTheViewer)
{
    const double scale = canvas.viewportTransform()->scale;
    // At x = 20 the pointer is in the 50-point margin. Press, release, double click, release is
    // the order in which Qt delivers a double click.
    mouse(QEvent::MouseButtonPress, {20, 150});
    mouse(QEvent::MouseButtonRelease, {20, 150});
    mouse(QEvent::MouseButtonDblClick, {20, 150});
    mouse(QEvent::MouseButtonRelease, {20, 150});
    EXPECT_TRUE(state->strokes().isEmpty());
    EXPECT_NE(canvas.viewportTransform()->scale, scale) << "the viewer's double click zooms";

    const double zoomed = canvas.viewportTransform()->scale;
    // The double click in the margin changed the scale, so the fit is restored before the same
    // sequence is tried on the picture.
    canvas.zoomToFit(false);
    ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, scale);
    ASSERT_NE(zoomed, scale);
    mouse(QEvent::MouseButtonPress, {250, 150});
    mouse(QEvent::MouseButtonRelease, {250, 150});
    mouse(QEvent::MouseButtonDblClick, {250, 150});
    mouse(QEvent::MouseButtonRelease, {250, 150});
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, scale) << "on the picture a double click paints";
    // The first press and the double click each start a stroke, so a quick second click still
    // leaves its dot.
    EXPECT_EQ(state->strokes().size(), 2);
}

TEST_F(EraseCanvasTest, ReturnErasesOnlyWithStrokesAndEscapeAlwaysCancels)
{
    key(Qt::Key_Return);
    EXPECT_EQ(applies, 0) << "nothing painted";
    drag({100, 50}, {120, 60});
    key(Qt::Key_Return);
    key(Qt::Key_Enter);
    // Return and the keypad's Enter each count once, as the strokes are still there for the second
    // key.
    EXPECT_EQ(applies, 2);

    state->setProcessing(true);
    key(Qt::Key_Return);
    EXPECT_EQ(applies, 2) << "not while an erase runs";
    key(Qt::Key_Escape);
    EXPECT_EQ(cancels, 1) << "also while an erase runs";
    EXPECT_EQ(host->exits, 0) << "Escape cancels the tool, it does not leave the viewer";
    mouse(QEvent::MouseButtonPress, {200, 200});
    mouse(QEvent::MouseButtonRelease, {200, 200});
    EXPECT_EQ(state->strokes().size(), 1) << "no painting while an erase runs";
}

TEST_F(EraseCanvasTest, SpacePansInsteadOfPaintingAndTheArrowsDoNotPage)
{
    // At scale 1 the picture is far larger than the view, so there is room to pan in both
    // directions.
    canvas.setScale(1, {250, 150}, false);
    const QPointF origin = canvas.visibleOrigin();
    // A press without a release keeps Space down for the whole drag.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Space);
    drag({250, 150}, {150, 100});
    EXPECT_TRUE(state->strokes().isEmpty());
    // The picture follows the pointer: dragging by (-100, -50) moves the visible origin by (+100,
    // +50), and at scale 1 a point is one image pixel.
    EXPECT_EQ(canvas.visibleOrigin(), origin + QPointF(100, 50));
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);

    drag({250, 150}, {260, 150});
    EXPECT_EQ(state->strokes().size(), 1) << "painting again once Space is up";

    for (int arrow : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
        key(arrow);
    EXPECT_EQ(host->navigations, 0);
}

TEST_F(EraseCanvasTest, TheStrokesPulseWhileAnEraseRunsUnlessMotionIsReduced)
{
    state->setProcessing(true);
    EXPECT_FALSE(erase.isBreathing()) << "nothing painted to pulse";
    state->setProcessing(false);
    drag({100, 50}, {120, 60});
    EXPECT_FALSE(erase.isBreathing());
    EXPECT_DOUBLE_EQ(erase.strokesOpacity(), EraseCanvas::strokeOpacity);

    state->setProcessing(true);
    EXPECT_TRUE(erase.isBreathing());
    // The setting is switched while the erase is running, so the canvas has to react to the change
    // itself and not just read it when processing starts.
    motion.setOn(true);
    EXPECT_FALSE(erase.isBreathing()) << "stops at once";
    EXPECT_DOUBLE_EQ(erase.strokesOpacity(), EraseCanvas::strokeOpacity);
    motion.setOn(false);
    EXPECT_TRUE(erase.isBreathing()) << "starts at once";
    QTest::qWait(100);
    // Only the bounds are checked, because the exact opacity after the wait depends on timing.
    EXPECT_GE(erase.strokesOpacity(), EraseCanvas::breathLow);
    EXPECT_LE(erase.strokesOpacity(), EraseCanvas::breathHigh);

    state->setProcessing(false);
    EXPECT_FALSE(erase.isBreathing());
}

TEST_F(EraseCanvasTest, TheBrushOutlineFollowsThePointerAndNeverShrinksBelowTwoPixels)
{
    hover({30, 100});
    EXPECT_FALSE(erase.brushCentre()) << "outside the picture";
    EXPECT_NE(canvas.viewport()->cursor().shape(), Qt::CrossCursor);
    hover({200, 100});
    EXPECT_EQ(erase.brushCentre(), QPointF(200, 100));
    // A diameter of 200 image pixels is 20 points at scale 0.1, so the radius is 10.
    EXPECT_DOUBLE_EQ(erase.brushRadius(), 10) << "200 pixels at a tenth";
    EXPECT_EQ(canvas.viewport()->cursor().shape(), Qt::CrossCursor);

    // One image pixel would give a radius of 0.05 points, too small to see, so the outline stops
    // at its minimum.
    state->setDiameter(1);
    EXPECT_DOUBLE_EQ(erase.brushRadius(), EraseCanvas::minimumBrushRadius);

    // While the size is adjusted, a preview shows in the middle of the
    // visible picture when the pointer is away.
    hover({10, 10});
    state->setAdjustingBrush(true);
    // The pointer is in the margin, so the outline goes to the picture's centre: 50 + 400 / 2 =
    // 250 and 300 / 2 = 150.
    EXPECT_EQ(erase.brushCentre(), QPointF(250, 150));
    state->setProcessing(true);
    EXPECT_FALSE(erase.brushCentre()) << "no outline while an erase runs";
}

TEST_F(EraseCanvasTest, StrokesAreDrawnOverThePictureOnly)
{
    const QImage before = canvas.grab().toImage();
    // A wide stroke along the picture's left edge.
    state->setDiameter(1000);
    drag({51, 20}, {51, 280});
    QApplication::processEvents();
    const QImage after = canvas.grab().toImage();
    // grab() returns device pixels, so points in widget coordinates are scaled by the device pixel
    // ratio first.
    const QPoint onPicture = QPoint(60, 150) * after.devicePixelRatio();
    const QPoint beside = QPoint(40, 150) * after.devicePixelRatio();
    EXPECT_NE(after.pixelColor(onPicture), before.pixelColor(onPicture));
    EXPECT_EQ(after.pixelColor(beside), before.pixelColor(beside)) << "clipped to the picture";

    // The strokes stay on their image pixels at another zoom.
    canvas.setScale(0.05, {250, 150}, false);
    // At 0.05 the picture is 200 × 150 points, centred with margins of (500 - 200) / 2 = 150 and
    // (300 - 150) / 2 = 75.
    EXPECT_EQ(erase.imageRect(), QRectF(150, 75, 200, 150));
    hover({150 + 100, 75 + 50});
    // The offset of (100, 50) points from the picture's corner, divided by 0.05, is image pixel
    // (2000, 1000).
    EXPECT_EQ(erase.imagePoint({150 + 100, 75 + 50}), QPointF(2000, 1000));
}

TEST_F(EraseCanvasTest, HoldingCompareShowsTheBeforeImageInsteadOfThePicture)
{
    QImage original(4000, 3000, QImage::Format_RGBA8888_Premultiplied);
    original.fill(Qt::yellow);
    state->setOriginal(original);
    // Puts the session in the state it has after one erase, with a before-image to go with it.
    state->setAppliedCount(1);
    state->setShowingOriginal(true);
    // Equal cache keys mean that the canvas shares the session's image data and did not convert or
    // copy the pixels.
    EXPECT_EQ(canvas.overriddenImage().cacheKey(), original.cacheKey());
    EXPECT_TRUE(erase.isShowingOriginal());
    EXPECT_FALSE(erase.brushCentre());
    state->setShowingOriginal(false);
    EXPECT_TRUE(canvas.overriddenImage().isNull());

    // A session that ends while compare is held takes the before-image down.
    state->setShowingOriginal(true);
    erase.setState(nullptr);
    EXPECT_TRUE(canvas.overriddenImage().isNull());
    EXPECT_FALSE(erase.isVisible());
}

} // namespace
