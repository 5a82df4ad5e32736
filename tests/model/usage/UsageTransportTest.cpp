/*
 * Sends usage events through the real transport to a test server held by the fixture and checks
 * the requests that arrive there. Two kinds of time run side by side: m_clock moves only when a
 * test advances it and decides when batches, retries and the exit wait fall due, while real time
 * passes in QTest waits that let network traffic through. The first group of tests calls the
 * transport directly; the second puts ProductAnalytics, preferences and application activity in
 * front of it. A test that changes the server's status or m_timing does so before it makes its
 * transport.
 */
#include "model/usage/UsageAnalyticsTransport.h"
#include "IngestServer.h"
#include "UsageTestSupport.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsProperty.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ApplicationActivity.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Arrives as api_key in the request body, and is also searched for in the logged messages, so the
// text has to be one that would not turn up in a log by chance.
const QString token = QStringLiteral("phc_test_token_8c1f");

// Real time the tests allow for something to arrive, and wait for nothing
// to arrive.
constexpr int arrivalMilliseconds = 5000;
// A call to staysAt takes this whole time even when it passes, whereas a wait bounded by
// arrivalMilliseconds ends as soon as its condition holds.
constexpr int quietMilliseconds = 250;

class UsageTransportTest : public ::testing::Test
{
protected:
    // Makes a transport wired to the fixture's clock and timing. An empty host stands for the test
    // server, so a test names a host only to have it refused. The timing is handed over here, so
    // later changes to m_timing are meant for the next transport.
    std::unique_ptr<UsageAnalyticsTransport> transport(QString tokenText = token, QString environment = {},
                                                       QString host = {})
    {
        // The fields run token, host, environment, while the parameters above run token,
        // environment, host. All are strings, so a swap would still compile. The lambda below
        // captures the result by value because it may be called after this method has returned.
        const UsageConfiguration configuration{tokenText, host.isEmpty() ? m_server.host() : host, environment};
        return std::make_unique<UsageAnalyticsTransport>([configuration] { return configuration; }, m_clock,
                                                         m_timing);
    }

    bool waitForRequests(qsizetype count)
    {
        // The wait processes events while it polls, which lets client and server make progress. It
        // never moves m_clock, so it suits only requests that are already due.
        return QTest::qWaitFor([&] { return m_server.requests.size() >= count; }, arrivalMilliseconds);
    }

    // Moves the clock on in steps (a retry waits for its time and for the
    // failed request to end) until `count` requests have arrived.
    bool advanceUntilRequests(qsizetype count)
    {
        for (int round = 0; round < 50; ++round) {
            // Each round adds a minute of clock time and up to 100 ms of real time, since a retry
            // may need both. Fifty rounds give at most 50 minutes on the clock and about five
            // seconds of waiting.
            m_clock.advance(60s);
            if (QTest::qWaitFor([&] { return m_server.requests.size() >= count; }, 100))
                return true;
        }
        return false;
    }

    // Lets the client run for a while; true when no request arrived beyond `count`.
    bool staysAt(qsizetype count)
    {
        QTest::qWait(quietMilliseconds);
        // Equality also catches too few requests, so the call confirms that `count` have arrived
        // as well as that no more followed. The clock stands still meanwhile.
        return m_server.requests.size() == count;
    }

    static QJsonArray batch(const IngestServer::Request &request) { return request.body.value("batch").toArray(); }

    // Gives each event its index as the "count" property, by which a test can tell which events
    // arrived and in what order. With first 19 and count 1, the single event carries 19.
    static void captureNumbered(UsageAnalyticsTransport &transport, int first, int count)
    {
        for (int index = first; index < first + count; ++index)
            transport.capture(QStringLiteral("feature_completed"), {{"feature", "zoom"}, {"count", index}});
    }

    static UsageClient::Configuration testTiming()
    {
        // Fields not set here keep the client's defaults, so the twenty events and thirty seconds
        // the tests rely on do not come from this fixture.
        UsageClient::Configuration timing;
        timing.pollInterval = 10ms;
        timing.requestTimeout = 300ms;
        return timing;
    }

    IngestServer m_server;
    ManualClock m_clock;
    // The client timing of the transports made from now on.
    UsageClient::Configuration m_timing = testTiming();
};

TEST_F(UsageTransportTest, WithoutATokenNothingIsSent)
{
    auto inert = transport(QString());
    inert->setTransportEnabled(true);
    // The switch and the client are separate states: the transport reports itself enabled although
    // it has no client to send with.
    EXPECT_TRUE(inert->isEnabled());
    EXPECT_EQ(inert->client(), nullptr);
    // Tries each trigger in turn: 25 events exceed the batch threshold of twenty, flush() asks for
    // sending at once, and 60 s exceeds the thirty-second limit.
    captureNumbered(*inert, 0, 25);
    inert->flush();
    m_clock.advance(60s);
    EXPECT_TRUE(staysAt(0));
}

TEST_F(UsageTransportTest, AHostThatIsNotHttpsGetsNothing)
{
    auto insecure = transport(token, {}, QStringLiteral("http://example.com"));
    insecure->setTransportEnabled(true);
    // The token is a valid one here, so the missing client is down to the host alone.
    EXPECT_EQ(insecure->client(), nullptr);
    // The base path of the host is kept and "/batch/" is appended to it. An unsuitable scheme or
    // unparsable text gives no endpoint at all.
    EXPECT_EQ(UsageConfiguration({token, QStringLiteral("https://ingest.example.com/base"), {}}).batchEndpoint(),
              QUrl(QStringLiteral("https://ingest.example.com/base/batch/")));
    EXPECT_FALSE(UsageConfiguration({token, QStringLiteral("ftp://ingest.example.com"), {}}).batchEndpoint());
    EXPECT_FALSE(UsageConfiguration({token, QStringLiteral("not a url"), {}}).batchEndpoint());
}

TEST_F(UsageTransportTest, ABatchGoesOutAtTwentyEvents)
{
    auto sender = transport();
    sender->setTransportEnabled(true);
    // Stops one short of the threshold, so that the single event after the quiet check is what
    // sets off the batch.
    captureNumbered(*sender, 0, 19);
    EXPECT_TRUE(staysAt(0));
    captureNumbered(*sender, 19, 1);
    ASSERT_TRUE(waitForRequests(1));
    const IngestServer::Request &request = m_server.requests.first();
    EXPECT_EQ(request.requestLine, "POST /batch/ HTTP/1.1");
    EXPECT_EQ(request.body.value("api_key").toString(), token);
    const QJsonArray events = batch(request);
    ASSERT_EQ(events.size(), 20);
    for (qsizetype index = 0; index < events.size(); ++index)
        EXPECT_EQ(events.at(index)["properties"]["count"].toInt(), index);
    EXPECT_TRUE(staysAt(1));
}

TEST_F(UsageTransportTest, ABatchGoesOutAfterThirtySeconds)
{
    auto sender = transport();
    sender->setTransportEnabled(true);
    captureNumbered(*sender, 0, 1);
    // Checks both sides of the limit: nothing at 29 s, one request at 30 s, with a single event
    // far below the size threshold.
    m_clock.advance(29s);
    EXPECT_TRUE(staysAt(0));
    m_clock.advance(1s);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(batch(m_server.requests.first()).size(), 1);
}

TEST_F(UsageTransportTest, EveryEventCarriesTheFixedPropertiesAndNothingUnknown)
{
    auto sender = transport(token, QStringLiteral("staging"));
    sender->setTransportEnabled(true);
    // The first two names are not accepted, so of the four captures only app_launched and
    // feature_failed reach the server.
    sender->capture(QStringLiteral("$screen"), {{"feature", "zoom"}});
    sender->capture(QStringLiteral("Application Opened"), {});
    // Mixes properties that must be dropped, such as file_name, with ones whose values must be
    // replaced: environment, schema_version and $geoip_disable are fixed by the transport,
    // whatever the caller passes.
    sender->capture(QStringLiteral("app_launched"),
                    {{"file_name", "/home/user/holiday.jpg"}, {"format", "JPEG"}, {"$device_id", "abc"},
                     {"$geoip_disable", false}, {"environment", "development"}, {"schema_version", 7},
                     {"$os_name", "Linux"}, {"count", 3}});
    sender->capture(QStringLiteral("feature_failed"),
                    {{"feature", "export"}, {"error_category", "permission"}, {"duration_ms", qint64(12)}});
    sender->flush();
    ASSERT_TRUE(waitForRequests(1));

    // The permitted keys are built from the program's own lists, so a newly declared property
    // passes without a change here, while a key outside those lists fails the test.
    QSet<QString> permitted{"environment", "schema_version"};
    for (const AnalyticsProperty property : AnalyticsProperty::allCases())
        permitted.insert(property.rawValue());
    for (const QString &name : allowedAutomaticProperties())
        permitted.insert(name);

    const QJsonArray events = batch(m_server.requests.first());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0)["event"].toString(), "app_launched");
    EXPECT_EQ(events.at(1)["event"].toString(), "feature_failed");
    for (const QJsonValue &event : events) {
        const QJsonObject properties = event["properties"].toObject();
        // The transport was configured with "staging" and one event asked for "development", yet
        // both events say "production": an unknown environment falls back to it.
        EXPECT_EQ(properties.value("environment"), QJsonValue("production"));
        EXPECT_EQ(properties.value("schema_version"), QJsonValue(1));
        EXPECT_EQ(properties.value("$geoip_disable"), QJsonValue(true));
        EXPECT_EQ(properties.value("$process_person_profile"), QJsonValue(false));
        EXPECT_EQ(properties.value("$os_name"), QJsonValue("Linux"));
        for (const QString &key : properties.keys())
            EXPECT_TRUE(permitted.contains(key)) << key.toStdString();
    }
    const QJsonObject launched = events.at(0)["properties"].toObject();
    EXPECT_FALSE(launched.contains("file_name"));
    EXPECT_FALSE(launched.contains("format"));
    EXPECT_EQ(launched.value("count"), QJsonValue(3));
    EXPECT_EQ(events.at(1)["properties"]["error_category"], QJsonValue("permission"));
}

TEST_F(UsageTransportTest, AKnownEnvironmentIsKept)
{
    auto sender = transport(token, QStringLiteral("qa"));
    sender->setTransportEnabled(true);
    sender->capture(QStringLiteral("app_launched"), {});
    sender->flush();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(batch(m_server.requests.first()).at(0)["properties"]["environment"], QJsonValue("qa"));
}

TEST_F(UsageTransportTest, AFailingServerIsTriedThreeTimesMoreThenTheBatchIsDropped)
{
    QStringList messages;
    // A message handler is a plain function pointer, so the lambda cannot capture. The static
    // pointer is its way to the local list.
    static QStringList *logged = nullptr;
    logged = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged->append(message); });

    m_server.setStatus(503);
    auto sender = transport();
    sender->setTransportEnabled(true);
    captureNumbered(*sender, 0, 20);
    ASSERT_TRUE(waitForRequests(1));
    // The first attempt is already in, so retry n is request n + 1 and sits at index n. The loop
    // ends with four requests, each holding the same number of events.
    for (int retry = 1; retry <= 3; ++retry) {
        // Each retry waits on the clock; without time passing nothing is sent.
        EXPECT_TRUE(staysAt(retry));
        ASSERT_TRUE(advanceUntilRequests(retry + 1)) << "retry " << retry;
        EXPECT_EQ(batch(m_server.requests.at(retry)).size(), 20);
    }
    // Ten more minutes on the clock bring no fifth attempt, and the empty queue shows that the
    // batch was discarded, not merely postponed.
    for (int round = 0; round < 5; ++round) {
        m_clock.advance(120s);
        EXPECT_TRUE(staysAt(4));
    }
    EXPECT_EQ(sender->client()->queuedCount(), 0);

    // The server recovers: only new events go out.
    m_server.setStatus(200);
    captureNumbered(*sender, 100, 20);
    ASSERT_TRUE(waitForRequests(5));
    const QJsonArray events = batch(m_server.requests.at(4));
    ASSERT_EQ(events.size(), 20);
    // Numbering restarts at 100, so a leftover from the dropped batch, numbered 0 to 19, would
    // show up here.
    EXPECT_EQ(events.first()["properties"]["count"].toInt(), 100);

    qInstallMessageHandler(previous);
    for (const QString &message : messages)
        EXPECT_FALSE(message.contains(token)) << message.toStdString();
}

TEST_F(UsageTransportTest, AServerThatNeverAnswersBlocksNothing)
{
    m_server.setStatus(0);
    auto sender = transport();
    sender->setTransportEnabled(true);
    captureNumbered(*sender, 0, 20);
    ASSERT_TRUE(waitForRequests(1));
    // The program goes on while the request hangs: events queue and timers run.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    captureNumbered(*sender, 20, 5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, arrivalMilliseconds));
    // Events in a request under way still count as queued until it succeeds: 20 sent plus 5 new
    // make 25.
    EXPECT_EQ(sender->client()->queuedCount(), 25);
    // The request times out and is tried again once the clock allows.
    ASSERT_TRUE(advanceUntilRequests(2));
    // The retry takes its batch from the queue afresh instead of repeating the first body, so the
    // five later events travel with it.
    EXPECT_EQ(batch(m_server.requests.at(1)).size(), 25);
}

TEST_F(UsageTransportTest, SwitchingOffDropsTheClientAndOnAgainMakesANewOne)
{
    auto sender = transport();
    sender->setTransportEnabled(true);
    const UsageClient *first = sender->client();
    ASSERT_NE(first, nullptr);
    // Five events wait in the first client and are lost with it. The twenty captured while
    // switched off would fill a batch if they were kept. Only number 50 may arrive.
    captureNumbered(*sender, 0, 5);
    sender->setTransportEnabled(false);
    EXPECT_EQ(sender->client(), nullptr);
    captureNumbered(*sender, 5, 20);
    EXPECT_TRUE(staysAt(0));

    sender->setTransportEnabled(true);
    ASSERT_NE(sender->client(), nullptr);
    captureNumbered(*sender, 50, 1);
    sender->flush();
    ASSERT_TRUE(waitForRequests(1));
    const QJsonArray events = batch(m_server.requests.first());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first()["properties"]["count"].toInt(), 50);
}

class UsageReportingEndToEnd : public UsageTransportTest
{
protected:
    UsageReportingEndToEnd()
        : m_defaults(UserDefaults::atPath(m_folder.filePath(QStringLiteral("standard.json"))))
        , m_preferences(*m_defaults)
    {
    }

    // The order matters, as members are built from top to bottom: the defaults file lies in the
    // folder, and the preferences refer to the defaults. Destruction runs the other way.
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    AppPreferences m_preferences;
    ManualApplicationActivity m_activity{true};
};

TEST_F(UsageReportingEndToEnd, TheLaunchArgumentSendsNothing)
{
    ProductAnalytics analytics(transport(), m_clock, &m_activity);
    {
        // Test mode must be left here, or it would keep the service from starting and hide the
        // effect of the launch argument, the `true` below. The block restores the variable once
        // the start is done.
        OutsideTestMode outside;
        analytics.startAnalytics(m_preferences, true);
    }
    // Turning the preference off and on must not start the service after all, and 25 uses would
    // fill a batch if it had.
    m_preferences.setAnalyticsEnabled(false);
    m_preferences.setAnalyticsEnabled(true);
    m_preferences.setDefaultView(AppPreferences::DefaultView::grid);
    for (int use = 0; use < 25; ++use)
        analytics.recordInstantUse(AnalyticsFeature::rotate);
    analytics.stop();
    m_clock.advance(60s);
    EXPECT_TRUE(staysAt(0));
}

TEST_F(UsageReportingEndToEnd, AStartedServiceSendsTheSessionOnDeactivation)
{
    ProductAnalytics analytics(transport(), m_clock, &m_activity);
    {
        OutsideTestMode outside;
        analytics.startAnalytics(m_preferences, false);
    }
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::dark);
    m_clock.advance(2s);
    // Four events after two seconds reach neither the size nor the time limit, so the request must
    // come from the deactivation itself.
    m_activity.setActive(false);
    ASSERT_TRUE(waitForRequests(1));
    QStringList names;
    for (const QJsonValue &event : batch(m_server.requests.first()))
        names.append(event["event"].toString());
    EXPECT_EQ(names, (QStringList{"app_session_started", "app_launched", "setting_changed", "app_session_ended"}));
    EXPECT_EQ(batch(m_server.requests.first()).last()["properties"]["duration_ms"], QJsonValue(2000));
}

// At quit the service does not return before the session's end and every
// event still queued have been delivered, batch after batch.
TEST_F(UsageReportingEndToEnd, QuittingDeliversTheLastEventsBeforeItReturns)
{
    // Has to come before transport(), which passes the timing on. The events are session start,
    // launch, 12 uses and session end: 15 in all, hence three requests of five.
    m_timing.maxBatchSize = 5;
    ProductAnalytics analytics(transport(), m_clock, &m_activity);
    {
        OutsideTestMode outside;
        analytics.startAnalytics(m_preferences, false);
    }
    for (int use = 0; use < 12; ++use)
        analytics.recordInstantUse(AnalyticsFeature::rotate);
    m_clock.advance(3s);
    analytics.stop();

    QStringList names;
    for (const IngestServer::Request &request : std::as_const(m_server.requests)) {
        for (const QJsonValue &event : batch(request))
            names.append(event["event"].toString());
    }
    ASSERT_EQ(names.size(), 15);
    EXPECT_EQ(names.first(), QStringLiteral("app_session_started"));
    EXPECT_EQ(names.count(QStringLiteral("feature_completed")), 12);
    EXPECT_EQ(names.last(), QStringLiteral("app_session_ended"));
    EXPECT_EQ(m_server.requests.size(), 3);
}

// A server that never answers holds the quit until the bounded wait has
// passed on the clock, and no longer.
TEST_F(UsageReportingEndToEnd, ASilentServerHoldsTheQuitOnlyForTheBoundedWait)
{
    m_server.setStatus(0);
    // Far longer than the exit wait, so the hanging request cannot end first and release the quit.
    m_timing.requestTimeout = 600s;
    m_timing.exitWait = 2s;
    ProductAnalytics analytics(transport(), m_clock, &m_activity);
    {
        OutsideTestMode outside;
        analytics.startAnalytics(m_preferences, false);
    }
    bool waitedForTheBound = false;
    // stop() blocks this function, so the clock can move only through timers that fire while it
    // waits. The first brings it to 1999 ms, one short of the bound; the second adds the last
    // millisecond. A stop() that returned early would leave waitedForTheBound false.
    QTimer::singleShot(20ms, [&] { m_clock.advance(1999ms); });
    QTimer::singleShot(120ms, [&] {
        waitedForTheBound = true;
        m_clock.advance(1ms);
    });
    analytics.stop();
    EXPECT_TRUE(waitedForTheBound);
    EXPECT_EQ(m_server.requests.size(), 1);
}

} // namespace
