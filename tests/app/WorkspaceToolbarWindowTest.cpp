// The toolbar of a workspace window as the program assembles it, beside the
// menu bar whose commands own the window's key sequences.
#include "ShellFixture.h"

#include "app/AppCommands.h"
#include "app/ImageContextMenu.h"
#include "app/MenuBar.h"
#include "app/WorkspaceScenes.h"
#include "app/WorkspaceWindow.h"
#include "chrome/views/ShareMenu.h"
#include "chrome/views/ToolbarCustomizeDialog.h"
#include "chrome/views/ToolbarLayout.h"
#include "chrome/views/ToolbarOverflow.h"
#include "chrome/views/WorkspaceToolbar.h"
#include "chrome/views/WorkspaceView.h"
#include "model/edit/ImageEditSession.h"
#include "viewer/CanvasState.h"
#include "viewer/views/CanvasCropOverlay.h"
#include "viewer/views/CompareView.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QTest>

namespace {

// Collects the messages Qt prints while it is installed.
class MessageLog
{
public:
    // Qt takes a plain function as handler, so the state has to be static. Only one log may be
    // installed at a time: a second would save handle() itself as the previous handler and then
    // call it without end.
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(s_previous); }
    // The messages outlive the log object that collected them; a later log in the same process
    // adds to the list.
    static QStringList messages() { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_messages.append(message);
        // Passing the message on keeps it in the test's output. The previous handler is null when
        // there was none to report.
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

// Assembles a window as the program does, with real scenes, commands and menu bar. Tests call
// openWindow(), or compareTwo() which includes it, before any other helper, since those use the
// window, the commands and the registry without checking for them.
class WorkspaceToolbarWindowTest : public ShellTest
{
protected:
    ~WorkspaceToolbarWindowTest() override
    {
        // The windows go first, as their menus show the actions of m_commands, and the commands go
        // before the registry that their providers call. The base destructor resets the registry
        // again, which does nothing once it is null.
        m_scenes.reset();
        m_commands.reset();
        workspaces.reset();
        QCoreApplication::processEvents();
    }

    // The primary window with its menu bar, shown and active.
    void openWindow()
    {
        // No recording opener: the scenes bring their own, which makes real windows.
        makeRegistry(false);
        m_scenes = std::make_unique<WorkspaceScenes>(*workspaces);
        m_scenes->useWorkspaceViews();
        AppCommands::Providers providers;
        // The focused workspace follows the active window and may be null, while the store
        // provider below gives the primary workspace's store whichever window is active.
        providers.focusedWorkspace = [this] { return workspaces->focusedWorkspace(); };
        providers.store = [this] { return &store(); };
        providers.customizeToolbar = &WorkspaceScenes::customizeActiveToolbar;
        m_commands = std::make_unique<AppCommands>(providers);
        // Set before install() and presentWindow(), so the first window made already gets its menu
        // bar and context menus.
        m_scenes->didMakeWindow = [this](WorkspaceWindow &window) {
            populateMenuBar(*window.menuBar(), *m_commands);
            auto *view = window.findChild<WorkspaceView *>();
            // A window may have no such view, or a view without a canvas, and then goes without
            // that context menu.
            if (view && view->canvas())
                ImageContextMenu::install(*view->canvas(), store(), *m_commands);
            if (auto *compare = window.findChild<CompareView *>())
                ImageContextMenu::install(*compare, store(), *m_commands);
        };
        m_scenes->install();
        workspaces->presentWindow(workspaces->primaryID());
        m_window = m_scenes->workspaceWindow(workspaces->primaryID());
        ASSERT_NE(m_window, nullptr);
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
        // The toolbar may appear only after the window is active, and the tests use toolbar()
        // without a null check.
        ASSERT_TRUE(waitUntil([&] { return toolbar() != nullptr; }));
    }

    WorkspaceStore &store() { return workspaces->store(workspaces->primaryID()); }
    // Looked up afresh at each call, so it is null until the window has a toolbar. It needs
    // m_window to be set.
    WorkspaceToolbar *toolbar() const { return m_window->findChild<WorkspaceToolbar *>(); }

    // Compares a.png (600 × 400) with b.png (900 × 400) in the window, both
    // panes laid out and a.png active; the compare view.
    CompareView *compareTwo()
    {
        openWindow();
        QList<QUrl> urls;
        // Different widths at the same height give the two pictures different fitted scales, so
        // the tests have to compare zoom relative to the fit.
        for (const auto &[name, width] : {std::pair{"a.png", 600}, std::pair{"b.png", 900}}) {
            TestImages::write(folder.filePath(name), TestImageSpec{.width = width, .height = 400});
            urls.append(QUrl::fromLocalFile(folder.filePath(name)));
        }
        store().open(urls, false, OpenSource::filePanel);
        // Returns null when loading fails; the callers assert on the result before they touch a
        // pane.
        if (!waitForSession(store()) || !waitUntil([&] { return store().isCurrentImageLoaded(); }))
            return nullptr;
        // A copy is changed and handed back whole, so the store sees both images selected in one
        // step.
        SelectionState selection = store().selection();
        selection.select(id("a.png"), false, false);
        selection.select(id("b.png"), true, false);
        store().setSelection(selection);
        store().setMode(WorkspaceStore::Mode::compare);
        auto *compare = m_window->findChild<CompareView *>();
        // The second pane is checked for first, as it may not exist yet. Both transforms have to
        // be there because relativeScale() reads them without a check.
        const bool laidOut = waitUntil([&] {
            return compare->pane(1) && compare->pane(0)->viewportTransform() && compare->pane(1)->viewportTransform()
                   && compare->isVisible() && store().isIdle();
        });
        store().activate(id("a.png"));
        // Updates the actions to the new mode and the active image, so that key presses sent
        // straight afterwards do not meet actions still disabled from before.
        m_commands->refresh();
        return laidOut ? compare : nullptr;
    }

    // Has to build the URL from the same path as the opened files, since the identifier is derived
    // from it.
    QString id(const char *name) const { return ImageAsset::identifier(QUrl::fromLocalFile(folder.filePath(name))); }

    // The scale of a pane relative to its fitted scale.
    static double relativeScale(const ImageScrollView &pane)
    {
        // The fit is applied to a copy, so measuring does not move the pane. A picture that fits
        // at 0.5 and is shown at 0.625 gives 0.625 / 0.5 = 1.25. The pane needs a transform, so it
        // has to be laid out first.
        ViewportTransform fitted = *pane.viewportTransform();
        fitted.fit();
        return pane.viewportTransform()->scale / fitted.scale;
    }

    void runCommand(AppCommands::Command command)
    {
        // Whether an action is enabled is brought up to date first. Triggering a disabled action
        // does nothing in Qt, so without the check below a test would fail later and further from
        // the cause.
        m_commands->refresh();
        QAction *action = m_commands->action(command);
        ASSERT_TRUE(action->isEnabled()) << qPrintable(action->text());
        action->trigger();
    }

    std::unique_ptr<WorkspaceScenes> m_scenes;
    std::unique_ptr<AppCommands> m_commands;
    // Turns null when the window is deleted, so it cannot be left pointing at a window that has
    // gone.
    QPointer<WorkspaceWindow> m_window;
};

TEST_F(WorkspaceToolbarWindowTest, AFreshWindowShowsTheDefaultItemsAtTheTop)
{
    openWindow();
    EXPECT_EQ(toolbar()->itemIdentifiers(), WorkspaceToolbar::defaultIdentifiers());
    EXPECT_EQ(m_window->toolBarArea(toolbar()), Qt::TopToolBarArea);
    EXPECT_TRUE(toolbar()->isVisible());
    // A second toolbar would otherwise go unnoticed, as toolbar() returns just the first one
    // found.
    EXPECT_EQ(m_window->findChildren<WorkspaceToolbar *>().size(), 1);
}

TEST_F(WorkspaceToolbarWindowTest, ShareChosenFromTheKeyboardOpensItsMenuUnderTheShareButton)
{
    openWindow();
    // The open has to land in the primary window, because store() and toolbar() look only there.
    WorkspaceStore *opened = workspaces->open({writeImage("a.jpg")}, OpenSource::finder, true);
    ASSERT_EQ(opened, &store());
    ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded(); }));
    const QWidget *button = toolbar()->widgetForAction(toolbar()->action(WorkspaceToolbar::Item::share));
    ASSERT_TRUE(button && button->isVisible());
    // The pointer rests in the middle of the picture while the command runs.
    const QPoint pointer = m_window->mapToGlobal(m_window->rect().center());
    // Sets the pointer well away from the button, so a menu placed at the pointer would be told
    // apart from one placed at the button.
    QCursor::setPos(pointer);
    // The action is an empty function until something in the window sets it, and calling an empty
    // one throws.
    ASSERT_TRUE(bool(store().presentShare));
    store().presentShare();
    auto *share = m_window->findChild<ShareMenu *>();
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(waitUntil([&] { return share->menu() && share->menu()->isVisible(); }));
    // Right under the button, moved sideways only as far as the screen needs.
    const QPoint under = button->mapToGlobal(QPoint(0, button->height()));
    const QRect menu = share->menu()->geometry();
    // The top has to match exactly, but the left edge may be further left when the screen's edge
    // pushes the menu back. The button's left edge still has to fall within the menu's width.
    EXPECT_EQ(menu.top(), under.y());
    EXPECT_LE(menu.left(), under.x());
    EXPECT_GT(menu.right(), under.x());
    EXPECT_FALSE(menu.topLeft() == pointer);
    // An open popup takes the mouse and keyboard, so it is closed before the test ends.
    share->menu()->close();
}

TEST_F(WorkspaceToolbarWindowTest, TheMenusKeySequencesStillWorkWithTheToolbarShown)
{
    openWindow();
    const QUrl image = writeImage(QStringLiteral("a.jpg"));
    store().open({image}, false, OpenSource::filePanel);
    ASSERT_TRUE(waitForSession(store()));
    // The picture has to be loaded and the store idle, or the rotate and undo commands below could
    // still be disabled.
    ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded() && store().isIdle(); }));
    auto *view = qobject_cast<WorkspaceView *>(m_window->content());
    ASSERT_NE(view, nullptr);
    view->canvas()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return view->canvas()->hasFocus(); }));

    // When two enabled actions in a window hold the same sequence, Qt triggers neither and prints
    // a message about an ambiguous shortcut. The log catches this from here on, should a toolbar
    // action repeat a menu's keys.
    MessageLog log;
    store().setMode(WorkspaceStore::Mode::grid);
    QCoreApplication::processEvents();
    // Starts from the grid, so arriving at the viewer shows that Ctrl+1 worked. The key goes to
    // whichever widget has the focus, as a typed one would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);

    // The keys of commands the toolbar also offers: rotate, info and undo.
    view->canvas()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    // One turn to the left is one step in the recipe of edits, which starts empty.
    EXPECT_EQ(store().currentEditSession()->recipe().steps.size(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(store().isInspectorPresented());
    // Showing the inspector may have moved the focus, and a text field there would take Ctrl+Z for
    // its own undo.
    view->canvas()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    // Undo has to take back the rotation, the only step, and leave no edits.
    EXPECT_TRUE(store().currentEditSession()->recipe().isEmpty());

    for (const QString &message : MessageLog::messages())
        EXPECT_FALSE(message.contains(QLatin1String("Ambiguous"))) << qPrintable(message);
}

// The customisation dialog over the window, once one is open.
ToolbarCustomizeDialog *openDialog(QWidget *window)
{
    // Keeps the last dialog found even when the wait runs out, so the result is null only if there
    // was none at all.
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
    // Closed before the second way in is tried, because openDialog() takes any visible dialog and
    // would otherwise find this one again.
    dialog->reject();
    QCoreApplication::processEvents();

    // The toolbar's own context menu.
    Q_EMIT toolbar()->customContextMenuRequested(QPoint(4, 4));
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Goes by visibility, since the toolbar may own other menus, such as the one for
        // overflowing items, that are not open.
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
    // Changes the model directly, as the dialog is not under test here. The order matters as well:
    // the flexible space sits between the two items.
    toolbar()->layoutModel().setItems(chosen);
    EXPECT_EQ(toolbar()->itemIdentifiers(), chosen);
    const QUuid other = QUuid::createUuid();
    // This window is made after the change, so it has to take the layout from the saved defaults
    // and not from a signal it received.
    workspaces->presentWindow(other);
    WorkspaceWindow *second = m_scenes->workspaceWindow(other);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return second->findChild<WorkspaceToolbar *>() != nullptr; }));
    EXPECT_EQ(second->findChild<WorkspaceToolbar *>()->itemIdentifiers(), chosen);
    // A second defaults object over the fixture's own file reads what is on disk, as a restart
    // would. It has none of the first object's state in memory, so the layout must already have
    // been written.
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
    // The events are run first so that the new width reaches the toolbar, then the fit is made at
    // once instead of waiting for the toolbar to do it by itself. Each call therefore gives the
    // hidden items for the current width.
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
    // The default layout leaves some items out; with all of them in, the toolbar has to hide some
    // well before the narrowest width.
    toolbar()->layoutModel().setItems(every);
    int lowSeen = 0;
    // Seventeen widths, 960, 940 and so on down to 640, so that the order in which the items leave
    // can be seen.
    for (int width = 960; width >= 640; width -= 20) {
        m_window->resize(width, 680);
        int low = 0;
        int standard = 0;
        for (QAction *item : hidden()) {
            const int priority = ToolbarOverflow::priority(item);
            // A comparison counts as 1 or 0, so these two lines count the hidden items of each
            // priority.
            low += priority == ToolbarOverflow::lowPriority;
            standard += priority == ToolbarOverflow::standardPriority;
            EXPECT_NE(priority, ToolbarOverflow::highPriority) << "at " << width << " px";
        }
        // Standard items go only once every low one has gone.
        if (standard > 0) {
            // Nine is the number of low-priority items in the full set. With only 8 of them
            // hidden, a hidden standard item fails here. Adding or removing a low-priority item
            // means changing this number.
            EXPECT_EQ(low, 9) << "at " << width << " px";
        }
        EXPECT_GE(low, lowSeen) << "narrower never brings an item back, at " << width << " px";
        // Remembers the count for the next, narrower width, which may hide more but never fewer.
        lowSeen = low;
    }
    EXPECT_GT(lowSeen, 0) << "the narrowest window hides low-priority items";

    // Each hidden item is in the menu as its menu form, and acts.
    QAction *infoForm = nullptr;
    // The menu holds entries of its own for the hidden items, so the one for Info is found by its
    // text.
    for (QAction *entry : overflow.menu()->actions()) {
        if (entry->text() == "Info")
            infoForm = entry;
    }
    ASSERT_NE(infoForm, nullptr);
    ASSERT_TRUE(infoForm->isEnabled());
    infoForm->trigger();
    // The inspector opening shows that the entry in the menu does the work of the hidden item and
    // is not just a label.
    EXPECT_TRUE(store().isInspectorPresented());
    toolbar()->layoutModel().restoreDefaults();
}

TEST_F(WorkspaceToolbarWindowTest, CompareZoomsTheActivePaneFromTheMenuTheToolbarAndTheWheel)
{
    CompareView *compare = compareTwo();
    ASSERT_NE(compare, nullptr);
    ImageScrollView *left = compare->pane(0);
    ImageScrollView *right = compare->pane(1);
    // The zoom state belongs to the window's store and points at the one view that zoom commands
    // act on; here that is the active pane.
    CanvasState &zoom = canvasState(store());
    EXPECT_EQ(zoom.canvas(), left) << "the active pane drives the window's zoom";

    // View > Zoom In, then the toolbar's segment: the active pane zooms, the
    // other stays while Sync is off.
    runCommand(AppCommands::Command::zoomIn);
    // One step multiplies the scale by 1.25, and the pane starts fitted, at a relative scale of 1.
    EXPECT_NEAR(relativeScale(*left), 1.25, 0.01);
    toolbar()->zoomSegment(WorkspaceToolbar::ZoomAction::zoomIn)->click();
    // Two steps multiply: 1.25 × 1.25 = 1.5625. The toolbar's segment therefore acts on the same
    // pane as the menu command.
    EXPECT_NEAR(relativeScale(*left), 1.25 * 1.25, 0.01);
    EXPECT_NEAR(relativeScale(*right), 1, 1e-6);
    EXPECT_TRUE(zoom.zoomFeedback().has_value()) << "the zoom display shows the pane's zoom";

    // With Sync on the other pane follows every command.
    store().setSyncViewports(true);
    runCommand(AppCommands::Command::zoomOut);
    EXPECT_NEAR(relativeScale(*left), 1.25, 0.01);
    // The right pane takes over the left one's relative zoom: 1.5625 / 1.25 = 1.25 for both. Had
    // it applied the step to its own scale, it would be at 1 / 1.25 = 0.8.
    EXPECT_NEAR(relativeScale(*right), 1.25, 0.01);
    runCommand(AppCommands::Command::fitToWindow);
    EXPECT_NEAR(relativeScale(*left), 1, 1e-6);
    EXPECT_NEAR(relativeScale(*right), 1, 1e-6);
    runCommand(AppCommands::Command::actualSize);
    // Actual size is one picture pixel to one screen unit, an absolute scale, so it is read
    // directly and not relative to the fit.
    EXPECT_NEAR(left->viewportTransform()->scale, 1, 1e-6);

    // Ctrl+wheel over the other pane makes it the active one and zooms it.
    const double before = relativeScale(*right);
    const QPointF centre = QRectF(right->viewport()->rect()).center();
    // An angle of 120 is one notch of an ordinary mouse wheel, and a positive one turns away from
    // the user. Ctrl makes it a zoom instead of a scroll.
    QWheelEvent wheel(centre, right->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Delivered before the call returns, so the new active pane and its zoom can be checked
    // straight away.
    QApplication::sendEvent(right->viewport(), &wheel);
    EXPECT_EQ(store().selection().activeID, id("b.png"));
    EXPECT_EQ(zoom.canvas(), right);
    // How far one notch zooms is left open; it only has to be more than one percent.
    EXPECT_GT(relativeScale(*right), before * 1.01);
    EXPECT_NEAR(relativeScale(*left), relativeScale(*right), 0.01) << "Sync carried the wheel's zoom";

    // Escape leaves for the viewer, fitted, which drives the zoom again.
    QCoreApplication::processEvents();
    // Sent to the native window and not to a widget, so the key takes the path of a real one,
    // through the focus and the shortcuts.
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    auto *view = qobject_cast<WorkspaceView *>(m_window->content());
    ImageScrollView *viewer = view->canvas()->scrollView();
    EXPECT_TRUE(waitUntil([&] { return viewer->isVisible(); }));
    // The zoom state has to let go of the pane and point at the viewer's own view, or zoom
    // commands would still act on the hidden comparison.
    EXPECT_EQ(zoom.canvas(), viewer);
    EXPECT_EQ(viewer->sizingMode(), CanvasSizingMode::fit);
    EXPECT_NEAR(relativeScale(*viewer), 1, 1e-6);
}

TEST_F(WorkspaceToolbarWindowTest, CopyInAComparePaneCopiesThatPanesImage)
{
    CompareView *compare = compareTwo();
    ASSERT_NE(compare, nullptr);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The file a finished copy names beside its picture.
    const auto copied = [clipboard, this]() -> QString {
        const QMimeData *data = clipboard->mimeData();
        if (!store().isIdle() || !data || data->urls().isEmpty() || data->data("image/png").isEmpty())
            return {};
        return data->urls().first().fileName();
    };

    // Ctrl+C with the keyboard in the active pane.
    clipboard->clear();
    // The keys go to the window, and the focus decides which pane receives them, so this has to
    // hold before Ctrl+C is sent.
    ASSERT_TRUE(waitUntil([&] { return compare->pane(0)->hasFocus(); })) << "the active pane has the keyboard";
    QTest::keyClick(m_window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return copied() == "a.png"; })) << qPrintable(copied());

    // Copy from the context menu of the other pane.
    clipboard->clear();
    ImageScrollView *right = compare->pane(1);
    // The event carries the position twice, within the viewport and on the screen, because the
    // handler may need one to find the picture and the other to place the menu.
    const QPoint inside = right->viewport()->rect().center();
    QContextMenuEvent press(QContextMenuEvent::Mouse, inside, right->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(right->viewport(), &press);
    QMenu *menu = right->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    // Opening the menu has to make its pane the active one, as Copy works on the active image.
    EXPECT_EQ(store().selection().activeID, id("b.png"));
    QAction *copy = nullptr;
    for (QAction *item : menu->actions()) {
        // Menu texts may carry their keys after a tab, as in "Copy\tCtrl+C"; the part before the
        // tab is "Copy". The whole part has to match, so a longer entry that merely begins with
        // the word is passed over.
        if (item->text().section(u'\t', 0, 0) == "Copy")
            copy = item;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();
    // Choosing an action by code leaves the menu open, and an open menu would keep the keyboard
    // from the panes.
    menu->close();
    EXPECT_TRUE(waitUntil([&] { return copied() == "b.png"; })) << qPrintable(copied());
    // The offscreen platform leaves no window active once a menu closes.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));

    // Edit > Copy with the keyboard in the first pane again.
    clipboard->clear();
    store().activate(id("a.png"));
    // Making an image active has to bring the keyboard to its pane without a click.
    ASSERT_TRUE(waitUntil([&] { return compare->pane(0)->hasFocus(); }));
    runCommand(AppCommands::Command::copy);
    EXPECT_TRUE(waitUntil([&] { return copied() == "a.png"; })) << qPrintable(copied());
}

TEST_F(WorkspaceToolbarWindowTest, ARegionDraggedInAComparePaneIsTheActiveImagesAndShowsThere)
{
    CompareView *compare = compareTwo();
    ASSERT_NE(compare, nullptr);
    ImageScrollView *left = compare->pane(0);
    ImageScrollView *right = compare->pane(1);
    // Starts with the right image active, so that the left one being active after the drag is the
    // drag's own doing.
    store().activate(id("b.png"));

    // A drag across the middle of the left picture makes it active and
    // leaves the region on it.
    QWidget *picture = left->viewport();
    const QPoint centre = picture->rect().center();
    // The drag runs from 40 left and 30 above the centre to 40 right and 30 below it, an area of
    // 80 × 60. The stop at the centre gives two moves, as a real drag sends more than one, and
    // each step is far longer than the usual drag threshold.
    QTest::mousePress(picture, Qt::LeftButton, {}, centre - QPoint(40, 30));
    QTest::mouseMove(picture, centre);
    QTest::mouseMove(picture, centre + QPoint(40, 30));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, centre + QPoint(40, 30));
    EXPECT_EQ(store().selection().activeID, id("a.png"));
    ASSERT_TRUE(store().imageSelection().has_value());
    ASSERT_NE(left->cropOverlay(), nullptr);
    // The region in the store and the one drawn over the pane have to be the same, so the two
    // cannot drift apart.
    EXPECT_EQ(left->cropOverlay()->state(), store().imageSelection());
    // The right pane may have no overlay at all or one without a region; either way it shows
    // nothing.
    EXPECT_TRUE(!right->cropOverlay() || !right->cropOverlay()->state()) << "only the active pane shows it";

    // The other image taking over drops the region.
    store().activate(id("b.png"));
    EXPECT_FALSE(store().imageSelection().has_value());
    // The overlay may stay in place once made; what has to go is the region it holds, or the left
    // pane would still show one that the store no longer has.
    EXPECT_FALSE(left->cropOverlay()->state().has_value());
}

} // namespace
