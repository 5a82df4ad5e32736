/*
 * Checks how an animation's timing and loop count are read and how its frames are decoded. Two
 * tables test the pure rules frameDelay() and plays(); the other tests open files made by the
 * fixtures or by libvips and compare the metadata with the same rules. Frames come through
 * futures: frame() takes an index and a cancellation token, and the result holds either an image
 * or an error that image() throws. The last tests cover destroying a source with frames still
 * queued and the files the constructor refuses.
 */
#include "model/loading/AnimatedImageSource.h"

#include "model/rendering/OpenedImage.h"
#include "model/errors/OpenImageError.h"
#include "ImageLoaderTestSupport.h"
#include "support/TestImages.h"

#include "../platform/AnimationFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class AnimatedImageSourceTest : public ::testing::Test
{
protected:
    QUrl write(const QString &name, const QByteArray &bytes)
    {
        // The file closes when this function returns, so its bytes are flushed before a caller
        // opens the URL. A failed open is recorded but does not stop the test, because ASSERT
        // macros cannot be used in a function that returns a value.
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(folder.filePath(name));
    }
    QTemporaryDir folder;
};

// Delays in seconds; an empty `stored` stands for a file that gives none.
struct DelayCase
{
    // Becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char *name;
    std::optional<double> stored;
    double expected;
};

class FrameDelayTest : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P(FrameDelayTest, ReadsAndClampsTheDelay)
{
    EXPECT_DOUBLE_EQ(AnimatedImageSource::frameDelay(GetParam().stored), GetParam().expected);
}

// Usable delays are clamped to 0.02 to 3600 seconds: 0.01 rises to 0.02 and 5000 falls to 3600.
// Zero, negative, infinite, NaN and missing values take the default 0.1 instead of the nearest
// bound, so infinity does not become 3600.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDelayTest,
    ::testing::Values(DelayCase{"zero", 0.0, 0.1},
                      DelayCase{"one_hundredth", 0.01, 0.02},
                      DelayCase{"five_thousand_seconds", 5000.0, 3600},
                      DelayCase{"within_range", 0.25, 0.25},
                      DelayCase{"missing", std::nullopt, 0.1},
                      DelayCase{"negative", -1.0, 0.1},
                      DelayCase{"infinite", std::numeric_limits<double>::infinity(), 0.1},
                      DelayCase{"not_a_number", std::nan(""), 0.1}),
    [](const auto &info) { return std::string(info.param.name); });

// The stored loop count and the number of plays it means, in a GIF and in other containers. An
// empty result means playing forever.
struct PlaysCase
{
    const char *name;
    qint64 loopCount;
    std::optional<int> gif;
    std::optional<int> other;
};

class PlaysTest : public ::testing::TestWithParam<PlaysCase>
{
};

TEST_P(PlaysTest, FollowsTheContainerRule)
{
    // A GIF counts the repeats after the first pass, so 3 means 4 plays. The limits apply before
    // that one is added: -5 becomes 0 and then 1, and 5,000,000 becomes 1,000,000 and then
    // 1,000,001.
    EXPECT_EQ(AnimatedImageSource::plays(GetParam().loopCount, QStringLiteral("com.compuserve.gif")), GetParam().gif);
    EXPECT_EQ(AnimatedImageSource::plays(GetParam().loopCount, QStringLiteral("public.png")), GetParam().other);
    EXPECT_EQ(AnimatedImageSource::plays(GetParam().loopCount, QStringLiteral("org.webmproject.webp")), GetParam().other);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaysTest,
                         ::testing::Values(PlaysCase{"zero_forever", 0, std::nullopt, std::nullopt},
                                           PlaysCase{"one", 1, 2, 1},
                                           PlaysCase{"three", 3, 4, 3},
                                           PlaysCase{"negative", -5, 1, 1},
                                           PlaysCase{"five_million", 5'000'000, 1'000'001, 1'000'000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AnimatedImageSourceTest, GifLoopRulesFromTheFile)
{
    // The lambda returns the plays by value, so nothing refers to the source after it is destroyed
    // at the end of the statement.
    const auto playsOf = [&](const QString &name, std::optional<int> loopCount) {
        return AnimatedImageSource(write(name, AnimationFixtures::gif({0, 1, 500}, loopCount))).metadata().plays;
    };
    EXPECT_EQ(playsOf(QStringLiteral("forever.gif"), 0), std::nullopt);
    // Here nullopt leaves the loop count out of the file, which means a single play; a stored 0
    // means forever.
    EXPECT_EQ(playsOf(QStringLiteral("once.gif"), std::nullopt), 1);
    EXPECT_EQ(playsOf(QStringLiteral("twice.gif"), 1), 2);

    const AnimatedImageSource source(write(QStringLiteral("timed.gif"), AnimationFixtures::gif({0, 1, 500}, 0)));
    EXPECT_EQ(source.metadata().frameCount, 3);
    // GIF delays are hundredths of a second: 0 takes the default, 1 is 0.01 raised to 0.02, and
    // 500 is 5 seconds.
    EXPECT_EQ(source.metadata().durations, (std::vector<double>{0.1, 0.02, 5.0}));
}

TEST_F(AnimatedImageSourceTest, ApngPlaysAsStoredAndDecodesFramesWithinTheFrameSize)
{
    using AnimationFixtures::filled;
    const QUrl url = write(QStringLiteral("anim.png"),
                           AnimationFixtures::apng(3000, 1000,
                                                   {{filled(3000, 1000, Qt::red)},
                                                    {filled(3000, 1000, Qt::green), 0, 0, 1, 0},
                                                    {filled(3000, 1000, Qt::blue), 0, 0, 0, 1}},
                                                   1));
    AnimatedImageSource source(url);
    EXPECT_EQ(source.metadata().frameCount, 3);
    // The stored 1 is the number of plays itself; a GIF storing 1 would play twice.
    EXPECT_EQ(source.metadata().plays, 1);
    // APNG reads a delay denominator of 0 as 100, so the second frame's 1 over 0 is 0.01 seconds,
    // raised to 0.02. The third frame's 0 over 1 takes the default.
    EXPECT_EQ(source.metadata().durations, (std::vector<double>{0.1, 0.02, 0.1}));
    const QImage frame = source.frame(2, CancellationToken()).result().image();
    // The longer side shrinks to 2048, and 1000 × 2048 / 3000 = 682.7 rounds to 683.
    EXPECT_EQ(frame.size(), QSize(2048, 683));
    EXPECT_EQ(frame.convertToFormat(QImage::Format_RGBA8888).pixelColor(10, 10), QColor(Qt::blue));
    // Asks for an earlier frame after a later one, so the source must also be able to go back.
    EXPECT_EQ(source.frame(1, CancellationToken()).result().image().convertToFormat(QImage::Format_RGBA8888).pixelColor(10, 10),
              QColor(Qt::green));

    CancellationToken cancelled;
    // Cancelled before the request, so no decoding has to be interrupted for the error to appear.
    cancelled.cancel();
    EXPECT_THROW(source.frame(0, cancelled).result().image(), CancelledError);
}

TEST_F(AnimatedImageSourceTest, AnimatedWebPFramesDecodeWithinTheFrameSize)
{
    std::vector<vips::VImage> frames;
    for (double grey : {0.0, 255.0})
        frames.push_back(vips::VImage::black(2500, 2500, vips::VImage::option()->set("bands", 3)) + grey);
    // Adding the grey made the samples floating point, so they are cast back to 8 bits, and the
    // copy labels the three bands as sRGB.
    vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1))
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    strip.set(VIPS_META_PAGE_HEIGHT, 2500);
    strip.set("delay", std::vector<int>{100, 200});
    strip.set("loop", 0);
    const QString path = folder.filePath(QStringLiteral("anim.webp"));
    // The lowest effort keeps the encoding of these large frames quick.
    strip.webpsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("effort", 0));
    AnimatedImageSource source(QUrl::fromLocalFile(path));
    EXPECT_EQ(source.metadata().plays, std::nullopt);
    EXPECT_EQ(source.metadata().durations, (std::vector<double>{0.1, 0.2}));
    const QImage second = source.frame(1, CancellationToken()).result().image();
    EXPECT_EQ(second.size(), QSize(2048, 2048));
    // WebP is saved lossy by default, so white is checked with a margin.
    EXPECT_GT(second.pixelColor(100, 100).red(), 240);
}

TEST_F(AnimatedImageSourceTest, DestructionCancelsQueuedFramesInsteadOfDecodingThem)
{
    // Six large frames: each takes a while to compose, all of them far longer
    // than queueing them.
    using AnimationFixtures::filled;
    const std::vector<AnimationFixtures::ApngFrame> frames(6, {filled(1000, 750, Qt::red)});
    const QUrl url = write(QStringLiteral("slow.png"), AnimationFixtures::apng(1000, 750, frames, 0));
    // Declared outside the block, so the futures outlive the source that made them.
    QList<QFuture<AnimatedImageSource::FrameResult>> queued;
    {
        AnimatedImageSource source(url);
        for (int index = 0; index < 6; ++index)
            queued.append(source.frame(index, CancellationToken()));
    }
    // Destruction returned: every future has ended, at most the frame that
    // was already being decoded with an image.
    int decoded = 0;
    for (QFuture<AnimatedImageSource::FrameResult> &future : queued) {
        // Checked before anything is read, because result() would wait for an unfinished future
        // and hide a destructor that returned too early.
        ASSERT_TRUE(future.isFinished());
        // A future cancelled before it delivered anything has no result to ask for.
        if (future.resultCount() == 0)
            continue;
        const AnimatedImageSource::FrameResult result = future.result();
        if (result.error) {
            EXPECT_THROW(result.image(), CancelledError);
        } else {
            ++decoded;
        }
    }
    // None decoded is fine too: the source may go before its first frame is finished.
    EXPECT_LE(decoded, 1);
}

TEST_F(AnimatedImageSourceTest, RefusesStillsOtherFormatsAndRemoteFiles)
{
    // A GIF with a single frame is refused with the same error as the one with too many frames
    // below.
    EXPECT_EQ(thrownOpenImageError([&] { AnimatedImageSource(write(QStringLiteral("one.gif"), AnimationFixtures::gif({5}, 0))); }),
              OpenImageError::tooLarge());
    TestImageSpec spec;
    spec.format = QStringLiteral("jpg");
    TestImages::write(folder.filePath(QStringLiteral("photo.jpg")), spec);
    EXPECT_EQ(thrownOpenImageError([&] { AnimatedImageSource(QUrl::fromLocalFile(folder.filePath(QStringLiteral("photo.jpg")))); }),
              OpenImageError::cannotDecode(QStringLiteral("photo.jpg")));
    EXPECT_EQ(thrownOpenImageError([&] { AnimatedImageSource(QUrl(QStringLiteral("https://example.com/a.gif"))); }),
              OpenImageError::localFilesOnly());
    // The parentheses matter: they make 20001 delays of 1, where braces would make a list of two
    // delays.
    std::vector<int> many(20001, 1);
    EXPECT_EQ(thrownOpenImageError([&] { AnimatedImageSource(write(QStringLiteral("many.gif"), AnimationFixtures::gif(many, 0))); }),
              OpenImageError::tooLarge());
}

} // namespace
