#pragma once

#include <memory>

class QApplication;
class QuitSignals;
class WorkspaceWindow;

// The program's start-up and shutdown around the Qt application object.
class Application
{
public:
    Application(QApplication &app);
    ~Application();

    // Shows the first window.
    void start();
    WorkspaceWindow *primaryWindow() const { return m_window.get(); }

private:
    QApplication &m_app;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<WorkspaceWindow> m_window;
};
