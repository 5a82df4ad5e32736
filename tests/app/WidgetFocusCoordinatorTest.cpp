// Keyboard focus in a workspace window: the role's registered view gets it,
// questions and sheets hold it, and it returns where it was when they end.
#include "ShellFixture.h"

#include "app/WorkspaceWindow.h"
#include "workspace/views/WidgetFocusCoordinator.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

using Role = WindowFocusCoordinator::Owner::Role;
using Owner = WindowFocusCoordinator::Owner;

QWidget *focusable(QWidget *parent)
{
    auto *view = new QLineEdit(parent);
    view->setFocusPolicy(Qt::StrongFocus);
    return view;
}

class WidgetFocusCoordinatorTest : public ShellTest
{
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        for (QWidget **view : {&viewer, &grid, &crop, &compareA, &refusing})
            *view = focusable(&window);
        refusing->setFocusPolicy(Qt::NoFocus);
    }

    void showActive()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    static void settle() { QTest::qWait(20); }

    QWidget window;
    QWidget *viewer = nullptr;
    QWidget *grid = nullptr;
    QWidget *crop = nullptr;
    QWidget *compareA = nullptr;
    QWidget *refusing = nullptr;
    WidgetFocusCoordinator focus;
};

TEST_F(WidgetFocusCoordinatorTest, TheCurrentRolesViewTakesFocusOnceTheWindowIsThere)
{
    focus.setOwner({Role::grid, {}});
    settle();
    EXPECT_TRUE(focus.needsFocus());
    showActive();
    focus.registerView(grid, {Role::grid, {}});
    focus.attach(&window);
    settle();
    EXPECT_EQ(window.focusWidget(), grid);
    EXPECT_FALSE(focus.needsFocus());
    EXPECT_FALSE(focus.awaitingKeyFocus());

    // Views of other roles, of another compared image, or refusing focus
    // never take it from an owner change.
    focus.registerView(viewer, {Role::viewer, {}});
    focus.registerView(compareA, {Role::compare, "A"});
    focus.registerView(refusing, {Role::enhance, {}});
    settle();
    EXPECT_EQ(window.focusWidget(), grid);
    focus.setOwner({Role::compare, "B"});
    settle();
    EXPECT_EQ(window.focusWidget(), grid);
    focus.setOwner({Role::compare, "A"});
    settle();
    EXPECT_EQ(window.focusWidget(), compareA);
    focus.setOwner({Role::enhance, {}});
    settle();
    EXPECT_EQ(window.focusWidget(), compareA);
    EXPECT_TRUE(focus.needsFocus());
}

TEST_F(WidgetFocusCoordinatorTest, PresentationsHoldFocusAndGiveItBackWhereItWas)
{
    showActive();
    focus.attach(&window);
    focus.registerView(viewer, {Role::viewer, {}});
    focus.registerView(crop, {Role::crop, {}});
    focus.setOwner({Role::viewer, {}});
    settle();
    ASSERT_EQ(window.focusWidget(), viewer);

    // A new owner while the resize sheet is up does not move focus; when it
    // ends, focus returns to the view recorded when it began.
    focus.setPresentation("resize", true);
    focus.setOwner({Role::crop, {}});
    settle();
    EXPECT_EQ(window.focusWidget(), viewer);
    focus.setPresentation("resize", false);
    settle();
    EXPECT_EQ(window.focusWidget(), viewer);

    // Two overlapping presentations: the first ending returns nothing.
    grid->setFocus();
    focus.setPresentation("unsaved", true);
    crop->setFocus();
    focus.setPresentation("error", true);
    viewer->setFocus();
    focus.setPresentation("unsaved", false);
    settle();
    EXPECT_EQ(window.focusWidget(), viewer);
    focus.setPresentation("error", false);
    settle();
    EXPECT_EQ(window.focusWidget(), crop);

    // The recorded view is gone: the current owner's view takes focus.
    focus.setPresentation("trash", true);
    delete crop;
    crop = nullptr;
    focus.registerView(grid, {Role::crop, {}});
    focus.setPresentation("trash", false);
    settle();
    EXPECT_EQ(window.focusWidget(), grid);
}

TEST_F(WidgetFocusCoordinatorTest, AfterOpeningAFileTheCanvasHasFocusUntilASheetTakesIt)
{
    makeRegistry();
    WorkspaceWindow workspaceWindow;
    QWidget *canvas = focusable(nullptr);
    workspaceWindow.setContent(canvas);
    workspaceWindow.focusCoordinator()->registerView(canvas, {Role::viewer, {}});
    WorkspaceStore &store = workspaces->store(workspaces->primaryID());
    store.setFocusCoordinator(workspaceWindow.focusCoordinator());
    QLineEdit elsewhere(&workspaceWindow);
    workspaceWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&workspaceWindow));
    elsewhere.setFocus();
    settle();
    ASSERT_EQ(workspaceWindow.focusWidget(), &elsewhere);

    store.open({writeImage("a.jpg")}, false, OpenSource::finder);
    ASSERT_TRUE(waitForSession(store));
    settle();
    EXPECT_EQ(workspaceWindow.focusWidget(), canvas);

    // The resize sheet is up: an owner change waits; closing it returns
    // focus to the canvas.
    QLineEdit sheetField(&workspaceWindow);
    sheetField.show();
    store.setResizePresented(true);
    sheetField.setFocus();
    store.setMode(WorkspaceStore::Mode::viewer);
    settle();
    EXPECT_EQ(workspaceWindow.focusWidget(), &sheetField);
    store.setResizePresented(false);
    settle();
    EXPECT_EQ(workspaceWindow.focusWidget(), canvas);
}

} // namespace
