/*
 * Plays the update engine towards the driver and checks what the driver then shows and reports. A
 * table of transitions brings a new fixture to a starting state, discards the events up to there,
 * fires one trigger and compares phase, version, progress, message and events. The tests after it
 * follow longer sequences, such as a press on the button before an update is found. The fixture
 * collects the choices given back to the engine and the pages to be opened, so no browser is
 * started.
 */
#include "system/QuietUpdateDriver.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A driver whose usage events are recorded, with the engine's replies.
class DriverFixture
{
public:
    // The openURL callback captures this, so the fixture has to stay where it was built. The
    // driver gets the address of analytics, which is therefore declared before it.
    DriverFixture()
        : defaults(UserDefaults::atPath(folder.filePath(QStringLiteral("standard.json")))),
          preferences(*defaults), transport(std::make_shared<RecordingTransport>()),
          analytics(transport, clock, &activity), driver(&analytics)
    {
        OutsideTestMode outside;
        analytics.startAnalytics(preferences, false);
        driver.openURL = [this](const QUrl &url) { opened.append(url); };
    }

    // The engine finds version `version` and records the choice it gets.
    void find(const QString &version, bool informationOnly = false, QUrl page = {})
    {
        UpdateItem item;
        item.displayVersion = version;
        item.isInformationOnly = informationOnly;
        item.informationURL = page;
        // The driver may call this reply at once or keep it for a later press. Each call appends,
        // so answering twice would show as two entries in choices.
        driver.showUpdateFound(item, [this](UpdateChoice choice) { choices.append(choice); });
    }

    // The usage events since the last call, as "event" or "event:state".
    QStringList takeEvents()
    {
        QStringList names;
        for (const auto &item : transport->captured) {
            // The part after the colon is the state for phase changes and the feature's name for
            // feature events. Other events are left out of the result.
            if (item.event == QLatin1String("update_state_changed"))
                names.append(item.event + u':' + item.properties.value(QStringLiteral("state")).toString());
            else if (item.event.startsWith(QLatin1String("feature_")))
                names.append(item.event + u':' + item.properties.value(QStringLiteral("feature")).toString());
        }
        // Clearing also drops the events that were not listed, so the next call starts from
        // nothing.
        transport->captured.clear();
        return names;
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    AppPreferences preferences;
    ManualClock clock;
    ManualApplicationActivity activity{true};
    std::shared_ptr<RecordingTransport> transport;
    ProductAnalytics analytics;
    QuietUpdateDriver driver;
    QList<UpdateChoice> choices;
    QList<QUrl> opened;
};

const QString checking = QStringLiteral("Checking for updates…");
// Contains the version that found() announces; the two have to be changed together.
const QString available = QStringLiteral("Version 2.0 is available. Click Update to download and install.");
const QString downloading = QStringLiteral("Downloading Update…");
const QString preparing = QStringLiteral("Preparing Update…");
const QString failure = QStringLiteral("Couldn't get the update. Please try again.");
const QString finishing = QStringLiteral("Finishing your current task before updating.");

// One row of the table. The from step prepares the state and its events are thrown away; the
// remaining fields describe the driver after trigger alone.
struct Transition
{
    const char *name;
    std::function<void(DriverFixture &)> from;
    std::function<void(DriverFixture &)> trigger;
    UpdatePhase phase;
    std::optional<QString> version;
    // std::nullopt means that the progress is unknown, which is not the same as 0.
    std::optional<double> progress;
    std::optional<QString> message;
    // Compared as a whole, so the order counts and an unexpected extra event fails the row.
    QStringList events;
};

void found(DriverFixture &f) { f.find(QStringLiteral("2.0")); }
// Follows the engine's order: the press answers the found update with install, and only then does
// the download begin.
void downloadingState(DriverFixture &f)
{
    found(f);
    f.driver.requestInstall();
    f.driver.showDownloadInitiated({});
}
// The reply given here ignores its choice, so rows starting from this state say nothing about how
// the relaunch is answered.
void readyState(DriverFixture &f)
{
    downloadingState(f);
    f.driver.showDownloadDidStartExtractingUpdate();
    f.driver.showReadyToInstallAndRelaunch([](UpdateChoice) {});
}
// Fails in the middle of a download, so the version is still known and choices already holds one
// install.
void failedState(DriverFixture &f)
{
    downloadingState(f);
    f.driver.fail(UpdateError("offline"));
}
void nothing(DriverFixture &) {}

// Serves both the version and the message column; progress is a double and takes std::nullopt
// directly.
const std::optional<QString> none;
const QString v2 = QStringLiteral("2.0");

class DriverTransitions : public ::testing::TestWithParam<Transition>
{
};

TEST_P(DriverTransitions, GiveThePhaseVersionProgressMessageAndEvents)
{
    const Transition &t = GetParam();
    DriverFixture f;
    t.from(f);
    // Drops the events that reaching the starting state produced, so that only the trigger's
    // remain below.
    f.takeEvents();
    t.trigger(f);
    EXPECT_EQ(f.driver.phase().rawValue(), t.phase.rawValue());
    EXPECT_EQ(f.driver.version(), t.version);
    EXPECT_EQ(f.driver.progress().has_value(), t.progress.has_value());
    // Presence is compared first. The values are read only when both exist, since dereferencing an
    // empty optional is undefined.
    if (f.driver.progress() && t.progress) {
        EXPECT_DOUBLE_EQ(*f.driver.progress(), *t.progress);
    }
    EXPECT_EQ(f.driver.message(), t.message);
    EXPECT_EQ(f.takeEvents(), t.events);
}

// A change of phase does not by itself change the message: ready and installing still carry
// "Preparing Update…", and a dismissed update goes idle without a version but keeps its text. A
// failed or ready update survives a dismissal unchanged.
INSTANTIATE_TEST_SUITE_P(
    QuietUpdateDriver, DriverTransitions,
    ::testing::Values(
        Transition{"check", nothing, [](DriverFixture &f) { f.driver.beginCheck(); }, UpdatePhase::checking, none,
                   std::nullopt, checking, {"update_state_changed:checking"}},
        Transition{"user check keeps the phase when already checking",
                   [](DriverFixture &f) { f.driver.beginCheck(); },
                   [](DriverFixture &f) { f.driver.showUserInitiatedUpdateCheck({}); }, UpdatePhase::checking, none,
                   std::nullopt, checking, {}},
        Transition{"found", [](DriverFixture &f) { f.driver.beginCheck(); }, found, UpdatePhase::available, v2,
                   std::nullopt, available, {"update_state_changed:available"}},
        Transition{"install request answers install", found, [](DriverFixture &f) { f.driver.requestInstall(); },
                   UpdatePhase::downloading, v2, std::nullopt, available, {"update_state_changed:downloading"}},
        Transition{"download initiated", found, [](DriverFixture &f) { f.driver.showDownloadInitiated({}); },
                   UpdatePhase::downloading, v2, std::nullopt, downloading,
                   {"feature_started:update_download", "update_state_changed:downloading"}},
        Transition{"data before the length leaves the progress unknown", downloadingState,
                   [](DriverFixture &f) { f.driver.showDownloadDidReceiveData(10); }, UpdatePhase::downloading, v2,
                   std::nullopt, downloading, {}},
        Transition{"half of the announced length", downloadingState,
                   [](DriverFixture &f) {
                       // The bytes arrive before the length is known. They must be counted all the
                       // same, so that announcing 100 gives 50 / 100 = 0.5 at once.
                       f.driver.showDownloadDidReceiveData(50);
                       f.driver.showDownloadDidReceiveExpectedContentLength(100);
                   },
                   UpdatePhase::downloading, v2, 0.5, downloading, {}},
        Transition{"more than announced is capped", downloadingState,
                   [](DriverFixture &f) {
                       // 150 of 100 bytes would be 1.5; the progress stops at 1.0.
                       f.driver.showDownloadDidReceiveExpectedContentLength(100);
                       f.driver.showDownloadDidReceiveData(150);
                   },
                   UpdatePhase::downloading, v2, 1.0, downloading, {}},
        Transition{"extraction", downloadingState,
                   [](DriverFixture &f) { f.driver.showDownloadDidStartExtractingUpdate(); }, UpdatePhase::extracting,
                   v2, std::nullopt, preparing, {"update_state_changed:extracting"}},
        Transition{"extraction progress is clamped",
                   [](DriverFixture &f) {
                       downloadingState(f);
                       f.driver.showDownloadDidStartExtractingUpdate();
                   },
                   [](DriverFixture &f) { f.driver.showExtractionReceivedProgress(1.7); }, UpdatePhase::extracting,
                   v2, 1.0, preparing, {}},
        Transition{"non-finite extraction progress is unknown",
                   [](DriverFixture &f) {
                       // Sets a known progress of 0.4 first, so the row shows that NaN clears it
                       // and does not leave the old value standing.
                       downloadingState(f);
                       f.driver.showDownloadDidStartExtractingUpdate();
                       f.driver.showExtractionReceivedProgress(0.4);
                   },
                   [](DriverFixture &f) { f.driver.showExtractionReceivedProgress(std::nan("")); },
                   UpdatePhase::extracting, v2, std::nullopt, preparing, {}},
        Transition{"ready keeps the message and leaves the download timed", downloadingState,
                   [](DriverFixture &f) {
                       // No feature_completed event is expected here: the download measurement
                       // remains open at this point, and the next row shows markReadyToRestart
                       // closing it.
                       f.driver.showDownloadDidStartExtractingUpdate();
                       f.driver.showReadyToInstallAndRelaunch([](UpdateChoice) {});
                   },
                   UpdatePhase::ready, v2, std::nullopt, preparing,
                   {"update_state_changed:extracting", "update_state_changed:ready"}},
        Transition{"postponed relaunch finishes the download measurement", downloadingState,
                   [](DriverFixture &f) { f.driver.markReadyToRestart(); }, UpdatePhase::ready, v2, std::nullopt,
                   downloading, {"feature_completed:update_download", "update_state_changed:ready"}},
        Transition{"waiting for the current task", readyState,
                   [](DriverFixture &f) { f.driver.markWaitingForCurrentTask(); }, UpdatePhase::waiting, v2,
                   std::nullopt, finishing, {"update_state_changed:waiting"}},
        Transition{"glue asks to quit", readyState,
                   [](DriverFixture &f) { f.driver.setPhase(UpdatePhase::installing); }, UpdatePhase::installing, v2,
                   std::nullopt, preparing, {"update_state_changed:installing"}},
        Transition{"same phase sends nothing", readyState,
                   [](DriverFixture &f) { f.driver.setPhase(UpdatePhase::ready); }, UpdatePhase::ready, v2,
                   std::nullopt, preparing, {}},
        Transition{"installing, application terminated", readyState,
                   [](DriverFixture &f) { f.driver.showInstallingUpdate(true, {}); }, UpdatePhase::installing, v2,
                   std::nullopt, preparing, {"update_state_changed:installing"}},
        Transition{"installing, application not terminated", readyState,
                   [](DriverFixture &f) { f.driver.showInstallingUpdate(false, [] {}); }, UpdatePhase::ready, v2,
                   std::nullopt, preparing, {}},
        Transition{"installed and relaunched", readyState,
                   [](DriverFixture &f) { f.driver.showUpdateInstalledAndRelaunched(true, {}); }, UpdatePhase::idle,
                   none, std::nullopt, preparing, {"update_state_changed:idle"}},
        Transition{"not found", [](DriverFixture &f) { f.driver.beginCheck(); },
                   [](DriverFixture &f) { f.driver.showUpdateNotFound(UpdateError("none"), {}); }, UpdatePhase::idle,
                   none, std::nullopt, none, {"update_state_changed:idle"}},
        Transition{"error during the download fails it", downloadingState,
                   [](DriverFixture &f) { f.driver.showUpdaterError(UpdateError("broken"), {}); },
                   UpdatePhase::failed, v2, std::nullopt, failure,
                   {"feature_failed:update_download", "update_state_changed:failed"}},
        Transition{"dismissal while available", found, [](DriverFixture &f) { f.driver.dismissUpdateInstallation(); },
                   UpdatePhase::idle, none, std::nullopt, available, {"update_state_changed:idle"}},
        Transition{"dismissal while failed keeps everything", failedState,
                   [](DriverFixture &f) { f.driver.dismissUpdateInstallation(); }, UpdatePhase::failed, v2,
                   std::nullopt, failure, {}},
        Transition{"dismissal while ready keeps everything", readyState,
                   [](DriverFixture &f) { f.driver.dismissUpdateInstallation(); }, UpdatePhase::ready, v2,
                   std::nullopt, preparing, {}}),
    [](const ::testing::TestParamInfo<Transition> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique, so two rows must not differ in punctuation alone. For example, "not found"
        // becomes "not_found".
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(QuietUpdateDriver, ButtonTitleFollowsThePhaseAndProgress)
{
    DriverFixture f;
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Update"));
    downloadingState(f);
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Downloading Update…"));
    // 100 of 200 bytes gives the 50% in the title; before the length is known, the title has no
    // number.
    f.driver.showDownloadDidReceiveExpectedContentLength(200);
    f.driver.showDownloadDidReceiveData(100);
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Downloading 50%…"));
    // The download's 50% must not carry over into extraction, where the progress starts out
    // unknown again.
    f.driver.showDownloadDidStartExtractingUpdate();
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Preparing Update…"));
    f.driver.markWaitingForCurrentTask();
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Waiting to Restart"));
    f.driver.markReadyToRestart();
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Restart to Update"));
    f.driver.setPhase(UpdatePhase::installing);
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Installing Update…"));
    f.driver.fail(UpdateError("x"));
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Retry Update"));
}

TEST(QuietUpdateDriver, ReceivedBytesSaturate)
{
    DriverFixture f;
    downloadingState(f);
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // The two amounts add up to 95 more than a quint64 can hold, and plain addition would wrap
    // round to 94. The count has to stay at the largest value instead.
    f.driver.showDownloadDidReceiveData(largest - 5);
    f.driver.showDownloadDidReceiveData(100);
    EXPECT_EQ(f.driver.receivedBytes(), largest);
    f.driver.showDownloadDidReceiveExpectedContentLength(10);
    EXPECT_DOUBLE_EQ(f.driver.progress().value(), 1.0);
}

TEST(QuietUpdateDriver, FoundUpdateIsAnsweredOnceByPressOrDismissal)
{
    DriverFixture f;
    found(f);
    f.driver.requestInstall();
    // The first press used up the engine's reply, so neither this press nor the dismissal after it
    // may answer again.
    f.driver.requestInstall();
    f.driver.dismissUpdateInstallation();
    EXPECT_EQ(f.choices, QList<UpdateChoice>{UpdateChoice::install});

    DriverFixture g;
    found(g);
    // The reverse order: the dismissal gives the answer, and the later press finds no reply
    // waiting.
    g.driver.dismissUpdateInstallation();
    g.driver.requestInstall();
    EXPECT_EQ(g.choices, QList<UpdateChoice>{UpdateChoice::dismiss});
}

TEST(QuietUpdateDriver, PressBeforeAnyUpdateInstallsTheNextFoundAtOnce)
{
    DriverFixture f;
    failedState(f);
    // Reaching the failed state already recorded an install choice, which would hide whether the
    // next update is answered.
    f.choices.clear();
    // No found update is waiting for an answer, so the press is only remembered and the phase
    // stays failed. The wish has to outlast the new check started below.
    f.driver.requestInstall();
    EXPECT_EQ(f.driver.phase(), UpdatePhase::failed);
    f.driver.beginCheck();
    f.takeEvents();
    found(f);
    EXPECT_EQ(f.choices, QList<UpdateChoice>{UpdateChoice::install});
    EXPECT_EQ(f.driver.phase(), UpdatePhase::downloading);
    // The update still passes through available before downloading, although the answer is given
    // within the same call.
    EXPECT_EQ(f.takeEvents(), (QStringList{"update_state_changed:available", "update_state_changed:downloading"}));
}

TEST(QuietUpdateDriver, InformationOnlyUpdateOpensItsPageAndDismisses)
{
    DriverFixture f;
    f.find(QStringLiteral("2.0"), true, QUrl(QStringLiteral("https://example.org/releases")));
    // There is nothing to install, so the press opens the page and tells the engine dismiss. The
    // phase remains available, which keeps the notice in place.
    f.driver.requestInstall();
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/releases"))});
    EXPECT_EQ(f.choices, QList<UpdateChoice>{UpdateChoice::dismiss});
    EXPECT_EQ(f.driver.phase(), UpdatePhase::available);
}

TEST(QuietUpdateDriver, RetryTerminationIsCalledInsteadOfInstalling)
{
    DriverFixture f;
    readyState(f);
    int retries = 0;
    // With false the application has not quit yet. The driver keeps the callback, and a press then
    // asks for the quit again instead of starting an installation.
    f.driver.showInstallingUpdate(false, [&] { ++retries; });
    f.driver.requestInstall();
    EXPECT_EQ(retries, 1);
    // A failure discards the kept callback, so the press after it leaves retries at 1.
    f.driver.fail(UpdateError("x"));
    f.driver.requestInstall();
    EXPECT_EQ(retries, 1);
}

TEST(QuietUpdateDriver, VisibilityAndBusyness)
{
    DriverFixture f;
    f.driver.beginCheck();
    // Checking is busy but shows nothing; once an update is found it is the other way round.
    EXPECT_FALSE(f.driver.hasVisibleUpdate());
    EXPECT_TRUE(f.driver.isBusy());
    found(f);
    EXPECT_TRUE(f.driver.hasVisibleUpdate());
    EXPECT_FALSE(f.driver.isBusy());
    f.driver.fail(UpdateError("x"));
    EXPECT_TRUE(f.driver.hasVisibleUpdate());

    DriverFixture g;
    // No update was ever found here, so the failure stays out of sight, unlike the one above that
    // follows a found version.
    g.driver.fail(UpdateError("cannot start"));
    EXPECT_FALSE(g.driver.hasVisibleUpdate());
}

TEST(UpdatePhase, AcceptsExactlyTheNineTexts)
{
    EXPECT_EQ(UpdatePhase::allCases().size(), 9u);
    EXPECT_EQ(UpdatePhase::fromRawValue("waiting"), UpdatePhase(UpdatePhase::waiting));
    // The texts are matched with their letter case, so a capital letter gives no phase rather than
    // a near match.
    EXPECT_FALSE(UpdatePhase::fromRawValue("Waiting").has_value());
}

} // namespace
