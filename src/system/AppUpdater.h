#pragma once

#include "system/QuietUpdateDriver.h"
#include "system/UpdateEngine.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class Clock;
class ProductAnalytics;

// The program's one connection to the update engine. It owns the engine
// and its driver, publishes whether a check can start and whether an update
// waits for a restart, and decides when a downloaded update installs: only
// after the user confirms the restart, once no workspace has running work,
// and once the quit is agreed. Main thread only; it lives as long as the
// process.
class AppUpdater : public QObject, public UpdateEngineDelegate
{
    Q_OBJECT

public:
    // The quit's answers, as the termination controller gives them.
    enum class TerminationAnswer { now, cancel, later };

    // What the updater asks of the program's termination controller.
    struct Termination
    {
        std::function<bool()> hasRunningWork;
        // Asks to quit; `reply` gets the late answer when it is later.
        std::function<TerminationAnswer(std::function<void(bool)> reply)> shouldTerminate;
    };

    AppUpdater(Termination termination, ProductAnalytics *analytics,
               UpdateEngine::Options options = UpdateEngine::buildOptions(), const Clock *clock = nullptr,
               QObject *parent = nullptr);
    ~AppUpdater() override;

    // Asks the user to restart now; true for "Restart Now". Set by the
    // program to its restart alert; by default it answers false.
    std::function<bool()> confirmRestart;

    QuietUpdateDriver &driver() { return *m_driver; }
    const QuietUpdateDriver &driver() const { return *m_driver; }
    // Made on first use.
    UpdateEngine &engine();

    // Starts the engine once, unless in test mode or without a feed
    // address, and checks at once when automatic checks are on.
    void start();
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool hasPendingInstallation() const { return m_hasPendingInstallation; }
    bool isCheckForUpdatesEnabled() const;
    QString checkButtonTitle() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // The user's check from the menu or the settings.
    void checkForUpdates();
    // The inline update button's action.
    void performUpdateAction();
    void requestRestart();

    // The engine's delegate.
    void didFinishUpdateCycle(bool noUpdateFound, const UpdateError *error) override;
    bool shouldPostponeRelaunch(const UpdateItem &item, std::function<void()> installHandler) override;

Q_SIGNALS:
    // Any published value of the updater or of its driver changed.
    void changed();

private:
    void scheduleInstallation();
    void waitForRunningWork();
    void askToQuit();
    void handleTerminationReply(bool terminate);
    void runInstallHandler();
    void setCanCheckForUpdates(bool on);

    Termination m_termination;
    ProductAnalytics *m_analytics;
    const Clock &m_clock;
    UpdateEngine::Options m_options;
    std::unique_ptr<QuietUpdateDriver> m_driver;
    std::unique_ptr<UpdateEngine> m_engine;
    std::function<void()> m_installHandler;
    bool m_installationRunning = false;
    bool m_isAskingToRestart = false;
    bool m_canCheckForUpdates = false;
    bool m_hasPendingInstallation = false;
    bool m_started = false;
};
