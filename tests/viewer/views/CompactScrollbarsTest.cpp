#include "viewer/views/CompactScrollbars.h"
#include "viewer/views/OverlayScrollBar.h"

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Lets queued layouts, scroll-bar updates and paints happen.
void settle()
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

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
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    content->setMinimumHeight(1000);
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

    vertical->setValue(300);
    EXPECT_EQ(area.verticalScrollBar()->value(), 300);
    EXPECT_EQ(content->y(), -300);
    area.verticalScrollBar()->setValue(100);
    EXPECT_EQ(vertical->value(), 100);

    area.resize(200, 500);
    settle();
    EXPECT_EQ(vertical->geometry(), QRect(200 - OverlayScrollBar::thickness, 0, OverlayScrollBar::thickness, 500));
    EXPECT_EQ(vertical->pageStep(), area.verticalScrollBar()->pageStep());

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
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(200, 300);
    CompactScrollbars::install(list);
    showAndSettle(list);

    OverlayScrollBar *vertical = CompactScrollbars::of(list)->verticalBar();
    ASSERT_TRUE(vertical->isVisible());
    const auto inList = [&](const QWidget *widget) { return QRect(widget->mapTo(&list, QPoint()), widget->size()); };
    const QRect viewport = inList(list.viewport());
    const QRect edge(viewport.right() + 1 - OverlayScrollBar::thickness, viewport.top(), OverlayScrollBar::thickness,
                     viewport.height());
    EXPECT_EQ(inList(vertical), edge);
    vertical->setValue(400);
    settle();
    EXPECT_EQ(list.verticalScrollBar()->value(), 400);
    EXPECT_EQ(inList(vertical), edge);
}

} // namespace
