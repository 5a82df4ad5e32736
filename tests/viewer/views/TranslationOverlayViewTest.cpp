/*
 * Checks how an overlay view turns recognised text blocks into painted patches. Blocks carry
 * rectangles and line heights as fractions of the image, which patchGeometry maps into view
 * points. The fixture then renders the view offscreen and inspects pixels as well as the view's
 * own counts of painted and fitted blocks. Geometry is tested as a pure function of block and
 * image rectangle, while fitting and repainting depend on the font, image rectangle and blocks set
 * beforehand.
 */
#include "viewer/views/TranslationOverlayView.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Rectangle and line height are fractions of the image, not points. An empty translation argument
// leaves the block untranslated, which is enough for the geometry tests.
TextBlock block(QRectF rect, double lineHeight, std::optional<QString> translation,
                RGBColor background = {1, 1, 1}, RGBColor foreground = {0, 0, 0})
{
    TextBlock b;
    b.text = QStringLiteral("original");
    b.rect = rect;
    b.lineHeight = lineHeight;
    b.lineCount = 1;
    b.background = background;
    b.foreground = foreground;
    b.translation = std::move(translation);
    return b;
}

struct GeometryCase
{
    const char *name;
    QRectF imageRect;
    TextBlock block;
    double padding;
    double radius;
    QRectF patch;
};

class PatchGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(PatchGeometry, FollowsTheLineHeight)
{
    const GeometryCase &c = GetParam();
    const auto g = TranslationOverlayView::patchGeometry(c.block, c.imageRect);
    EXPECT_DOUBLE_EQ(g.padding, c.padding);
    EXPECT_DOUBLE_EQ(g.cornerRadius, c.radius);
    EXPECT_NEAR(g.patch.left(), c.patch.left(), 1e-9);
    EXPECT_NEAR(g.patch.top(), c.patch.top(), 1e-9);
    EXPECT_NEAR(g.patch.width(), c.patch.width(), 1e-9);
    EXPECT_NEAR(g.patch.height(), c.patch.height(), 1e-9);
    // The text gives up one padding of width in total but keeps the full patch height, so text may
    // run taller than the original rectangle.
    EXPECT_NEAR(g.textBox.width(), g.patch.width() - g.padding, 1e-9);
    EXPECT_EQ(g.textBox.height(), g.patch.height());
}

// Line height scales with the image height, not its width. In tall_line, 0.1 × 400 gives 40 points
// and 0.18 × 40 gives a padding of 7.2, while the radius stops at 4. The rectangle (50, 200, 100,
// 40) grows by 7.2 on each side to (42.8, 192.8, 114.4, 54.4).
INSTANTIATE_TEST_SUITE_P(
    Table, PatchGeometry,
    ::testing::Values(
        // 3 points of line height: 0.18 × 3 is below the 1-point minimum.
        GeometryCase{"thin_line", QRectF(0, 0, 100, 100), block(QRectF(0.1, 0.2, 0.5, 0.03), 0.03, {}), 1, 1,
                     QRectF(9, 19, 52, 5)},
        GeometryCase{"tall_line", QRectF(0, 0, 200, 400), block(QRectF(0.25, 0.5, 0.5, 0.1), 0.1, {}), 7.2, 4,
                     QRectF(42.8, 192.8, 114.4, 54.4)},
        GeometryCase{"offset_image", QRectF(30, 40, 100, 100), block(QRectF(0, 0, 1, 0.1), 0.1, {}), 1.8, 1.8,
                     QRectF(28.2, 38.2, 103.6, 13.6)}),
    [](const auto &info) { return std::string(info.param.name); });

class OverlayTest : public ::testing::Test
{
protected:
    OverlayTest()
    {
        m_overlay.setTextFont(font());
        m_overlay.resize(400, 300);
        // With the image filling the view from its origin, a block's fractions become view points
        // by multiplying by 400 and 300.
        m_overlay.setImageRect(QRectF(0, 0, 400, 300));
    }
    static QFont font()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setWeight(QFont::Medium);
        return font;
    }
    QImage grab(const QRegion &region = {})
    {
        QImage image(m_overlay.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Clearing it lets the tests read alpha 0 as "nothing
        // was painted here".
        image.fill(Qt::transparent);
        // An empty region stands for the whole widget. Passing only DrawChildren leaves out the
        // window background, which would otherwise make the untouched pixels opaque.
        m_overlay.render(&image, QPoint(), region.isEmpty() ? QRegion(m_overlay.rect()) : region,
                         QWidget::DrawChildren);
        return image;
    }

    TranslationOverlayView m_overlay;
};

TEST_F(OverlayTest, PatchesTakeTheSampledColoursAndOnlyTranslatedBlocksArePainted)
{
    const RGBColor sign{0.1, 0.35, 0.2};
    const RGBColor letters{1, 1, 1};
    // A missing translation and a null string both have to leave the picture uncovered, so one of
    // the three blocks counts as painted.
    m_overlay.setBlocks({block(QRectF(0.1, 0.1, 0.6, 0.1), 0.1, QStringLiteral("SALIDA"), sign, letters),
                         block(QRectF(0.1, 0.5, 0.6, 0.1), 0.1, std::nullopt),
                         block(QRectF(0.1, 0.7, 0.6, 0.1), 0.1, QString())});
    const QImage image = grab();
    EXPECT_EQ(m_overlay.paintedBlocks(), 1);
    // The patch's corner area holds the background, its middle some text.
    const QColor background = image.pixelColor(45, 34);
    // The colours pass through 8-bit channels, so the comparison allows two steps of 1/255.
    EXPECT_NEAR(background.redF(), sign.red, 2 / 255.0);
    EXPECT_NEAR(background.greenF(), sign.green, 2 / 255.0);
    EXPECT_NEAR(background.blueF(), sign.blue, 2 / 255.0);
    int textPixels = 0;
    // These bounds are the block itself: 0.1 × 400 = 40 to 280 across and 30 to 60 down. Only pure
    // white counts, so antialiased glyph edges are left out of the sum.
    for (int x = 40; x < 280; ++x)
        for (int y = 30; y < 60; ++y)
            textPixels += image.pixelColor(x, y) == Qt::white;
    EXPECT_GT(textPixels, 20);
    // Nothing over the untranslated blocks.
    EXPECT_EQ(image.pixelColor(100, 165).alpha(), 0);
    EXPECT_EQ(image.pixelColor(100, 225).alpha(), 0);
}

TEST_F(OverlayTest, AOneWordTranslationTakesItsLineHeight)
{
    const auto g = TranslationOverlayView::patchGeometry(block(QRectF(0.1, 0.1, 0.8, 0.5), 0.2, {}),
                                                         m_overlay.imageRect());
    // The line is 0.2 × 300 = 60 points high and the box has ample room for one word, so the size
    // stays at its upper limit of 0.82 × 60 = 49.2.
    EXPECT_DOUBLE_EQ(m_overlay.fittedSize(QStringLiteral("Salida"), g.textBox, g.lineHeight), 0.82 * 60);
}

TEST_F(OverlayTest, ALongTranslationShrinksToFourPointsAndIsCutAtThePatch)
{
    const QString longText = QStringLiteral("una traducción muy larga que no cabe ").repeated(30);
    const TextBlock small = block(QRectF(0.1, 0.1, 0.3, 0.05), 0.05, longText);
    // The line height is 15 points, which caps the font size at 12.3. The patch is 125.4 by 20.4
    // points, too small for thirty repetitions even at the smallest size.
    const auto g = TranslationOverlayView::patchGeometry(small, m_overlay.imageRect());
    const double size = m_overlay.fittedSize(longText, g.textBox, g.lineHeight);
    EXPECT_DOUBLE_EQ(size, 4);
    const QString medium = QStringLiteral("una traducción algo más larga");
    const double shrunk = m_overlay.fittedSize(medium, g.textBox, g.lineHeight);
    EXPECT_GT(shrunk, 4);
    EXPECT_LT(shrunk, 0.82 * g.lineHeight);
    EXPECT_LE(m_overlay.textHeight(medium, g.textBox.width(), shrunk), g.textBox.height() + 0.5);

    m_overlay.setBlocks({small});
    const QImage image = grab();
    const QRect outside = g.patch.toAlignedRect().adjusted(0, 1, 0, 60);
    // QRect::bottom() is the last row inside the rectangle, so adding 2 skips one row below the
    // aligned patch before the pixels must be fully transparent.
    for (int y = g.patch.toAlignedRect().bottom() + 2; y < outside.bottom(); ++y)
        for (int x = outside.left(); x < outside.right(); ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST_F(OverlayTest, DrawsNothingWithoutAnImageRectangle)
{
    m_overlay.setBlocks({block(QRectF(0.1, 0.1, 0.5, 0.1), 0.1, QStringLiteral("HOLA"))});
    m_overlay.setImageRect(QRectF(0, 0, 0, 300));
    grab();
    EXPECT_EQ(m_overlay.paintedBlocks(), 0);
}

TEST_F(OverlayTest, ASmallDirtyRectangleRepaintsOnlyThePatchesItTouches)
{
    m_overlay.setBlocks({block(QRectF(0.05, 0.05, 0.3, 0.1), 0.1, QStringLiteral("UNO")),
                         block(QRectF(0.6, 0.05, 0.3, 0.1), 0.1, QStringLiteral("DOS")),
                         block(QRectF(0.05, 0.7, 0.3, 0.1), 0.1, QStringLiteral("TRES"))});
    // The dirty square lies inside the second block, which spans 240 to 360 across and 15 to 45
    // down. The other two patches are well away from it.
    grab(QRegion(QRect(250, 20, 10, 10)));
    EXPECT_EQ(m_overlay.paintedBlocks(), 1);
}

// A repaint draws from the fits of the previous paint while the blocks, the
// font and the patch sizes stay; it looks the same as a first paint.
TEST_F(OverlayTest, ARepaintRefitsOnlyWhatChanged)
{
    const std::vector<TextBlock> blocks{
        block(QRectF(0.05, 0.05, 0.3, 0.1), 0.1, QStringLiteral("una salida de emergencia")),
        block(QRectF(0.05, 0.5, 0.6, 0.1), 0.1, QStringLiteral("DOS"))};
    m_overlay.setBlocks(blocks);
    const QImage first = grab();
    EXPECT_EQ(m_overlay.fittedBlocks(), 2);

    // Each step starts from the state the previous one left behind, so their order matters. The
    // expected fits belong to a single step and are not a running total.
    struct Step
    {
        const char *name;
        std::function<void()> change;
        int fitted;
    };
    const QFont serif(QStringLiteral("DejaVu Serif"));
    const Step steps[] = {
        {"unchanged", [] {}, 0},
        {"image_moved", [&] { m_overlay.setImageRect(QRectF(20, 10, 400, 300)); }, 0},
        {"image_scaled", [&] { m_overlay.setImageRect(QRectF(0, 0, 300, 225)); }, 2},
        {"font_changed", [&] { m_overlay.setTextFont(serif); }, 2},
        {"blocks_set", [&] { m_overlay.setBlocks(blocks); }, 2},
    };
    for (const Step &step : steps) {
        m_overlay.resetPaintedBlocks();
        step.change();
        grab();
        EXPECT_EQ(m_overlay.paintedBlocks(), 2) << step.name;
        EXPECT_EQ(m_overlay.fittedBlocks(), step.fitted) << step.name;
    }

    m_overlay.setTextFont(font());
    m_overlay.setImageRect(QRectF(0, 0, 400, 300));
    // The first grab after restoring the font and rectangle makes the fits again. The second draws
    // from them and must match the very first paint pixel for pixel.
    grab();
    EXPECT_EQ(grab(), first);
}

TEST_F(OverlayTest, AClickOverAPatchReachesTheCanvasBelow)
{
    QWidget canvas;
    canvas.resize(400, 300);
    // The canvas owns the overlay as its parent and deletes it at the end of the test.
    auto *overlay = new TranslationOverlayView(&canvas);
    overlay->setGeometry(canvas.rect());
    overlay->setImageRect(QRectF(0, 0, 400, 300));
    overlay->setBlocks({block(QRectF(0.1, 0.1, 0.5, 0.2), 0.2, QStringLiteral("HOLA"))});
    EXPECT_EQ(canvas.childAt(QPoint(100, 50)), nullptr);
}

} // namespace
