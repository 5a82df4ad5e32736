/*
 * Drives a CutoutCanvas with synthetic mouse and key events and checks the strokes, callbacks and
 * pixels that result. The canvas lies on a parent widget that records the input it receives, which
 * is how the tests tell a declined event from a handled one. Strokes end up in the draft of the
 * shared CutoutState, whose original image and processing flag decide whether painting is
 * possible. With the fixture's geometry, a canvas point p corresponds to the image pixel (p − 50)
 * · 2 on both axes.
 */
#include "ai/tools/views/CutoutCanvas.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/CutoutState.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The canvas's parent, where the input the canvas declines ends up.
class Below : public QWidget
{
public:
    int presses = 0;
    QList<int> keys;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// The canvas is a child of m_below and is deleted with it, so m_canvas must not be deleted
// separately.
class CutoutCanvasTest : public ::testing::Test
{
protected:
    CutoutCanvasTest()
    {
        m_below.resize(500, 400);
        m_canvas = new CutoutCanvas(&m_below);
        m_canvas->setGeometry(0, 0, 500, 400);
        // A 400 × 300 image drawn at half size from (50, 50).
        m_canvas->setImageRect(QRectF(50, 50, 200, 150));
        m_state = std::make_shared<CutoutState>(QStringLiteral("a"), m_session, PixelSize{400, 300});
        m_state->setDiameter(20);
        m_canvas->setState(m_state);
    }

    void makeReady()
    {
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        m_state->setOriginal(picture);
    }
    void press(QPointF point)
    {
        QTest::mousePress(m_canvas, Qt::LeftButton, {}, point.toPoint());
        QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, point.toPoint());
    }
    // Sends a key press to the canvas; answers whether the canvas kept it
    // (rather than passing it on to the views below).
    bool key(int key)
    {
        // Qt offers a key event that a widget ignores to its parent, so an unchanged count in
        // m_below means that the canvas accepted the key.
        const qsizetype passed = m_below.keys.size();
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(m_canvas, &event);
        return m_below.keys.size() == passed;
    }
    // Tells a missing draft (−1) from a draft without strokes (0).
    int strokes() const { return m_state->draft() ? int(m_state->draft()->strokes.size()) : -1; }

    ImageEditSession m_session{QStringLiteral("a")};
    Below m_below;
    CutoutCanvas *m_canvas;
    std::shared_ptr<CutoutState> m_state;
};

} // namespace

TEST_F(CutoutCanvasTest, PaintsOnlyOnTheReadyImage)
{
    press({100, 100});
    EXPECT_EQ(strokes(), -1) << "before the source image";
    EXPECT_EQ(m_below.presses, 1);

    makeReady();
    m_state->setProcessing(true);
    press({100, 100});
    EXPECT_EQ(strokes(), 0) << "while processing";

    m_state->setProcessing(false);
    press({20, 20});
    EXPECT_EQ(strokes(), 0) << "outside the image";
    // Three presses have been passed down by now: before the image was there, while processing,
    // and outside the image.
    EXPECT_EQ(m_below.presses, 3);

    QTest::mousePress(m_canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_canvas, QPoint(150, 120));
    QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, QPoint(150, 120));
    ASSERT_EQ(strokes(), 1);
    // The points are kept in image pixels: (150, 120) on the canvas becomes ((150 − 50) · 2, (120
    // − 50) · 2) = (200, 140). The release at the same place adds no third point.
    EXPECT_EQ(m_state->draft()->strokes[0].path.points, (QList<QPointF>{{100, 100}, {200, 140}}));
    EXPECT_EQ(m_below.presses, 3);
}

TEST_F(CutoutCanvasTest, KeysCloseFinishPanAndStayOnTheImage)
{
    int cancels = 0;
    int dones = 0;
    m_state->onCancel = [&] { ++cancels; };
    m_state->onDone = [&] { ++dones; };
    makeReady();

    m_state->setProcessing(true);
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_EQ(cancels, 1) << "Escape works while processing";
    EXPECT_FALSE(key(Qt::Key_Return));
    EXPECT_EQ(dones, 0) << "Return does nothing while processing";
    m_state->setProcessing(false);
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(dones, 1);

    // The arrows must be kept even though nothing is painted with them; otherwise they would reach
    // the views below.
    for (const int arrow : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
        EXPECT_TRUE(key(arrow)) << arrow;
    EXPECT_FALSE(key(Qt::Key_A));

    // Space goes on to the host, and presses with it pan instead of painting.
    EXPECT_FALSE(key(Qt::Key_Space));
    // key() sent only the press of Space, so the canvas still counts it as held here, until the
    // release is sent by hand below.
    press({100, 100});
    EXPECT_EQ(strokes(), 0);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(m_canvas, &release);
    press({100, 100});
    EXPECT_EQ(strokes(), 1);
}

TEST_F(CutoutCanvasTest, UndoIsTheSessionsOwnAndNoneWhileProcessing)
{
    makeReady();
    EXPECT_EQ(m_canvas->undoManager(), &m_state->undoManager());
    m_state->setProcessing(true);
    EXPECT_EQ(m_canvas->undoManager(), nullptr);
}

TEST_F(CutoutCanvasTest, ConvertsCanvasPointsToImagePixels)
{
    EXPECT_EQ(m_canvas->imagePoint({50, 50}), QPointF(0, 0));
    EXPECT_EQ(m_canvas->imagePoint({250, 200}), QPointF(400, 300));
    // Points outside the image are converted without clamping: (0 − 50) · 2 = −100.
    EXPECT_EQ(m_canvas->imagePoint({0, 0}), QPointF(-100, -100));
    m_canvas->setImageRect({});
    // An empty rectangle has no scale to divide by, and the answer is then the origin.
    EXPECT_EQ(m_canvas->imagePoint({100, 100}), QPointF(0, 0));
}

TEST_F(CutoutCanvasTest, TheHostShowsThePreviewWhileTheToolIsOpen)
{
    ImageScrollView host;
    CutoutCanvas canvas;
    canvas.setHost(&host);
    auto state = std::make_shared<CutoutState>(QStringLiteral("a"), m_session, PixelSize{40, 30});
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    state->setOriginal(picture);
    canvas.setState(state);
    EXPECT_TRUE(host.overriddenImage().isNull()) << "no preview yet";
    state->schedulePreview();
    QElapsedTimer timer;
    timer.start();
    // The preview arrives through the event loop, so events are processed until both the host and
    // the state have it, or 20 seconds have passed. The assertion after the loop reports a
    // timeout.
    while (!(!host.overriddenImage().isNull() && state->preview()) && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(host.overriddenImage().isNull());
    // Equal cache keys mean that the host shows the very image the state holds, not a second
    // rendering of it.
    EXPECT_EQ(host.overriddenImage().cacheKey(), state->preview()->cacheKey());
    canvas.setState(nullptr);
    EXPECT_TRUE(host.overriddenImage().isNull());
    EXPECT_FALSE(canvas.isVisible());
}

TEST_F(CutoutCanvasTest, TheOutlineFollowsThePointerWithAPlusForRestore)
{
    makeReady();
    m_below.show();
    const auto outline = [this](CutoutBrush brush, double diameter) {
        m_state->setBrush(brush);
        m_state->setDiameter(diameter);
        QTest::mouseMove(m_canvas, QPoint(150, 125));
        QImage image(m_canvas->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Leaving out DrawWindowBackground keeps unpainted pixels transparent, so an alpha above 0
        // means that the canvas drew there.
        m_canvas->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    // 20 px of the image are 10 points on screen: the circle passes 5 points
    // from the centre; the centre itself stays clear for the remove brush.
    const QImage remove = outline(CutoutBrush::remove, 20);
    EXPECT_GT(qAlpha(remove.pixel(155, 125)), 0);
    EXPECT_EQ(qAlpha(remove.pixel(150, 125)), 0);
    // A circle drawn without the half-size scale would have a radius of 10 points and pass through
    // this pixel.
    EXPECT_EQ(qAlpha(remove.pixel(160, 125)), 0);
    const QImage restore = outline(CutoutBrush::restore, 20);
    EXPECT_GT(qAlpha(restore.pixel(150, 125)), 0) << "the plus sign";
    // However small the brush, the outline keeps a diameter of 4 points.
    const QImage tiny = outline(CutoutBrush::remove, 1);
    EXPECT_GT(qAlpha(tiny.pixel(152, 125)), 0);
    // Processing hides it.
    m_state->setProcessing(true);
    const QImage hidden = outline(CutoutBrush::remove, 20);
    EXPECT_EQ(qAlpha(hidden.pixel(155, 125)), 0);
}
