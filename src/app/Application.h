#pragma once

#include "app/LaunchOptions.h"
#include "platform/InstanceRequest.h"
#include "platform/SingleInstance.h"

#include <QObject>

#include <memory>

class InstanceServer;
class QApplication;
class QuitSignals;
class WorkspaceWindow;

// The program's start-up and shutdown around the Qt application object.
class Application : public QObject
{
    Q_OBJECT

public:
    // `primaryLock` is this launch's hold on the single-instance channel
    // (SingleInstance::claim); without it the program runs on its own and
    // later launches cannot reach it.
    Application(QApplication &app, LaunchOptions options,
                std::unique_ptr<SingleInstance::PrimaryLock> primaryLock = {});
    ~Application() override;

    // Shows the first window, starts serving later launches, then hands on
    // the request of this launch's own command line.
    void start();
    WorkspaceWindow *primaryWindow() const { return m_window.get(); }
    // The command line of this launch.
    const LaunchOptions &launchOptions() const { return m_launchOptions; }

Q_SIGNALS:
    // Every request for this process, in the order they come: in start(),
    // the files or the service action of its own command line (a plain
    // launch asks nothing), then each request that a later launch hands over.
    // This is where the window registry connects: open goes to its open()
    // as a file-manager request with reuse allowed, reopen to its reopen(),
    // service to the Services provider. Until they exist no window can open
    // files, and the request is left to them: nothing is opened here.
    void requestReceived(const InstanceRequest &request);

private:
    void receive(const InstanceRequest &request);
    void bringForward(const QString &activationToken);

    QApplication &m_app;
    LaunchOptions m_launchOptions;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<InstanceServer> m_instanceServer;
    std::unique_ptr<WorkspaceWindow> m_window;
};
