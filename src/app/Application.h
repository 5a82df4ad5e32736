#pragma once

#include "app/AppWorkspaces.h"
#include "app/LaunchOptions.h"
#include "model/pipeline/DecodeAhead.h"
#include "platform/InstanceRequest.h"
#include "platform/InstanceServer.h"
#include "platform/SingleInstance.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppCommands;
class AppSessionStore;
class AppTerminationController;
class AppUpdater;
class DefaultViewerService;
class AppWorkspaces;
class ImageServiceRouter;
class QApplication;
class QSessionManager;
class QuitSignals;
class StartupTimeline;
class WorkspaceScenes;
class WorkspaceWindow;

// The program's start-up and shutdown around the Qt application object: it
// migrates former preferences, keeps the window registry, its windows and the
// quit handler, starts usage reporting, runs the launch sequence on a later
// turn of the event loop, hands every request of a later launch to the
// registry, and at the end saves the session record before usage reporting
// stops.
class Application : public QObject
{
    Q_OBJECT

public:
    // `primaryLock` is this launch's hold on the single-instance channel
    // (SingleInstance::claim); without it the program runs on its own and
    // later launches cannot reach it. `services` go to the window registry.
    // `launchDecode` is what main() made of the launch's file before the
    // application object (a decode, or none for a file that is no image);
    // when main() did not try, the constructor does.
    Application(QApplication &app, LaunchOptions options,
                std::unique_ptr<SingleInstance::PrimaryLock> primaryLock = {}, AppWorkspacesServices services = {},
                std::optional<std::unique_ptr<DecodeAhead>> launchDecode = std::nullopt);
    ~Application() override;

    // Installs the window openers, starts serving later launches, hands on
    // the request of this launch's own command line, starts usage reporting
    // and schedules the launch sequence.
    void start();
    // The command line of this launch.
    const LaunchOptions &launchOptions() const { return m_launchOptions; }
    AppWorkspaces &workspaces() const { return *m_workspaces; }
    ImageServiceRouter &services() const { return *m_services; }
    WorkspaceScenes &scenes() const { return *m_scenes; }
    AppTerminationController &termination() const { return *m_termination; }
    AppUpdater &updater() const { return *m_updater; }
    // The primary workspace's window, once it is on screen.
    WorkspaceWindow *primaryWindow() const;

    // A request to quit (the Quit command, SIGTERM, SIGINT): asks the quit
    // handler and ends the program when it agrees, now or later.
    void requestQuit();
    // The end: drops pending service requests, saves the session record,
    // ends usage reporting, then leaves the event loop with exitStatus().
    // Runs once. After an update it then stops answering later launches and
    // starts the new program, so that the new program never hands its
    // launch to this one.
    void terminate();
    // The program's icon: the desktop theme's "ostrani", else the one built
    // in. Every window shows it.
    static QIcon programIcon();
    // The process's exit status: 2 when the service request of its own
    // command line could not be carried out, found by the launch or later by
    // the router (as a later launch whose request fails ends), else 0.
    int exitStatus() const;

    // Starts the updated program; by default a detached process.
    std::function<void(const QString &executable)> startUpdatedProgram;

Q_SIGNALS:
    // Every request for this process, in the order they come: in start(),
    // the files or the service action of its own command line (a plain
    // launch asks nothing; files that cannot be opened are asked for all the
    // same), then each request that a later launch hands over.
    void requestReceived(const InstanceRequest &request);

private:
    void receive(const InstanceRequest &request, const InstanceReply &reply);
    // Hands `request` to the registry; true when a window was brought
    // forward for it. `reply` is told how the request ended.
    bool carryOut(const InstanceRequest &request, const InstanceReply &reply);
    // Offers the first-launch default-viewer prompt for `window` once its
    // conditions hold.
    void offerDefaultViewerPrompt(WorkspaceWindow &window);
    void bringForward();
    void commitData(QSessionManager &manager);
    // Asks the quit handler; true when the program ends now.
    bool askToQuit();

    QApplication &m_app;
    LaunchOptions m_launchOptions;
    // The launch's request, read once from its options.
    LaunchRequest m_launch;
    // The picture of the file this launch opens, decoded while the window is
    // built.
    std::unique_ptr<DecodeAhead> m_launchDecode;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<InstanceServer> m_instanceServer;
    std::unique_ptr<AppSessionStore> m_sessionStore;
    std::unique_ptr<AppWorkspaces> m_workspaces;
    std::unique_ptr<ImageServiceRouter> m_services;
    std::unique_ptr<AppTerminationController> m_termination;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<DefaultViewerService> m_defaultViewer;
    std::unique_ptr<WorkspaceScenes> m_scenes;
    std::unique_ptr<AppCommands> m_commands;
    std::unique_ptr<StartupTimeline> m_timeline;
    // The updated program to start at the end; empty when none.
    QString m_updatedProgram;
    bool m_terminated = false;
    // The router ended the service request of this launch's own command
    // line with a failure.
    bool m_ownServiceFailed = false;
};
