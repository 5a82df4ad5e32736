// The toolbar of a workspace window as the program assembles it, beside the
// menu bar whose commands own the window's key sequences.
#include "ShellFixture.h"

#include "app/AppCommands.h"
#include "app/MenuBar.h"
#include "app/WorkspaceScenes.h"
#include "app/WorkspaceWindow.h"
#include "chrome/views/ToolbarCustomizeDialog.h"
#include "chrome/views/ToolbarLayout.h"
#include "chrome/views/ToolbarOverflow.h"
#include "chrome/views/WorkspaceToolbar.h"
#include "chrome/views/WorkspaceView.h"
#include "model/edit/ImageEditSession.h"
#include "viewer/views/ImageCanvas.h"

#include <QApplication>
#include <QMenu>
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
        providers.customizeToolbar = &WorkspaceScenes::customizeActiveToolbar;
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

// The customisation dialog over the window, once one is open.
ToolbarCustomizeDialog *openDialog(QWidget *window)
{
    ToolbarCustomizeDialog *dialog = nullptr;
    waitUntil([&] {
        dialog = window->findChild<ToolbarCustomizeDialog *>();
        return dialog && dialog->isVisible();
    });
    return dialog;
}

TEST_F(WorkspaceToolbarWindowTest, BothEntryPointsCustomiseAndEveryWindowFollowsTheSavedLayout)
{
    openWindow();
    // View > Customize Toolbar…
    QAction *command = m_commands->action(AppCommands::Command::customizeToolbar);
    m_commands->refresh();
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    ToolbarCustomizeDialog *dialog = openDialog(m_window);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    QCoreApplication::processEvents();

    // The toolbar's own context menu.
    Q_EMIT toolbar()->customContextMenuRequested(QPoint(4, 4));
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QMenu *candidate : toolbar()->findChildren<QMenu *>()) {
            if (candidate->isVisible())
                menu = candidate;
        }
        return menu != nullptr;
    }));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Customize Toolbar…");
    menu->actions().first()->trigger();
    menu->close();
    dialog = openDialog(m_window);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();

    // A layout saved in one window shows in another, and from the defaults
    // file after a restart.
    const QStringList chosen{"app.ostrani.toolbar.open", QString(ToolbarLayout::flexibleSpaceIdentifier),
                             "app.ostrani.toolbar.info"};
    toolbar()->layoutModel().setItems(chosen);
    EXPECT_EQ(toolbar()->itemIdentifiers(), chosen);
    const QUuid other = QUuid::createUuid();
    workspaces->presentWindow(other);
    WorkspaceWindow *second = m_scenes->workspaceWindow(other);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return second->findChild<WorkspaceToolbar *>() != nullptr; }));
    EXPECT_EQ(second->findChild<WorkspaceToolbar *>()->itemIdentifiers(), chosen);
    std::unique_ptr<UserDefaults> restarted = UserDefaults::atPath(folder.filePath(".defaults.json"));
    ToolbarLayout again(*restarted, WorkspaceToolbar::defaultToolbarIdentifier, WorkspaceToolbar::allowedIdentifiers(),
                        WorkspaceToolbar::defaultIdentifiers());
    EXPECT_EQ(again.items(), chosen);
    toolbar()->layoutModel().restoreDefaults();
    EXPECT_EQ(toolbar()->itemIdentifiers(), WorkspaceToolbar::defaultIdentifiers());
}

TEST_F(WorkspaceToolbarWindowTest, ANarrowWindowMovesItemsIntoTheOverflowMenuByPriority)
{
    openWindow();
    m_window->resize(960, 680);
    ToolbarOverflow &overflow = toolbar()->overflow();
    const auto hidden = [&] {
        QCoreApplication::processEvents();
        overflow.fitItems();
        return overflow.overflowItems();
    };
    EXPECT_TRUE(hidden().isEmpty()) << "the defaults fit at 960 px";

    // Every item, narrowed to the window's minimum width.
    QStringList every;
    for (const WorkspaceToolbar::ItemInfo &row : WorkspaceToolbar::items())
        every.append(WorkspaceToolbar::identifier(row.item));
    toolbar()->layoutModel().setItems(every);
    int lowSeen = 0;
    for (int width = 960; width >= 640; width -= 20) {
        m_window->resize(width, 680);
        int low = 0;
        int standard = 0;
        for (QAction *item : hidden()) {
            const int priority = ToolbarOverflow::priority(item);
            low += priority == ToolbarOverflow::lowPriority;
            standard += priority == ToolbarOverflow::standardPriority;
            EXPECT_NE(priority, ToolbarOverflow::highPriority) << "at " << width << " px";
        }
        // Standard items go only once every low one has gone.
        if (standard > 0) {
            EXPECT_EQ(low, 9) << "at " << width << " px";
        }
        EXPECT_GE(low, lowSeen) << "narrower never brings an item back, at " << width << " px";
        lowSeen = low;
    }
    EXPECT_GT(lowSeen, 0) << "the narrowest window hides low-priority items";

    // Each hidden item is in the menu as its menu form, and acts.
    QAction *infoForm = nullptr;
    for (QAction *entry : overflow.menu()->actions()) {
        if (entry->text() == "Info")
            infoForm = entry;
    }
    ASSERT_NE(infoForm, nullptr);
    ASSERT_TRUE(infoForm->isEnabled());
    infoForm->trigger();
    EXPECT_TRUE(store().isInspectorPresented());
    toolbar()->layoutModel().restoreDefaults();
}

} // namespace
