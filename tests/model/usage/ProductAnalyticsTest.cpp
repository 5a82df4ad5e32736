/*
 * Checks when ProductAnalytics reports, what it sends and when it stays silent. A recording
 * transport stands at the far end and keeps the events, switches and flushes, while a manual clock
 * and a manual activity source let the tests choose durations and focus changes without waiting.
 * Preferences drive the service: once started, it follows the consent setting and a chosen set of
 * other settings. AnalyticsOperation sits on top and reports a start and at most one outcome,
 * provided consent has not changed in between.
 */
#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"
#include "UsageTestSupport.h"

#include "model/errors/FileSystemError.h"
#include "model/preferences/AppPreferences.h"
#include "platform/ApplicationActivity.h"
#include "platform/Cancellation.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>

using namespace std::chrono_literals;

namespace {

// The order of the members matters. The service uses the transport, the clock and the activity, so
// it is declared last, built last and destroyed first, and the folder must exist before the suite
// inside it.
class ProductAnalyticsTest : public ::testing::Test
{
protected:
    ProductAnalyticsTest()
        : m_defaults(UserDefaults::atPath(m_folder.filePath(QStringLiteral("standard.json"))))
        , m_preferences(*m_defaults)
        , m_transport(std::make_shared<RecordingTransport>())
        , m_analytics(m_transport, m_clock, &m_activity)
    {
    }

    void start(bool disabledByLaunchArgument = false)
    {
        // The service refuses to start in test mode, so this guard object stands around the call.
        OutsideTestMode outside;
        m_analytics.startAnalytics(m_preferences, disabledByLaunchArgument);
    }

    // Needs at least one captured event, because taking the last item of an empty list is not
    // allowed.
    RecordingTransport::Captured last() const { return m_transport->captured.last(); }

    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    AppPreferences m_preferences;
    ManualClock m_clock;
    // The application counts as active from the outset, so a start with consent opens a session at
    // once.
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<RecordingTransport> m_transport;
    ProductAnalytics m_analytics;
};

TEST_F(ProductAnalyticsTest, StartReportsTheLaunchAndASessionWhileActive)
{
    start();
    EXPECT_TRUE(m_analytics.isStarted());
    EXPECT_EQ(m_transport->switches, QList<bool>{true});
    // Switching on at start begins the session before the launch is reported.
    EXPECT_EQ(m_transport->events(), (QStringList{"app_session_started", "app_launched"}));
    start();
    // A second start adds nothing: the count stays at the session and the launch.
    EXPECT_EQ(m_transport->captured.size(), 2);
}

TEST_F(ProductAnalyticsTest, TestModeAndTheLaunchArgumentKeepItOffForTheRun)
{
    // This call goes without the guard, so test mode alone keeps the service off. The next one
    // removes test mode and relies on the launch argument instead.
    m_analytics.startAnalytics(m_preferences, false); // still in test mode
    EXPECT_FALSE(m_analytics.isStarted());
    start(true);
    EXPECT_FALSE(m_analytics.isStarted());
    m_preferences.setAnalyticsEnabled(false);
    m_preferences.setAnalyticsEnabled(true);
    m_preferences.setDefaultView(AppPreferences::DefaultView::grid);
    m_analytics.captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::crop);
    EXPECT_TRUE(m_transport->captured.isEmpty());
    // Not even the switch reached the transport, although the setting went off and on after the
    // refusal.
    EXPECT_TRUE(m_transport->switches.isEmpty());
}

TEST_F(ProductAnalyticsTest, SwitchingOnWhileActiveStartsASessionButTheLaunchWasNotSent)
{
    m_preferences.setAnalyticsEnabled(false);
    start();
    EXPECT_TRUE(m_transport->captured.isEmpty());
    // Consent given later opens a session, but the launch that went unreported is not sent
    // afterwards.
    m_preferences.setAnalyticsEnabled(true);
    EXPECT_EQ(m_transport->events(), QStringList{"app_session_started"});
}

TEST_F(ProductAnalyticsTest, SwitchingOffEndsTheSessionSilentlyAndOnAgainStartsANewOne)
{
    start();
    const int epoch = m_analytics.consentEpoch();
    m_preferences.setAnalyticsEnabled(false);
    EXPECT_FALSE(m_analytics.hasSession());
    EXPECT_EQ(m_transport->switches.last(), false);
    m_preferences.setAnalyticsEnabled(true);
    EXPECT_EQ(m_transport->events(), (QStringList{"app_session_started", "app_launched", "app_session_started"}));
    // Each change of consent raises the epoch by one, so off and on add two. Running operations
    // can tell from this that consent was interrupted even though it is on again.
    EXPECT_EQ(m_analytics.consentEpoch(), epoch + 2);
}

TEST_F(ProductAnalyticsTest, DeactivationEndsTheSessionWithItsDurationAndFlushes)
{
    start();
    // The clock moves by 1500.999 ms and the report says 1500: the fraction is cut off, not
    // rounded.
    m_clock.advance(1500ms + 999us);
    m_activity.setActive(false);
    EXPECT_EQ(last().event, QStringLiteral("app_session_ended"));
    EXPECT_EQ(last().properties, (QVariantMap{{"duration_ms", qint64(1500)}}));
    EXPECT_EQ(m_transport->flushes, 1);
    m_activity.setActive(true);
    EXPECT_EQ(last().event, QStringLiteral("app_session_started"));
    // Stopping ends the open session like a deactivation does, with the second ordinary flush, and
    // adds the one flush meant for exit.
    m_analytics.stop();
    EXPECT_EQ(last().event, QStringLiteral("app_session_ended"));
    EXPECT_EQ(m_transport->flushes, 2);
    EXPECT_EQ(m_transport->exitFlushes, 1);
}

TEST_F(ProductAnalyticsTest, WatchedPreferencesReportTheirChangesNotTheirLaunchValues)
{
    // This is set before the start, so it counts as a launch value and must not appear among the
    // changes.
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::dark);
    start();
    // Removes the session and launch events, so that the indexes below match the changes alone.
    m_transport->captured.clear();

    m_preferences.setDefaultView(AppPreferences::DefaultView::grid);
    m_preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::zoom);
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::light);
    m_preferences.setAskBeforeTrash(false);
    m_preferences.setPreserveMetadata(false);
    m_preferences.setIncludeLocation(true);
    m_preferences.setShowsFilmstrip(false);
    // Not watched:
    m_preferences.setAskBeforeCompressionOverwrite(false);
    m_preferences.setFilmstripHeight(90);

    // The reported values are the lower-case words of the analytics vocabulary, not the stored
    // texts: "Grid" is sent as "grid". The order follows the setters above.
    const QList<QVariantMap> expected{
        {{"setting", "default_view"}, {"value", "grid"}},
        {{"setting", "scroll_wheel"}, {"value", "zoom"}},
        {{"setting", "canvas_background"}, {"value", "light"}},
        {{"setting", "ask_before_trash"}, {"value", false}},
        {{"setting", "preserve_metadata"}, {"value", false}},
        {{"setting", "include_location"}, {"value", true}},
        {{"feature", "filmstrip"}, {"enabled", false}},
    };
    ASSERT_EQ(m_transport->captured.size(), expected.size());
    for (qsizetype index = 0; index < expected.size(); ++index) {
        const RecordingTransport::Captured &item = m_transport->captured.at(index);
        // The first six entries are setting changes. The filmstrip at index 6 is reported as a
        // completed feature, and 6 + 1 is not below 7.
        EXPECT_EQ(item.event, index + 1 < expected.size() ? "setting_changed" : "feature_completed");
        EXPECT_EQ(item.properties, expected.at(index)) << index;
    }
}

TEST_F(ProductAnalyticsTest, InstantUsesAreThrottledPerFeature)
{
    start();
    m_transport->captured.clear();
    // Uses at 0 s and 3 s are recorded and the one at 1 s is dropped. A dropped use does not
    // restart the wait, or the third would come only 2 s after it and might be lost as well.
    m_analytics.recordInstantUse(AnalyticsFeature::zoom, {}, ProductAnalytics::zoomInterval);
    m_clock.advance(1s);
    m_analytics.recordInstantUse(AnalyticsFeature::zoom, {}, ProductAnalytics::zoomInterval);
    EXPECT_EQ(m_transport->captured.size(), 1);
    m_clock.advance(2s); // 3 s after the recorded use
    m_analytics.recordInstantUse(AnalyticsFeature::zoom, {}, ProductAnalytics::zoomInterval);
    EXPECT_EQ(m_transport->captured.size(), 2);

    // The limit is inclusive: 1999 ms after the recorded use is too early, and exactly 2000 ms is
    // enough.
    m_analytics.recordInstantUse(AnalyticsFeature::navigate, {}, ProductAnalytics::navigateInterval);
    m_clock.advance(1999ms);
    m_analytics.recordInstantUse(AnalyticsFeature::navigate, {}, ProductAnalytics::navigateInterval);
    m_clock.advance(1ms);
    m_analytics.recordInstantUse(AnalyticsFeature::navigate, {}, ProductAnalytics::navigateInterval);
    // Without an interval nothing is throttled, so both rotations count. With two zooms and two
    // navigations that makes six.
    m_analytics.recordInstantUse(AnalyticsFeature::rotate, {{AnalyticsProperty::action, QStringLiteral("rotate_left")}});
    m_analytics.recordInstantUse(AnalyticsFeature::rotate, {{AnalyticsProperty::action, QStringLiteral("rotate_left")}});
    EXPECT_EQ(m_transport->events().count(QStringLiteral("feature_completed")), 6);
    EXPECT_EQ(last().properties,
              (QVariantMap{{"feature", "rotate"}, {"action", "rotate_left"}}));
}

TEST_F(ProductAnalyticsTest, CapturedPropertiesFollowTheRulesAndTheFeatureWins)
{
    start();
    // The feature argument replaces the "crop" given among the properties, and "Pen" is dropped by
    // the property rules, which leaves the count.
    m_analytics.captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::markup,
                             {{AnalyticsProperty::feature, QStringLiteral("crop")},
                              {AnalyticsProperty::tool, QStringLiteral("Pen")},
                              {AnalyticsProperty::count, 2}});
    EXPECT_EQ(last().event, QStringLiteral("tool_opened"));
    EXPECT_EQ(last().properties, (QVariantMap{{"feature", "markup"}, {"count", 2}}));
}

TEST_F(ProductAnalyticsTest, AnOperationReportsExactlyOneOutcomeWithItsDuration)
{
    start();
    m_transport->captured.clear();
    AnalyticsOperation operation(AnalyticsFeature::exportImage, {{AnalyticsProperty::format, QStringLiteral("png")}},
                                 &m_analytics);
    ASSERT_EQ(m_transport->captured.size(), 1);
    const QVariantMap started = last().properties;
    EXPECT_EQ(last().event, QStringLiteral("feature_started"));
    EXPECT_EQ(started.value("feature"), "export");
    EXPECT_EQ(started.value("format"), "png");
    const QString id = started.value("operation_id").toString();
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    // The identifier is sent in lower case, and the outcome must repeat it so that the two events
    // can be paired.
    EXPECT_EQ(id, id.toLower());

    m_clock.advance(250ms);
    // Properties given at the end override those from the start, so png becomes jpeg. The failure
    // reported next is ignored because the operation has already finished.
    operation.finishOperation(AnalyticsEvent::featureCompleted, {{AnalyticsProperty::format, QStringLiteral("jpeg")}});
    operation.finishOperation(AnalyticsEvent::featureFailed);
    ASSERT_EQ(m_transport->captured.size(), 2);
    EXPECT_EQ(last().event, QStringLiteral("feature_completed"));
    EXPECT_EQ(last().properties, (QVariantMap{{"feature", "export"}, {"format", "jpeg"}, {"operation_id", id},
                                              {"duration_ms", qint64(250)}}));
}

TEST_F(ProductAnalyticsTest, OnlyOutcomeEventsFinishAnOperation)
{
    start();
    AnalyticsOperation operation(AnalyticsFeature::compress, {}, &m_analytics);
    // An event that is no outcome leaves the operation open, so the real outcome can still follow.
    operation.finishOperation(AnalyticsEvent::toolOpened);
    EXPECT_FALSE(operation.isFinished());
    // A cancellation is told apart from other errors and reported as feature_cancelled, with its
    // category and duration.
    operation.fail(CancelledError());
    EXPECT_EQ(last().event, QStringLiteral("feature_cancelled"));
    EXPECT_EQ(last().properties.value("error_category"), "cancelled");
    EXPECT_TRUE(last().properties.contains("duration_ms"));
}

TEST_F(ProductAnalyticsTest, AnOperationAcrossAConsentChangeNeverReports)
{
    start();
    AnalyticsOperation operation(AnalyticsFeature::enhance, {}, &m_analytics);
    m_preferences.setAnalyticsEnabled(false);
    m_preferences.setAnalyticsEnabled(true);
    const qsizetype before = m_transport->captured.size();
    operation.finishOperation(AnalyticsEvent::featureCompleted);
    // The operation counts as finished although nothing was sent, so later calls cannot report it
    // either.
    EXPECT_TRUE(operation.isFinished());
    EXPECT_EQ(m_transport->captured.size(), before);
}

TEST_F(ProductAnalyticsTest, AnOperationOutlivingItsServiceDropsItsOutcome)
{
    // This test needs its own service, because the fixture's one lives until the test ends.
    auto transport = std::make_shared<RecordingTransport>();
    auto analytics = std::make_unique<ProductAnalytics>(transport, m_clock, &m_activity);
    {
        OutsideTestMode outside;
        analytics->startAnalytics(m_preferences, false);
    }
    AnalyticsOperation operation(AnalyticsFeature::convert, {}, analytics.get());
    analytics.reset();
    // Counted after the service is gone, so events sent during its destruction do not disturb the
    // comparison. The transport is shared and can still be read.
    const qsizetype before = transport->captured.size();
    operation.finishOperation(AnalyticsEvent::featureCompleted);
    EXPECT_EQ(transport->captured.size(), before);
}

TEST(AnalyticsErrorCategory, MapsErrorsToTheirCategories)
{
    // A read-only file system counts as a permission problem like a refused access. EXDEV has no
    // category of its own and becomes the general file_operation, and an error that is neither a
    // cancellation nor a file error is "processing".
    EXPECT_EQ(errorCategory(CancelledError()), "cancelled");
    EXPECT_EQ(errorCategory(FileSystemError(EACCES, "/a")), "permission");
    EXPECT_EQ(errorCategory(FileSystemError(EROFS, "/a")), "permission");
    EXPECT_EQ(errorCategory(FileSystemError(ENOENT, "/a")), "missing_file");
    EXPECT_EQ(errorCategory(FileSystemError(ENOSPC, "/a")), "disk_full");
    EXPECT_EQ(errorCategory(FileSystemError(EXDEV, "/a")), "file_operation");
    EXPECT_EQ(errorCategory(std::runtime_error("decoder")), "processing");
}

} // namespace
