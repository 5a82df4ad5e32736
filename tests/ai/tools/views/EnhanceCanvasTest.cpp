// The enhance comparison: where its parts lie, what it draws on each side of
// the divider, and the divider's keys, pointer and accessibility.

#include "ai/tools/views/EnhanceCanvas.h"

#include "model/edit/ImageEditSession.h"
#include "platform/ReduceMotion.h"
#include "workspace/EnhanceState.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The width of the label text passed to the layout. With 8 of padding on each side it gives the
// 76-wide labels expected below.
constexpr double textWidth = 60;

TEST(EnhanceComparisonLayoutTest, LabelsGiveWayToTheDividerAndFollowThePartInView)
{
    const QRectF image(0, 0, 1000, 600);
    const struct
    {
        const char *name;
        QRectF visible;
        double fraction;
        bool showsResult;
        bool before;
        bool after;
        // The fraction runs over the whole image, while the height follows the part in view.
        // Scrolled to the lower right, x is 0.8 · 1000 = 800, and y is the middle of the visible
        // 400 to 600, which is 500.
        QPointF handleCentre;
    } cases[] = {
        {"no result yet", image, 0.5, false, false, false, {500, 300}},
        {"the divider in the middle", image, 0.5, true, true, true, {500, 300}},
        {"at the left edge", image, 0, true, false, true, {0, 300}},
        {"at the right edge", image, 1, true, true, false, {1000, 300}},
        // The label is 76 wide at 10 from the edge: hidden left of 96.
        {"clear of the original's label", image, 0.1, true, true, true, {100, 300}},
        {"over the original's label", image, 0.09, true, false, true, {90, 300}},
        {"scrolled to the lower right", {600, 400, 800, 800}, 0.8, true, true, true, {800, 500}},
        {"scrolled away from the image", {2000, 2000, 100, 100}, 0.5, true, true, true, {500, 300}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const EnhanceComparisonLayout layout =
            EnhanceComparisonLayout::make(image, row.visible, row.fraction, row.showsResult, textWidth, textWidth);
        EXPECT_EQ(layout.showsBefore, row.before);
        EXPECT_EQ(layout.showsAfter, row.after);
        EXPECT_NEAR(layout.handle.center().x(), row.handleCentre.x(), 1e-9);
        EXPECT_NEAR(layout.handle.center().y(), row.handleCentre.y(), 1e-9);
        EXPECT_EQ(layout.handle.size(), QSizeF(30, 30));
        QRectF inView = image.intersected(row.visible);
        // With none of the image in view, the layout falls back to the whole image, so the
        // expected label positions have to do the same.
        if (inView.isEmpty())
            inView = image;
        EXPECT_EQ(layout.before.topLeft(), inView.topLeft() + QPointF(10, 10));
        EXPECT_EQ(layout.after.topRight(), inView.topRight() + QPointF(-10, 10));
        EXPECT_EQ(layout.before.size(), QSizeF(76, 20));
    }
    EXPECT_EQ(EnhanceComparisonLayout::labelWidth(20), 50) << "a short label keeps its least width";
    // 60.2 + 16 = 76.2 is rounded up, so that the text is not cut off.
    EXPECT_EQ(EnhanceComparisonLayout::labelWidth(60.2), 77);
}

// A canvas 200 × 100 wide showing a session whose original is red and whose
// result is blue.
class EnhanceCanvasTest : public testing::Test
{
protected:
    // The tests rely on the divider starting in the middle, at 0.5, which this constructor leaves
    // as the state sets it.
    EnhanceCanvasTest() : m_edit(QStringLiteral("a"))
    {
        m_state = std::make_shared<EnhanceState>(QStringLiteral("a"), m_edit, PixelSize{200, 100});
        m_state->onCancel = [this] { ++m_cancels; };
        m_state->onDone = [this] { ++m_dones; };
        m_canvas.resize(200, 100);
        m_canvas.setImageRect(QRectF(0, 0, 200, 100));
        m_canvas.setState(m_state);
        m_canvas.show();
    }

    static QImage filled(QSize size, Qt::GlobalColor color)
    {
        QImage image(size, QImage::Format_RGBA8888_Premultiplied);
        image.fill(color);
        return image;
    }
    void showOriginal()
    {
        // The original has a quarter of the result's width and height; both are drawn over the
        // same 200 × 100 rectangle, so they line up at the divider.
        m_state->setOriginal(filled({50, 25}, Qt::red));
        m_state->setPhase(EnhanceState::Phase::processing);
        QCoreApplication::processEvents();
    }
    void showResult()
    {
        showOriginal();
        // The result is set before the phase turns to ready, so that whoever reacts to the phase
        // already finds the image.
        m_state->setResult(PixelSnapshot{QUuid::createUuid(), filled({200, 100}, Qt::blue)});
        m_state->setPhase(EnhanceState::Phase::ready);
        QCoreApplication::processEvents();
    }
    void press(int key, int times = 1)
    {
        for (int count = 0; count < times; ++count)
            QTest::keyClick(&m_canvas, Qt::Key(key));
    }
    QAccessibleInterface *accessible() { return QAccessible::queryAccessibleInterface(&m_canvas); }

    ImageEditSession m_edit;
    std::shared_ptr<EnhanceState> m_state;
    // Declared before the canvas, which is constructed with a reference to it and must be
    // destroyed first.
    ReduceMotion m_motion;
    EnhanceCanvas m_canvas{m_motion};
    int m_cancels = 0;
    int m_dones = 0;
};

TEST_F(EnhanceCanvasTest, TheOriginalShowsLeftOfTheDividerAndTheResultRightOfIt)
{
    showOriginal();
    QImage shown = m_canvas.grab().toImage();
    // x = 150 lies right of the middle divider, so red here shows that the original is not being
    // cut off at it.
    EXPECT_EQ(shown.pixelColor(150, 50), QColor(Qt::red)) << "the whole original while the run works";
    EXPECT_FALSE(m_canvas.layout().showsComparison);

    showResult();
    // The click's x alone sets the fraction: 50 of 200 is 0.25.
    QTest::mouseClick(&m_canvas, Qt::LeftButton, {}, QPoint(50, 70));
    EXPECT_DOUBLE_EQ(m_state->fraction(), 0.25);
    QCoreApplication::processEvents();
    shown = m_canvas.grab().toImage();
    // The samples lie 10 points to each side of the divider at x = 50. At y = 80 they are below
    // both the handle, which ends at 65, and the labels, which end at 30.
    EXPECT_EQ(shown.pixelColor(40, 80), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(60, 80), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(190, 99), QColor(Qt::blue));
    EXPECT_EQ(m_canvas.cursor().shape(), Qt::SplitHCursor);
}

TEST_F(EnhanceCanvasTest, ArrowKeysMoveTheDividerOnlyWithAResultAndStopAtTheEdges)
{
    showOriginal();
    press(Qt::Key_Left, 2);
    EXPECT_EQ(m_state->fraction(), 0.5) << "no result, no move";
    press(Qt::Key_Return);
    EXPECT_EQ(m_dones, 0);

    showResult();
    // Each press moves the divider by 0.05, so five presses take it from 0.5 to 0.25.
    press(Qt::Key_Left, 5);
    EXPECT_NEAR(m_state->fraction(), 0.25, 1e-9);
    // Ten more steps would lead to −0.25; the exact 0 shows that the fraction is clamped, as is
    // the 1 after thirty steps to the right.
    press(Qt::Key_Left, 10);
    EXPECT_EQ(m_state->fraction(), 0);
    press(Qt::Key_Right, 30);
    EXPECT_EQ(m_state->fraction(), 1);
    press(Qt::Key_Return);
    EXPECT_EQ(m_dones, 1);
}

TEST_F(EnhanceCanvasTest, EscapeAlwaysLeaves)
{
    // Pressed before there is even an original, and again below with a result; both must reach
    // onCancel.
    press(Qt::Key_Escape);
    showResult();
    press(Qt::Key_Escape);
    EXPECT_EQ(m_cancels, 2);
}

TEST_F(EnhanceCanvasTest, AssistiveToolsMoveTheDividerOnlyWithAResult)
{
    QAccessibleInterface *slider = accessible();
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Before and After"));
    QAccessibleValueInterface *value = slider->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_TRUE(slider->state().disabled);
    // The accessible value is a percentage, so 25 stands for a fraction of 0.25. Without a result
    // it must be ignored, as the arrow keys are.
    value->setCurrentValue(25);
    EXPECT_EQ(m_state->fraction(), 0.5);
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(m_state->fraction(), 0.5);

    showResult();
    EXPECT_FALSE(slider->state().disabled);
    value->setCurrentValue(25);
    EXPECT_EQ(m_state->fraction(), 0.25);
    EXPECT_EQ(value->currentValue().toDouble(), 25);
    // The accessible step is the same 0.05 as that of the arrow keys: 0.25 becomes 0.3.
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(m_state->fraction(), 0.3, 1e-9);
    // A value above 100 is clamped to the right edge rather than refused.
    value->setCurrentValue(140);
    EXPECT_EQ(m_state->fraction(), 1);
}

TEST_F(EnhanceCanvasTest, TheComparisonFadesInUnlessMotionIsReduced)
{
    showResult();
    // Checked straight after the result appears, while the fade can't have finished yet.
    EXPECT_LT(m_canvas.comparisonOpacity(), 1) << "fading in";

    // A retry hides the comparison; its next result fades in again, now
    // without motion.
    m_state->beginRun();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_canvas.layout().showsComparison);
    // Switched on before the next result arrives, because the check is that this comparison starts
    // at full opacity.
    m_motion.setOn(true);
    showResult();
    EXPECT_TRUE(m_canvas.layout().showsComparison);
    EXPECT_EQ(m_canvas.comparisonOpacity(), 1);
}

TEST_F(EnhanceCanvasTest, OnlyTheImageTakesThePointer)
{
    m_canvas.resize(300, 200);
    m_canvas.setImageRect(QRectF(50, 50, 200, 100));
    showResult();
    // Qt delivers no mouse events outside a widget's mask, so the mask has to follow the image
    // rectangle, here 50 to 250 across and 50 to 150 down.
    EXPECT_TRUE(m_canvas.mask().contains(QPoint(60, 60)));
    EXPECT_FALSE(m_canvas.mask().contains(QPoint(20, 20))) << "a press outside the image reaches the canvas below";

    // Without a state there is nothing to compare, so the canvas hides itself instead of staying
    // as an empty layer over the image.
    m_canvas.setState(nullptr);
    EXPECT_TRUE(m_canvas.isHidden());
}

} // namespace
