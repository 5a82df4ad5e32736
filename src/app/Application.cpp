#include "app/Application.h"

#include "app/WorkspaceWindow.h"
#include "platform/QuitSignals.h"
#include "platform/TemporaryFolder.h"

#include <QApplication>

Application::Application(QApplication &app, LaunchOptions options)
    : m_app(app), m_launchOptions(std::move(options))
{
    // SIGTERM and SIGINT quit cleanly, as a quit command does.
    m_quitSignals = std::make_unique<QuitSignals>();
    QObject::connect(m_quitSignals.get(), &QuitSignals::quitRequested, &m_app,
                     [] { QCoreApplication::quit(); });
    TemporaryFolder::sweepAbandoned();
}

Application::~Application() = default;

void Application::start()
{
    m_window = std::make_unique<WorkspaceWindow>();
    m_window->show();
}
