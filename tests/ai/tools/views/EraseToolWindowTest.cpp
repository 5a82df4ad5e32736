// The erase tool in a workspace window over a real store: painting and
// erasing a real image through the stand-in model, and the bar.

#include "FakeEraser.h"
#include "WorkspaceStoreFixture.h"

#include "ai/tools/views/EraseCanvas.h"
#include "ai/tools/views/EraseControls.h"
#include "chrome/views/WorkspaceEditBars.h"
#include "chrome/views/WorkspaceView.h"
#include "model/edit/ImageEditSession.h"
#include "platform/ReduceMotion.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

class EraseToolWindowTest : public WorkspaceStoreTest
{
protected:
    // A window showing a real PNG of `size` with the stand-in model, its
    // bars over the viewer.
    void openWindow(QSize size = {4000, 3000})
    {
        const QString name = QStringLiteral("photo.png");
        writeImage(name, {size.width(), size.height()});
        makeStore();
        // Replaces only the call that generates the pixels, and has to follow makeStore(), which
        // creates the store it is set on.
        store().generateErasedImage = m_eraser.call();
        WorkspaceView::Slots slots;
        slots.editBars = [this](WorkspaceStore &store) -> QWidget * {
            // The pointer is kept so that tests can reach the bar; the widget itself is handed to
            // the view, and the fixture does not delete it.
            m_bars = new WorkspaceEditBars(store, m_motion);
            return m_bars;
        };
        m_view = std::make_unique<WorkspaceView>(store(), std::move(slots), m_motion);
        m_view->resize(1000, 800);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        ASSERT_TRUE(openAndShow({url(name)}));
        // Showing the picture and being able to edit it are waited for separately, so that
        // startErase() is not called too early.
        ASSERT_TRUE(waitUntil([this] { return store().canBeginEditing(); }));
    }
    ImageScrollView &scrollView() { return *m_view->canvas()->scrollView(); }
    EraseCanvas &eraseCanvas() { return *m_view->eraseCanvas(); }
    EraseControls &bar() { return *m_bars->eraseControls(); }
    // Dereferences the store's session, so it may be used only while the erase tool is open.
    EraseState &session() { return *store().erase(); }
    ImageEditSession &edit() { return *store().currentEditSession(); }

    // A point of the image in the viewport's coordinates.
    QPointF viewportPoint(QPointF imagePoint)
    {
        // Maps image pixels to points by proportion: with a rectangle starting at x = 50 and 400
        // points wide for 4000 pixels, image x = 1000 is 50 + 1000 * 400 / 4000 = 150. The
        // rectangle is in the erase canvas's coordinates, so the canvas's own position is added to
        // reach the viewport's.
        const QRectF rect = eraseCanvas().imageRect();
        const PixelSize size = session().imageSize();
        return eraseCanvas().pos()
            + QPointF(rect.x() + imagePoint.x() * rect.width() / size.width,
                      rect.y() + imagePoint.y() * rect.height() / size.height);
    }
    void mouse(QEvent::Type type, QPointF imagePoint)
    {
        const QPointF point = viewportPoint(imagePoint);
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget *viewport = scrollView().viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // Drags across the image from `from` to `to` in image pixels.
    void paint(QPointF from, QPointF to)
    {
        mouse(QEvent::MouseButtonPress, from);
        // Ten even moves resemble a real drag; from x = 1000 to 3000 they are 200 image pixels
        // apart. The last lands on `to`, where the button is then released.
        for (int step = 1; step <= 10; ++step)
            mouse(QEvent::MouseMove, from + (to - from) * step / 10.0);
        mouse(QEvent::MouseButtonRelease, to);
    }
    bool waitForEraseEnd()
    {
        // The task being gone says that the erase has ended, not that it succeeded, so callers
        // check the outcome themselves.
        return waitUntil([this] { return !store().eraseTask(); });
    }

    FakeEraser m_eraser;
    ReduceMotion m_motion;
    WorkspaceEditBars *m_bars = nullptr;
    std::unique_ptr<WorkspaceView> m_view;
};

TEST_F(EraseToolWindowTest, ADragThenReturnErasesOnlyThePaintedPixels)
{
    openWindow();
    store().startErase();
    ASSERT_TRUE(eraseCanvas().isVisible());
    // Focus may arrive a few event loop turns after the tool opens, and the Return below is sent
    // to whichever widget has it.
    ASSERT_TRUE(waitUntil([this] { return QApplication::focusWidget() == &eraseCanvas(); }));
    ASSERT_DOUBLE_EQ(session().diameter(), 120);
    // With a diameter of 120 the brush reaches 60 pixels from this line and has round ends. The
    // red samples include (943, 1500), 57 pixels left of the start, and (3000, 1540), 40 pixels
    // below the end.
    paint({1000, 1500}, {3000, 1500});
    ASSERT_EQ(session().strokes().size(), 1);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitForEraseEnd());

    ASSERT_EQ(edit().recipe().steps.size(), 1);
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Erase"));
    const QImage result = edit().recipe().steps[0].get<PixelSnapshot>()->image;
    ASSERT_EQ(result.size(), QSize(4000, 3000));
    // The before-image is brought to an unpremultiplied format so that its colours can be compared
    // pixel by pixel with the result.
    const QImage original = session().original().convertToFormat(QImage::Format_RGBA8888);
    // Red exactly where the 120-pixel brush went, the image elsewhere.
    for (const QPoint point : {QPoint(1000, 1500), QPoint(2000, 1500), QPoint(3000, 1540), QPoint(940 + 3, 1500)})
        EXPECT_EQ(result.pixelColor(point), QColor(Qt::red)) << point.x() << "," << point.y();
    // The first four points lie 100 pixels from the stroke's line or ends, outside the brush's
    // reach of 60, and the last is a far corner.
    for (const QPoint point : {QPoint(2000, 1600), QPoint(2000, 1400), QPoint(900, 1500), QPoint(3100, 1500),
                               QPoint(10, 10)})
        EXPECT_EQ(result.pixelColor(point), original.pixelColor(point)) << point.x() << "," << point.y();

    store().undoInEditTool();
    EXPECT_TRUE(edit().recipe().isEmpty()) << "the window's Undo takes the erase back";
}

TEST_F(EraseToolWindowTest, TheSliderOpensAtTheSavedBrushAndSavesOnceWhenADragEnds)
{
    openWindow();
    // Stored before the tool opens, as the session takes its first diameter from there. The value
    // is out of range on purpose: 5000 must come back as 1000, the top of the slider.
    m_preferences.defaults().set(QStringLiteral("eraseBrushDiameter"), 5000);
    store().startErase();
    QSlider &slider = *bar().brushSlider();
    EXPECT_EQ(slider.minimum(), 1);
    EXPECT_EQ(slider.maximum(), 1000);
    EXPECT_EQ(slider.value(), 1000);
    // The label is formatted for the user's locale, which may put a separator in 1000, so the
    // expected text is built the same way.
    EXPECT_EQ(bar().brushValue()->text(), QLocale().toString(1000));

    // Attached after the tool has opened, so it counts only writes made by the drag.
    QSignalSpy writes(&m_preferences.defaults(), &UserDefaults::changed);
    // setSliderDown() emits the same pressed and released signals as a mouse drag, and the values
    // set in between count as dragging.
    slider.setSliderDown(true);
    EXPECT_TRUE(session().isAdjustingBrush());
    for (int value : {900, 400, 250})
        slider.setValue(value);
    EXPECT_DOUBLE_EQ(session().diameter(), 250);
    EXPECT_EQ(writes.count(), 0) << "nothing saved during the drag";
    slider.setSliderDown(false);
    EXPECT_FALSE(session().isAdjustingBrush());
    // Three values passed through the slider, but the release makes a single write, holding the
    // last one.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(m_preferences.eraseBrushDiameter(), 250);

    // A diameter set on the session flows back to the bar; the slider holds whole numbers, so 12.6
    // shows as 13 in both places.
    session().setDiameter(12.6);
    EXPECT_EQ(bar().brushValue()->text(), QStringLiteral("13"));
    EXPECT_EQ(slider.value(), 13);
}

TEST_F(EraseToolWindowTest, TheBarFollowsTheStrokesAndTheRunningErase)
{
    openWindow({400, 300});
    store().startErase();
    ASSERT_TRUE(bar().isVisible());
    EXPECT_FALSE(bar().clearButton()->isEnabled());
    EXPECT_FALSE(bar().eraseButton()->isEnabled());
    EXPECT_FALSE(bar().compareButton()->isEnabled()) << "nothing erased yet";
    paint({100, 100}, {200, 100});
    EXPECT_TRUE(bar().clearButton()->isEnabled());
    EXPECT_TRUE(bar().eraseButton()->isEnabled());

    // Set before the click, so that the erase stays unfinished until release() and the busy bar
    // can be inspected for as long as needed.
    m_eraser.held = true;
    bar().eraseButton()->click();
    // Checked without waiting: the click has to put the session into processing before it returns.
    ASSERT_TRUE(session().isProcessing());
    EXPECT_FALSE(bar().brushSlider()->isVisible());
    EXPECT_FALSE(bar().eraseButton()->isVisible());
    EXPECT_TRUE(bar().busyBar()->isVisible());
    ASSERT_TRUE(bar().modelStatus()->isVisible());
    EXPECT_EQ(qobject_cast<QLabel *>(bar().modelStatus())->text(), QStringLiteral("Erasing…"));
    EXPECT_FALSE(bar().doneButton()->isEnabled());
    EXPECT_FALSE(bar().compareButton()->isEnabled());
    EXPECT_TRUE(bar().cancelButton()->isEnabled());

    m_eraser.release();
    ASSERT_TRUE(waitForEraseEnd());
    EXPECT_TRUE(bar().brushSlider()->isVisible());
    EXPECT_FALSE(bar().busyBar()->isVisible());
    EXPECT_TRUE(bar().doneButton()->isEnabled());
    EXPECT_TRUE(bar().compareButton()->isEnabled());
    // A finished erase uses up its strokes, so the button stays off until something new is
    // painted.
    EXPECT_FALSE(bar().eraseButton()->isEnabled()) << "the strokes were erased";
}

TEST_F(EraseToolWindowTest, HoldingShowOriginalShowsThePixelsBeforeTheErase)
{
    openWindow({400, 300});
    store().startErase();
    // A radius of 30 image pixels around the line y = 150 covers the sampled point (200, 150) well
    // inside the stroke.
    session().setDiameter(60);
    paint({150, 150}, {250, 150});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitForEraseEnd());

    const QPoint onStroke = viewportPoint({200, 150}).toPoint();
    // Reads the colour actually drawn at the point. Pending events are handled first so that a
    // state change has reached the screen, and the point is scaled to the grab's device pixels.
    const auto shown = [this, onStroke] {
        QApplication::processEvents();
        const QImage grab = scrollView().viewport()->grab().toImage();
        return grab.pixelColor(onStroke * grab.devicePixelRatio());
    };
    // The end of the erase task does not mean that the new picture has been drawn, so the colour
    // is polled.
    ASSERT_TRUE(waitUntil([&] { return shown() == QColor(Qt::red); })) << "the erased picture";

    HoldToCompareButton &compare = *bar().compareButton();
    ASSERT_TRUE(compare.isEnabled());
    // Pressed without a release, so the button stays held while the before-image is checked.
    QTest::mousePress(&compare, Qt::LeftButton);
    EXPECT_TRUE(session().isShowingOriginal());
    EXPECT_NE(shown(), QColor(Qt::red)) << "the picture before the erase";
    QTest::mouseRelease(&compare, Qt::LeftButton);
    EXPECT_FALSE(session().isShowingOriginal());
    EXPECT_EQ(shown(), QColor(Qt::red));

    // From the keyboard it toggles.
    compare.setFocus();
    // keyClick() sends press and release together, so the before-image has to outlast the release
    // here, unlike with the mouse; the second click turns it off.
    QTest::keyClick(&compare, Qt::Key_Space);
    EXPECT_TRUE(session().isShowingOriginal());
    QTest::keyClick(&compare, Qt::Key_Space);
    EXPECT_FALSE(session().isShowingOriginal());

    // Disabled while on, it turns off on the next turn.
    QTest::keyClick(&compare, Qt::Key_Space);
    ASSERT_TRUE(session().isShowingOriginal());
    // Undo takes back the only erase, which leaves nothing to compare and disables the button. The
    // before-image is still on straight after the call and goes when the event loop runs, hence
    // the two checks.
    store().undoInEditTool();
    EXPECT_FALSE(compare.isEnabled());
    EXPECT_TRUE(session().isShowingOriginal());
    EXPECT_TRUE(waitUntil([this] { return !session().isShowingOriginal(); }));
}

TEST_F(EraseToolWindowTest, TheSliderRunsFromOneToTheLongSideAtMostAThousand)
{
    // The top is the longer side, held between 2 and 1000. A 1 × 1 image gets 2, which leaves the
    // slider a range above its minimum of 1, and 300 × 640 gets 640 because the height is the
    // longer side.
    const struct
    {
        PixelSize size;
        int top;
    } rows[] = {{{1000, 800}, 1000}, {{1, 1}, 2}, {{300, 640}, 640}};
    for (const auto &row : rows) {
        // The bar is built without a window or store; an empty icon for each name is enough, since
        // only the slider's range is read.
        EraseControls bar([](const QString &) { return QIcon(); });
        bar.setState(std::make_shared<EraseState>(row.size, std::nullopt));
        EXPECT_EQ(bar.brushSlider()->minimum(), 1);
        EXPECT_EQ(bar.brushSlider()->maximum(), row.top) << row.size.width << " x " << row.size.height;
    }
}

} // namespace
