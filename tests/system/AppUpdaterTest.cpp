/*
 * Drives AppUpdater from check to installation against a loopback server, with a manual clock and
 * scripted answers in place of the user and the quitting program. A test publishes a signed feed,
 * builds the updater, starts it and then compares phases, server hits, recorded usage and the
 * files in the installation folder. The updater checks nothing in test mode, so tests that expect
 * a check hold an OutsideTestMode guard while they start it. Network steps are awaited with
 * waitUntil, while timed steps move only through advance().
 */
#include "system/AppUpdater.h"

#include "UpdateTestSupport.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An updater over a self-contained installation in a temporary folder, with
// a loopback feed, a scripted termination controller and recorded usage.
class GlueFixture
{
public:
    GlueFixture()
        : root(folder.filePath(QStringLiteral("app"))),
          defaults(UserDefaults::atPath(settings.filePath(QStringLiteral("standard.json")))),
          preferences(*defaults), transport(std::make_shared<RecordingTransport>()),
          analytics(transport, clock, &activity)
    {
        // The guard covers only this constructor; a test that starts the updater needs its own.
        OutsideTestMode outside;
        analytics.startAnalytics(preferences, false);
        makeInstallation(root);
    }

    // Must run before anything uses `updater`. Leaving out `feed` selects the loopback feed, while
    // passing an empty QUrl counts as a value and gives the updater no address. Without
    // `selfContained` the layout stays at its default, which stands for an installation managed by
    // a package manager.
    void makeUpdater(bool selfContained = true, std::optional<QUrl> feed = {})
    {
        UpdateEngine::Options options;
        options.feedURL = feed.value_or(server.url(QStringLiteral("/feed.json")));
        options.publicKey = signer.publicKey();
        options.runningVersion = QStringLiteral("1.0");
        if (selfContained)
            options.layout = {root, QStringLiteral("bin/ostrani")};
        options.defaults = defaults.get();
        options.allowsLoopbackHttp = true;
        AppUpdater::Termination termination;
        // The callbacks read the fixture's fields when they are called, so a test can change
        // `busy` or `quitAnswer` after the updater exists.
        termination.hasRunningWork = [this] { return busy; };
        termination.shouldTerminate = [this](std::function<void(bool)> reply) {
            ++quitRequests;
            // Kept so that a test answering `later` can settle the quit itself by calling
            // lateReply.
            lateReply = std::move(reply);
            return quitAnswer;
        };
        updater = std::make_unique<AppUpdater>(termination, &analytics, options, &clock);
        updater->confirmRestart = [this] {
            ++alerts;
            // The hook runs while the alert counts as open, before its answer is taken from the
            // queue.
            if (duringAlert)
                duringAlert();
            // With no scripted answer left, the alert is answered with false, meaning "later".
            return answers.isEmpty() ? false : answers.takeFirst();
        };
        updater->driver().openURL = [this](const QUrl &url) { opened.append(url); };
        // Relaunching is only recorded and quitting does nothing, so the test process survives an
        // installation and can inspect its result.
        updater->engine().relaunch = [this](const QString &executable) { relaunched.append(executable); };
        updater->engine().quit = [] {};
    }

    // Offers version 2.0, newer than the running 1.0. The signature covers the exact feed bytes,
    // so a changed feed has to be signed again.
    void publishRelease(const QString &informationURL = {})
    {
        const QByteArray archive = makeTar(releaseEntries());
        const QByteArray feed = feedOf(QStringLiteral("2.0"), server.url(QStringLiteral("/release.tar")), archive,
                                       informationURL);
        server.serve(QStringLiteral("/feed.json"), feed);
        server.serve(QStringLiteral("/feed.json.sig"), signer.sign(feed));
        server.serve(QStringLiteral("/release.tar"), archive);
    }

    // Starts outside test mode and downloads the release until it waits for
    // the restart.
    void startAndDownload()
    {
        // Test mode is back when this helper returns; later steps of the test run inside it unless
        // the test has its own guard.
        OutsideTestMode outside;
        updater->start();
        ASSERT_TRUE(waitUntil([&] { return updater->driver().phase() == UpdatePhase::available; }));
        updater->performUpdateAction();
        // Both conditions are needed: the installation must be pending and the first restart alert
        // must have been raised. The answer to that alert has to be queued before this call.
        ASSERT_TRUE(waitUntil([&] { return updater->hasPendingInstallation() && alerts > 0; }));
    }

    void advance(std::chrono::milliseconds duration)
    {
        // Moving the clock may only queue work, so pending events are processed before the test
        // looks at the outcome.
        clock.advance(duration);
        QCoreApplication::processEvents();
    }

    // Lists the actions of completed update_restart events in the order they were captured,
    // leaving out all other usage events.
    QStringList restartActions() const
    {
        QStringList actions;
        for (const auto &item : transport->captured)
            if (item.properties.value(QStringLiteral("feature")) == QLatin1String("update_restart")
                && item.event == QLatin1String("feature_completed"))
                actions.append(item.properties.value(QStringLiteral("action")).toString());
        return actions;
    }

    // Members are built in this order and destroyed in reverse. The folders come before the paths
    // inside them, and the defaults, clock, analytics and server come before the updater, which
    // therefore goes first and never outlives what it points to.
    QTemporaryDir folder;
    QTemporaryDir settings;
    QString root;
    std::unique_ptr<UserDefaults> defaults;
    AppPreferences preferences;
    ManualClock clock;
    ManualApplicationActivity activity{true};
    std::shared_ptr<RecordingTransport> transport;
    ProductAnalytics analytics;
    LoopbackServer server;
    FeedSigner signer;
    std::unique_ptr<AppUpdater> updater;
    bool busy = false;
    AppUpdater::TerminationAnswer quitAnswer = AppUpdater::TerminationAnswer::now;
    int quitRequests = 0;
    std::function<void(bool)> lateReply;
    int alerts = 0;
    QList<bool> answers;
    std::function<void()> duringAlert;
    QList<QUrl> opened;
    QStringList relaunched;
};

TEST(AppUpdater, MakesNoRequestInTestMode)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    // No OutsideTestMode guard is held here, which is the condition under test: a valid release is
    // on offer, yet nothing is requested.
    f.updater->start();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.updater->engine().requestCount(), 0);
    EXPECT_FALSE(f.updater->canCheckForUpdates());
}

TEST(AppUpdater, StartingTwiceChecksOnce)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    OutsideTestMode outside;
    f.updater->start();
    f.updater->start();
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().phase() == UpdatePhase::available; }));
    EXPECT_EQ(f.server.hits(QStringLiteral("/feed.json")), 1);
}

TEST(AppUpdater, AutomaticChecksOffMakeNoCheck)
{
    GlueFixture f;
    f.publishRelease();
    // Stored before makeUpdater() so that the updater finds the setting from the beginning.
    f.defaults->set(QStringLiteral("automaticallyChecksForUpdates"), false);
    f.makeUpdater();
    OutsideTestMode outside;
    f.updater->start();
    // The condition is never true, so the whole waiting time passes and an unwanted check would
    // have a chance to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(f.updater->engine().requestCount(), 0);
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::idle);
    // The setting stops automatic checks only; the user can still ask for one.
    EXPECT_TRUE(f.updater->isCheckForUpdatesEnabled());
}

TEST(AppUpdater, EmptyFeedAddressKeepsChecksOffWithoutFailure)
{
    GlueFixture f;
    // An empty QUrl is still a value, so it is not replaced by the loopback address.
    f.makeUpdater(true, QUrl());
    OutsideTestMode outside;
    f.updater->start();
    // Even an explicit check is ignored without an address, and it must not end in the failed
    // phase.
    f.updater->checkForUpdates();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.updater->engine().requestCount(), 0);
    EXPECT_FALSE(f.updater->canCheckForUpdates());
    EXPECT_NE(f.updater->driver().phase(), UpdatePhase::failed);
}

TEST(AppUpdater, PlainHttpWithoutTheTestOptionFailsAtStart)
{
    GlueFixture f;
    UpdateEngine::Options options;
    options.feedURL = f.server.url(QStringLiteral("/feed.json"));
    options.publicKey = f.signer.publicKey();
    options.runningVersion = QStringLiteral("1.0");
    // Built by hand because makeUpdater() always allows loopback HTTP. Here that option keeps its
    // default, so the plain HTTP address is turned down before a request is made.
    AppUpdater updater({}, &f.analytics, options, &f.clock);
    OutsideTestMode outside;
    updater.start();
    ASSERT_TRUE(waitUntil([&] { return updater.driver().phase() == UpdatePhase::failed; }));
    EXPECT_EQ(updater.driver().message(), QStringLiteral("Couldn't get the update. Please try again."));
    EXPECT_FALSE(updater.driver().hasVisibleUpdate());
    EXPECT_EQ(updater.engine().requestCount(), 0);
}

TEST(AppUpdater, RestartNowWaitsForRunningWorkThenInstalls)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    // Set before the download, so the confirmed restart finds work running and has to wait.
    f.busy = true;
    f.answers = {true};
    f.startAndDownload();
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::waiting);
    EXPECT_EQ(f.updater->driver().message(), QStringLiteral("Finishing your current task before updating."));
    // Time alone must not end the wait: after 300 ms the work still runs, so no quit is requested
    // and the old program stays in place.
    f.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::waiting);
    EXPECT_EQ(f.quitRequests, 0);
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "old program");

    f.busy = false;
    // Once the work is done, another 100 ms on the manual clock is enough for the updater to
    // notice and go through the quit, the installation and the relaunch.
    f.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(f.quitRequests, 1);
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "new program");
    EXPECT_EQ(f.relaunched, QStringList{f.root + QStringLiteral("/bin/ostrani")});
    EXPECT_FALSE(f.updater->hasPendingInstallation());
    EXPECT_EQ(f.restartActions(), QStringList{"confirmed"});
}

TEST(AppUpdater, CancelledQuitReturnsToRestartToUpdate)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    // The user confirms the restart, but the program then declines to quit. The downloaded update
    // has to survive that and be offered again.
    f.quitAnswer = AppUpdater::TerminationAnswer::cancel;
    f.answers = {true};
    f.startAndDownload();
    EXPECT_EQ(f.quitRequests, 1);
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::ready);
    EXPECT_EQ(f.updater->driver().updateButtonTitle(), QStringLiteral("Restart to Update"));
    EXPECT_TRUE(f.updater->hasPendingInstallation());
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "old program");

    // A later quit that is agreed afterwards installs.
    f.quitAnswer = AppUpdater::TerminationAnswer::later;
    f.answers = {true};
    f.updater->performUpdateAction();
    // The answer `later` leaves the quit open, so the phase is already installing although the
    // files change only after the reply.
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::installing);
    f.lateReply(true);
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "new program");
}

TEST(AppUpdater, LaterKeepsTheUpdatePendingAndAsksAgain)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    f.answers = {false};
    f.startAndDownload();
    EXPECT_TRUE(f.updater->hasPendingInstallation());
    EXPECT_EQ(f.updater->driver().phase(), UpdatePhase::ready);
    EXPECT_EQ(f.restartActions(), QStringList{"later"});
    // The answer queue is empty by now, so this second alert is also answered with "later" and no
    // quit is requested.
    f.updater->performUpdateAction();
    EXPECT_EQ(f.alerts, 2);
    EXPECT_EQ(f.quitRequests, 0);
}

TEST(AppUpdater, PostponementDuringTheAlertShowsNoSecondAlert)
{
    GlueFixture f;
    f.publishRelease();
    f.makeUpdater();
    int newHandlerRuns = 0;
    f.duringAlert = [&] {
        f.duringAlert = nullptr;
        // Hands over a new relaunch handler while the first alert is still open. It must replace
        // the earlier handler without raising an alert of its own.
        f.updater->shouldPostponeRelaunch({}, [&] { ++newHandlerRuns; });
        QCoreApplication::processEvents();
    };
    f.answers = {false};
    f.startAndDownload();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.alerts, 1);
    // The newer handler is the one kept.
    f.answers = {true};
    // Agreeing now runs the handler that was kept, and its counter shows that it was the newer one
    // and ran once.
    f.updater->requestRestart();
    EXPECT_EQ(newHandlerRuns, 1);
}

TEST(AppUpdater, PackageManagedInstallationOpensTheReleasePageOnly)
{
    GlueFixture f;
    f.publishRelease(QStringLiteral("https://example.org/releases"));
    // Without a layout the updater has no installation it may replace, so the action leads to the
    // release page.
    f.makeUpdater(false);
    OutsideTestMode outside;
    f.updater->start();
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().phase() == UpdatePhase::available; }));
    f.updater->performUpdateAction();
    ASSERT_TRUE(waitUntil([&] { return f.updater->canCheckForUpdates(); }));
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/releases"))});
    // The archive is on the server, so zero hits means the updater chose not to download it.
    EXPECT_EQ(f.server.hits(QStringLiteral("/release.tar")), 0);
}

TEST(AppUpdater, UpToDateCheckDisablesTheCheckButton)
{
    GlueFixture f;
    const QByteArray archive = makeTar(releaseEntries());
    // The offered version equals the running 1.0, so the check succeeds and finds nothing newer.
    const QByteArray feed = feedOf(QStringLiteral("1.0"), f.server.url(QStringLiteral("/release.tar")), archive);
    f.server.serve(QStringLiteral("/feed.json"), feed);
    f.server.serve(QStringLiteral("/feed.json.sig"), f.signer.sign(feed));
    f.makeUpdater();
    OutsideTestMode outside;
    f.updater->start();
    // Read straight after start(), while the check is still under way.
    EXPECT_EQ(f.updater->checkButtonTitle(), QStringLiteral("Checking for updates…"));
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().isUpToDate(); }));
    EXPECT_EQ(f.updater->checkButtonTitle(), QStringLiteral("You're up to date"));
    EXPECT_FALSE(f.updater->isCheckForUpdatesEnabled());
}

TEST(AppUpdater, ChecksAgainOnlyOnceADayHasPassed)
{
    GlueFixture f;
    const QByteArray archive = makeTar(releaseEntries());
    const QByteArray feed = feedOf(QStringLiteral("1.0"), f.server.url(QStringLiteral("/release.tar")), archive);
    f.server.serve(QStringLiteral("/feed.json"), feed);
    f.server.serve(QStringLiteral("/feed.json.sig"), f.signer.sign(feed));
    f.makeUpdater();
    OutsideTestMode outside;
    f.updater->start();
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().isUpToDate(); }));
    // Two hours in all, well short of a day, so the count must stay at the one check made at the
    // start.
    f.advance(std::chrono::hours(1));
    f.advance(std::chrono::hours(1));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(f.server.hits(QStringLiteral("/feed.json")), 1);
    // This brings the total to 25 hours, past the daily limit, and a second check follows.
    f.advance(std::chrono::hours(23));
    EXPECT_TRUE(waitUntil([&] { return f.server.hits(QStringLiteral("/feed.json")) == 2; }));
}

TEST(AppUpdater, RetryAfterFailureInstallsTheUpdateFoundWithoutAnotherPress)
{
    GlueFixture f;
    f.publishRelease();
    const QByteArray archive = makeTar(releaseEntries());
    // The feed still describes the whole archive, but only its first 100 bytes are served, so the
    // download fails.
    f.server.serve(QStringLiteral("/release.tar"), archive.left(100));
    f.makeUpdater();
    OutsideTestMode outside;
    f.updater->start();
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().phase() == UpdatePhase::available; }));
    f.updater->performUpdateAction();
    ASSERT_TRUE(waitUntil([&] { return f.updater->driver().phase() == UpdatePhase::failed; }));
    EXPECT_EQ(f.updater->driver().updateButtonTitle(), QStringLiteral("Retry Update"));

    f.server.serve(QStringLiteral("/release.tar"), archive);
    // Queued for the alert that should follow the retry; "later" keeps the installation pending,
    // so the next condition can see it.
    f.answers = {false};
    // A single press has to carry the retry through a new check and download up to the restart
    // alert.
    f.updater->performUpdateAction();
    ASSERT_TRUE(waitUntil([&] { return f.updater->hasPendingInstallation() && f.alerts == 1; }));
    // One hit for the cut-off archive and one for the complete one.
    EXPECT_EQ(f.server.hits(QStringLiteral("/release.tar")), 2);
}

} // namespace
