/*
 * Carries an update from the first check to the restart that installs it, between the engine, the
 * driver that holds the phase, and the program's quit. start() wires the engine's signals to
 * changed() and runs the first automatic check. When the engine calls shouldPostponeRelaunch(),
 * the install handler is stored, and the path goes on through requestRestart(),
 * scheduleInstallation(), a polled wait while work runs, askToQuit() and runInstallHandler(). A
 * refusal at the confirmation or at the quit leaves the handler stored, so the user can ask again.
 */
#include "system/AppUpdater.h"

#include "model/usage/ProductAnalytics.h"
#include "platform/Clock.h"
#include "platform/TestMode.h"

#include <QTimer>

namespace {

// Work that ends 250 ms after the wait begins is noticed at the third poll, at about 300 ms.
constexpr std::chrono::milliseconds workPollInterval(100);

} // namespace

AppUpdater::AppUpdater(Termination termination, ProductAnalytics *analytics, UpdateEngine::Options options,
                       const Clock *clock, QObject *parent)
    : QObject(parent), confirmRestart([] { return false; }), m_termination(std::move(termination)),
      m_analytics(analytics), m_clock(clock ? *clock : Clock::system()), m_options(std::move(options)),
      m_driver(std::make_unique<QuietUpdateDriver>(analytics))
{
    // The engine gets the same clock as this class unless the options already name one, so a clock
    // passed in governs both.
    if (!m_options.clock)
        m_options.clock = &m_clock;
    connect(m_driver.get(), &QuietUpdateDriver::changed, this, &AppUpdater::changed);
}

AppUpdater::~AppUpdater() = default;

// The engine is handed the driver, and m_engine is declared after m_driver so that it is destroyed
// first.
UpdateEngine &AppUpdater::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<UpdateEngine>(m_options, *m_driver, this);
    return *m_engine;
}

void AppUpdater::start()
{
    if (TestMode::isActive() || m_started)
        return;
    m_started = true;
    UpdateEngine &updates = engine();
    connect(&updates, &UpdateEngine::canCheckForUpdatesChanged, this, &AppUpdater::setCanCheckForUpdates);
    connect(&updates, &UpdateEngine::automaticallyChecksForUpdatesChanged, this, &AppUpdater::changed);
    connect(&updates, &UpdateEngine::lastUpdateCheckDateChanged, this, &AppUpdater::changed);
    // Without a feed address there is nothing to start and nothing failed.
    if (!updates.isConfigured())
        return;
    QString error;
    if (!updates.start(&error)) {
        qWarning("update: %s", qPrintable(error));
        // Reported from the event loop once start() has returned, with the error text copied into
        // the lambda. With this object as context, the call is dropped if the updater is destroyed
        // first.
        QTimer::singleShot(0, this, [this, error] { m_driver->fail(UpdateError(error.toStdString())); });
        return;
    }
    // Read directly, so the state is right even if the engine sent no signal while starting; the
    // setter ignores an equal value.
    setCanCheckForUpdates(updates.canCheckForUpdates());
    if (updates.automaticallyChecksForUpdates()) {
        m_driver->beginCheck();
        updates.checkForUpdatesInBackground();
    }
}

void AppUpdater::setCanCheckForUpdates(bool on)
{
    if (on == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = on;
    Q_EMIT changed();
}

bool AppUpdater::isCheckForUpdatesEnabled() const
{
    return m_canCheckForUpdates && !m_driver->isUpToDate();
}

QString AppUpdater::checkButtonTitle() const
{
    if (m_driver->isUpToDate())
        //: Update check button
        return tr("You're up to date");
    if (m_driver->phase() == UpdatePhase::checking)
        //: Update check button
        return tr("Checking for updates…");
    //: Update check button
    return tr("Check for Updates…");
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    engine().setAutomaticallyChecksForUpdates(on);
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::settingChanged, std::nullopt,
                                  {{AnalyticsProperty::setting, QStringLiteral("automatic_updates")},
                                   {AnalyticsProperty::value, on}});
}

void AppUpdater::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::updateCheck,
                                      {{AnalyticsProperty::source, QStringLiteral("manual")}});
    engine().checkForUpdates();
}

void AppUpdater::performUpdateAction()
{
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, m_hasPendingInstallation
                                                                  ? AnalyticsFeature::updateRestart
                                                                  : AnalyticsFeature::updateDownload);
    if (m_hasPendingInstallation) {
        requestRestart();
        return;
    }
    // After a failure the install request goes to the driver before the new check starts. When no
    // check can start, the request alone is made below.
    if (m_driver->phase() == UpdatePhase::failed && m_canCheckForUpdates) {
        m_driver->requestInstall();
        engine().checkForUpdates();
        return;
    }
    m_driver->requestInstall();
}

void AppUpdater::requestRestart()
{
    // Drops a request while confirmRestart() has not returned or while a confirmed restart waits
    // for running work, so one question is open at a time.
    if (!m_hasPendingInstallation || m_installationRunning || m_isAskingToRestart)
        return;
    m_isAskingToRestart = true;
    const bool confirmed = confirmRestart();
    m_isAskingToRestart = false;
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::updateRestart,
                                      {{AnalyticsProperty::action, confirmed ? QStringLiteral("confirmed")
                                                                             : QStringLiteral("later")}});
    if (confirmed)
        scheduleInstallation();
}

void AppUpdater::scheduleInstallation()
{
    if (!m_installHandler || m_installationRunning)
        return;
    m_installationRunning = true;
    if (m_termination.hasRunningWork && m_termination.hasRunningWork()) {
        m_driver->markWaitingForCurrentTask();
        m_clock.callAt(m_clock.now() + workPollInterval, this, [this] { waitForRunningWork(); });
        return;
    }
    askToQuit();
}

void AppUpdater::waitForRunningWork()
{
    // Reached only after scheduleInstallation() found hasRunningWork set, so it is called here
    // without a test.
    if (m_termination.hasRunningWork()) {
        m_clock.callAt(m_clock.now() + workPollInterval, this, [this] { waitForRunningWork(); });
        return;
    }
    askToQuit();
}

void AppUpdater::askToQuit()
{
    m_driver->setPhase(UpdatePhase::installing);
    // An empty shouldTerminate counts as an immediate yes. The reply may come after this object is
    // gone, hence the QPointer. For the answer later the switch does nothing, and
    // handleTerminationReply() decides between installing and going back to ready.
    const TerminationAnswer answer =
        m_termination.shouldTerminate
            ? m_termination.shouldTerminate([self = QPointer(this)](bool terminate) {
                  if (self)
                      self->handleTerminationReply(terminate);
              })
            : TerminationAnswer::now;
    m_installationRunning = false;
    switch (answer) {
    case TerminationAnswer::cancel:
        m_driver->markReadyToRestart();
        break;
    case TerminationAnswer::now:
        runInstallHandler();
        break;
    case TerminationAnswer::later:
        break;
    }
}

void AppUpdater::handleTerminationReply(bool terminate)
{
    if (terminate)
        runInstallHandler();
    else
        m_driver->markReadyToRestart();
}

void AppUpdater::runInstallHandler()
{
    // Emptied before the call, so a stored handler runs at most once and listeners to changed()
    // already see no pending installation.
    auto handler = std::exchange(m_installHandler, nullptr);
    m_hasPendingInstallation = false;
    Q_EMIT changed();
    if (handler)
        handler();
}

void AppUpdater::didFinishUpdateCycle(bool noUpdateFound, const UpdateError *)
{
    if (noUpdateFound)
        m_driver->markUpToDate();
}

bool AppUpdater::shouldPostponeRelaunch(const UpdateItem &, std::function<void()> installHandler)
{
    m_installHandler = std::move(installHandler);
    m_hasPendingInstallation = true;
    m_driver->markReadyToRestart();
    // Queued, so this call returns to the engine before the restart question opens.
    QTimer::singleShot(0, this, &AppUpdater::requestRestart);
    return true;
}
