/*
 * Drives a CanvasPager over a real ImageScrollView with mouse events and a manual clock, and
 * checks when the edge buttons appear, page and hide. PagingStore answers what can be paged and
 * records the moves asked for. It announces no changes, so a test that alters its fields follows
 * up with refresh() or a pointer movement before looking at the buttons.
 */
#include "CanvasTestSupport.h"

#include "viewer/views/CanvasPager.h"
#include "viewer/views/ImageScrollView.h"
#include "viewer/views/PagerButton.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Edge = EdgePagerState::Edge;

namespace {

class PagingStore final : public EdgePagerHost
{
public:
    bool canPageImages() const override { return canPage && count >= 2; }
    std::optional<int> activeImagePosition() const override { return active; }
    int imageCount() const override { return count; }
    void moveSelection(int offset, const QString &source) override
    {
        moves.append(QStringLiteral("%1 %2").arg(source).arg(offset));
        // The move is recorded above even when no image is active. The clamp needs a count of at
        // least 1, or its upper bound would lie below its lower one.
        if (active)
            active = std::clamp(*active + offset, 0, count - 1);
    }

    int count = 3;
    std::optional<int> active = 1;
    bool canPage = true;
    QStringList moves;
};

class CanvasPagerTest : public ::testing::Test
{
protected:
    CanvasPagerTest()
    {
        canvas.resize(400, 300);
        // The 40 × 30 bitmap stands for a 400 × 300 image, which fills the canvas exactly at scale
        // 1.
        canvas.configure(solidPicture({40, 30}, Qt::red), assetOf(QStringLiteral("a.jpg"), {400, 300}),
                         std::nullopt);
        pager = new CanvasPager(canvas.viewport(), store, clock);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    // Sent straight to the viewport and handled before the call returns, so the real cursor plays
    // no part. The height of 40 keeps clear of the buttons' circles, which span 132 to 168.
    void moveTo(int x, Qt::MouseButtons buttons = Qt::NoButton)
    {
        const QPointF position(x, 40);
        QMouseEvent move(QEvent::MouseMove, position, canvas.viewport()->mapToGlobal(position), Qt::NoButton,
                         buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &move);
    }

    // Asks for both the widget's visibility and the button's own shown state. Tests that need the
    // widget gone altogether ask isVisible() alone.
    bool shows(Edge edge) const { return pager->button(edge)->isVisible() && pager->button(edge)->isShown(); }

    // The events are processed after the clock moves, so work that a due timer queues is done
    // before the next check.
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        QCoreApplication::processEvents();
    }

    // Declared before the canvas and so destroyed after it.
    ManualClock clock;
    ImageScrollView canvas;
    std::shared_ptr<PagingStore> store = std::make_shared<PagingStore>();
    CanvasPager *pager = nullptr;
};

TEST_F(CanvasPagerTest, ButtonsShowInTheEdgeZonesOfA400PointCanvas)
{
    ASSERT_EQ(canvas.viewport()->width(), 400);
    EXPECT_EQ(pager->button(Edge::leading)->toolTip(), QStringLiteral("Previous Image"));
    EXPECT_EQ(pager->button(Edge::leading)->accessibleName(), QStringLiteral("Previous Image"));
    EXPECT_EQ(pager->button(Edge::trailing)->toolTip(), QStringLiteral("Next Image"));
    EXPECT_EQ(pager->button(Edge::trailing)->accessibleName(), QStringLiteral("Next Image"));
    EXPECT_FALSE(shows(Edge::leading));

    // The zone borders are inclusive: 100 still belongs to the leading zone and 300 already to the
    // trailing one.
    moveTo(100);
    EXPECT_TRUE(shows(Edge::leading));
    EXPECT_FALSE(shows(Edge::trailing));
    moveTo(101);
    EXPECT_FALSE(shows(Edge::leading)) << "the middle";
    moveTo(300);
    EXPECT_TRUE(shows(Edge::trailing));
    // 390 lies well inside the trailing zone, so the held button alone accounts for the hiding.
    moveTo(390, Qt::LeftButton);
    EXPECT_FALSE(shows(Edge::trailing)) << "a mouse button held down";

    // The circle is in the button's own coordinates and is moved into the viewport's. It spans 14
    // to 50 and sits at half the height, 150.
    const QRectF circle = pager->button(Edge::leading)->circle().translated(pager->button(Edge::leading)->pos());
    EXPECT_DOUBLE_EQ(circle.left(), 14);
    EXPECT_DOUBLE_EQ(circle.width(), 36);
    EXPECT_DOUBLE_EQ(circle.center().y(), 150);
    const QRectF next = pager->button(Edge::trailing)->circle().translated(pager->button(Edge::trailing)->pos());
    EXPECT_DOUBLE_EQ(next.right(), 400 - 14);
}

TEST_F(CanvasPagerTest, AClickPagesAndButtonsHide1_6SecondsAfterTheLastMovement)
{
    moveTo(380);
    advance(1000ms);
    // Restarts the countdown: the button is still there 2599 ms after the first movement, and goes
    // 1600 ms after this one.
    moveTo(385);
    advance(1599ms);
    EXPECT_TRUE(shows(Edge::trailing));
    advance(1ms);
    EXPECT_FALSE(shows(Edge::trailing));

    moveTo(385);
    QTest::mouseClick(pager->button(Edge::trailing), Qt::LeftButton, {}, QPoint(26, 26));
    EXPECT_EQ(store->moves, QStringList{"edge_button 1"});
    EXPECT_EQ(store->active, 2);
    // Less than the 1600 ms timeout, so the button is gone because image 2 of 0 to 2 is the last,
    // not because time ran out.
    advance(1000ms);
    EXPECT_FALSE(pager->button(Edge::trailing)->isVisible()) << "the last image has no next one";

    moveTo(10);
    QTest::mouseClick(pager->button(Edge::leading), Qt::LeftButton, {}, QPoint(26, 26));
    advance(1599ms);
    EXPECT_TRUE(shows(Edge::leading)) << "the click restarted the timer";
    advance(1ms);
    EXPECT_FALSE(shows(Edge::leading));
}

TEST_F(CanvasPagerTest, APointerRestingOnAButtonKeepsIt)
{
    moveTo(10);
    PagerButton *previous = pager->button(Edge::leading);
    QTest::mouseMove(previous, QPoint(26, 26));
    QCoreApplication::processEvents();
    ASSERT_TRUE(previous->isHovering());
    // A pointer that enters a button leaves the viewport. That leave must not hide the button
    // under it, even long after the timeout.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas.viewport(), &leave);
    advance(5000ms);
    EXPECT_TRUE(shows(Edge::leading));
    QTest::mouseMove(canvas.viewport(), QPoint(200, 150));
    advance(1600ms);
    EXPECT_FALSE(shows(Edge::leading));
}

TEST_F(CanvasPagerTest, ButtonsStayAtTheEdgesWhenThePictureScrolls)
{
    moveTo(10);
    // Scrolling a widget's contents moves its child widgets along, so without a correction the
    // button would drift 40 points to the left.
    const QRect before = pager->button(Edge::leading)->geometry();
    // At scale 2 the picture is 800 × 600 in a 400 × 300 view, which leaves room to scroll by 40.
    canvas.setScale(2, {200, 150}, false);
    QCoreApplication::processEvents();
    QRegion painted;
    {
        // Lives in its own block so that paints from the zoom above are not counted. The wait lets
        // the scroll's paint arrive before the recorder goes.
        PaintRecorder recorder(canvas.viewport());
        canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + 40);
        QTest::qWait(20);
        painted = recorder.painted;
    }
    EXPECT_EQ(pager->button(Edge::leading)->geometry(), before);
    EXPECT_FALSE(painted.intersects(QRect(100, 100, 100, 100))) << "the middle was scrolled, not repainted";
    // Scrolling right by 40 uncovers the columns 360 to 399 over the full height.
    const QRect exposed(360, 0, 40, 300);
    EXPECT_EQ(painted.intersected(exposed), QRegion(exposed)) << "the strip that came into view";
}

TEST_F(CanvasPagerTest, NoButtonWithoutPaging)
{
    store->active = 0;
    pager->refresh();
    moveTo(10);
    EXPECT_FALSE(pager->button(Edge::leading)->isVisible()) << "the first image: absent for assistive tools too";
    moveTo(390);
    EXPECT_TRUE(shows(Edge::trailing));

    store->canPage = false; // grid mode, an editing tool, a busy store
    pager->refresh();
    moveTo(390);
    EXPECT_FALSE(shows(Edge::trailing));
    moveTo(10);
    EXPECT_FALSE(shows(Edge::leading));

    // Paging is allowed again, so what withholds the button now is the count of one.
    store->canPage = true;
    store->count = 1;
    store->active = 0;
    moveTo(390);
    EXPECT_FALSE(shows(Edge::trailing)) << "fewer than two images";
}

} // namespace
