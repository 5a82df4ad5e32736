/*
 * Drives an ImageScrollView with synthetic wheel, mouse, key and gesture events and checks its
 * scale, scroll origin, painted pixels and calls to its host. ShownCanvas supplies an active
 * window and a RecordingHost, which logs paging and exit requests as strings, so navigation is
 * tested without a store. configure pairs a picture with an asset, and the asset's pixel size, not
 * the picture's, determines the scale. It has to come before viewportTransform() is dereferenced.
 * Events are delivered synchronously, so most effects can be read right after sending.
 */
#include "CanvasTestSupport.h"

#include "model/loading/ImageLoader.h"
#include "platform/ImageSource.h"
#include "viewer/views/CanvasTransitionView.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {


// A shown canvas with a visible area of `size`, in the given canvasBackground.
class ShownCanvas
{
public:
    // The canvas reads time from the clock passed in, so a test that advances a ManualClock has to
    // declare it before this object and keep it alive for as long.
    explicit ShownCanvas(QSize size = {800, 600}, const Clock &clock = Clock::system()) : canvas(clock)
    {
        canvas.setCanvasBackground(canvasBackground);
        canvas.resize(size);
        canvas.setHost(host);
        canvas.show();
        canvas.activateWindow();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&canvas));
        settle();
    }

    // A 4000 × 2000 image (a red 400 × 200 preview of it), at fit 0.2 in
    // the default size.
    ImageScrollView &showWideImage()
    {
        // The scale follows the asset: the smaller of 800 / 4000 = 0.2 and 600 / 2000 = 0.3. The
        // preview's 400 × 200 pixels are merely stretched over that area.
        canvas.configure(solidPicture({400, 200}, Qt::red), assetOf(QStringLiteral("wide.jpg"), {4000, 2000}),
                         std::nullopt);
        return canvas;
    }

    ImageScrollView canvas;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

QImage shown(ImageScrollView &canvas)
{
    settle();
    // Grabs only the viewport, so pixel coordinates in the result are points of the visible area,
    // the same ones the event helpers take.
    return canvas.viewport()->grab().toImage();
}

// The image point under `anchor`, a point of the visible area.
QPointF imagePointUnder(const ImageScrollView &canvas, QPointF anchor)
{
    // Reverses the layout: adding the scroll origin turns the anchor into a content point,
    // subtracting the frame's corner makes it relative to the image, and dividing by the scale
    // gives image pixels. For the wide image at fit the frame starts at (0, 100), so the anchor
    // (400, 300) gives (400 / 0.2, 200 / 0.2) = (2000, 1000), the image's centre. The canvas must
    // have been configured first.
    const ViewportTransform transform = *canvas.viewportTransform();
    return (anchor + canvas.visibleOrigin() - transform.imageFrame().topLeft()) / transform.scale;
}

void sendWheel(QWidget *viewport, QPointF position, QPoint angleDelta, Qt::KeyboardModifiers modifiers = {})
{
    // The pixel delta is empty, so the canvas has to work from the angle delta, as it does for a
    // wheel with notches.
    QWheelEvent wheel(position, viewport->mapToGlobal(position), QPoint(), angleDelta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void sendMouse(QWidget *viewport, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    // Qt reports no causing button for a move. The buttons held during it travel in `buttons`,
    // which is what makes a move a drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, viewport->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

class ImageScrollViewTest : public ::testing::Test
{
protected:
    // The descriptions contain grouped digits and decimals, such as 4,000 and 33.3%, that depend
    // on the default locale. That default is process-wide, so the destructor puts the C locale
    // back for later tests.
    ImageScrollViewTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~ImageScrollViewTest() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(ImageScrollViewTest, AWideImageFitsCentredAndIsDescribed)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    ASSERT_EQ(canvas.viewport()->size(), QSize(800, 600));
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.2);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::fit);

    const QImage grab = shown(canvas);
    // At 0.2 the image covers 800 × 400, centred in a height of 600, so it fills rows 100 to 499
    // from edge to edge. The samples sit on both sides of each border: 99 and 500 are background,
    // 100 and 499 are picture.
    for (int x : {0, 1, 400, 798, 799}) {
        for (int y : {0, 99, 500, 599})
            EXPECT_EQ(grab.pixelColor(x, y), canvasBackground) << x << "," << y;
        for (int y : {100, 101, 300, 498, 499})
            EXPECT_EQ(grab.pixelColor(x, y), QColor(Qt::red)) << x << "," << y;
    }
    EXPECT_EQ(canvas.documentView()->accessibleName(), QStringLiteral("wide.jpg"));
    EXPECT_EQ(canvas.documentView()->accessibleDescription(), QStringLiteral("4,000 × 2,000 pixels, 20% zoom"));

    canvas.configure(solidPicture({403, 302}, Qt::red), assetOf(QStringLiteral("photo.jpg"), {4032, 3024}),
                     std::nullopt);
    canvas.setScale(0.25, {}, false);
    EXPECT_EQ(canvas.documentView()->accessibleDescription(), QStringLiteral("4,032 × 3,024 pixels, 25% zoom"));
    // A third reads as 33.3%, with one decimal, while whole percentages such as 25% carry none.
    canvas.setScale(1.0 / 3, {}, false);
    EXPECT_EQ(canvas.documentView()->accessibleDescription(), QStringLiteral("4,032 × 3,024 pixels, 33.3% zoom"));
}

TEST_F(ImageScrollViewTest, ConfigureKeepsTheZoomForTheSameAssetOnly)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.canvas;
    const ImageAsset wide = assetOf(QStringLiteral("wide.jpg"), {4000, 2000});
    const OpenedImage picture = solidPicture({400, 200}, Qt::red);
    canvas.configure(picture, wide, std::nullopt);
    canvas.setScale(1, {400, 300}, false);
    const QPointF origin = canvas.visibleOrigin();

    canvas.configure(picture, wide, std::nullopt);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 1) << "unchanged input";
    // Same asset, new pixels: this is what an edit's new rendering looks like to the canvas, and
    // the user's zoom and position must survive it.
    canvas.configure(solidPicture({400, 200}, Qt::blue), wide, std::nullopt);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 1) << "a new rendering of the same asset";
    EXPECT_EQ(canvas.visibleOrigin(), origin);
    // Once its transition is over, the canvas shows the new rendering.
    canvas.motionOverlay()->finish();
    EXPECT_EQ(shown(canvas).pixelColor(10, 10), QColor(Qt::blue));

    // The name is unchanged, so the pixel size alone causes the return to fit.
    canvas.configure(solidPicture({400, 200}, Qt::blue), assetOf(QStringLiteral("wide.jpg"), {2000, 4000}),
                     std::nullopt);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::fit) << "another pixel size";
    // Leaves fit again. Otherwise the next configure would find the canvas already at fit and
    // prove nothing.
    canvas.setScale(1, {400, 300}, false);
    canvas.configure(picture, assetOf(QStringLiteral("other.jpg"), {2000, 4000}), std::nullopt);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::fit) << "another asset";
    // Fit for 2000 × 4000 is the smaller of 800 / 2000 = 0.4 and 600 / 4000 = 0.15.
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.15);
}

TEST_F(ImageScrollViewTest, ResizingKeepsEachSizingMode)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();

    // The new fit is the smaller of 1000 / 4000 = 0.25 and 900 / 2000 = 0.45.
    canvas.resize(1000, 900);
    settle();
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.25) << "fit re-fits";
    EXPECT_EQ(canvas.visibleOrigin(), QPointF(0, 0));

    canvas.setScale(0.5, {300, 200}, false);
    // The centre is worked out from the viewport's current size, here and again after the resize,
    // because it is the image point in the middle that has to stay, not a fixed screen position.
    const QPointF centre(canvas.viewport()->width() / 2.0, canvas.viewport()->height() / 2.0);
    const QPointF before = imagePointUnder(canvas, centre);
    canvas.resize(700, 500);
    settle();
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::custom);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.5);
    const QPointF after = imagePointUnder(canvas, QPointF(canvas.viewport()->width() / 2.0,
                                                         canvas.viewport()->height() / 2.0));
    // One screen pixel at scale 0.5 is 1 / 0.5 = 2 image pixels, which leaves room for rounding to
    // whole scroll positions.
    EXPECT_NEAR(after.x(), before.x(), 1 / 0.5) << "custom keeps the image point at the centre";
    EXPECT_NEAR(after.y(), before.y(), 1 / 0.5);

    canvas.setScale(1, {}, false);
    canvas.setSizingMode(CanvasSizingMode::actual);
    canvas.resize(900, 700);
    settle();
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::actual);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 1) << "actual stays actual";
}

TEST_F(ImageScrollViewTest, ThinScrollBarsFloatOverThePictureWhileThereIsSomethingToScroll)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    // The visible bars are children of the viewport, unlike the scroll area's own, which lie
    // outside it. The order of the two is not relied on.
    const QList<QScrollBar *> bars = canvas.viewport()->findChildren<QScrollBar *>();
    ASSERT_EQ(bars.size(), 2);
    QScrollBar *horizontal = bars[0]->orientation() == Qt::Horizontal ? bars[0] : bars[1];
    EXPECT_FALSE(horizontal->isVisible()) << "nothing to scroll at fit";

    // At 0.4 the image is 1600 × 800, larger than the 800 × 600 view in both directions.
    canvas.setScale(0.4, {400, 300}, false);
    settle();
    EXPECT_EQ(canvas.viewport()->size(), QSize(800, 600)) << "the bars take no room";
    EXPECT_TRUE(horizontal->isVisible());
    // QRect's bottom() is the last row inside, so 599 means the bar touches the lower edge of a
    // view 600 high.
    EXPECT_EQ(horizontal->geometry().bottom(), 599);
    horizontal->setValue(horizontal->maximum());
    EXPECT_EQ(canvas.visibleOrigin().x(), 1600 - 800) << "dragging the bar scrolls";
    // Scrolling a viewport carries its child widgets along, so the canvas has to move the bars
    // back after each scroll.
    EXPECT_EQ(horizontal->geometry().left(), 0) << "scrolling leaves the bar at its edge";

    canvas.zoomToFit(false);
    EXPECT_FALSE(horizontal->isVisible());
}

TEST_F(ImageScrollViewTest, ZoomingInFromAFitBelowTheMinimumGoesToTheMinimum)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.canvas;
    canvas.configure(solidPicture({400, 300}, Qt::red), assetOf(QStringLiteral("huge.tif"), {40000, 30000}),
                     std::nullopt);
    // 800 / 40000 and 600 / 30000 both give 0.02, which lies below the 0.05 the canvas otherwise
    // zooms down to.
    ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.02);
    canvas.setScale(0.02 * 0.8, {}, true);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.02) << "zooming out does nothing";
    // Asks for 0.025, still under the minimum, and lands on 0.05. One step in therefore leaves the
    // range below the minimum at once.
    canvas.setScale(0.02 * 1.25, {}, true);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.05);
}

// A PNG whose left half is transparent and whose right half is opaque red,
// and an opaque JPEG, as the loader decodes them.
OpenedImage decoded(const QString &path)
{
    // Real files go through the real loader here, because whether a picture shows transparency
    // depends on what was decoded.
    const std::unique_ptr<ImageSource> source = ImageSource::open(path);
    EXPECT_TRUE(source);
    return ImageLoader::decode(*source, QUrl::fromLocalFile(path), 0, 0, true);
}

QSet<QRgb> coloursIn(const QImage &image, QRect rect)
{
    QSet<QRgb> colours;
    // QRect's bottom() and right() are inclusive, so the loops use <=. A rectangle 60 wide
    // starting at 0 covers columns 0 to 59. It must lie within the image.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y));
    return colours;
}

TEST_F(ImageScrollViewTest, TheCheckerboardShowsOnlyUnderTransparentPixels)
{
    QTemporaryDir folder;
    QImage halfClear(64, 64, QImage::Format_ARGB32);
    halfClear.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            halfClear.setPixel(x, y, qRgb(255, 0, 0));
    const QString png = folder.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(halfClear.save(png));
    QImage green(64, 64, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    const QString jpeg = folder.filePath(QStringLiteral("green.jpg"));
    ASSERT_TRUE(green.save(jpeg, "JPG", 95));

    // Twice the image's size, so the 64 × 64 picture fills the view at fit and the border between
    // its halves falls at x = 64.
    ShownCanvas shownCanvas({128, 128});
    ImageScrollView &canvas = shownCanvas.canvas;
    canvas.configure(decoded(png), assetOf(QStringLiteral("clear.png"), {64, 64}), std::nullopt);
    EXPECT_TRUE(canvas.showsTransparency());
    QImage grab = shown(canvas);
    // Stops at column 59, and the red sample starts at 68. The gap of four pixels on each side
    // keeps colours blended at the border by scaling out of both sets.
    const QSet<QRgb> underClear = coloursIn(grab, QRect(0, 0, 60, 128));
    EXPECT_EQ(underClear.size(), 2) << "two tones of the checkerboard";
    EXPECT_FALSE(underClear.contains(canvasBackground.rgb()));
    EXPECT_EQ(coloursIn(grab, QRect(68, 0, 60, 128)), QSet<QRgb>{qRgb(255, 0, 0)});

    canvas.configure(decoded(jpeg), assetOf(QStringLiteral("green.jpg"), {64, 64}), std::nullopt);
    EXPECT_FALSE(canvas.showsTransparency());
    grab = shown(canvas);
    // JPEG is lossy, so the colour is checked within a tolerance. A checkerboard tone showing
    // through would miss it by far.
    for (const QRgb colour : coloursIn(grab, QRect(0, 0, 128, 128))) {
        EXPECT_LT(std::abs(qGreen(colour) - 200), 4);
        EXPECT_LT(qRed(colour), 4);
    }
}

TEST_F(ImageScrollViewTest, KeysPageThroughThreeImages)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    RecordingHost &host = *shownCanvas.host;

    // The host starts at index 0 of three images, so one step forward makes index 1 active.
    QTest::keyClick(&canvas, Qt::Key_Right);
    EXPECT_EQ(host.active, 1) << "Right goes to image 2";
    QTest::keyClick(&canvas, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&canvas, Qt::Key_Left);
    QTest::keyClick(&canvas, Qt::Key_End);
    EXPECT_EQ(host.active, 2) << "End goes to the last image";
    QTest::keyClick(&canvas, Qt::Key_Home);
    QTest::keyClick(&canvas, Qt::Key_Down);
    QTest::keyClick(&canvas, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(&canvas, Qt::Key_Escape);
    // Each entry is the step followed by whether Shift extends the selection. End and Home ask for
    // a step of plus or minus 2147483647, the largest int, and the host stops at its last or first
    // image.
    EXPECT_EQ(host.calls, (QStringList{"key 1 0", "key 1 1", "key -1 0", "key 2147483647 0", "key -2147483647 0",
                                       "key 1 0", "exit"}));
    // Eight keys give eight interactions but only seven calls, so a key counts as an interaction
    // even when it leads to no request.
    EXPECT_EQ(host.interactions, 8);

    host.calls.clear();
    // At actual size the image overflows the view, which turns Down into a scroll key while End
    // still pages.
    canvas.setScale(1, {}, false);
    const int scrolled = canvas.verticalScrollBar()->value();
    QTest::keyClick(&canvas, Qt::Key_Down);
    QTest::keyClick(&canvas, Qt::Key_End);
    EXPECT_EQ(host.calls, QStringList{"key 2147483647 0"}) << "Down over a zoomed image scrolls";
    EXPECT_GT(canvas.verticalScrollBar()->value(), scrolled);

    host.calls.clear();
    // Only Right is logged: the arrows ignore canPage, while End respects it.
    host.canPage = false;
    QTest::keyClick(&canvas, Qt::Key_End);
    QTest::keyClick(&canvas, Qt::Key_Right);
    EXPECT_EQ(host.calls, QStringList{"key 1 0"}) << "arrows page even where the pointer may not";
}

TEST_F(ImageScrollViewTest, SpaceDragPansByThePointerDeltaAndRepaintsOnlyWhatItExposes)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    canvas.setScale(1, {400, 300}, false);
    settle();
    const QPointF start = canvas.visibleOrigin();
    QWidget *viewport = canvas.viewport();

    // Optional so that recording can be ended in the middle of the test, before the later moves
    // repaint more.
    std::optional<PaintRecorder> recorder(viewport);

    QTest::keyPress(&canvas, Qt::Key_Space);
    sendMouse(viewport, QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, {370, 280}, Qt::LeftButton);
    settle();
    const QRegion painted = recorder->painted;
    recorder.reset();
    // The pointer went from (400, 300) to (370, 280), so the origin moves the opposite way, by
    // (30, 20).
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(30, 20));
    // The picture moved 30 left and 20 up: the strips at the right and the
    // bottom come into view, and the thin scroll bars, moved with it, go
    // back to the edges.
    const QRegion exposed = QRegion(viewport->rect()).subtracted(viewport->rect().translated(-30, -20));
    QRegion bars;
    // Each bar contributes two areas, the one it returned to and the one to which the scroll had
    // carried it.
    for (const QScrollBar *bar : viewport->findChildren<QScrollBar *>())
        bars += QRegion(bar->geometry()) + QRegion(bar->geometry().translated(-30, -20));
    EXPECT_EQ(painted.intersected(exposed), exposed);
    EXPECT_TRUE(painted.subtracted(exposed + bars).isEmpty()) << "nothing else is repainted";
    sendMouse(viewport, QEvent::MouseMove, {371, 290}, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, {371, 290}, Qt::NoButton);
    // Counted from the press and not from the previous move: (400 - 371, 300 - 290) = (29, 10).
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(29, 10));
    QTest::keyRelease(&canvas, Qt::Key_Space);
    sendMouse(viewport, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, {50, 50}, Qt::LeftButton);
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(29, 10)) << "no panning without Space";
}

TEST_F(ImageScrollViewTest, HoldingSpaceKeepsThePanThroughKeyAutoRepeat)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    canvas.setScale(1, {400, 300}, false);
    settle();
    const QPointF start = canvas.visibleOrigin();
    QWidget *viewport = canvas.viewport();
    // Built by hand because the test has to choose both the auto-repeat mark and the timestamp,
    // which decide whether a release is a real one.
    const auto space = [&](QEvent::Type type, bool autoRepeat, ulong time) {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
        event.setTimestamp(time);
        QApplication::sendEvent(&canvas, &event);
    };
    // X11 repeats a held key as a release and a press of one time; Qt marks
    // the pair as auto-repeated only when it sees the press in time.
    const auto repeat = [&](ulong time, bool marked) {
        space(QEvent::KeyRelease, marked, time);
        space(QEvent::KeyPress, marked, time);
    };

    space(QEvent::KeyPress, false, 1000);
    repeat(1660, true);
    // An unmarked pair looks like the key going up and down again. Only the shared time shows that
    // it is still held, so the pan mode has to survive it.
    repeat(1700, false);
    sendMouse(viewport, QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    // Four moves of 50 to the left bring the pointer from 400 to 200, with a repeat after each:
    // unmarked after steps 1 and 3, marked after 2 and 4. A pan interrupted by either kind would
    // end short of 200.
    for (int step = 1; step <= 4; ++step) {
        sendMouse(viewport, QEvent::MouseMove, {400.0 - 50 * step, 300}, Qt::LeftButton);
        repeat(1700 + 40 * step, step % 2 == 0);
    }
    sendMouse(viewport, QEvent::MouseButtonRelease, {200, 300}, Qt::NoButton);
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(200, 0));

    // No press of the same time follows this release, so it is a real one and must end the panning
    // before the next drag begins.
    space(QEvent::KeyRelease, false, 2000);
    sendMouse(viewport, QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, {300, 300}, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, {300, 300}, Qt::NoButton);
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(200, 0)) << "no panning once Space is up";
}

TEST_F(ImageScrollViewTest, AZoomedImageScrollsByLinesOfTheDesktopsWheelSetting)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    canvas.setScale(1, {400, 300}, false);
    const int wheelLines = QApplication::wheelScrollLines();
    const QScrollBar *vertical = canvas.verticalScrollBar();
    int before = vertical->value();
    // Returns the distance scrolled since the last call: exchange stores the current value in
    // `before` and hands back the old one. Each check below therefore stands alone.
    const auto scrolled = [&] { return vertical->value() - std::exchange(before, vertical->value()); };

    sendWheel(canvas.viewport(), {100, 100}, {0, -120});
    // One line is 20 pixels, so a desktop setting of 3 lines scrolls 60 per notch.
    EXPECT_EQ(scrolled(), wheelLines * 20) << "a notch";
    QApplication::setWheelScrollLines(5);
    sendWheel(canvas.viewport(), {100, 100}, {0, -120});
    // The setting belongs to the whole application, so it goes back before anything else runs.
    QApplication::setWheelScrollLines(wheelLines);
    EXPECT_EQ(scrolled(), 100) << "a notch of five lines";
    QTest::keyClick(&canvas, Qt::Key_Down);
    EXPECT_EQ(scrolled(), 20) << "Down";
    QTest::keyClick(&canvas, Qt::Key_Up);
    EXPECT_EQ(scrolled(), -20) << "Up";
    QTest::keyClick(&canvas, Qt::Key_PageUp);
    // Needs at least 600 pixels of picture above the view. Nearer the top the scroll would be cut
    // short.
    EXPECT_EQ(scrolled(), -600) << "Page Up, a visible height";
    EXPECT_TRUE(shownCanvas.host->calls.isEmpty()) << "nothing pages while the image is larger than the view";
}

TEST_F(ImageScrollViewTest, CtrlWheelZoomsAboutThePointer)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    canvas.setScale(0.5, {400, 300}, false);
    const QPointF pointer(230, 170);
    const QPointF before = imagePointUnder(canvas, pointer);
    sendWheel(canvas.viewport(), pointer, {0, 120}, Qt::ControlModifier);
    // The zoom factor is e to the power of a thousandth of the angle delta: one notch gives
    // exp(0.12), about 1.127, and so a scale near 0.564.
    EXPECT_NEAR(canvas.viewportTransform()->scale, 0.5 * std::exp(0.12), 1e-12);
    const QPointF after = imagePointUnder(canvas, pointer);
    // Half a screen pixel expressed in image pixels, because the scroll position is rounded.
    EXPECT_NEAR(after.x(), before.x(), 0.5 / canvas.viewportTransform()->scale);
    EXPECT_NEAR(after.y(), before.y(), 0.5 / canvas.viewportTransform()->scale);
    EXPECT_EQ(shownCanvas.host->interactions, 1);

    sendWheel(canvas.viewport(), pointer, {0, 0}, Qt::ControlModifier);
    EXPECT_NEAR(canvas.viewportTransform()->scale, 0.5 * std::exp(0.12), 1e-12) << "a zero delta is swallowed";
    const int scrolled = canvas.verticalScrollBar()->value();
    sendWheel(canvas.viewport(), pointer, {0, -120}, Qt::AltModifier);
    EXPECT_GT(canvas.verticalScrollBar()->value(), scrolled) << "Alt with the wheel scrolls";
}

TEST_F(ImageScrollViewTest, APinchZoomsAboutThePointerAndNeverByANegativeFactor)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    const auto pinch = [&](double magnification, QPointF position) {
        // The 2 is the number of fingers, and the magnification is the relative change that the
        // gesture reports.
        QNativeGestureEvent gesture(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, position,
                                    position, canvas.viewport()->mapToGlobal(position), magnification, QPointF());
        QApplication::sendEvent(canvas.viewport(), &gesture);
    };
    canvas.setScale(1, {400, 300}, false);
    const QPointF pointer(600, 100);
    const QPointF before = imagePointUnder(canvas, pointer);
    pinch(0.5, pointer);
    // The factor is 1 + 0.5, applied to a scale of 1.
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 1.5);
    const QPointF after = imagePointUnder(canvas, pointer);
    EXPECT_NEAR(after.x(), before.x(), 0.5 / 1.5);
    EXPECT_NEAR(after.y(), before.y(), 0.5 / 1.5);
    // A magnification of -1.5 would give the factor -0.5, which is held at 0.01 instead. Starting
    // from 10 puts the result at 0.1, clear of the lower zoom limit that would hide the factor if
    // the test started from 1.
    canvas.setScale(10, {}, false);
    pinch(-1.5, pointer);
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.1) << "by 0.01";
    EXPECT_EQ(shownCanvas.host->interactions, 2);
}

TEST_F(ImageScrollViewTest, ZoomKeysWorkOnlyWhileTheCanvasHasTheFocus)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit;
    auto *canvas = new ImageScrollView;
    // Adding the widgets to the layout makes them children of the window, which deletes them when
    // the test ends.
    layout->addWidget(field);
    layout->addWidget(canvas);
    window.resize(800, 640);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    canvas->configure(solidPicture({400, 200}, Qt::red), assetOf(QStringLiteral("wide.jpg"), {4000, 2000}),
                      std::nullopt);
    const double fit = canvas->viewportTransform()->scale;

    canvas->setFocus();
    // The key goes to whichever widget has the focus, as a real one does, so setFocus alone
    // decides whether the canvas sees it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(canvas->viewportTransform()->scale, fit * 1.25, 1e-12);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Minus, Qt::ControlModifier);
    // One step in and two out: 1.25 × 0.8 × 0.8 = 0.8. The factors are inverses, so equal numbers
    // of steps cancel out.
    EXPECT_NEAR(canvas->viewportTransform()->scale, fit * 0.8, 1e-12);

    field->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(canvas->viewportTransform()->scale, fit * 0.8, 1e-12) << "a text field has the focus";
}

TEST_F(ImageScrollViewTest, AContextClickShowsTheHostsMenuAndNothingWithoutOne)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    // Returns whether the canvas accepted the event. Unaccepted ones are left for a parent to
    // handle.
    auto contextClick = [&] {
        const QPoint position(100, 100);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, canvas.viewport()->mapToGlobal(position));
        QApplication::sendEvent(canvas.viewport(), &event);
        return event.isAccepted();
    };

    EXPECT_FALSE(contextClick()) << "left to the widgets below";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    shownCanvas.host->menuItems = {QStringLiteral("Copy Image"), QStringLiteral("Rotate Left")};
    EXPECT_TRUE(contextClick());
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), "Copy Image");
    QPointer<QMenu> shownMenu(menu);
    // The menu is deleted through the event loop and not within close(), so the test waits for the
    // QPointer to turn null. `menu` itself must not be used after this.
    menu->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownMenu.isNull(); })) << "the shown menu is freed when it closes";
}

TEST_F(ImageScrollViewTest, WheelNotchesPageAtMostOncePerInterval)
{
    ManualClock clock;
    ShownCanvas shownCanvas({800, 600}, clock);
    ImageScrollView &canvas = shownCanvas.showWideImage();
    RecordingHost &host = *shownCanvas.host;
    // The first notch pages at once, the second, 100 ms later, is dropped, and the third pages 120
    // ms after the first. That is only 20 ms after the dropped one, so the interval runs from the
    // last page turn and not from the last notch.
    sendWheel(canvas.viewport(), {100, 100}, {0, -120});
    clock.advance(100ms);
    sendWheel(canvas.viewport(), {100, 100}, {0, -120});
    clock.advance(20ms);
    sendWheel(canvas.viewport(), {100, 100}, {0, 120});
    EXPECT_EQ(host.calls, (QStringList{"wheel 1", "wheel -1"}));

    host.calls.clear();
    host.action = AppPreferences::ScrollWheelAction::zoom;
    const double fit = canvas.viewportTransform()->scale;
    sendWheel(canvas.viewport(), {100, 100}, {0, 120});
    EXPECT_NEAR(canvas.viewportTransform()->scale, fit * std::exp(0.12), 1e-12) << "the wheel zooms when preferred";

    host.action = AppPreferences::ScrollWheelAction::navigate;
    canvas.setScale(1, {}, false);
    const int scrolled = canvas.verticalScrollBar()->value();
    // Well past the interval, so that the missing page turn can only come from the zoomed image
    // and not from the limit on notches.
    clock.advance(1s);
    sendWheel(canvas.viewport(), {100, 100}, {0, -120});
    EXPECT_TRUE(host.calls.isEmpty()) << "a zoomed image scrolls instead";
    EXPECT_GT(canvas.verticalScrollBar()->value(), scrolled);
}

TEST_F(ImageScrollViewTest, DoubleClickTogglesBetweenFitAndActualSize)
{
    ShownCanvas shownCanvas;
    ImageScrollView &canvas = shownCanvas.showWideImage();
    // Starts empty, so the comparison with 1.0 also fails if the observer is never called.
    std::optional<double> reported;
    canvas.setUserZoomObserver([&](double zoom) { reported = zoom; });
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(200, 300));
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 1);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::actual);
    EXPECT_EQ(reported, 1.0);
    // The same click now returns to fit, 800 / 4000 = 0.2, because the canvas is at actual size.
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(200, 300));
    EXPECT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.2);
    EXPECT_EQ(canvas.sizingMode(), CanvasSizingMode::fit);
}

} // namespace
