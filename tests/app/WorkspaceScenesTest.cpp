// The windows the registry asks for: queued windows, windows of unknown
// identifiers, compression windows and the focused workspace.
#include "ShellFixture.h"

#include "app/StoreOperations.h"
#include "app/WorkspaceScenes.h"
#include "compression/queue/CompressionQueue.h"
#include "app/WorkspaceWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

// The registry is made without the fixture's recording opener, so the scenes under test install
// the real one and real windows appear.
class WorkspaceScenesTest : public ShellTest
{
protected:
    void SetUp() override
    {
        makeRegistry(false);
        scenes = std::make_unique<WorkspaceScenes>(*workspaces);
    }
    // Runs before the fixture's destructor, so the scenes go while the registry they refer to
    // still exists.
    void TearDown() override { scenes.reset(); }

    std::unique_ptr<WorkspaceScenes> scenes;
};

TEST_F(WorkspaceScenesTest, WindowsRequestedBeforeTheOpenerExistOpenWhenItIsInstalled)
{
    // Three requests for two identifiers wait in the registry. Once the opener is installed they
    // have to give two windows, not three, so a repeated request is merged with the one already
    // waiting.
    const QUuid other = QUuid::createUuid();
    workspaces->presentWindow(workspaces->primaryID());
    workspaces->presentWindow(other);
    workspaces->presentWindow(other);
    EXPECT_TRUE(scenes->workspaceWindows().isEmpty());
    scenes->install();
    ASSERT_EQ(scenes->workspaceWindows().size(), 2);
    WorkspaceWindow *primary = scenes->workspaceWindow(workspaces->primaryID());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->windowTitle(), QStringLiteral("Brevlo"));
    EXPECT_TRUE(workspaces->isPresented(other));
    // A shown window is brought forward through its store, not opened again.
    EXPECT_TRUE(bool(workspaces->store(other).revealWindow));
    // The count stays at 2, since the identifier already has a window.
    workspaces->presentWindow(other);
    EXPECT_EQ(scenes->workspaceWindows().size(), 2);
}

TEST_F(WorkspaceScenesTest, AWindowOfAnUnknownIdentifierStaysEmptyAndClosesAfterRestoration)
{
    scenes->install();
    const QUuid unknown = QUuid::createUuid();
    // Goes to the scenes directly, not through the registry's presentWindow(), so the registry has
    // no store for the identifier and must not gain one.
    scenes->showWorkspace(unknown);
    // The pointer turns null when the window is deleted, so the wait below sees the deletion
    // itself and not just a hidden window.
    QPointer<WorkspaceWindow> stale = scenes->workspaceWindow(unknown);
    ASSERT_TRUE(stale);
    EXPECT_EQ(workspaces->existingStore(unknown), nullptr);
    EXPECT_TRUE(stale->isVisible());
    // Until this call an unknown window may still be claimed by restoration and stays open;
    // afterwards nothing can fill it, and it closes.
    workspaces->finishRestoration();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stale; }));
    // The program keeps a workspace window: the primary one opened first.
    ASSERT_NE(scenes->workspaceWindow(workspaces->primaryID()), nullptr);
    EXPECT_TRUE(scenes->workspaceWindow(workspaces->primaryID())->isVisible());
}

TEST_F(WorkspaceScenesTest, ClosingAWorkspaceWindowClosesItsCompressionWindowAndForgetsIt)
{
    scenes->install();
    const QUuid id = QUuid::createUuid();
    workspaces->presentWindow(id);
    // The store has to be looked up while the window is open: closing the window drops it from the
    // registry, and the reference must not be used after that.
    WorkspaceStore &store = workspaces->store(id);
    ASSERT_TRUE(bool(store.revealCompression));
    store.revealCompression();
    // Only asking to reveal it makes the compression window; the pointer then tracks its deletion.
    QPointer<QMainWindow> compression = scenes->compressionWindow(id);
    ASSERT_TRUE(compression);
    EXPECT_EQ(compression->windowTitle(), QStringLiteral("Compress Images"));
    EXPECT_EQ(compression->size(), QSize(960, 600));
    // No content of its own yet: nothing in it pretends to work.
    EXPECT_EQ(compression->centralWidget(), nullptr);

    // Deletion takes a turn of the event loop, hence the wait. Once the compression window has
    // gone, the store and the workspace window have to be gone from both lookups too.
    scenes->workspaceWindow(id)->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !compression; }));
    EXPECT_EQ(workspaces->existingStore(id), nullptr);
    EXPECT_EQ(scenes->workspaceWindow(id), nullptr);
}

TEST_F(WorkspaceScenesTest, CompressImagesQueuesTheOpenedImageAndShowsItsCompressionWindow)
{
    scenes->install();
    const QUrl photo = writeImage("a.jpg");
    WorkspaceStore *store = workspaces->open({photo}, OpenSource::finder, true);
    ASSERT_NE(store, nullptr);
    // The image loads in the background, and the selection can be compressed only once it is
    // there. Decoding may be slow on a busy machine, so the wait allows 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isCurrentImageLoaded(); }, 20000));
    const StoreOperations operations = StoreOperations::current();
    ASSERT_TRUE(operations.canCompressSelection(*store));

    operations.compressSelection(*store);
    // The queue belongs to the store's workspace. One opened image has to give exactly one job,
    // whose source is the opened file.
    const CompressionQueue *queue = workspaces->compressionQueue(store);
    ASSERT_EQ(queue->jobs().size(), 1);
    EXPECT_EQ(queue->jobs().first().source, photo);
    const QMainWindow *compression = scenes->compressionWindow(workspaces->primaryID());
    ASSERT_NE(compression, nullptr);
    EXPECT_TRUE(compression->isVisible());
}

TEST_F(WorkspaceScenesTest, TheFocusedWorkspaceFollowsTheActiveWindow)
{
    scenes->install();
    QSignalSpy changed(workspaces.get(), &AppWorkspaces::focusedWorkspaceChanged);
    const QUuid second = QUuid::createUuid();
    workspaces->presentWindow(workspaces->primaryID());
    workspaces->presentWindow(second);
    // Each window is activated in turn, the primary one first although the second was shown last,
    // so the focus really has to move both times.
    for (const QUuid &id : {workspaces->primaryID(), second}) {
        WorkspaceWindow *window = scenes->workspaceWindow(id);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The registry may learn of the activation a little after the window reports it, so the
        // result is waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return workspaces->focusedWorkspace() == &workspaces->store(id); }));
    }
    // A lower bound: two moves need at least two signals, and showing the windows may send more.
    EXPECT_GE(changed.size(), 2);
    // A window that is not a workspace: none is focused.
    scenes->showSettings();
    // The settings window is active now but has no store, so the focused workspace has to become
    // null and not stay at the last one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scenes->settingsWindow()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspaces->focusedWorkspace() == nullptr; }));
}

} // namespace
