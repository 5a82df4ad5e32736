/*
 * Checks when an animated picture plays on a canvas: while its window can be seen, after a move to
 * another window, and until another image or a teardown replaces it. The fixture writes a GIF to a
 * temporary folder and probes it into an asset. Tests first wait until a frame is scheduled on the
 * manual clock, then advance by one frame and see whether the index changes. The last test needs
 * neither player nor clock and hands frames to an ImageDocumentView itself.
 */
#include "CanvasTestSupport.h"

#include "model/loading/ImageLoader.h"
#include "model/pipeline/ImagePlayback.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include "../../platform/AnimationFixtures.h"

#include <QExposeEvent>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Must match the delays written into the GIF, which counts in hundredths of a second: 10 is 100
// ms.
constexpr auto frameDuration = 100ms;

// Canvases on a manual clock playing a three-frame GIF that loops for ever.
class CanvasPlaybackTest : public ::testing::Test
{
protected:
    CanvasPlaybackTest()
    {
        QFile file(folder.filePath(QStringLiteral("animation.gif")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AnimationFixtures::gif({10, 10, 10}, 0));
        // Flushes the buffered bytes, so the probe below reads a complete file.
        file.close();
        animation = ImageLoader::probe(QUrl::fromLocalFile(file.fileName()), QStringLiteral("animation"));
    }

    // Gives the canvas the animation but does not make the widget visible; playback also needs
    // canvas.show(). The 1 × 1 picture is a placeholder until frames arrive.
    void show(ImageScrollView &canvas)
    {
        canvas.configure(solidPicture({1, 1}, Qt::black), animation, std::nullopt);
    }
    // Waits until the frame on screen waits for its time.
    bool waitForFrameOnScreen(ImageScrollView &canvas)
    {
        // One pending call means the next frame is scheduled, so advancing the clock now has
        // something to trigger. The 20 s are an upper limit for slow machines; the wait ends as
        // soon as the condition holds.
        return QTest::qWaitFor([&] { return canvas.playback().isPlaying() && clock.pendingCalls() == 1; }, 20000);
    }
    // Moves the clock by one frame's duration and answers whether the next
    // frame came.
    bool nextFrameCame(ImageScrollView &canvas)
    {
        // Compared for a difference, not for one more, because the index wraps from 2 back to 0.
        const int before = canvas.playback().frameIndex();
        clock.advance(frameDuration);
        // The 300 ms are real time. A check that no frame comes spends them in full.
        return QTest::qWaitFor([&] { return canvas.playback().frameIndex() != before; }, 300);
    }

    QTemporaryDir folder;
    ImageAsset animation;
    // Outlives the canvases, which are created in the test bodies and keep using it.
    ManualClock clock;
};

TEST_F(CanvasPlaybackTest, PlaysOnlyWhileTheWindowCanBeSeenAndPlaybackIsWanted)
{
    ImageScrollView canvas(clock);
    canvas.resize(200, 200);
    show(canvas);
    EXPECT_FALSE(canvas.playback().isPlaying()) << "not shown yet";
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(waitForFrameOnScreen(canvas));
    EXPECT_TRUE(nextFrameCame(canvas));

    canvas.hide();
    EXPECT_FALSE(canvas.playback().isPlaying());
    EXPECT_FALSE(nextFrameCame(canvas));
    canvas.show();
    ASSERT_TRUE(waitForFrameOnScreen(canvas));
    EXPECT_TRUE(nextFrameCame(canvas));

    // An expose of nothing: the window is covered or unmapped.
    QExposeEvent covered{QRegion()};
    // Expose events go to the native window, not to the widget. sendEvent delivers at once, so the
    // next line can check without waiting.
    QCoreApplication::sendEvent(canvas.windowHandle(), &covered);
    EXPECT_FALSE(canvas.playback().isPlaying());
    EXPECT_FALSE(nextFrameCame(canvas));
    QExposeEvent uncovered{QRegion(0, 0, 200, 200)};
    QCoreApplication::sendEvent(canvas.windowHandle(), &uncovered);
    ASSERT_TRUE(waitForFrameOnScreen(canvas));
    EXPECT_TRUE(nextFrameCame(canvas));

    canvas.setWindowState(Qt::WindowMinimized);
    // A change of window state may reach the canvas later through the platform, hence a wait here
    // where hiding is checked directly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !canvas.playback().isPlaying(); }, 1000));
    canvas.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas.playback().isPlaying(); }, 1000));

    // Paused stays paused when the window is seen again.
    canvas.playback().pause();
    canvas.hide();
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    EXPECT_FALSE(canvas.playback().isPlaying());
    EXPECT_FALSE(nextFrameCame(canvas));
}

TEST_F(CanvasPlaybackTest, ACanvasMovedToAnotherWindowFollowsThatWindow)
{
    QWidget first;
    QWidget second;
    for (QWidget *window : {&first, &second}) {
        window->resize(200, 200);
        // Installs itself as the window's layout and belongs to the window from then on.
        new QVBoxLayout(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Owned by its parent widget, first one window and then the other, so the test does not delete
    // it.
    auto *canvas = new ImageScrollView(clock, &first);
    first.layout()->addWidget(canvas);
    show(*canvas);
    canvas->show();
    ASSERT_TRUE(waitForFrameOnScreen(*canvas));
    EXPECT_EQ(canvas->playbackWindow(), first.windowHandle());

    second.layout()->addWidget(canvas);
    // A change of parent hides a widget. Showing it here makes it visible at once instead of when
    // the event loop next runs.
    canvas->show();
    EXPECT_EQ(canvas->playbackWindow(), second.windowHandle());
    ASSERT_TRUE(waitForFrameOnScreen(*canvas));
    // The old window no longer matters: a canvas still following it would stop here.
    first.hide();
    EXPECT_TRUE(canvas->playback().isPlaying());
    second.hide();
    EXPECT_FALSE(canvas->playback().isPlaying());
}

TEST_F(CanvasPlaybackTest, AnotherImageOrTheTeardownUnloadsThePlayer)
{
    ImageScrollView canvas(clock);
    canvas.resize(200, 200);
    show(canvas);
    canvas.show();
    ASSERT_TRUE(waitForFrameOnScreen(canvas));

    canvas.configure(solidPicture({40, 30}, Qt::red), assetOf(QStringLiteral("photo.jpg"), {40, 30}), std::nullopt);
    EXPECT_FALSE(canvas.playback().isPlaying());
    // The player may already hold the new image's id, so the check is just that the animation's is
    // gone. After dismantle() below there must be no id at all.
    EXPECT_NE(canvas.playback().assetID(), animation.id);

    show(canvas);
    ASSERT_TRUE(waitForFrameOnScreen(canvas));
    canvas.dismantle();
    EXPECT_FALSE(canvas.playback().isPlaying());
    EXPECT_FALSE(canvas.playback().assetID());
    // Moving the clock after the teardown must not wake a leftover frame call.
    EXPECT_FALSE(nextFrameCame(canvas));
}

// A frame with transparent pixels turns the checkerboard on, an opaque one
// off; the whole view repaints only when that changes.
TEST_F(CanvasPlaybackTest, TheCheckerboardFollowsTheFramesTransparency)
{
    ImageDocumentView view;
    view.resize(100, 100);
    view.setImageRect(QRectF(10, 10, 80, 80));
    // Starts from an opaque picture, so the first transparent frame is a real change and counts as
    // 1.
    view.setPicture(solidPicture({8, 8}, Qt::black).image);
    QSignalSpy changes(&view, &ImageDocumentView::showsTransparencyChanged);
    const QImage transparent = solidPicture({8, 8}, Qt::transparent, QImage::Format_ARGB32_Premultiplied).image;
    // Has an alpha channel like the transparent frame, but full alpha in its pixels. The answer
    // must therefore come from the pixels, not from the image format.
    const QImage opaque = solidPicture({8, 8}, Qt::white, QImage::Format_ARGB32_Premultiplied).image;

    // The counts are running totals. Repeating a frame of the same kind leaves them as they were:
    // 1, 1, 2, 2.
    for (const auto &[frame, expected, changeCount] :
         {std::tuple{transparent, true, 1}, {transparent, true, 1}, {opaque, false, 2}, {opaque, false, 2}}) {
        view.showFrame(frame);
        EXPECT_EQ(view.showsTransparency(), expected);
        EXPECT_EQ(changes.count(), changeCount);
    }
}

} // namespace
