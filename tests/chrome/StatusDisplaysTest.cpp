// The zoom display and the drop highlight: the zoom text, when they show,
// where they sit, and that clicks go through them to the canvas.
#include "CountingCanvas.h"
#include "chrome/views/DropHighlight.h"
#include "chrome/views/ZoomHUD.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/Clock.h"
#include "platform/ReduceMotion.h"
#include "viewer/CanvasState.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct PercentCase
{
    const char *name;
    double zoom;
    const char *text;
};

class ZoomPercentTest : public ::testing::TestWithParam<PercentCase>
{
};

TEST_P(ZoomPercentTest, ShowsOneDecimalOnlyBelowTenPercent)
{
    EXPECT_EQ(ZoomHUD::percentText(GetParam().zoom, QLocale(QLocale::English, QLocale::UnitedStates)),
              QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(, ZoomPercentTest,
                         ::testing::Values(PercentCase{"FivePercent", 0.05, "5.0%"},
                                           PercentCase{"JustBelowTen", 0.099, "9.9%"},
                                           PercentCase{"Ten", 0.1, "10%"},
                                           PercentCase{"ActualSize", 1, "100%"},
                                           PercentCase{"Grouped", 16, "1,600%"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZoomPercent, FollowsTheLocalesSeparators)
{
    EXPECT_EQ(ZoomHUD::percentText(0.05, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("5,0%"));
    EXPECT_EQ(ZoomHUD::percentText(16, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1.600%"));
}

// A window whose content area holds a canvas, with displays over it.
class OverlayTest : public ::testing::Test
{
protected:
    OverlayTest()
    {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        auto *contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(canvas);
    }

    void show()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A click at `point` of the content area, hit-tested by the window as a
    // real click would be.
    void clickContent(QPoint point)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, content->mapTo(&window, point));
    }

    QWidget window;
    QWidget *content = new QWidget;
    CountingCanvas *canvas = new CountingCanvas;
    ReduceMotion motion;
};

class ZoomHUDTest : public OverlayTest
{
protected:
    ManualClock clock;
    // Never started: it reports nothing.
    ProductAnalytics analytics{nullptr, clock};
    CanvasState canvasState{analytics, clock};
};

TEST_F(ZoomHUDTest, ShowsCentredWhileTheCanvasHasZoomFeedbackAndLetsClicksThrough)
{
    ZoomHUD hud(canvasState, motion, content);
    show();
    EXPECT_FALSE(hud.isPresented());
    EXPECT_FALSE(hud.isVisibleTo(content));

    canvasState.showZoomFeedback(0.05);
    EXPECT_TRUE(hud.isPresented());
    EXPECT_TRUE(hud.isVisibleTo(content));
    EXPECT_EQ(hud.text(), ZoomHUD::percentText(0.05));
    EXPECT_EQ(hud.geometry().center(), content->rect().center());

    // It stays in the middle when the window changes size.
    window.resize(600, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(hud.geometry().center(), content->rect().center());

    clickContent(hud.geometry().center());
    EXPECT_EQ(canvas->presses, 1);

    // Assistive technologies skip it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&hud);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);

    // The feedback ends on the canvas state's clock; the display follows.
    clock.advance(CanvasState::zoomFeedbackDuration);
    QTest::qWait(1);
    EXPECT_FALSE(canvasState.zoomFeedback());
    EXPECT_FALSE(hud.isPresented());
    EXPECT_TRUE(hud.text().isEmpty());
}

TEST_F(OverlayTest, DropHighlightKeepsItsMarginAndNeverTakesTheClick)
{
    DropHighlight highlight(motion, content);
    show();
    EXPECT_FALSE(highlight.isVisibleTo(content));

    highlight.setTargeted(true);
    EXPECT_TRUE(highlight.isTargeted());
    EXPECT_TRUE(highlight.isVisibleTo(content));
    EXPECT_EQ(highlight.geometry(), content->rect().adjusted(6, 6, -6, -6));
    window.resize(500, 420);
    QCoreApplication::processEvents();
    EXPECT_EQ(highlight.geometry(), content->rect().adjusted(6, 6, -6, -6));

    // Its border and its middle both let the click reach the canvas.
    clickContent(highlight.geometry().topLeft() + QPoint(1, 1));
    clickContent(highlight.geometry().center());
    EXPECT_EQ(canvas->presses, 2);

    highlight.setTargeted(false);
    EXPECT_FALSE(highlight.isTargeted());
}

} // namespace
