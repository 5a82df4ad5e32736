#pragma once

#include "app/LaunchOptions.h"

#include <memory>

class QApplication;
class QuitSignals;
class WorkspaceWindow;

// The program's start-up and shutdown around the Qt application object.
class Application
{
public:
    Application(QApplication &app, LaunchOptions options);
    ~Application();

    // Shows the first window.
    void start();
    WorkspaceWindow *primaryWindow() const { return m_window.get(); }
    // The command line of this launch; its files are not opened yet.
    const LaunchOptions &launchOptions() const { return m_launchOptions; }

private:
    QApplication &m_app;
    LaunchOptions m_launchOptions;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<WorkspaceWindow> m_window;
};
