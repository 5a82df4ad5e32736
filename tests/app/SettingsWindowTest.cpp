/*
 * Shows the settings window over private preferences, a default-viewer service, a model store and
 * an updater, and checks that its panes follow these objects and write back to them. The fixture
 * builds the services first and replaces what would reach the desktop (default-app queries, the
 * browser, the folder chooser) with functions that read or fill its own members. A test sets those
 * members, calls open(), finds controls by object name and clicks them or sends their signals.
 * Then it reads the preferences, the recorded usage events or the controls again. Further tests
 * cover the default-viewer prompt and the choice of the website's language folder.
 */
#include "app/SettingsWindow.h"

#include "ai/models/AIModelStore.h"
#include "app/LaunchOptions.h"
#include "app/Website.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "system/AppUpdater.h"
#include "system/DefaultViewerService.h"
#include "system/QuietUpdateDriver.h"
#include "system/UpdateEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// These are also the last part of object names such as "setDefault-image/png".
const QString png = QStringLiteral("image/png");
const QString jpeg = QStringLiteral("image/jpeg");

// A settings window over private preferences, a default-viewer service
// whose desktop answers from `handlers`, an updater with a feed that it
// never starts (or, for the subclass below, without one) and recorded usage.
class SettingsFixture : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration, not of this list. Each one may use only
    // those declared above it: `defaults` needs the path, `analytics` the clock and the activity,
    // `updater` the analytics.
    explicit SettingsFixture(bool hasFeed = true)
        : suitePath(folder.filePath(QStringLiteral("standard.json"))), defaults(UserDefaults::atPath(suitePath)),
          preferences(*defaults), transport(std::make_shared<RecordingTransport>()),
          analytics(transport, clock, &activity), models(*defaults, modelSettings()),
          updater({}, &analytics, updateOptions(defaults.get(), hasFeed))
    {
        // Lives until the constructor ends, so the start of the analytics and the set-up of the
        // viewer both happen under it.
        OutsideTestMode outside;
        analytics.startAnalytics(preferences, false);
        viewer = std::make_unique<DefaultViewerService>(preferences, &analytics);
        // The functions read the fixture's members at each call, so a test can change `handlers`
        // or `installed` at a later time. They are in place before refresh(), which would
        // otherwise ask the real desktop.
        viewer->defaultHandlers = [this](const QStringList &) { return handlers; };
        viewer->isEntryInstalled = [this](const QString &) { return installed; };
        viewer->refresh();
    }

    // Static, because the constructor calls it while the fixture is still being built. Without a
    // feed the URL stays empty.
    static UpdateEngine::Options updateOptions(UserDefaults *defaults, bool hasFeed)
    {
        UpdateEngine::Options options;
        options.defaults = defaults;
        if (hasFeed)
            options.feedURL = QUrl(QStringLiteral("https://updates.ostrani.app/feed.json"));
        return options;
    }

    // The list of resources is set to an empty one explicitly, in place of whatever the default
    // settings would give.
    static AIModelStore::Settings modelSettings()
    {
        AIModelStore::Settings settings;
        settings.resources = QList<AIModelResource>();
        return settings;
    }

    // Replaces a window from an earlier call, so a test may open it again after it was closed.
    SettingsWindow &open()
    {
        window = std::make_unique<SettingsWindow>(SettingsWindow::Services{
            preferences, *viewer, updater, models, &analytics, activity, QStringLiteral("Version 1.4 (1.4)"),
            QUrl(QStringLiteral("https://ostrani.app/"))});
        // Records the address instead of starting a browser. Like the next function, it is set
        // before the window shows, so no control can be used without it.
        window->openURL = [this](const QUrl &url) { opened.append(url); };
        // An empty `chosenFolder` stands for a chooser that was cancelled.
        window->chooseFolder = [this](QWidget *) { return chosenFolder; };
        window->show();
        // Lets the pending layout and resize events run, so that sizes and visibility are settled
        // when a test reads them.
        QApplication::processEvents();
        return *window;
    }

    // Needs a window from open(). T may be a base class, so QWidget finds a control of any kind.
    // The message gives the name that was looked for.
    template<typename T>
    T *control(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    QSize contentSize() const
    {
        // A change of tab can resize the window through posted events, so these run before the
        // size is read.
        QApplication::processEvents();
        return window->tabs()->currentWidget()->size();
    }

    QStringList viewedTabs() const
    {
        // Keeps the order in which the events were recorded, and with it the order of the tabs
        // shown.
        QStringList tabs;
        for (const auto &item : transport->captured) {
            if (item.event == QLatin1String("settings_viewed"))
                tabs.append(item.properties.value(QStringLiteral("tab")).toString());
        }
        return tabs;
    }

    // Declared first, so that it exists before the suite is opened and is removed only after the
    // objects that use it are gone.
    QTemporaryDir folder;
    QString suitePath;
    std::unique_ptr<UserDefaults> defaults;
    AppPreferences preferences;
    ManualClock clock;
    ManualApplicationActivity activity;
    std::shared_ptr<RecordingTransport> transport;
    ProductAnalytics analytics;
    AIModelStore models;
    AppUpdater updater;
    // The application that each MIME type opens with; a type without an entry has none.
    QHash<QString, QString> handlers;
    bool installed = true;
    std::unique_ptr<DefaultViewerService> viewer;
    // Declared after the services it refers to, so that it is destroyed before them.
    std::unique_ptr<SettingsWindow> window;
    QList<QUrl> opened;
    QString chosenFolder;
};

TEST_F(SettingsFixture, PaneHeightsFollowTheTabAndTheSaveMethod)
{
    // Set before the window opens, so that the Export pane begins without its folder row.
    preferences.setDefaultCompressionOutput(CompressionOutput::suffix);
    open();
    EXPECT_EQ(contentSize(), QSize(580, 318));
    window->selectTab(SettingsWindow::defaultApp);
    EXPECT_EQ(contentSize(), QSize(580, 390));
    window->selectTab(SettingsWindow::exportTab);
    EXPECT_EQ(contentSize(), QSize(580, 220));
    // isVisible() is true only if the parents are visible too, so the Export tab must be the
    // current one for this check to mean anything.
    EXPECT_FALSE(control<QPushButton>(QStringLiteral("compressionFolderPreference"))->isVisible());
    auto *method = control<QComboBox>(QStringLiteral("compressionSaveMethodPreference"));
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by a person.
    // The test therefore sends it itself.
    method->setCurrentIndex(1);
    Q_EMIT method->activated(1);
    EXPECT_EQ(preferences.defaultCompressionOutput(), CompressionOutput::folder);
    // The folder row adds 40 pixels to the 220 of the pane without it.
    EXPECT_EQ(contentSize(), QSize(580, 260));
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("compressionFolderPreference"))->isVisible());
    window->selectTab(SettingsWindow::components);
    EXPECT_EQ(contentSize(), QSize(580, 190));
    window->selectTab(SettingsWindow::updates);
    EXPECT_EQ(contentSize(), QSize(580, 270));
}

TEST_F(SettingsFixture, EscapeAndCtrlWCloseTheWindow)
{
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Opened anew in each round, because the keys of the round before have closed it.
        open();
        window->activateWindow();
        // Key shortcuts work only in an active window, and activation is not immediate, so the
        // test waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // From a pop-up menu of the pane, as a person would press it.
        auto *method = window->findChild<QComboBox *>();
        ASSERT_NE(method, nullptr);
        // The keys must work even while a control that handles keys of its own has the focus.
        method->setFocus();
        QTest::keySequence(method, keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(SettingsFixture, ReportsTheShownTabOnOpenAndOnEachChange)
{
    open();
    window->selectTab(SettingsWindow::exportTab);
    window->selectTab(SettingsWindow::updates);
    // Three entries for two calls of selectTab(): the tab shown at the start is reported as well,
    // and none is reported twice.
    EXPECT_EQ(viewedTabs(), (QStringList{QStringLiteral("general"), QStringLiteral("export"),
                                         QStringLiteral("updates")}));
}

TEST_F(SettingsFixture, ARequestForTheDefaultAppPaneIsHonouredOnce)
{
    // Made before a window exists, so the request has to wait in the service until one opens.
    viewer->setShowsDefaultSettings(true);
    open();
    EXPECT_EQ(window->tabs()->currentIndex(), SettingsWindow::defaultApp);
    // The window clears the request once it has followed it; otherwise each later opening would
    // land on this pane.
    EXPECT_FALSE(viewer->showsDefaultSettings());
    // The General pane must not be reported first, as it was never shown.
    EXPECT_EQ(viewedTabs(), QStringList{QStringLiteral("default_app")});

    // While open on another tab, a new request switches at once.
    window->selectTab(SettingsWindow::general);
    viewer->setShowsDefaultSettings(true);
    EXPECT_EQ(window->tabs()->currentIndex(), SettingsWindow::defaultApp);
    EXPECT_FALSE(viewer->showsDefaultSettings());
}

TEST_F(SettingsFixture, EachGeneralControlStoresItsPreferenceAtOnce)
{
    open();
    auto *scrollWheel = control<QComboBox>(QStringLiteral("scrollWheelPreference"));
    auto *caption = control<QLabel>(QStringLiteral("scrollWheelCaption"));
    EXPECT_EQ(caption->text(), QStringLiteral("When the whole image is visible, scroll to the next image. Hold Ctrl "
                                              "to zoom."));
    // The index is moved and then the signal sent, as a choice by a person would do both.
    scrollWheel->setCurrentIndex(1);
    Q_EMIT scrollWheel->activated(1);
    EXPECT_EQ(caption->text(), QStringLiteral("A mouse wheel zooms around the pointer. Trackpads still scroll."));
    auto *view = control<QComboBox>(QStringLiteral("defaultViewPreference"));
    // Only the signal is sent here and for the background; the selection of the box is left as it
    // was.
    Q_EMIT view->activated(1);
    auto *background = control<QComboBox>(QStringLiteral("canvasBackgroundPreference"));
    Q_EMIT background->activated(2);
    control<QCheckBox>(QStringLiteral("askBeforeTrashPreference"))->click();
    control<QCheckBox>(QStringLiteral("analyticsEnabledPreference"))->click();

    // Read back through a second preferences object on the same suite.
    const std::unique_ptr<UserDefaults> again = UserDefaults::atPath(suitePath);
    const AppPreferences stored(*again);
    EXPECT_EQ(stored.scrollWheelAction(), AppPreferences::ScrollWheelAction::zoom);
    EXPECT_EQ(stored.defaultView(), AppPreferences::DefaultView::grid);
    EXPECT_EQ(stored.canvasBackground(), AppPreferences::CanvasBackground::dark);
    EXPECT_FALSE(stored.askBeforeTrash());
    EXPECT_FALSE(stored.analyticsEnabled());
}

TEST_F(SettingsFixture, ExportControlsKeepLocationAndTheFolderOnCancel)
{
    preferences.setDefaultCompressionOutput(CompressionOutput::folder);
    // Location can be changed only while metadata is kept, so both start switched on.
    preferences.setPreserveMetadata(true);
    preferences.setIncludeLocation(true);
    open();
    window->selectTab(SettingsWindow::exportTab);
    auto *folderButton = control<QPushButton>(QStringLiteral("compressionFolderPreference"));
    EXPECT_EQ(folderButton->text(), QStringLiteral("Choose Folder…"));
    chosenFolder = folder.filePath(QStringLiteral("Exports"));
    folderButton->click();
    // The button shows the last part of the path, not the whole of it.
    EXPECT_EQ(folderButton->text(), QStringLiteral("Exports"));
    // From here on the chooser answers as if cancelled, and neither the folder nor the button's
    // text may change.
    chosenFolder.clear();
    folderButton->click();
    // The URL of a folder may end in a slash, which cleanPath() takes off before the comparison.
    EXPECT_EQ(QDir::cleanPath(preferences.defaultCompressionFolder().toLocalFile()),
              folder.filePath(QStringLiteral("Exports")));
    EXPECT_EQ(folderButton->text(), QStringLiteral("Exports"));

    auto *location = control<QCheckBox>(QStringLiteral("includeLocationPreference"));
    // Turning metadata off disables the location box but keeps its tick and its stored value, so
    // the earlier choice is back when metadata is turned on again.
    control<QCheckBox>(QStringLiteral("preserveMetadataPreference"))->click();
    EXPECT_FALSE(location->isEnabled());
    EXPECT_TRUE(location->isChecked());
    EXPECT_TRUE(preferences.includeLocation());
    control<QCheckBox>(QStringLiteral("preserveMetadataPreference"))->click();
    EXPECT_TRUE(location->isEnabled());
    EXPECT_TRUE(location->isChecked());

    const std::unique_ptr<UserDefaults> again = UserDefaults::atPath(suitePath);
    EXPECT_EQ(QDir::cleanPath(AppPreferences(*again).defaultCompressionFolder().toLocalFile()),
              folder.filePath(QStringLiteral("Exports")));
}

TEST_F(SettingsFixture, DefaultAppRowsFollowTheServiceAndRefreshOnActivation)
{
    // The service last read the handlers in the fixture's constructor. The mark for JPEG can
    // therefore appear only if the window has them read again.
    handlers.insert(jpeg, DefaultViewerService::applicationId);
    open();
    window->selectTab(SettingsWindow::defaultApp);
    EXPECT_TRUE(control<QWidget>(QStringLiteral("isDefault-image/jpeg"))->isVisible());
    EXPECT_FALSE(control<QPushButton>(QStringLiteral("setDefault-image/jpeg"))->isVisible());
    // A type without a handler must offer its button, so all but JPEG are checked.
    for (const QString &type : DefaultViewerService::supportedTypes()) {
        if (type != jpeg) {
            EXPECT_TRUE(control<QPushButton>(QStringLiteral("setDefault-") + type)->isVisible()) << type.toStdString();
        }
    }

    // A change that waits disables every button until it ends.
    QPromise<std::optional<QString>> latch;
    viewer->setApplication = [&latch](const QString &, const QString &) {
        // Started before its future is handed out, so the service receives a change that is
        // running and not yet finished.
        latch.start();
        return latch.future();
    };
    auto *pngButton = control<QPushButton>(QStringLiteral("setDefault-image/png"));
    pngButton->click();
    EXPECT_FALSE(pngButton->isEnabled());
    EXPECT_FALSE(control<QPushButton>(QStringLiteral("setDefault-image/gif"))->isEnabled());
    // A result with text means that the change failed; an empty optional means success.
    latch.addResult(QStringLiteral("refused"));
    latch.finish();
    // The result may reach the pane through the event loop, so events run before the buttons are
    // read.
    QApplication::processEvents();
    EXPECT_TRUE(pngButton->isEnabled());
    auto *status = control<QLabel>(QStringLiteral("defaultViewerStatus"));
    EXPECT_TRUE(status->isVisible());
    // The pane shows wording of its own and not the "refused" that came back.
    EXPECT_EQ(status->text(), QStringLiteral("The default app was not changed. You can try again."));

    // Chosen elsewhere: the marks change when the program becomes active.
    handlers.insert(png, DefaultViewerService::applicationId);
    // Goes to inactive first, since the activity starts from a state that may already be active
    // and the pane is to react to a change.
    activity.setActive(false);
    activity.setActive(true);
    QApplication::processEvents();
    EXPECT_FALSE(pngButton->isVisible());
    EXPECT_TRUE(control<QWidget>(QStringLiteral("isDefault-image/png"))->isVisible());
}

TEST_F(SettingsFixture, WithoutAnInstalledEntryThePaneSaysWhyAndNothingIsOffered)
{
    installed = false;
    int requests = 0;
    // Would succeed at once, so `requests` staying at 0 means that it was never called, not that
    // it failed.
    viewer->setApplication = [&requests](const QString &, const QString &) {
        ++requests;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    };
    int prompts = 0;
    viewer->showAlert = [&prompts](const DefaultViewerService::PromptAlert &) {
        ++prompts;
        return DefaultViewerService::PromptAnswer{};
    };
    // Neither skipped nor forced: only the missing entry can hold the prompt back. The flag must
    // stay unset, or the prompt would not come after an installation either.
    viewer->promptIfNeeded(false, false);
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(preferences.hasPromptedForDefaultViewer()) << "offered once the program is installed";
    open();
    window->selectTab(SettingsWindow::defaultApp);
    auto *reason = control<QLabel>(QStringLiteral("defaultViewerUnavailable"));
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(reason->text().contains(QStringLiteral("needs the program to be installed"))) << reason->text().toStdString();
    auto *pngButton = control<QPushButton>(QStringLiteral("setDefault-image/png"));
    EXPECT_FALSE(pngButton->isEnabled());
    // Called past the disabled button, to show that the service refuses by itself and does not
    // rely on the pane.
    viewer->setAsDefault(png);
    EXPECT_EQ(requests, 0);

    // Installed meanwhile: the program becoming active reads it again.
    installed = true;
    activity.setActive(false);
    activity.setActive(true);
    QApplication::processEvents();
    EXPECT_FALSE(reason->isVisible());
    EXPECT_TRUE(pngButton->isEnabled());
    // The same call as above now shows the prompt, because the first one left no trace in the
    // preferences.
    viewer->promptIfNeeded(false, false);
    EXPECT_EQ(prompts, 1);
}

TEST_F(SettingsFixture, UpdatesPaneShowsVersionChecksAndLinks)
{
    open();
    window->selectTab(SettingsWindow::updates);
    EXPECT_EQ(control<QLabel>(QStringLiteral("versionText"))->text(), QStringLiteral("Version 1.4 (1.4)"));
    EXPECT_FALSE(control<QWidget>(QStringLiteral("lastChecked"))->isVisible());
    EXPECT_FALSE(control<QLabel>(QStringLiteral("updateFailure"))->isVisible());
    EXPECT_FALSE(control<QLabel>(QStringLiteral("updatesUnavailable"))->isVisible());
    auto *check = control<QPushButton>(QStringLiteral("checkForUpdates"));
    // Title and state are compared with what the updater says, so the test does not depend on its
    // wording.
    EXPECT_EQ(check->text(), updater.checkButtonTitle());
    EXPECT_EQ(check->isEnabled(), updater.isCheckForUpdatesEnabled());

    auto *automatic = control<QCheckBox>(QStringLiteral("automaticUpdateChecks"));
    // Read first and compared with its opposite below, so that the default may be either value.
    const bool before = updater.engine().automaticallyChecksForUpdates();
    EXPECT_EQ(automatic->isChecked(), before);
    automatic->click();
    EXPECT_EQ(updater.engine().automaticallyChecksForUpdates(), !before);
    // Searches all events, because others such as "settings_viewed" are recorded too.
    bool reported = false;
    for (const auto &item : transport->captured)
        reported = reported || item.event == QLatin1String("setting_changed");
    EXPECT_TRUE(reported);

    // After the first check its date and time show.
    const QDateTime checked(QDate(2026, 3, 14), QTime(9, 26));
    // No check is run: the date goes straight into the suite, and the signal is sent by hand to
    // tell the pane about it.
    defaults->set(QStringLiteral("lastUpdateCheckDate"), checked.toString(Qt::ISODate));
    Q_EMIT updater.engine().lastUpdateCheckDateChanged();
    EXPECT_TRUE(control<QWidget>(QStringLiteral("lastChecked"))->isVisible());
    // The expected text is made with the default locale, so the test passes whatever language the
    // machine uses.
    const QLocale locale;
    EXPECT_EQ(control<QLabel>(QStringLiteral("lastCheckedDate"))->text(),
              locale.toString(checked, locale.dateTimeFormat(QLocale::ShortFormat)));

    // The languages are asked for at each click, so they can change while the window is open. For
    // Japanese, the help link becomes the site's address, then "ja/", then "help/"; for British
    // English no language folder is added.
    window->preferredLanguages = [] { return QStringList{QStringLiteral("ja-JP"), QStringLiteral("en")}; };
    control<QPushButton>(QStringLiteral("supportLink-help"))->click();
    control<QPushButton>(QStringLiteral("supportLink-contact"))->click();
    window->preferredLanguages = [] { return QStringList{QStringLiteral("en-GB")}; };
    control<QPushButton>(QStringLiteral("supportLink-website"))->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://ostrani.app/ja/help/")),
                                   QUrl(QStringLiteral("https://ostrani.app/ja/contact/")),
                                   QUrl(QStringLiteral("https://ostrani.app/"))}));
}

// A build without an update feed: the pane says so and offers nothing that
// would do nothing.
class SettingsWithoutFeedFixture : public SettingsFixture
{
protected:
    // Passes on that there is no feed; the rest of the set-up is the same.
    SettingsWithoutFeedFixture() : SettingsFixture(false) {}
};

TEST_F(SettingsWithoutFeedFixture, UpdatesPaneSaysThisBuildDoesNotCheck)
{
    open();
    window->selectTab(SettingsWindow::updates);
    auto *unavailable = control<QLabel>(QStringLiteral("updatesUnavailable"));
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(unavailable->text(), QStringLiteral("This build does not check for updates."));
    auto *automatic = control<QCheckBox>(QStringLiteral("automaticUpdateChecks"));
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(control<QPushButton>(QStringLiteral("checkForUpdates"))->isEnabled());
    const bool before = updater.engine().automaticallyChecksForUpdates();
    // Qt ignores click() on a disabled button, so the engine's setting must be the same
    // afterwards.
    automatic->click();
    EXPECT_EQ(updater.engine().automaticallyChecksForUpdates(), before);
}

TEST_F(SettingsFixture, UpdatesPaneShowsTheFailureOnlyInTheFailedPhase)
{
    open();
    window->selectTab(SettingsWindow::updates);
    auto *failure = control<QLabel>(QStringLiteral("updateFailure"));
    // Reported straight to the driver, so no feed has to be read. The empty function is what the
    // driver may call once the error has been dealt with.
    updater.driver().showUpdaterError(UpdateError("The feed could not be read."), [] {});
    QApplication::processEvents();
    EXPECT_EQ(updater.driver().phase(), UpdatePhase::failed);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_FALSE(failure->text().isEmpty());
    // Another phase follows in the same window, and the message must go without the pane being
    // opened again.
    updater.driver().markUpToDate();
    QApplication::processEvents();
    EXPECT_FALSE(failure->isVisible());
}

// The prompt by launch arguments and the two stored flags.
TEST_F(SettingsFixture, PromptFollowsTheLaunchArgumentsAndTheFlags)
{
    // `prompted` and `suppressed` are the stored flags before the launch, and `shows` is whether
    // the prompt must appear.
    struct Case
    {
        const char *name;
        QStringList arguments;
        bool prompted;
        bool suppressed;
        bool shows;
    };
    const QString skip = QStringLiteral("-QZSkipDefaultViewerPrompt");
    const QString force = QStringLiteral("-QZForceDefaultViewerPrompt");
    const QString yes = QStringLiteral("YES");
    const QString no = QStringLiteral("NO");
    // In the second row the flag has no value and is read as false, so the earlier prompt still
    // counts and nothing shows. In the third the last value is YES, which overrides both stored
    // flags.
    const Case cases[] = {
        {"skip wins over force", {skip, yes, force, yes}, false, false, false},
        {"force as the last argument", {force}, true, false, false},
        {"the later force counts", {force, no, force, yes}, true, true, true},
        {"first launch", {}, false, false, true},
        {"shown before", {}, true, false, false},
        {"asked not to", {}, false, true, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // All rows share one set of preferences, and showing the prompt changes them, so both
        // flags are set again in each round.
        preferences.setHasPromptedForDefaultViewer(test.prompted);
        preferences.setSuppressDefaultViewerPrompt(test.suppressed);
        int shown = 0;
        viewer->showAlert = [&](const DefaultViewerService::PromptAlert &alert) {
            ++shown;
            EXPECT_EQ(alert.acceptButton, QStringLiteral("Open Settings"));
            // The flag is already stored while the alert is up, so a program that ends at this
            // moment does not ask again at the next start.
            EXPECT_TRUE(preferences.hasPromptedForDefaultViewer());
            // The first value asks for the settings to open, the second for the prompt not to come
            // again.
            return DefaultViewerService::PromptAnswer{false, false};
        };
        const LaunchOptions options = parseLaunchArguments(QStringList{QStringLiteral("ostrani")} + test.arguments);
        viewer->promptIfNeeded(options.skipDefaultViewerPrompt, options.forceDefaultViewerPrompt);
        EXPECT_EQ(shown, test.shows ? 1 : 0);
        if (test.shows) {
            // In the third row the flag began as true, so this also shows that the answer replaces
            // the old value.
            EXPECT_FALSE(preferences.suppressDefaultViewerPrompt());
        }
    }
}

TEST_F(SettingsFixture, OpenSettingsFromThePromptShowsTheDefaultAppPane)
{
    viewer->showAlert = [](const DefaultViewerService::PromptAlert &) {
        return DefaultViewerService::PromptAnswer{true, true};
    };
    // Makes the request first and opens the window second, so the window finds it while it is
    // being set up.
    viewer->showSettings = [this] {
        viewer->setShowsDefaultSettings(true);
        open();
    };
    viewer->promptIfNeeded(false, false);
    // Stops the test here if no window was opened, since the next line uses it.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->tabs()->currentIndex(), SettingsWindow::defaultApp);
    EXPECT_TRUE(preferences.suppressDefaultViewerPrompt());
    // Shown once only.
    int shown = 0;
    viewer->showAlert = [&shown](const DefaultViewerService::PromptAlert &) {
        ++shown;
        return DefaultViewerService::PromptAnswer{};
    };
    // The first prompt left both flags set, so this call must not show another.
    viewer->promptIfNeeded(false, false);
    EXPECT_EQ(shown, 0);
}

TEST(WebsiteLinks, LanguageFolderOfThePreferredLanguages)
{
    // The region decides when no script is given: TW and HK lead to the Traditional folder, CN and
    // SG to the Simplified one, and so does plain "zh". In the row with "en-GB" before "ja" the
    // result is empty, because English comes first and a later language does not take over.
    // Languages without a folder and an empty list give an empty path too.
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("ja")}, QStringLiteral("ja/")},
        {{QStringLiteral("ko")}, QStringLiteral("ko/")},
        {{QStringLiteral("zh-Hant")}, QStringLiteral("zh-hant/")},
        {{QStringLiteral("zh-TW")}, QStringLiteral("zh-hant/")},
        {{QStringLiteral("zh-HK")}, QStringLiteral("zh-hant/")},
        {{QStringLiteral("zh-Hans")}, QStringLiteral("zh-hans/")},
        {{QStringLiteral("zh-CN")}, QStringLiteral("zh-hans/")},
        {{QStringLiteral("zh-SG")}, QStringLiteral("zh-hans/")},
        {{QStringLiteral("zh")}, QStringLiteral("zh-hans/")},
        {{QStringLiteral("en-GB"), QStringLiteral("ja")}, QString()},
        {{QStringLiteral("fr")}, QString()},
        {{QStringLiteral("C")}, QString()},
        {{}, QString()},
    };
    for (const auto &[languages, folder] : cases)
        EXPECT_EQ(Website::languagePath(languages), folder) << languages.join(QLatin1Char(',')).toStdString();
}

} // namespace
