// The toolbar of a workspace window as the program assembles it, beside the
// menu bar whose commands own the window's key sequences.
#include "ShellFixture.h"

#include "app/AppCommands.h"
#include "app/MenuBar.h"
#include "app/WorkspaceScenes.h"
#include "app/WorkspaceWindow.h"
#include "chrome/views/WorkspaceToolbar.h"
#include "chrome/views/WorkspaceView.h"
#include "model/edit/ImageEditSession.h"
#include "viewer/views/ImageCanvas.h"

#include <QApplication>
#include <QTest>

namespace {

// Collects the messages Qt prints while it is installed.
class MessageLog
{
public:
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(s_previous); }
    static QStringList messages() { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_messages.append(message);
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

class WorkspaceToolbarWindowTest : public ShellTest
{
protected:
    ~WorkspaceToolbarWindowTest() override
    {
        m_scenes.reset();
        m_commands.reset();
        workspaces.reset();
        QCoreApplication::processEvents();
    }

    // The primary window with its menu bar, shown and active.
    void openWindow()
    {
        makeRegistry(false);
        m_scenes = std::make_unique<WorkspaceScenes>(*workspaces);
        m_scenes->useWorkspaceViews();
        AppCommands::Providers providers;
        providers.focusedWorkspace = [this] { return workspaces->focusedWorkspace(); };
        providers.store = [this] { return &store(); };
        m_commands = std::make_unique<AppCommands>(providers);
        m_scenes->didMakeWindow = [this](WorkspaceWindow &window) {
            populateMenuBar(*window.menuBar(), *m_commands);
        };
        m_scenes->install();
        workspaces->presentWindow(workspaces->primaryID());
        m_window = m_scenes->workspaceWindow(workspaces->primaryID());
        ASSERT_NE(m_window, nullptr);
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
        ASSERT_TRUE(waitUntil([&] { return toolbar() != nullptr; }));
    }

    WorkspaceStore &store() { return workspaces->store(workspaces->primaryID()); }
    WorkspaceToolbar *toolbar() const { return m_window->findChild<WorkspaceToolbar *>(); }

    std::unique_ptr<WorkspaceScenes> m_scenes;
    std::unique_ptr<AppCommands> m_commands;
    QPointer<WorkspaceWindow> m_window;
};

TEST_F(WorkspaceToolbarWindowTest, AFreshWindowShowsTheDefaultItemsAtTheTop)
{
    openWindow();
    EXPECT_EQ(toolbar()->itemIdentifiers(), WorkspaceToolbar::defaultIdentifiers());
    EXPECT_EQ(m_window->toolBarArea(toolbar()), Qt::TopToolBarArea);
    EXPECT_TRUE(toolbar()->isVisible());
    EXPECT_EQ(m_window->findChildren<WorkspaceToolbar *>().size(), 1);
}

TEST_F(WorkspaceToolbarWindowTest, TheMenusKeySequencesStillWorkWithTheToolbarShown)
{
    openWindow();
    const QUrl image = writeImage(QStringLiteral("a.jpg"));
    store().open({image}, false, OpenSource::filePanel);
    ASSERT_TRUE(waitForSession(store()));
    ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded() && store().isIdle(); }));
    auto *view = qobject_cast<WorkspaceView *>(m_window->content());
    ASSERT_NE(view, nullptr);
    view->canvas()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return view->canvas()->hasFocus(); }));

    MessageLog log;
    store().setMode(WorkspaceStore::Mode::grid);
    QCoreApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);

    // The keys of commands the toolbar also offers: rotate, info and undo.
    view->canvas()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(store().currentEditSession()->recipe().steps.size(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(store().isInspectorPresented());
    view->canvas()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(store().currentEditSession()->recipe().isEmpty());

    for (const QString &message : MessageLog::messages())
        EXPECT_FALSE(message.contains(QLatin1String("Ambiguous"))) << qPrintable(message);
}

} // namespace
