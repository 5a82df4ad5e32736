/*
 * Checks the zoom and live text state that commands use, against a fake canvas that records what
 * it is asked. Commands go from the state to the attached canvas, and the canvas answers through
 * the observers the state installed on it; flags, scale and feedback follow from those answers.
 * Only one canvas is attached at a time, and detaching it removes its observers. Feedback runs on
 * a clock the tests advance by hand.
 */
#include "viewer/CanvasState.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// A canvas that records what the zoom state asks of it.
class FakeCanvas final : public QObject, public ZoomableCanvas
{
public:
    // The default scale is the fitting one: 800 ÷ 4000 = 0.2 is smaller than 600 ÷ 2000 = 0.3.
    explicit FakeCanvas(std::optional<ViewportTransform> transform = ViewportTransform{{4000, 2000}, {800, 600}, 0.2})
        : transform(transform)
    {
    }

    // The fake is the QObject itself, so destroying the fake ends this object too.
    QObject *canvasObject() override { return this; }
    std::optional<ViewportTransform> viewportTransform() const override { return transform; }
    void zoomToFit(bool animated) override
    {
        // A bool is written as 1 or 0, so "fit 1" is an animated fit. The transform has to be set
        // before this is called.
        calls.append(QStringLiteral("fit %1").arg(animated));
        mode = CanvasSizingMode::fit;
        transform->fit();
        report();
    }
    void setScale(double scale, QPointF anchor, bool animated) override
    {
        calls.append(QStringLiteral("scale %1 at %2,%3 %4").arg(scale).arg(anchor.x()).arg(anchor.y()).arg(animated));
        // Any plain scale change makes the mode custom, so a caller that wants another mode has to
        // set it after this call.
        mode = CanvasSizingMode::custom;
        transform->zoom(scale, anchor, {});
        report();
    }
    // A fixed point away from the view's centre, so the recorded calls show which anchor was used.
    QPointF zoomAnchor() const override { return {10, 20}; }
    void reportUserZoom() override
    {
        if (onUserZoom)
            onUserZoom(CanvasSizing::deviceZoom(transform->scale, backing));
    }
    void setSizingMode(CanvasSizingMode newMode) override { mode = newMode; }
    double backingScaleFactor() const override { return backing; }
    QSizeF visibleSize() const override { return transform ? transform->viewportSize : QSizeF(); }
    void setScaleObserver(std::function<void(double)> observer) override { onScale = std::move(observer); }
    void setUserZoomObserver(std::function<void(double)> observer) override { onUserZoom = std::move(observer); }
    bool isLiveTextActive() const override { return liveTextActive; }
    void setLiveTextActive(bool active) override
    {
        // As the canvas's controller: on only while allowed, then reported.
        liveTextActive = active && liveTextAllowed;
        if (onInteraction)
            onInteraction();
    }
    void setLiveTextObservers(std::function<void()> interactionChanged, std::function<void()> noText) override
    {
        onInteraction = std::move(interactionChanged);
        onNoText = std::move(noText);
    }
    // The recipe is ignored; the image with the id in `shownID` counts as shown.
    bool showsPreview(const ImageAsset &asset, const EditRecipe &) const override { return asset.id == shownID; }
    std::optional<bool> liveTextHasText() const override { return hasText; }
    QCoro::Task<std::optional<bool>> liveTextContainsText() override { co_return hasText; }

    // Tells the scale observer, as a layout does.
    void report()
    {
        if (onScale)
            onScale(transform->scale);
    }

    std::optional<ViewportTransform> transform;
    CanvasSizingMode mode = CanvasSizingMode::fit;
    double backing = 1;
    QStringList calls;
    std::function<void(double)> onScale;
    std::function<void(double)> onUserZoom;
    bool liveTextActive = false;
    bool liveTextAllowed = true;
    std::function<void()> onInteraction;
    std::function<void()> onNoText;
    QString shownID = QStringLiteral("shown");
    std::optional<bool> hasText;
};

class CanvasStateTest : public ::testing::Test
{
protected:
    // The members are built in the order they are declared: the folder before the defaults in it,
    // and the clock, activity and transport before the analytics that use them. The state comes
    // last and is destroyed first.
    CanvasStateTest()
        : m_defaults(UserDefaults::atPath(m_folder.filePath(QStringLiteral("standard.json")))),
          m_preferences(*m_defaults), m_transport(std::make_shared<RecordingTransport>()),
          m_analytics(m_transport, m_clock, &m_activity), m_state(m_analytics, m_clock)
    {
        OutsideTestMode outside;
        m_analytics.startAnalytics(m_preferences, false);
        // Drops what starting the analytics recorded, so a test counts only its own events.
        m_transport->captured.clear();
    }

    // Lets the feedback timers that are due run.
    void advance(std::chrono::milliseconds duration)
    {
        m_clock.advance(duration);
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    AppPreferences m_preferences;
    ManualClock m_clock;
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<RecordingTransport> m_transport;
    ProductAnalytics m_analytics;
    CanvasState m_state;
};

TEST_F(CanvasStateTest, ZoomFlagsFollowTheAttachedCanvasScale)
{
    EXPECT_FALSE(m_state.isAvailable());
    EXPECT_FALSE(m_state.canZoomIn());
    FakeCanvas canvas(ViewportTransform{{100, 100}, {800, 600}, 16});
    QSignalSpy zoomIn(&m_state, &CanvasState::canZoomInChanged);
    m_state.attach(canvas);
    EXPECT_TRUE(m_state.isAvailable());
    EXPECT_FALSE(m_state.canZoomIn()) << "at the maximum";
    EXPECT_TRUE(m_state.canZoomOut());
    // The flag was false before attaching and is false at the maximum, so no change may be
    // signalled.
    EXPECT_EQ(zoomIn.count(), 0) << "no redundant change";

    canvas.transform->scale = 0.05;
    canvas.report();
    EXPECT_TRUE(m_state.canZoomIn());
    EXPECT_FALSE(m_state.canZoomOut()) << "at the minimum";

    m_state.detach(canvas);
    EXPECT_FALSE(m_state.isAvailable());
    EXPECT_FALSE(m_state.canZoomIn());
    EXPECT_DOUBLE_EQ(m_state.scale(), 0.05) << "the scale stays after a detach";
    EXPECT_FALSE(canvas.onScale) << "the detached canvas keeps no observer";
}

TEST_F(CanvasStateTest, ASecondCanvasTakesTheStateAndAnInactiveDetachChangesNothing)
{
    FakeCanvas first, second;
    m_state.attach(first);
    // Attaching the same canvas again is allowed and must not upset the later handover to the
    // second.
    m_state.attach(first);
    m_state.attach(second);
    EXPECT_FALSE(first.onScale);
    EXPECT_FALSE(first.onUserZoom);
    EXPECT_TRUE(second.onScale);
    // This canvas has already been replaced. A late detach must not take the state away from the
    // second one.
    m_state.detach(first);
    EXPECT_TRUE(m_state.isAvailable());
    EXPECT_EQ(m_state.canvas(), &second);
}

// The mode is read back from the canvas after each toggle, not assumed from the request. Questions
// about text are answered only when the canvas shows the image asked about.
TEST_F(CanvasStateTest, LiveTextFollowsTheCanvasAndAnswersOnlyForTheShownImage)
{
    FakeCanvas canvas;
    m_state.toggleLiveText();
    EXPECT_FALSE(m_state.isLiveTextActive()) << "no canvas";
    m_state.attach(canvas);
    int noText = 0;
    m_state.setOnNoText([&] { ++noText; });

    m_state.toggleLiveText();
    EXPECT_TRUE(canvas.liveTextActive);
    EXPECT_TRUE(m_state.isLiveTextActive());
    canvas.onNoText();
    EXPECT_EQ(noText, 1);
    m_state.toggleLiveText();
    EXPECT_FALSE(m_state.isLiveTextActive());
    // The mode is the canvas's: a refused turn-on is not mirrored.
    canvas.liveTextAllowed = false;
    m_state.toggleLiveText();
    EXPECT_FALSE(m_state.isLiveTextActive());

    ImageAsset shown;
    shown.id = QStringLiteral("shown");
    ImageAsset other;
    other.id = QStringLiteral("other");
    // With a definite answer in place, the empty result for the other image can only come from its
    // id.
    canvas.hasText = true;
    EXPECT_EQ(m_state.displayedImageHasText(shown, {}), true);
    EXPECT_EQ(m_state.displayedImageHasText(other, {}), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(m_state.hasRecognizedText(shown, {})), true);
    EXPECT_EQ(QCoro::waitFor(m_state.hasRecognizedText(other, {})), std::nullopt);

    canvas.liveTextAllowed = true;
    // Turned on just before the detach, so the false below is the detach's doing and not left from
    // the refused attempt.
    m_state.toggleLiveText();
    m_state.detach(canvas);
    EXPECT_FALSE(m_state.isLiveTextActive());
    EXPECT_FALSE(canvas.onInteraction) << "the detached canvas keeps no observer";
}

TEST_F(CanvasStateTest, CommandsDriveTheCanvas)
{
    FakeCanvas canvas;
    m_state.zoomIn();
    EXPECT_TRUE(canvas.calls.isEmpty()) << "nothing attached";

    m_state.attach(canvas);
    m_state.zoomIn();
    m_state.zoomOut();
    m_state.zoomToFit();
    // One step is a factor of 1.25: 0.2 × 1.25 = 0.25, and zooming out returns to 0.2.
    EXPECT_EQ(canvas.calls, (QStringList{"scale 0.25 at 10,20 1", "scale 0.2 at 10,20 1", "fit 1"}));
    EXPECT_DOUBLE_EQ(m_state.scale(), 0.2);

    canvas.backing = 2;
    canvas.calls.clear();
    m_state.zoomToActualSize();
    // Two device pixels per point make the scale 1 ÷ 2 = 0.5. The anchor is the centre of the 800
    // × 600 view, not the canvas's own (10, 20).
    EXPECT_EQ(canvas.calls, QStringList{"scale 0.5 at 400,300 1"});
    // setScale() left the mode custom, so the state has to set actual after it; otherwise a later
    // resize would not keep actual size.
    EXPECT_EQ(canvas.mode, CanvasSizingMode::actual);
    EXPECT_EQ(m_state.zoomFeedback(), 1.0) << "actual size reads 100 %";
}

// The zooms come at 0, 400 and 800 ms and each restarts the 900 ms wait, so the feedback clears at
// 1700 ms.
TEST_F(CanvasStateTest, FeedbackClearsAfterTheLatestZoomAndIsRecordedOnce)
{
    FakeCanvas canvas;
    m_state.attach(canvas);
    QSignalSpy feedback(&m_state, &CanvasState::zoomFeedbackChanged);
    m_state.zoomIn();
    advance(400ms);
    m_state.zoomIn();
    advance(400ms);
    m_state.zoomIn();
    ASSERT_TRUE(m_state.zoomFeedback());
    EXPECT_NEAR(*m_state.zoomFeedback(), 0.2 * 1.25 * 1.25 * 1.25, 1e-12);
    advance(899ms);
    EXPECT_TRUE(m_state.zoomFeedback()) << "0.9 s after the first and second, not the third";
    advance(1ms);
    EXPECT_FALSE(m_state.zoomFeedback());
    // Three new values and one clearing. The three zooms form one run and are recorded as a single
    // event.
    EXPECT_EQ(feedback.count(), 4);
    EXPECT_EQ(m_transport->events().count(QStringLiteral("feature_completed")), 1);
}

TEST_F(CanvasStateTest, AGoneCanvasMakesCommandsDoNothing)
{
    auto canvas = std::make_unique<FakeCanvas>();
    m_state.attach(*canvas);
    // Destroyed without a detach: the state has to notice by itself, or the commands below would
    // reach a dead object.
    canvas.reset();
    EXPECT_EQ(m_state.canvas(), nullptr);
    m_state.zoomIn();
    m_state.zoomToActualSize();
    EXPECT_TRUE(m_state.isAvailable()) << "keeps its last value";
}

} // namespace
