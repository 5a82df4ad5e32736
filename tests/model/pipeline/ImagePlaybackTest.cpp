/*
 * Drives an ImagePlayback with small generated GIF, APNG and TIFF files in a temporary folder,
 * using a ManualClock so that frame durations pass only when a test advances it. The frame
 * callback appends the current index to a shared list, and the tests compare that list with the
 * expected order of frames. Frames arrive through the event loop, so a test makes the player
 * visible, loads an asset and waits for a frame in real time before it moves the clock. Pausing,
 * hiding, failing and destroying the player are checked by what does or doesn't get added to the
 * list.
 */
#include "model/pipeline/ImagePlayback.h"

#include "model/loading/ImageLoader.h"

#include "../../platform/AnimationFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vips/vips8>

#include <memory>

namespace {

using namespace std::chrono_literals;

class ImagePlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override { watch(*player); }

    // Records the index the player reports at the moment of the callback, not the image. The
    // lambda holds references to the fixture and the player, so both must outlive any callback.
    void watch(ImagePlayback &playback)
    {
        playback.setOnFrame([this, &playback](const QImage &) { shown.push_back(playback.frameIndex()); });
    }
    // Truncating lets a test replace a file under the same name. The contents are flushed when the
    // local QFile is destroyed on return, before the caller uses the URL.
    QUrl writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return QUrl::fromLocalFile(folder.filePath(name));
    }
    ImageAsset write(const QString &name, const QByteArray &bytes)
    {
        return ImageLoader::probe(writeFile(name, bytes), name);
    }
    // Delays are in hundredths of a second, as GIF stores them, so 10 is played with
    // playFrame(100ms). The file name is fixed, so a second call overwrites the first animation.
    ImageAsset gif(const std::vector<int> &delays, std::optional<int> loopCount)
    {
        return write(QStringLiteral("animation.gif"), AnimationFixtures::gif(delays, loopCount));
    }
    // The count is the total since the test began, not the number of further frames. Gives up and
    // returns false after 5 seconds.
    bool waitForShown(size_t count)
    {
        return QTest::qWaitFor([&] { return shown.size() >= count; }, 5000);
    }
    // Moves the clock to just before the frame on screen ends (nothing
    // changes), then to its end, and waits for the next frame or the finish.
    void playFrame(Clock::Duration duration)
    {
        // For 100ms the clock moves 99ms and then 1ms, with exactly one call scheduled in between.
        // The final wait also accepts isFinished(), because the end of the last pass adds no entry
        // to the list.
        const size_t before = shown.size();
        clock.advance(duration - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown.size(), before) << "a frame came early";
        EXPECT_EQ(clock.pendingCalls(), 1u);
        clock.advance(1ms);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() > before || player->isFinished(); }, 5000));
    }

    QTemporaryDir folder;
    ManualClock clock;
    // Declared after the clock it is built with, so it is destroyed first and never outlives it.
    std::unique_ptr<ImagePlayback> player = std::make_unique<ImagePlayback>(clock);
    std::vector<int> shown;
    // At 4 by 4 pixels it can't be mistaken for a decoded frame of the 1 by 1 test GIFs.
    const QImage firstFrame = AnimationFixtures::filled(4, 4, Qt::magenta);
};

TEST_F(ImagePlaybackTest, ShowsEachFrameForItsDurationAndLoopsForever)
{
    player->setVisible(true);
    player->load(gif({10, 30, 20}, 0), firstFrame);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentFrame(), firstFrame);
    ASSERT_TRUE(waitForShown(1));
    for (const auto duration : {100ms, 300ms, 200ms, 100ms, 300ms, 200ms, 100ms})
        playFrame(duration);
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));
    // Seven steps after the first frame give eight entries. Two full passes of 0, 1, 2 are
    // complete and the third has only reached frame 1.
    EXPECT_EQ(player->completedPlays(), 2);
    EXPECT_FALSE(player->isFinished());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentFrame().size(), QSize(1, 1));
}

// The loop count is the number of repeats after the first pass, so 1 gives two passes and no count
// gives one. A count of 0 means forever and can't be a case here, since the test waits for a
// finish.
struct LoopCase
{
    const char *name;
    std::optional<int> loopCount;
    std::vector<int> shown;
    int completedPlays;
};

class ImagePlaybackLoopTest : public ImagePlaybackTest, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(ImagePlaybackLoopTest, FinishesOnTheLastFrameOfTheLastPass)
{
    player->setVisible(true);
    player->load(gif({10, 10}, GetParam().loopCount), firstFrame);
    ASSERT_TRUE(waitForShown(1));
    // The longest case needs six steps, so the limit of ten only stops the test from running on if
    // the player never finishes.
    for (int step = 0; step < 10 && !player->isFinished(); ++step)
        playFrame(100ms);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_TRUE(player->isFinished());
    EXPECT_EQ(player->completedPlays(), GetParam().completedPlays);
    EXPECT_EQ(player->frameIndex(), 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->wantsPlayback());

    // Playing again starts over. The first frame is already decoded and may
    // be on screen before play() returns.
    const size_t before = shown.size();
    player->play();
    ASSERT_TRUE(waitForShown(before + 1));
    EXPECT_EQ(shown.back(), 0);
    EXPECT_EQ(player->completedPlays(), 0);
    EXPECT_FALSE(player->isFinished());
    EXPECT_TRUE(player->isPlaying());
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagePlaybackLoopTest,
                         ::testing::Values(LoopCase{"no_loop_count_plays_once", std::nullopt, {0, 1}, 1},
                                           LoopCase{"loop_count_one_plays_twice", 1, {0, 1, 0, 1}, 2},
                                           LoopCase{"loop_count_two_plays_three_times", 2, {0, 1, 0, 1, 0, 1}, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImagePlaybackTest, PauseAndPlayShowTheFrameOnScreenForItsFullDuration)
{
    player->setVisible(true);
    player->load(gif({10, 50, 10}, 0), firstFrame);
    ASSERT_TRUE(waitForShown(1));
    playFrame(100ms);
    ASSERT_EQ(shown.back(), 1);

    // 300ms of the 500ms frame are used up before the pause. If only the remaining 200ms counted
    // after resuming, playFrame(500ms) below would see the next frame too early.
    clock.advance(300ms);
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->wantsPlayback());
    // Goes well past the end of the frame, then runs the event loop so that a late frame would be
    // noticed.
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_EQ(shown.size(), 2u) << "a paused player shows nothing";
    EXPECT_EQ(player->frameIndex(), 1);

    player->play();
    // Resuming reports the frame on screen again, so the list becomes 0, 1, 1.
    ASSERT_TRUE(waitForShown(3));
    EXPECT_EQ(shown.back(), 1) << "resumes with the frame on screen";
    playFrame(500ms);
    EXPECT_EQ(shown.back(), 2);
}

TEST_F(ImagePlaybackTest, VisibilityStopsAndResumesWhatIsWanted)
{
    const ImageAsset asset = gif({10, 10, 10}, 0);
    player->load(asset, firstFrame);
    // Loading an animation already asks for playback, but nothing runs or is reported until the
    // player is visible.
    EXPECT_TRUE(player->wantsPlayback());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentFrame(), firstFrame);
    QTest::qWait(20);
    EXPECT_TRUE(shown.empty());

    player->setVisible(true);
    ASSERT_TRUE(waitForShown(1));
    playFrame(100ms);
    player->load(asset, firstFrame); // the same asset changes nothing
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->frameIndex(), 1);

    player->setVisible(false);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->wantsPlayback());
    player->setVisible(true);
    ASSERT_TRUE(waitForShown(3));
    // The second 1 comes from becoming visible again, not from the reload of the same asset.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 1}));
}

TEST_F(ImagePlaybackTest, StillImagesDoNotPlay)
{
    ImageAsset still = write(QStringLiteral("one.gif"), AnimationFixtures::gif({10}, std::nullopt));
    player->setVisible(true);
    player->load(still, firstFrame);
    EXPECT_FALSE(player->wantsPlayback());
    // The first frame passed to load() is not kept for an asset with a single frame.
    EXPECT_TRUE(player->currentFrame().isNull());
    player->play();
    EXPECT_FALSE(player->isPlaying());

    player->unload();
    EXPECT_FALSE(player->assetID());
    EXPECT_FALSE(player->url());
}

TEST_F(ImagePlaybackTest, AnUnreadableFileFailsWithTheMessageAndPlayTriesAgain)
{
    const QByteArray bytes = AnimationFixtures::gif({10, 10}, 0);
    // Probed while the file is still a valid animation, so load() accepts it as playable and the
    // failure comes only when the overwritten file is opened.
    const ImageAsset asset = gif({10, 10}, 0);
    writeFile(QStringLiteral("animation.gif"), "no longer an image");
    player->setVisible(true);
    player->load(asset, firstFrame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->message().has_value(); }, 5000));
    EXPECT_EQ(player->message(), QStringLiteral("Unable to play this image. You can still extract a frame."));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->wantsPlayback());
    EXPECT_EQ(player->currentFrame(), firstFrame);

    writeFile(QStringLiteral("animation.gif"), bytes);
    player->play();
    // The message is cleared within play() itself, before the new attempt has produced a frame.
    EXPECT_FALSE(player->message());
    ASSERT_TRUE(waitForShown(1));
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(ImagePlaybackTest, MultiImageFilesOfOtherTypesFailWhenPlayed)
{
    std::vector<vips::VImage> pages;
    for (double grey : {0.0, 255.0})
        pages.push_back((vips::VImage::black(16, 16) + grey).cast(VIPS_FORMAT_UCHAR));
    // One image across stacks the two pages into a strip 16 wide and 32 high, and the page height
    // of 16 tells the TIFF writer where to divide it.
    vips::VImage stack = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
    stack.set(VIPS_META_PAGE_HEIGHT, 16);
    const QString path = folder.filePath(QStringLiteral("pages.tif"));
    stack.tiffsave(QFile::encodeName(path).constData());
    const ImageAsset asset = ImageLoader::probe(QUrl::fromLocalFile(path), QStringLiteral("pages"));
    ASSERT_EQ(asset.contentKind(), ImageAsset::ContentKind::multiImage);

    player->setVisible(true);
    player->load(asset, firstFrame);
    // Unlike an animation, a multi-image file does not start by itself when visible. Only the
    // explicit play() tries it and reports the failure.
    EXPECT_FALSE(player->isPlaying());
    player->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->message().has_value(); }, 5000));
    EXPECT_EQ(player->message(), ImagePlayback::failureMessage());
    EXPECT_TRUE(shown.empty());
}

TEST_F(ImagePlaybackTest, CancelledTasksWriteNothing)
{
    using AnimationFixtures::filled;
    // Large frames take longer to decode, which makes it likelier that work is still under way
    // when the player is paused or destroyed.
    const ImageAsset asset = write(QStringLiteral("large.png"),
                                   AnimationFixtures::apng(1000, 1000,
                                                           {{filled(1000, 1000, Qt::red)}, {filled(1000, 1000, Qt::blue)}},
                                                           0));
    player->setVisible(true);
    player->load(asset, firstFrame);
    player->pause(); // while the source opens and its first frame decodes
    QTest::qWait(300);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(player->currentFrame(), firstFrame);
    EXPECT_FALSE(player->isPlaying());

    // Destroying the player while a frame is on screen and the next decodes.
    player->play();
    ASSERT_TRUE(waitForShown(1));
    player.reset();
    // Would fire a call left on the clock by the destroyed player. The list belongs to the
    // fixture, so a late callback would show as a second entry.
    clock.advance(1s);
    QTest::qWait(100);
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace
