#include "app/Application.h"

#include "app/WorkspaceWindow.h"
#include "platform/InstanceServer.h"
#include "platform/QuitSignals.h"
#include "platform/TemporaryFolder.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

Application::Application(QApplication &app, LaunchOptions options,
                         std::unique_ptr<SingleInstance::PrimaryLock> primaryLock)
    : m_app(app), m_launchOptions(std::move(options))
{
    // SIGTERM and SIGINT quit cleanly, as a quit command does.
    m_quitSignals = std::make_unique<QuitSignals>();
    QObject::connect(m_quitSignals.get(), &QuitSignals::quitRequested, &m_app,
                     [] { QCoreApplication::quit(); });
    TemporaryFolder::sweepAbandoned();
    if (primaryLock) {
        m_instanceServer = std::make_unique<InstanceServer>(std::move(primaryLock));
        connect(m_instanceServer.get(), &InstanceServer::requestReceived, this, &Application::receive);
    }
}

Application::~Application() = default;

void Application::start()
{
    m_window = std::make_unique<WorkspaceWindow>();
    m_window->show();
    if (m_instanceServer && !m_instanceServer->listen()) {
        std::fprintf(stderr, "ostrani: later launches cannot reach this one: %s\n",
                     qPrintable(m_instanceServer->errorString()));
    }
    LaunchRequest launch = launchRequest(m_launchOptions, QDir::currentPath());
    for (const QString &refusal : std::as_const(launch.refusedOperands))
        std::fprintf(stderr, "ostrani: %s\n", qPrintable(refusal));
    if (launch.request.verb != InstanceRequest::Verb::reopen)
        Q_EMIT requestReceived(launch.request);
}

void Application::receive(const InstanceRequest &request)
{
    Q_EMIT requestReceived(request);
    // The program comes forward for every request, as it does when the
    // desktop asks it to open files.
    bringForward(request.activationToken);
}

void Application::bringForward(const QString &activationToken)
{
    // On Wayland the window may come forward only with the token that the
    // desktop gave the launch that asked; the platform plugin takes it from
    // the environment when the window asks to be activated.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
