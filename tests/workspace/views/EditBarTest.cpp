/*
 * Lays out and paints an EditBar that is never shown, and checks the resulting geometry and pixels
 * for both of its placements. The tests put a label of fixed size into row(), size the bar from
 * its own hint and activate the layout by hand, so the positions are settled before they are read.
 * Painting goes into an image prefilled with a marker colour, which shows what the bar left
 * untouched.
 */
#include "workspace/views/EditBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

TEST(EditBarTest, InsetsBackgroundAndDividerFollowThePlacement)
{
    struct Case
    {
        const char *name;
        bool inTitlebar;
        int verticalInset;
        bool drawsBackgroundAndDivider;
    };
    const QColor sentinel(Qt::magenta);
    for (const Case &c : {Case{"in the column", false, 7, true}, Case{"in the title bar", true, 6, false}}) {
        SCOPED_TRACE(c.name);
        EditBar bar;
        QPalette palette = bar.palette();
        palette.setColor(QPalette::Window, QColor(250, 250, 250));
        palette.setColor(QPalette::Mid, QColor(10, 20, 30));
        bar.setPalette(palette);
        bar.setInTitlebar(c.inTitlebar);
        EXPECT_EQ(bar.inTitlebar(), c.inTitlebar);
        auto *content = new QLabel(QStringLiteral("Content"), &bar);
        content->setFixedSize(60, 20);
        bar.row()->addWidget(content);
        bar.resize(400, bar.sizeHint().height());
        bar.layout()->activate();

        // 20 is the label's height, so the column case comes to 20 + 2 * 7 = 34 and the title bar
        // case to 20 + 2 * 6 = 32.
        EXPECT_EQ(bar.height(), 20 + 2 * c.verticalInset);
        // Full width, content at the leading edge.
        EXPECT_EQ(content->geometry(), QRect(EditBar::horizontalInset, c.verticalInset, 60, 20));

        QImage image(bar.size(), QImage::Format_ARGB32);
        image.fill(sentinel);
        // Leaving out DrawWindowBackground keeps render() from filling the background itself, so a
        // window colour in the image is the bar's own painting.
        bar.render(&image, {}, {}, QWidget::DrawChildren);
        const QColor top = image.pixelColor(200, 0);
        const QColor bottom = image.pixelColor(200, bar.height() - 1);
        if (c.drawsBackgroundAndDivider) {
            EXPECT_EQ(top, palette.color(QPalette::Window));
            EXPECT_EQ(bottom, palette.color(QPalette::Mid));
        } else {
            EXPECT_EQ(top, sentinel);
            EXPECT_EQ(bottom, sentinel);
        }
    }
}

TEST(EditBarTest, ARowWithAStretchFillsTheBarAndControlsAreSmall)
{
    EditBar bar;
    EXPECT_FALSE(bar.inTitlebar());
    EXPECT_LT(bar.font().pointSizeF(), QApplication::font().pointSizeF());
    auto *trailing = new QLabel(QStringLiteral("End"), &bar);
    trailing->setFixedSize(40, 20);
    bar.row()->addStretch(1);
    bar.row()->addWidget(trailing);
    bar.resize(400, bar.sizeHint().height());
    bar.layout()->activate();
    // QRect::right() is left + width - 1, hence the 1 added back.
    EXPECT_EQ(trailing->geometry().right() + 1, 400 - EditBar::horizontalInset);
}

} // namespace
