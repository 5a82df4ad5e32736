/*
 * Runs the canvas on a display with two device pixels per point and checks that zooming is exact
 * there. A picture is configured on the canvas, the attached state drives the zoom, and the tests
 * compare the canvas scale in points per image pixel with the zoom feedback in device pixels. The
 * feedback is therefore twice the scale. Time moves only through the manual clock, so the
 * feedback's expiry can be tested to the millisecond.
 */
#include "CanvasTestSupport.h"

#include "model/usage/ProductAnalytics.h"
#include "viewer/CanvasState.h"
#include "viewer/views/CanvasTransitionView.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Set before main() makes the application: every screen has a device pixel
// ratio of 2.
const bool doubleDensity = qputenv("QT_SCALE_FACTOR", "2");

// Members are built in declaration order: the clock before the analytics that take it, and both
// before the state. The canvas is declared last and is therefore destroyed first.
class DoubleDensityCanvasTest : public ::testing::Test
{
protected:
    DoubleDensityCanvasTest() : state(analytics, clock)
    {
        // The default locale is process-wide. It is fixed here because a test compares formatted
        // text, and the destructor puts the C locale back for later tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        canvas.resize(800, 600);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        state.attach(canvas);
    }
    ~DoubleDensityCanvasTest() override { QLocale::setDefault(QLocale::c()); }

    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        // Queued events are delivered after the clock moves, before the caller looks at the
        // result.
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    ProductAnalytics analytics{nullptr, clock};
    CanvasState state;
    ImageScrollView canvas;
};

TEST_F(DoubleDensityCanvasTest, ActualSizeShowsOneImagePixelPerDevicePixel)
{
    ASSERT_TRUE(doubleDensity);
    ASSERT_DOUBLE_EQ(canvas.devicePixelRatioF(), 2);
    // Columns alternating black and white, one pixel wide.
    QImage stripes(400, 300, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    canvas.configure(OpenedImage{QUrl(), stripes, 1, std::nullopt}, assetOf(QStringLiteral("stripes.png"), {400, 300}),
                     std::nullopt);

    state.zoomToActualSize();
    // One image pixel per device pixel is half a point at a ratio of 2, and 0.5 × 2 gives the
    // feedback of 1.0.
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.5);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::actual);
    EXPECT_EQ(state.zoomFeedback(), 1.0) << "reads 100 %";
    // Assistive tools hear the scale in points per pixel, not in device
    // pixels: half a point per pixel on this display.
    EXPECT_EQ(canvas.documentView()->accessibleDescription(), QStringLiteral("400 × 300 pixels, 50% zoom"));

    // Once the zoom move is over, the canvas draws the picture itself.
    canvas.motionOverlay()->finish();
    QCoreApplication::processEvents();
    const QImage grab = canvas.viewport()->grab().toImage();
    ASSERT_EQ(grab.size(), QSize(1600, 1200)) << "device pixels";
    // The image covers device pixels 600 to 999 across, 450 to 749 down.
    for (int x = 600; x < 1000; ++x)
        ASSERT_EQ(grab.pixel(x, 600), (x - 600) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x;

    advance(899ms);
    EXPECT_TRUE(state.zoomFeedback());
    advance(1ms);
    EXPECT_FALSE(state.zoomFeedback()) << "cleared 0.9 s after the last zoom";

    canvas.resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.5) << "actual stays actual";
}

TEST_F(DoubleDensityCanvasTest, DoubleClickGoesFromFitToActualAndBack)
{
    canvas.configure(solidPicture({400, 300}, Qt::red), assetOf(QStringLiteral("photo.jpg"), {3200, 2400}),
                     std::nullopt);
    // The scale refers to the asset's 3200 by 2400 pixels, not to the 400 by 300 picture standing
    // in for them: 800 / 3200 = 0.25.
    ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.25);
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.5);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::actual);
    EXPECT_EQ(state.zoomFeedback(), 1.0);
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.25);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::fit);
    EXPECT_EQ(state.zoomFeedback(), 0.5) << "fit reported as device-pixel zoom";
}

TEST_F(DoubleDensityCanvasTest, ZoomInFromAFitOf0_02ReachesTheMinimum)
{
    canvas.configure(solidPicture({400, 300}, Qt::red), assetOf(QStringLiteral("huge.tif"), {40000, 30000}),
                     std::nullopt);
    // Fitting needs 800 / 40000 = 0.02, which is already below the smallest zoom step. Zooming out
    // must then change nothing, and zooming in lands on 0.05, reported as 0.05 × 2 = 0.1.
    ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.02);
    EXPECT_FALSE(state.canZoomOut());
    state.zoomOut();
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.02);
    state.zoomIn();
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.05);
    EXPECT_EQ(state.zoomFeedback(), 0.1);
}

} // namespace
