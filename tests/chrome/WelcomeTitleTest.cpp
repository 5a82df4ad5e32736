// The handwritten welcome title: what the pen has written at each progress,
// and that the brush along the whole pen path covers every glyph.

#include "chrome/views/WelcomeGlassTitle.h"
#include "chrome/views/WelcomeInk.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The pixels `path` fills in a `size` image, as a mask.
QImage maskOf(const QPainterPath &path, const QSize &size, const QTransform &transform = {})
{
    QImage mask(size, QImage::Format_Grayscale8);
    // A new QImage holds undefined pixels. Without this, stray values would count as filled.
    mask.fill(0);
    QPainter painter(&mask);
    painter.setTransform(transform);
    painter.fillPath(path, Qt::white);
    return mask;
}

int filled(const QImage &mask, const QRect &area)
{
    int count = 0;
    // QRect's right and bottom are the last column and row inside it, hence <=. A rectangle 50
    // wide from 0 covers columns 0 to 49.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += mask.pixelColor(x, y).value() > 0;
    return count;
}

TEST(WelcomeTitleTest, UsesTheBundledScriptFont)
{
    EXPECT_TRUE(WelcomeInk::scriptFontPresent());
    const QRectF box = WelcomeInk::glyphOutlines().boundingRect();
    // The outlines start at the origin. The masks below depend on it, since they are sized from
    // the box's width and height alone.
    EXPECT_EQ(box.topLeft(), QPointF(0, 0));
    EXPECT_GT(box.width(), box.height());
}

TEST(WelcomeTitleTest, TheBrushAlongTheWholePenCoversEveryGlyphPixel)
{
    const QRectF box = WelcomeInk::glyphOutlines().boundingRect();
    // Two pixels more than the rounded size, so that no edge is cut off by the rounding.
    const QSize size = box.size().toSize() + QSize(2, 2);
    const QImage glyphs = maskOf(WelcomeInk::glyphOutlines(), size);
    const QImage brush = maskOf(WelcomeInk::brushOutline(1), size);
    int uncovered = 0;
    // Only glyph pixels the brush misses are counted. The brush may reach beyond the letters.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            uncovered += glyphs.pixelColor(x, y).value() > 0 && brush.pixelColor(x, y).value() == 0;
    EXPECT_EQ(uncovered, 0);
    // Guards the check above: with an empty glyph mask nothing could be uncovered, and it would
    // pass without testing anything.
    EXPECT_GT(filled(glyphs, glyphs.rect()), 1000);
}

TEST(WelcomeTitleTest, ProgressWritesTheLettersFromTheFirstToTheLast)
{
    const QRectF frame(0, 0, 238, 86);
    EXPECT_TRUE(WelcomeInk::writtenShape(frame, 0).isEmpty());
    const QSize size(238, 86);
    const QImage whole = maskOf(WelcomeInk::writtenShape(frame, 1), size);
    const QImage half = maskOf(WelcomeInk::writtenShape(frame, 0.5), size);
    // The first letter's columns and the last letter's.
    const QRect first(0, 0, 50, 86), last(200, 0, 38, 86);
    // The shares below mean something only if both areas hold ink in the finished title.
    ASSERT_GT(filled(whole, first), 200);
    ASSERT_GT(filled(whole, last), 200);
    // Two per cent may be missing: of 1000 filled pixels, 980 are enough. The last letter, in
    // contrast, must not have been started at all.
    EXPECT_GE(filled(half, first), filled(whole, first) * 98 / 100);
    EXPECT_EQ(filled(half, last), 0);
    // Just before the end nearly everything must be there, or the title would jump visibly at the
    // step to 1.
    const QImage written = maskOf(WelcomeInk::writtenShape(frame, 0.999), size);
    EXPECT_GE(filled(written, whole.rect()), filled(whole, whole.rect()) * 97 / 100);
}

TEST(WelcomeTitleTest, AFrameOfTenPixelsOrLessDrawsNothingAndLettersKeepTheirProportions)
{
    // One side of 10 is enough to draw nothing, however long the other is.
    for (const QRectF frame : {QRectF(0, 0, 10, 86), QRectF(0, 0, 238, 10), QRectF(0, 0, 8, 8)})
        EXPECT_TRUE(WelcomeInk::writtenShape(frame, 1).isEmpty()) << frame.width() << "x" << frame.height();
    const QRectF glyphs = WelcomeInk::glyphOutlines().boundingRect();
    // In a frame this wide the height sets the scale. The letters must not be stretched to fill
    // it, and the title sits at its middle, 1000 / 2 = 500.
    const QRectF wide = WelcomeInk::writtenShape(QRectF(0, 0, 1000, 86), 1).boundingRect();
    EXPECT_NEAR(wide.width() / wide.height(), glyphs.width() / glyphs.height(), 0.01);
    EXPECT_NEAR(wide.center().x(), 500, 1);

    QImage image(238, 86, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WelcomeGlassTitle::paint(painter, QRectF(0, 0, 10, 86), 1, false, false, Qt::black, 1);
    // Painting has to end before the image is compared with the untouched one.
    painter.end();
    EXPECT_EQ(image, [] {
        QImage empty(238, 86, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }());
}

TEST(WelcomeTitleTest, HighContrastDrawsOneSolidTextColour)
{
    QImage image(238, 86, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    WelcomeGlassTitle::paint(painter, QRectF(0, 0, 238, 86), 1, false, true, Qt::red, 1);
    painter.end();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_GT(red, 500);
}

} // namespace
