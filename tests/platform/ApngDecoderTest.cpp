/*
 * Tests ApngDecoder on small animations assembled by AnimationFixtures, where each frame's
 * position, delay, dispose and blend values are given by hand. The first tests compose frames and
 * compare single pixels, so a wrong operation shows up as a wrong colour. Others feed in still,
 * cut-off and out-of-bounds files. The last one goes through ImageSource with a file on disk,
 * covering the header fields and a scaled thumbnail.
 */
#include "platform/ApngDecoder.h"
#include "platform/ImageSource.h"

#include "AnimationFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using AnimationFixtures::ApngFrame;
using AnimationFixtures::filled;

// Passes a bare pointer and length, so the tests that go on to use a decoder keep its byte array
// in a named variable beside it.
std::unique_ptr<ApngDecoder> parse(const QByteArray &bytes)
{
    return ApngDecoder::parse(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
}

// Converts to one fixed format first, so the checks do not depend on the format the decoder
// composes in.
QColor at(const QImage &image, int x, int y)
{
    return image.convertToFormat(QImage::Format_RGBA8888).pixelColor(x, y);
}

TEST(ApngDecoderTest, ComposesFramesWithBlendAndDisposeOperations)
{
    // After the image come x, y, delay numerator and denominator, dispose and blend. Dispose 0
    // keeps the frame, 1 clears its area and 2 restores what was there before; blend 0 replaces
    // pixels and 1 draws over them.
    const std::vector<ApngFrame> frames = {
        {filled(4, 4, Qt::red), 0, 0, 1, 10, 0, 0},
        // Half-transparent green over the red, kept.
        {filled(2, 2, QColor(0, 255, 0, 128)), 1, 1, 1, 0, 0, 1},
        // Blue, then restored to what was under it.
        {filled(2, 2, Qt::blue), 0, 0, 3, 100, 2, 0},
        // White, then cleared to transparent.
        {filled(1, 1, Qt::white), 3, 0, 0, 0, 1, 0},
        {filled(1, 1, Qt::transparent), 3, 3, 1, 10, 0, 1},
    };
    const QByteArray bytes = AnimationFixtures::apng(4, 4, frames, 7);
    const auto decoder = parse(bytes);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->frameCount(), 5);
    EXPECT_EQ(decoder->canvasSize(), QSize(4, 4));
    EXPECT_EQ(decoder->loopCount(), 7);
    EXPECT_DOUBLE_EQ(decoder->delay(0), 0.1);
    EXPECT_DOUBLE_EQ(decoder->delay(1), 0.01); // a denominator of 0 means hundredths
    EXPECT_DOUBLE_EQ(decoder->delay(2), 0.03);
    EXPECT_DOUBLE_EQ(decoder->delay(3), 0.0);

    // Ample for the 16 pixels of this canvas. The last check passes 15 instead, one pixel too few.
    const qint64 limit = 100'000'000;
    const QImage first = decoder->frame(0, limit);
    EXPECT_EQ(at(first, 2, 2), QColor(Qt::red));

    const QImage second = decoder->frame(1, limit);
    const QColor blended = at(second, 1, 1);
    // Green at alpha 128 over opaque red leaves 255 * 127 / 255 = 127 of the red and adds 128 of
    // green. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(blended.red(), 127, 2);
    EXPECT_NEAR(blended.green(), 128, 2);
    EXPECT_EQ(blended.alpha(), 255);
    EXPECT_EQ(at(second, 0, 0), QColor(Qt::red));

    const QImage third = decoder->frame(2, limit);
    EXPECT_EQ(at(third, 0, 0), QColor(Qt::blue));
    EXPECT_EQ(at(third, 1, 1), QColor(Qt::blue));

    const QImage fourth = decoder->frame(3, limit);
    EXPECT_EQ(at(fourth, 0, 0), QColor(Qt::red)); // blue restored away
    // Green here shows that the restore brings back the composed canvas, not just the first frame.
    EXPECT_NEAR(at(fourth, 1, 1).green(), 128, 2);
    EXPECT_EQ(at(fourth, 3, 0), QColor(Qt::white));

    const QImage fifth = decoder->frame(4, limit);
    EXPECT_EQ(at(fifth, 3, 0).alpha(), 0); // white cleared to the background
    // The last frame is a fully transparent pixel drawn over red, so red stays; with blend 0 it
    // would have punched a hole.
    EXPECT_EQ(at(fifth, 3, 3), QColor(Qt::red));

    // Going back recomposes from the start and gives the same picture.
    EXPECT_EQ(decoder->frame(1, limit), second);
    // A canvas beyond the allowed pixel count is refused.
    EXPECT_TRUE(decoder->frame(0, 15).isNull());
}

TEST(ApngDecoderTest, DefaultImageOutsideTheAnimationIsNotAFrame)
{
    // The red picture is written as IDAT before any frame control chunk. If it were counted, there
    // would be three frames and frame 0 would be red.
    const QByteArray bytes = AnimationFixtures::apng(
        2, 2, {{filled(2, 2, Qt::green)}, {filled(2, 2, Qt::blue)}}, 0, filled(2, 2, Qt::red));
    const auto decoder = parse(bytes);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->frameCount(), 2);
    EXPECT_EQ(decoder->loopCount(), 0);
    EXPECT_EQ(at(decoder->frame(0, 100), 0, 0), QColor(Qt::green));
    EXPECT_EQ(at(decoder->frame(1, 100), 0, 0), QColor(Qt::blue));
}

TEST(ApngDecoderTest, RejectsStillAndMalformedFiles)
{
    const QByteArray animation = AnimationFixtures::apng(4, 4, {{filled(4, 4, Qt::red)}, {filled(2, 2, Qt::blue)}}, 0);
    // A plain PNG has no animation control chunk.
    QByteArray still("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AnimationFixtures::appendUint32(header, 4);
    AnimationFixtures::appendUint32(header, 4);
    header.append("\x08\x06\x00\x00\x00", 5);
    AnimationFixtures::appendChunk(still, "IHDR", header);
    AnimationFixtures::appendChunk(still, "IDAT", AnimationFixtures::pngParts(filled(4, 4, Qt::red)).second);
    AnimationFixtures::appendChunk(still, "IEND", {});
    EXPECT_EQ(parse(still), nullptr);
    // The signature and IHDR take 8 + 25 = 33 bytes, so the cut falls 7 bytes into the acTL chunk,
    // before its type is complete.
    EXPECT_EQ(parse(animation.left(40)), nullptr);
    EXPECT_EQ(parse(QByteArray(100, '\0')), nullptr);

    // A frame that reaches outside the canvas ends the animation before it.
    const QByteArray outside =
        AnimationFixtures::apng(4, 4, {{filled(4, 4, Qt::red)}, {filled(2, 2, Qt::blue), 3, 3}}, 0);
    const auto decoder = parse(outside);
    ASSERT_NE(decoder, nullptr);
    // The second frame spans 3 to 5 on a canvas 4 wide. The count is 1 although acTL announces two
    // frames.
    EXPECT_EQ(decoder->frameCount(), 1);
}

TEST(ApngDecoderTest, ImageSourceCountsAndDecodesAnimatedPngFrames)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("anim.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AnimationFixtures::apng(3000, 1500,
                                       {{filled(3000, 1500, Qt::red)}, {filled(1000, 500, Qt::blue), 0, 0, 5, 0, 0, 0}},
                                       1));
    // Closing flushes the buffered bytes, which must be on disk before ImageSource opens the path.
    file.close();
    const auto source = ImageSource::open(path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->header().typeIdentifier, QStringLiteral("public.png"));
    ASSERT_EQ(source->header().imageCount, 2);
    // The second delay is 5 / 0, read as 5 hundredths of a second.
    EXPECT_EQ(source->header().frameDelays, (std::vector<double>{0.1, 0.05}));
    EXPECT_EQ(source->header().loopCount, 1);
    const QImage second = source->thumbnail(1, 2048);
    // The longer side shrinks from 3000 to 2048 and the other from 1500 to 1024. The blue area of
    // 1000 × 500 then ends near 683 × 341, so (100, 100) lies inside it and (2000, 1000) outside.
    EXPECT_EQ(second.size(), QSize(2048, 1024));
    EXPECT_EQ(at(second, 100, 100), QColor(Qt::blue));
    EXPECT_EQ(at(second, 2000, 1000), QColor(Qt::red));
}

} // namespace
