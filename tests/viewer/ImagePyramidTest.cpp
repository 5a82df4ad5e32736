/*
 * Exercises an image pyramid that keeps a full-size base and makes halved copies of it when a
 * smaller scale asks for them. The tests cover the averaging of pixels, the choice of level for a
 * scale, and the conversion of the base on construction to a 32-bit format and to sRGB. Small
 * images of known pixels are used so that results can be compared as exact values.
 */
#include "viewer/ImagePyramid.h"

#include <QColorSpace>

#include <gtest/gtest.h>

namespace {

// The colour goes through QColor because fill with a bare number would write it as a raw pixel
// value, which means different things in different formats.
QImage filled(int width, int height, QImage::Format format, QRgb color)
{
    QImage image(width, height, format);
    image.fill(QColor::fromRgba(color));
    return image;
}

TEST(ImagePyramid, HalvesByTheMeanOfEachSquareRoundingUp)
{
    QImage image(3, 2, QImage::Format_ARGB32_Premultiplied);
    const QRgb pixels[2][3] = {{0xff000000, 0xff0000ff, 0x80402010}, {0xff00ff00, 0xffff0000, 0x00000000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, pixels[y][x]);
    const QImage half = ImagePyramid::halved(image);
    ASSERT_EQ(half.size(), QSize(2, 1));
    // (0 + 0 + 0 + 255) / 4 = 63.75 rounds to 64 for each colour channel.
    EXPECT_EQ(half.pixel(0, 0), 0xff404040u);
    // The odd column is repeated: ((0x80 + 0x00) × 2) / 4 = 0x40, and so on.
    EXPECT_EQ(half.pixel(1, 0), 0x40201008u);
}

TEST(ImagePyramid, PicksTheSmallestLevelWithEnoughPixels)
{
    // The widths are 1000, 500, 250 and so on. Scale 0.2 needs 200 pixels, so 250 is enough; 0.6
    // needs 600, so 500 is too few and the base serves.
    ImagePyramid pyramid(filled(1000, 600, QImage::Format_RGB32, 0xff336699));
    EXPECT_EQ(pyramid.levelCount(), 1) << "levels are made on first use";
    EXPECT_EQ(pyramid.levelFor(2).width(), 1000) << "magnified";
    EXPECT_EQ(pyramid.levelFor(1).width(), 1000);
    EXPECT_EQ(pyramid.levelFor(0.6).width(), 1000);
    EXPECT_EQ(pyramid.levelFor(0.5).width(), 500);
    EXPECT_EQ(pyramid.levelFor(0.2).width(), 250);
    // This count has to come before the request for 0.0001, which adds levels down to a single
    // pixel.
    EXPECT_EQ(pyramid.levelCount(), 3);
    EXPECT_EQ(pyramid.levelFor(0.0001).size(), QSize(1, 1));
    EXPECT_EQ(pyramid.levelFor(0.2).pixel(10, 10), 0xff336699u);
}

TEST(ImagePyramid, KeepsTransparencyOnlyWhereAPixelIsTransparent)
{
    const ImagePyramid opaqueWithAlpha(filled(8, 8, QImage::Format_RGBA8888_Premultiplied, 0xff102030));
    EXPECT_FALSE(opaqueWithAlpha.hasTransparency());
    EXPECT_EQ(opaqueWithAlpha.base().format(), QImage::Format_RGB32);
    EXPECT_EQ(opaqueWithAlpha.base().pixel(3, 3), 0xff102030u);

    QImage holed = filled(8, 8, QImage::Format_RGBA8888, 0xff102030);
    // One clear pixel in the last corner is enough to keep the alpha channel.
    holed.setPixel(7, 7, 0x00000000);
    const ImagePyramid transparent(holed);
    EXPECT_TRUE(transparent.hasTransparency());
    EXPECT_EQ(transparent.base().format(), QImage::Format_ARGB32_Premultiplied);

    EXPECT_FALSE(ImagePyramid(filled(8, 8, QImage::Format_RGB888, 0xff102030)).hasTransparency());
    EXPECT_TRUE(ImagePyramid().isNull());
    EXPECT_TRUE(ImagePyramid(QImage()).isNull());
}

TEST(ImagePyramid, ConvertsOtherColourSpacesToSrgb)
{
    QImage image = filled(4, 4, QImage::Format_RGB32, 0xff00ff00);
    image.setColorSpace(QColorSpace::DisplayP3);
    const ImagePyramid pyramid(image);
    EXPECT_EQ(pyramid.base().colorSpace(), QColorSpace(QColorSpace::SRgb));
    // Display P3's pure green lies outside sRGB: red goes below 0 and is clipped,
    // green stays at the top.
    const QColor shown = pyramid.base().pixelColor(1, 1);
    EXPECT_EQ(shown.green(), 255);
    EXPECT_EQ(shown.red(), 0);
}

} // namespace
