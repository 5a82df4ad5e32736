/*
 * Builds the program's long-lived services, wires them together with callbacks, and carries
 * requests from launch to exit. The constructor only connects things; start() then installs the
 * window openers, runs this launch's own request and schedules the registry's launch sequence.
 * Requests from later launches enter through receive() and share carryOut() with the launch's own
 * request, so both follow the same rules. Quit requests, session logout and the updater all
 * consult one termination controller, and terminate() does the final work once. Many callbacks can
 * run late, so several hold a QPointer and do nothing once their target is gone.
 */
#include "app/Application.h"

#include "app/AlertTitles.h"
#include "app/AppCommands.h"
#include "app/AppSessionStore.h"
#include "app/MenuBar.h"
#include "app/AppTerminationController.h"
#include "ai/models/AIModelStore.h"
#include "app/AboutPanel.h"
#include "app/AppWorkspaces.h"
#include "app/ImageServiceRouter.h"
#include "app/ImageContextMenu.h"
#include "app/LaunchDecode.h"
#include "app/ModelCalls.h"
#include "app/SettingsWindow.h"
#include "app/StartupTimeline.h"
#include "app/UpdateButtonHost.h"
#include "app/WorkspaceScenes.h"
#include "app/Website.h"
#include "app/WorkspaceWindow.h"
#include "chrome/views/WorkspaceView.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "compression/queue/CompressionQueue.h"
#include "model/errors/LocalizedError.h"
#include "model/preferences/PreferencesMigration.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ApplicationActivity.h"
#include "platform/InstanceServer.h"
#include "platform/QuitSignals.h"
#include "platform/ReduceMotion.h"
#include "platform/TemporaryFolder.h"
#include "platform/TestMode.h"
#include "platform/UserDefaults.h"
#include "system/AppUpdater.h"
#include "system/DefaultViewerService.h"
#include "system/views/DefaultViewerPrompt.h"
#include "system/views/UpdateRestartAlert.h"
#include "viewer/views/CompareView.h"
#include "workspace/StoreTask.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>

// m_launch is computed from the member m_launchOptions, because the parameter has been moved from
// by then; members initialise in declaration order, so m_launchOptions has to be declared before
// m_launch. The optional around launchDecode separates two cases: no value starts a decode here,
// while a value holding a null pointer means this launch runs without one.
Application::Application(QApplication &app, LaunchOptions options,
                         std::unique_ptr<SingleInstance::PrimaryLock> primaryLock, AppWorkspacesServices services,
                         std::optional<std::unique_ptr<DecodeAhead>> launchDecode)
    : m_app(app), m_launchOptions(std::move(options)), m_launch(launchRequest(m_launchOptions, QDir::currentPath()))
{
    // First of all, so that the file decodes while everything else starts.
    m_launchDecode = launchDecode ? std::move(*launchDecode) : LaunchDecode::start(m_launch.request);
    QGuiApplication::setWindowIcon(programIcon());
    m_app.installEventFilter(new AlertTitles(this));
    // Both wrappers have to be applied before the services are moved into the registry below,
    // since the registry gives them to every new store. The decode is passed as a plain pointer;
    // m_launchDecode keeps the ownership.
    services.storeServices = LaunchDecode::serving(m_launchDecode.get(), std::move(services.storeServices));
    services.storeServices = withModelCalls(std::move(services.storeServices));

    // SIGTERM and SIGINT ask to quit, as the Quit command does.
    m_quitSignals = std::make_unique<QuitSignals>();
    connect(m_quitSignals.get(), &QuitSignals::quitRequested, this, &Application::requestQuit);
    // A direct connection runs the handler before the signal returns, which is needed because the
    // answer is given by calling cancel() on the session manager during the emission.
    connect(&m_app, &QGuiApplication::commitDataRequest, this, &Application::commitData, Qt::DirectConnection);
    TemporaryFolder::sweepAbandoned();
    // Without the primary lock there is no instance server, so m_instanceServer stays null and
    // start() has to test it before listening.
    if (primaryLock) {
        m_instanceServer = std::make_unique<InstanceServer>(std::move(primaryLock));
        connect(m_instanceServer.get(), &InstanceServer::requestReceived, this, &Application::receive);
    }

    // Before anything reads the preferences.
    if (!TestMode::isActive())
        runContainerPreferencesMigration();
    m_sessionStore = std::make_unique<AppSessionStore>(&UserDefaults::standard());
    // The registry keeps a reference to the session store, so the store is made first and must
    // outlive it. The two nulls make the registry create its own preferences and recent documents.
    m_workspaces = std::make_unique<AppWorkspaces>(nullptr, *m_sessionStore, nullptr, std::move(services));
    m_services = std::make_unique<ImageServiceRouter>(*m_workspaces);
    // What the alert says is said on the program's error output too.
    m_services->presentError = [](QString message) -> QCoro::Task<> {
        std::fprintf(stderr, "ostrani: %s\n", qPrintable(message));
        // The message is a by-value parameter, so it lives in the coroutine's frame and can still
        // be used after a suspension; a reference could dangle.
        co_await ImageServiceRouter::presentErrorAlert(std::move(message));
    };
    m_timeline = StartupTimeline::fromEnvironment(*m_workspaces);
    m_termination = std::make_unique<AppTerminationController>();
    QPointer<AppWorkspaces> workspaces(m_workspaces.get());
    // The list is gathered anew on each call, so windows opened or closed since then are counted.
    // It is empty once the registry is gone.
    m_termination->workspaces = [workspaces] {
        QList<AppTerminationController::Workspace> list;
        if (!workspaces)
            return list;
        for (WorkspaceStore *store : workspaces->orderedStores())
            list.append({store, workspaces->compressionQueue(store)});
        return list;
    };
    // The updater has its own answer type, so the controller's answers are translated one to one.
    // With the answer later, the decision arrives through the forwarded reply.
    AppUpdater::Termination termination;
    termination.hasRunningWork = [this] { return m_termination->hasRunningWork(); };
    termination.shouldTerminate = [this](std::function<void(bool)> reply) {
        const auto answer = m_termination->shouldTerminate(std::move(reply));
        return answer == AppTerminationController::Answer::now      ? AppUpdater::TerminationAnswer::now
               : answer == AppTerminationController::Answer::cancel ? AppUpdater::TerminationAnswer::cancel
                                                                    : AppUpdater::TerminationAnswer::later;
    };
    m_updater = std::make_unique<AppUpdater>(std::move(termination), &ProductAnalytics::shared());
    m_updater->confirmRestart = &runUpdateRestartAlert;
    startUpdatedProgram = [](const QString &executable) { QProcess::startDetached(executable, QStringList()); };
    // Only the path is recorded here. The new program is started by terminate(), after the
    // instance server has been closed; a non-empty m_updatedProgram is what tells terminate() to
    // do so.
    m_updater->engine().relaunch = [this](const QString &executable) { m_updatedProgram = executable; };
    m_defaultViewer = std::make_unique<DefaultViewerService>(m_workspaces->preferences(), &ProductAnalytics::shared());
    m_defaultViewer->showAlert = [](const DefaultViewerService::PromptAlert &alert) {
        return runDefaultViewerPrompt(alert, QApplication::activeWindow());
    };
    m_scenes = std::make_unique<WorkspaceScenes>(*m_workspaces);
    m_scenes->makeSettings = [this]() -> QWidget * {
        SettingsWindow::Services services{m_workspaces->preferences(),
                                          *m_defaultViewer,
                                          *m_updater,
                                          AIModelStore::shared(),
                                          &ProductAnalytics::shared(),
                                          ApplicationActivity::system(),
                                          aboutVersionString(ApplicationInfo::current()),
                                          Website::baseURL()};
        auto *window = new SettingsWindow(std::move(services));
        window->openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
        return window;
    };
    m_defaultViewer->showSettings = [this] {
        m_defaultViewer->setShowsDefaultSettings(true);
        m_scenes->showSettings();
    };
    m_scenes->useWorkspaceViews();
    AppCommands::Providers providers;
    // This provider answers null when no workspace window has focus. The next one falls back to
    // the primary store instead, which is made again if it was closed, so it is null only when the
    // registry is gone.
    providers.focusedWorkspace = [workspaces] { return workspaces ? workspaces->focusedWorkspace() : nullptr; };
    providers.store = [workspaces]() -> WorkspaceStore * {
        if (!workspaces)
            return nullptr;
        if (WorkspaceStore *focused = workspaces->focusedWorkspace())
            return focused;
        return &workspaces->store(workspaces->primaryID());
    };
    providers.openFiles = [workspaces](bool foldersOnly) {
        if (workspaces)
            workspaces->showOpenPanel(foldersOnly);
    };
    // A fresh identifier matches no registered store, so this opens a new window; a known
    // identifier would bring its window forward.
    providers.newWindow = [workspaces] {
        if (workspaces)
            workspaces->presentWindow(QUuid::createUuid());
    };
    providers.quit = [this] { requestQuit(); };
    providers.canCheckForUpdates = [this] { return m_updater->canCheckForUpdates(); };
    providers.checkForUpdates = [this] { m_updater->checkForUpdates(); };
    providers.customizeToolbar = &WorkspaceScenes::customizeActiveToolbar;
    providers.settings = [this] { m_scenes->showSettings(); };
    m_commands = std::make_unique<AppCommands>(std::move(providers));
    if (m_timeline) {
        // What a shown still photo offers once it can be worked on.
        using Command = AppCommands::Command;
        QList<QAction *> offered;
        for (Command command : {Command::share, Command::saveAs, Command::exportImage, Command::convertTo,
                                Command::compress, Command::showInFinder, Command::moveToTrash, Command::rotateLeft,
                                Command::crop, Command::markup, Command::info})
            offered.append(m_commands->action(command));
        m_timeline->watchCommands(offered);
    }
    connect(m_workspaces.get(), &AppWorkspaces::focusedWorkspaceChanged, m_commands.get(), &AppCommands::refresh);
    connect(m_workspaces.get(), &AppWorkspaces::storesChanged, m_commands.get(), &AppCommands::refresh);
    m_scenes->didMakeWindow = [this](WorkspaceWindow &window) {
        populateMenuBar(*window.menuBar(), *m_commands);
        offerDefaultViewerPrompt(window);
        // The view, its toolbar, its canvas, its store and the compare view are each tested,
        // because a window may lack any of them; the menu bar and the prompt offer do not depend
        // on them.
        auto *view = window.findChild<WorkspaceView *>();
        if (view && view->bridge().toolbar())
            new UpdateButtonHost(*view->bridge().toolbar(), *m_updater, ReduceMotion::system());
        if (view && view->canvas() && view->store())
            ImageContextMenu::install(*view->canvas(), *view->store(), *m_commands);
        if (auto *compare = window.findChild<CompareView *>(); compare && view && view->store())
            ImageContextMenu::install(*compare, *view->store(), *m_commands);
    };
    // Closing the last window ends the program like the Quit command.
    connect(&m_app, &QCoreApplication::aboutToQuit, this, &Application::terminate);
}

Application::~Application() = default;

void Application::offerDefaultViewerPrompt(WorkspaceWindow &window)
{
    WorkspaceStore *store = m_workspaces->existingStore(window.id());
    if (!store)
        return;
    // Once per window: as soon as the launch has completed and the window
    // has images open, unless a service request came first.
    QPointer<WorkspaceStore> watched(store);
    // Shared, because each connection below stores its own copy of the lambda. A plain captured
    // bool would be separate in each copy, and the prompt could be offered more than once.
    auto offered = std::make_shared<bool>(false);
    auto offer = [this, watched, offered] {
        if (*offered || !watched || !m_workspaces->hasCompletedLaunch() ||
            !m_workspaces->allowsAutomaticDefaultViewerPrompt() || !watched->session())
            return;
        *offered = true;
        // Modal: run outside the signal that made the conditions hold.
        QTimer::singleShot(0, this, [this] {
            // In test mode only a forced prompt shows, so that no modal
            // alert waits in a test run.
            const bool force = m_launchOptions.forceDefaultViewerPrompt;
            // The permission is tested a second time because a service request may have withdrawn
            // it between the signal and this later turn. The window's offer is already used up by
            // then, so it is not retried.
            if (m_workspaces->allowsAutomaticDefaultViewerPrompt() && (force || !TestMode::isActive()))
                m_defaultViewer->promptIfNeeded(m_launchOptions.skipDefaultViewerPrompt, force);
        });
    };
    // The window is the context object, so both connections end with it. The conditions can become
    // true in either order, hence two signals, and the direct call covers a window made when they
    // already hold.
    connect(store, &WorkspaceStore::sessionChanged, &window, offer);
    connect(m_workspaces.get(), &AppWorkspaces::hasCompletedLaunchChanged, &window, offer);
    offer();
}

WorkspaceWindow *Application::primaryWindow() const
{
    return m_scenes->workspaceWindow(m_workspaces->primaryID());
}

void Application::start()
{
    m_scenes->install();
    // A failed listen is only reported; this process goes on without receiving later launches.
    if (m_instanceServer && !m_instanceServer->listen()) {
        std::fprintf(stderr, "ostrani: later launches cannot reach this one: %s\n",
                     qPrintable(m_instanceServer->errorString()));
    }
    // A failed service request is printed with its alert.
    for (const QString &refusal : std::as_const(m_launch.refusedOperands))
        std::fprintf(stderr, "ostrani: %s\n", qPrintable(refusal));
    // Files this launch cannot open are asked for all the same: the request
    // wins over the saved windows, and its window says what went wrong.
    InstanceRequest own = m_launch.request;
    own.paths = m_launch.requestedPaths;
    // For example, a reopen request whose requested paths hold one refused file becomes an open
    // request for that file. A reopen without paths is left to the launch sequence below.
    if (own.verb == InstanceRequest::Verb::reopen && !own.paths.isEmpty())
        own.verb = InstanceRequest::Verb::open;
    if (own.verb != InstanceRequest::Verb::reopen) {
        Q_EMIT requestReceived(own);
        const QPointer<Application> self(this);
        // The reply may come after this function has returned, hence the guarded pointer. A
        // failure is remembered for exitStatus().
        carryOut(own, InstanceReply([self](const RequestOutcome &outcome) {
            if (self && outcome.kind == RequestOutcome::Kind::failed)
                self->m_ownServiceFailed = true;
        }));
    }
    ProductAnalytics::shared().startAnalytics(m_workspaces->store(m_workspaces->primaryID()).preferences(),
                                              m_launchOptions.disableAnalytics);
    m_updater->start();
    // On a later turn, once the window openers are in place; the registry
    // guards against a second run itself.
    QPointer<AppWorkspaces> workspaces(m_workspaces.get());
    QTimer::singleShot(0, this, [workspaces] {
        if (workspaces)
            detachTask(workspaces->launch());
    });
}

void Application::receive(const InstanceRequest &request, const InstanceReply &reply)
{
    // On Wayland a window may come forward only with the token that the
    // desktop gave the launch that asked; the platform plugin takes it from
    // the environment when the window asks to be activated.
    if (!request.activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", request.activationToken.toLatin1());
    Q_EMIT requestReceived(request);
    // Opening brings its window forward itself; any other request brings
    // the program forward, as the desktop does when it starts a program.
    if (!carryOut(request, reply))
        bringForward();
}

// Returns true when nothing more is needed to bring a window forward, and false when receive()
// should do it. The reply tells the requester the outcome, which is separate: a failed service
// request still returns true.
bool Application::carryOut(const InstanceRequest &request, const InstanceReply &reply)
{
    // This holds the reply by reference, so it may be called only while carryOut() runs. The
    // completion given to enqueue() below copies the reply instead, because it can outlive this
    // call.
    const auto fail = [this, &reply](const QString &message) {
        reply.finish({RequestOutcome::Kind::failed, message});
        m_services->showError(message);
    };
    switch (request.verb) {
    case InstanceRequest::Verb::open: {
        QList<QUrl> urls;
        for (const QString &path : request.paths)
            urls.append(QUrl::fromLocalFile(path));
        // The requester is answered before the files are opened, so its outcome is done whatever
        // the opening shows. An empty list opens nothing, gives null and so returns false.
        reply.finish({RequestOutcome::Kind::done});
        return m_workspaces->open(urls, OpenSource::finder, true) != nullptr;
    }
    case InstanceRequest::Verb::service: {
        // Checked again here: the selection may have changed on its way.
        m_workspaces->noteOpenRequest();
        m_workspaces->setAllowsAutomaticDefaultViewerPrompt(false);
        QList<QUrl> urls;
        for (const QString &path : request.paths)
            urls.append(QUrl::fromLocalFile(path));
        const std::optional<ImageServiceAction> action = imageServiceAction(request.serviceAction);
        if (!action) {
            fail(unknownServiceActionMessage(request.serviceAction));
            return true;
        }
        // Chosen with nothing selected (from a launcher's menu): the
        // compression window on its empty list, or the Open panel.
        if (urls.isEmpty()) {
            m_workspaces->cancelOpenPanels();
            if (*action == ImageServiceAction::compress)
                m_workspaces->showServiceCompression();
            else
                m_workspaces->showOpenPanel(false);
            reply.finish({RequestOutcome::Kind::done});
            return true;
        }
        try {
            m_services->enqueue(ImageServiceRequest::make(*action, urls),
                                [reply](const RequestOutcome &outcome) { reply.finish(outcome); });
        } catch (const LocalizedError &error) {
            fail(error.localizedDescription());
        }
        return true;
    }
    case InstanceRequest::Verb::serviceFailure:
        m_workspaces->noteOpenRequest();
        m_workspaces->setAllowsAutomaticDefaultViewerPrompt(false);
        fail(request.failure);
        return true;
    case InstanceRequest::Verb::reopen:
        reply.finish({RequestOutcome::Kind::done});
        // The registry answers false when it has handled the reopen, so the result is inverted:
        // handled gives true, and a reopen left to the platform gives false and brings a window
        // forward.
        return !m_workspaces->reopen(!m_scenes->workspaceWindows().isEmpty());
    }
    return false;
}

void Application::bringForward()
{
    WorkspaceStore *shown = m_workspaces->focusedWorkspace();
    // Keeps the focused store if it can reveal its window, else the first in order that can. With
    // no focus and stores A, B and C where only B and C can, shown becomes A, then B, and stays B.
    // If none can, the last store remains and the test below skips it.
    for (WorkspaceStore *store : m_workspaces->orderedStores()) {
        if (!shown || !shown->revealWindow)
            shown = store;
    }
    if (shown && shown->revealWindow)
        shown->revealWindow();
}

// Returns true only when the program terminates at once. Both a refusal and a postponed quit
// return false; after a postponed one, the callback calls terminate() if the final answer is yes.
bool Application::askToQuit()
{
    QPointer<Application> self(this);
    const AppTerminationController::Answer answer = m_termination->shouldTerminate([self](bool terminate) {
        if (self && terminate)
            self->terminate();
    });
    if (answer == AppTerminationController::Answer::now)
        terminate();
    return answer == AppTerminationController::Answer::now;
}

void Application::requestQuit()
{
    askToQuit();
}

void Application::commitData(QSessionManager &manager)
{
    // The session manager cannot wait: a quit that needs time stops the
    // logout here, and the program ends itself once its work is done.
    if (!askToQuit())
        manager.cancel();
}

void Application::terminate()
{
    if (m_terminated)
        return;
    // Set before the work, since exiting the event loop emits aboutToQuit, which calls this
    // function again. The session is saved here, while the registry still holds its windows.
    m_terminated = true;
    m_services->cancelPendingRequests();
    m_workspaces->saveSession();
    ProductAnalytics::shared().stop();
    if (!m_updatedProgram.isEmpty()) {
        // Closed first: a launch that found this process still answering
        // would hand it its request and end.
        m_instanceServer.reset();
        if (startUpdatedProgram)
            startUpdatedProgram(m_updatedProgram);
    }
    QCoreApplication::exit(exitStatus());
}

QIcon Application::programIcon()
{
    return QIcon::fromTheme(QStringLiteral("ostrani"), QIcon(QStringLiteral(":/ostrani/icons/ostrani.svg")));
}

// Gives 2 when the launch arguments already carried a service failure or this launch's own request
// failed, and 0 otherwise. Failures of requests received from later launches go to their own
// replies and do not change this status.
int Application::exitStatus() const
{
    return m_launch.serviceFailure || m_ownServiceFailed ? 2 : 0;
}
