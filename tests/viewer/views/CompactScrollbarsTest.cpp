/*
 * Checks thin scroll bars laid over a scroll area, and how such a bar paints its knob. The area
 * tests install the bars, show the widget, let pending work settle, and then compare geometry,
 * range and value with the area's own hidden bars, in both directions. The painting test renders a
 * single bar and compares it pixel by pixel with a reference drawn from the style's slider
 * rectangle, while a counter tells how often the knob's shape was drawn rather than copied.
 */
#include "CanvasTestSupport.h"

#include "viewer/views/CompactScrollbars.h"
#include "viewer/views/OverlayScrollBar.h"

#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {


// A failed ASSERT returns only from the function it stands in, which must be void; the calling
// test then goes on to its own checks.
void showAndSettle(QWidget &widget)
{
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    settle();
}

TEST(CompactScrollbarsTest, OverlayBarsFollowTheAreaAndHideWithNothingToScroll)
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width but never less than its minimum height, so it can
    // overflow only downwards: 1000 high in 300 leaves 700 to scroll.
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    content->setMinimumHeight(1000);
    // The area takes ownership of the content, so the test never deletes it.
    area.setWidget(content);
    area.resize(200, 300);
    CompactScrollbars::install(area);
    CompactScrollbars::install(area);
    EXPECT_EQ(area.findChildren<OverlayScrollBar *>().size(), 2) << "a second install adds nothing";
    showAndSettle(area);

    const CompactScrollbars *bars = CompactScrollbars::of(area);
    ASSERT_TRUE(bars);
    OverlayScrollBar *vertical = bars->verticalBar();
    EXPECT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(area.viewport()->size(), QSize(200, 300)) << "the bars take no room from the content";
    EXPECT_TRUE(vertical->isVisible());
    EXPECT_FALSE(bars->horizontalBar()->isVisible()) << "nothing to scroll sideways";
    EXPECT_EQ(vertical->geometry(), QRect(200 - OverlayScrollBar::thickness, 0, OverlayScrollBar::thickness, 300));
    EXPECT_EQ(vertical->maximum(), area.verticalScrollBar()->maximum());
    EXPECT_EQ(vertical->pageStep(), area.verticalScrollBar()->pageStep());

    // Values pass both ways: first the overlay drives the area's own bar and thereby the content,
    // then the area's bar drives the overlay.
    vertical->setValue(300);
    EXPECT_EQ(area.verticalScrollBar()->value(), 300);
    EXPECT_EQ(content->y(), -300);
    area.verticalScrollBar()->setValue(100);
    EXPECT_EQ(vertical->value(), 100);

    area.resize(200, 500);
    settle();
    EXPECT_EQ(vertical->geometry(), QRect(200 - OverlayScrollBar::thickness, 0, OverlayScrollBar::thickness, 500));
    EXPECT_EQ(vertical->pageStep(), area.verticalScrollBar()->pageStep());

    // 100 is less than the 500 now visible, so the range shrinks to nothing.
    content->setMinimumHeight(100);
    settle();
    EXPECT_FALSE(vertical->isVisible()) << "the content fits";
}

TEST(CompactScrollbarsTest, BarsStayAtTheEdgeOfAViewThatScrollsItsViewport)
{
    // A list scrolls by moving its viewport's picture and children.
    QListWidget list;
    for (int row = 0; row < 200; ++row)
        list.addItem(QStringLiteral("Item %1").arg(row));
    // Values count pixels in this mode. Counted in items, the range would end below 200 and the
    // 400 set further down would be cut short.
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(200, 300);
    CompactScrollbars::install(list);
    showAndSettle(list);

    OverlayScrollBar *vertical = CompactScrollbars::of(list)->verticalBar();
    ASSERT_TRUE(vertical->isVisible());
    // Mapped into the list's coordinates, bar and viewport can be compared whatever the bar's
    // parent is.
    const auto inList = [&](const QWidget *widget) { return QRect(widget->mapTo(&list, QPoint()), widget->size()); };
    const QRect viewport = inList(list.viewport());
    // QRect::right() is left + width - 1, so the 1 is added back before the thickness is taken
    // off.
    const QRect edge(viewport.right() + 1 - OverlayScrollBar::thickness, viewport.top(), OverlayScrollBar::thickness,
                     viewport.height());
    EXPECT_EQ(inList(vertical), edge);
    vertical->setValue(400);
    settle();
    EXPECT_EQ(list.verticalScrollBar()->value(), 400);
    EXPECT_EQ(inList(vertical), edge);
}

} // namespace

namespace {

// The bar as painted now, on `background`.
QImage paintedBar(OverlayScrollBar &bar, QColor background)
{
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    // DrawChildren alone leaves out the widget's own window background, so the fill above stays
    // visible behind the translucent knob.
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The bar's knob drawn straight from its shape: a translucent rounded
// rectangle of the text colour, outlined in the base colour, inset from the
// slider's place.
QImage drawnBar(OverlayScrollBar &bar, QColor background, double alpha)
{
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.pageStep = bar.pageStep();
    option.singleStep = bar.singleStep();
    option.upsideDown = bar.invertedAppearance();
    option.subControls = QStyle::SC_All;
    // initFrom() knows nothing of orientation, and styles read it from this flag too.
    if (bar.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    const QRectF knob =
        QRectF(bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar))
            .adjusted(2, 2, -2, -2);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = bar.palette().color(QPalette::WindowText);
    // Only the fill is translucent; the outline keeps the full base colour.
    color.setAlphaF(alpha);
    painter.setPen(QPen(bar.palette().color(QPalette::Base), 0.5));
    painter.setBrush(color);
    // Half the shorter side makes the knob's ends full half circles.
    const double radius = std::min(knob.width(), knob.height()) / 2;
    painter.drawRoundedRect(knob, radius, radius);
    return image;
}

// The largest difference of a colour channel between `a` and `b`.
int largestDifference(const QImage &a, const QImage &b)
{
    // Pixels of `b` are read at the coordinates of `a`, so `b` must be at least as large; here
    // both have the bar's size.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

} // namespace

TEST(OverlayScrollBarTest, AScrollCopiesTheKnobAndANewLengthOrPressDrawsItAgain)
{
    OverlayScrollBar bar(Qt::Horizontal);
    bar.resize(400, OverlayScrollBar::thickness);
    // The knob's share of the groove is page / (range + page): 400 / 2000 is a fifth, and the
    // later page of 800 gives 800 / 2400, a third.
    bar.setRange(0, 1600);
    bar.setPageStep(400);
    bar.show();
    const QColor background(40, 90, 160);

    // A pan moves the knob: the same drawing lands elsewhere.
    for (const int value : {0, 50, 333, 1600}) {
        bar.setValue(value);
        SCOPED_TRACE(value);
        // One level of tolerance allows for rounding when the copied knob is blended over the
        // background.
        EXPECT_LE(largestDifference(paintedBar(bar, background), drawnBar(bar, background, 0.45)), 1);
    }
    EXPECT_EQ(bar.knobDrawings(), 1) << "scrolling never draws the knob's shape again";

    // A zoom changes the knob's length.
    bar.setPageStep(800);
    EXPECT_LE(largestDifference(paintedBar(bar, background), drawnBar(bar, background, 0.45)), 1);
    EXPECT_EQ(bar.knobDrawings(), 2);

    // A pressed knob is darker.
    bar.setSliderDown(true);
    EXPECT_LE(largestDifference(paintedBar(bar, background), drawnBar(bar, background, 0.9)), 1);
    EXPECT_EQ(bar.knobDrawings(), 3);
}
