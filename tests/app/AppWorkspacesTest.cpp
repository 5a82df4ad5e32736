// The window registry: the launch decision, opening requests in windows, the
// session record written at the end and after changes, and restoring it.
#include "ShellFixture.h"

#include "app/SessionRestore.h"
#include "app/WorkspaceWindow.h"
#include "compression/queue/CompressionQueue.h"
#include "model/values/ImageAsset.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

using Welcome = AppPreferences::WelcomeProgress;
using Mode = WorkspaceStore::Mode;

// Follows the window registry through a program's life: launch, opening requests, the saved
// session and closing. A test builds the registry, usually runs the launch, and then calls open(),
// which returns a window's store at once while its files are still loading, so waitForSession()
// must come before anything is read from the session. The fixture's lists record the windows shown
// or brought forward and the dialogs opened. Restoring is tested through a second launch and also
// directly through SessionRestore. A registry made with false has no way to show windows until
// installWindowOpener() is called.
class AppWorkspacesTest : public ShellTest
{
};

TEST_F(AppWorkspacesTest, AFirstStartShowsOneWindowWithTheWelcomeAndNoDialog)
{
    ASSERT_EQ(preferences.welcomeProgress(), Welcome::newWelcome);
    makeRegistry();
    runLaunch();
    EXPECT_EQ(shown, QList<QUuid>{workspaces->primaryID()});
    EXPECT_TRUE(panels.isEmpty());
    // The launch moves the progress to presented and not to completed, and the animation is still
    // to come.
    EXPECT_EQ(preferences.welcomeProgress(), Welcome::presented);
    EXPECT_TRUE(preferences.hasPendingWelcomeAnimation());
    EXPECT_TRUE(workspaces->hasCompletedLaunch());
}

TEST_F(AppWorkspacesTest, RequestedFilesWinOverTheSavedWindows)
{
    const QUrl a = writeImage("a.jpg");
    WorkspaceSnapshot saved;
    // The two flags of a file are active and then selected, here and in the other snapshots.
    saved.files = {{writeImage("saved.jpg"), std::nullopt, true, true}};
    // Two windows are saved so that a restore that should not happen would show in the counts
    // below.
    sessionStore.save({saved, saved});
    makeRegistry();
    // The request comes before the launch, which must then leave both the saved windows and the
    // dialog alone.
    WorkspaceStore *store = workspaces->open({a}, OpenSource::finder, true);
    ASSERT_NE(store, nullptr);
    runLaunch();
    ASSERT_TRUE(waitForSession(*store));
    EXPECT_EQ(store->currentAsset()->url, a);
    EXPECT_EQ(workspaces->orderedStores().size(), 1);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(panels.isEmpty());
}

TEST_F(AppWorkspacesTest, ALaterStartWithRecentDocumentsOpensTheDialog)
{
    // A recent document is enough to count as earlier use. The launch then skips the welcome and
    // marks it completed, although nothing here has completed it.
    recent.note({writeImage("recent.jpg")});
    makeRegistry();
    runLaunch();
    EXPECT_EQ(shown, QList<QUuid>{workspaces->primaryID()});
    EXPECT_EQ(panels, QList<bool>{false});
    EXPECT_EQ(preferences.welcomeProgress(), Welcome::completed);

    // The dialog's choice opens in the empty primary window; a second
    // request while it runs only keeps it.
    workspaces->showOpenPanel(true);
    EXPECT_EQ(panels.size(), 1);
    const QUrl chosen = writeImage("chosen.jpg");
    // The stored completion is taken out before it runs, so it cannot be called twice and a new
    // dialog could store its own.
    std::exchange(panelCompletion, {})(QList<QUrl>{chosen});
    WorkspaceStore &primary = workspaces->store(workspaces->primaryID());
    ASSERT_TRUE(waitForSession(primary));
    EXPECT_EQ(primary.currentAsset()->url, chosen);
    EXPECT_FALSE(workspaces->isOpenPanelRunning());
}

TEST_F(AppWorkspacesTest, ABadRecordGivesNoWindowsAndTheDialog)
{
    // With the welcome out of the way, the outcome of the launch depends on the record alone.
    preferences.completeWelcome();
    // Version 2 is refused as a whole, so this must behave exactly like having no saved windows.
    defaults->setData(AppSessionStore::key(), R"({"version":2,"windows":[]})");
    makeRegistry();
    runLaunch();
    EXPECT_EQ(shown, QList<QUuid>{workspaces->primaryID()});
    EXPECT_EQ(panels, QList<bool>{false});
}

TEST_F(AppWorkspacesTest, RequestsGoToTheWindowShowingTheFileElseAnEmptyOneElseANewOne)
{
    const QUrl a = writeImage("a.jpg");
    const QUrl b = writeImage("b.jpg");
    makeRegistry();
    runLaunch();
    const QUuid primary = workspaces->primaryID();

    // The empty primary window takes the first file.
    WorkspaceStore *first = workspaces->open({b}, OpenSource::finder, true);
    EXPECT_EQ(first, &workspaces->store(primary));
    ASSERT_TRUE(waitForSession(*first));
    // The same file again only brings that window forward.
    revealed.clear();
    EXPECT_EQ(workspaces->open({b}, OpenSource::finder, true), first);
    EXPECT_EQ(revealed, QList<QUuid>{primary});
    EXPECT_EQ(workspaces->orderedStores().size(), 1);
    // Another file while every window shows files: a new window.
    WorkspaceStore *second = workspaces->open({a}, OpenSource::finder, true);
    EXPECT_NE(second, first);
    EXPECT_EQ(workspaces->orderedStores().size(), 2);
    EXPECT_TRUE(shown.contains(*workspaces->identifier(second)));
    // A static copy never reuses a window; an open dialog is cancelled.
    workspaces->showOpenPanel(false);
    const std::size_t before = workspaces->orderedStores().size();
    // This file is already shown in the second window, so a request with true would only bring
    // that window forward. With false it gets another window.
    workspaces->open({a}, OpenSource::direct, false);
    EXPECT_EQ(std::size_t(workspaces->orderedStores().size()), before + 1);
    EXPECT_EQ(cancelledPanels, 1);
    // An empty request does nothing.
    EXPECT_EQ(workspaces->open({}, OpenSource::finder, true), nullptr);
}

TEST_F(AppWorkspacesTest, APrimaryWindowRequestedBeforeAnyWindowCanOpenIsQueued)
{
    makeRegistry(false);
    WorkspaceStore *store = workspaces->open({writeImage("a.jpg")}, OpenSource::finder, true);
    // The store exists and takes the files before there is a window to show them in.
    EXPECT_EQ(store, &workspaces->store(workspaces->primaryID()));
    EXPECT_EQ(workspaces->pendingWindows(), QList<QUuid>{workspaces->primaryID()});
    // Installing the opener works off the queue at once: the waiting window is shown and leaves
    // the pending list.
    installWindowOpener();
    EXPECT_EQ(shown, QList<QUuid>{workspaces->primaryID()});
    EXPECT_TRUE(workspaces->pendingWindows().isEmpty());
}

TEST_F(AppWorkspacesTest, TwoWindowsSurviveTheEndOfTheProgramAndTheNextStart)
{
    const QList<QUrl> viewerFiles{writeImage("1.jpg"), writeImage("2.jpg"), writeImage("3.jpg")};
    const QList<QUrl> gridFiles{writeImage("g1.jpg"), writeImage("g2.jpg")};
    makeRegistry();
    runLaunch();
    WorkspaceStore *viewer = workspaces->open(viewerFiles, OpenSource::filePanel, true);
    ASSERT_TRUE(waitForSession(*viewer));
    SelectionState selection = viewer->selection();
    // The three calls leave the second and third files selected and the second one active. The
    // active file is thus neither the first of the list nor the last, and a restore that guesses
    // would be caught.
    selection.select(ImageAsset::identifier(viewerFiles[1]), false, false);
    selection.select(ImageAsset::identifier(viewerFiles[2]), true, false);
    selection.select(ImageAsset::identifier(viewerFiles[1]), true, true);
    viewer->setSelection(selection);
    WorkspaceStore *grid = workspaces->open(gridFiles, OpenSource::filePanel, true);
    ASSERT_TRUE(waitForSession(*grid));
    grid->setMode(Mode::grid);
    grid->setInspectorPresented(true);
    // Mode, inspector and size are all changed from what the viewer window has, so that mixed-up
    // windows would be noticed.
    grid->setThumbnailSize(176);
    const QList<WorkspaceSnapshot> written = workspaces->sessionSnapshots();
    workspaces->saveSession();
    ASSERT_EQ(sessionStore.load().size(), 2);

    // A file deleted meanwhile is dropped; a window frame on a screen that
    // is gone lands on the primary screen.
    QList<WorkspaceSnapshot> record = sessionStore.load();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The position in the record follows the order of the windows, so the grid entry is looked up
    // by its mode.
    const int gridIndex = record[0].mode == "grid" ? 0 : 1;
    // Starts 5000 beyond the right edge of the primary screen.
    record[gridIndex].frame = QRectF(screen.right() + 5000, 100, 400, 300);
    sessionStore.save(record);
    QFile::remove(gridFiles[0].toLocalFile());

    // Stands for the end of the program: the stores go, while the saved record remains for the
    // next registry to find.
    workspaces.reset();
    shown.clear();
    makeRegistry();
    runLaunch();
    EXPECT_TRUE(panels.isEmpty());
    const QList<WorkspaceStore *> stores = workspaces->orderedStores();
    ASSERT_EQ(stores.size(), 2);
    EXPECT_EQ(shown.size(), 2);
    // The order of the restored windows is not assumed, so they are told apart by mode.
    WorkspaceStore *restoredViewer = stores[0]->mode() == Mode::viewer ? stores[0] : stores[1];
    WorkspaceStore *restoredGrid = stores[0] == restoredViewer ? stores[1] : stores[0];
    ASSERT_TRUE(waitForSession(*restoredViewer));
    ASSERT_TRUE(waitForSession(*restoredGrid));
    EXPECT_EQ(restoredViewer->session()->assets.size(), 3);
    EXPECT_EQ(restoredViewer->currentAsset()->url, viewerFiles[1]);
    EXPECT_EQ(restoredViewer->selection().selectedIDs,
              (QSet<QString>{ImageAsset::identifier(viewerFiles[1]), ImageAsset::identifier(viewerFiles[2])}));
    EXPECT_EQ(restoredGrid->mode(), Mode::grid);
    EXPECT_TRUE(restoredGrid->isInspectorPresented());
    EXPECT_EQ(restoredGrid->thumbnailSize(), 176);
    // One of the two grid files was deleted, and the window comes back with the other.
    EXPECT_EQ(restoredGrid->session()->assets.size(), 1);
    // No real window has been shown for this store, so the frame is still waiting to be applied.
    const std::optional<QRect> frame = restoredGrid->restoredWindowFrame();
    ASSERT_TRUE(frame.has_value());
    // The only screen listed is a made-up one far to the left, so the frame lies on none of them
    // and has to land on the primary screen passed last.
    EXPECT_TRUE(screen.contains(*SessionRestore::placement(QRectF(*frame),
                                                           {QRect(-3000, 0, 1000, 800)}, screen)));
}

TEST_F(AppWorkspacesTest, SavedFramesArePlacedOnAScreenThatShowsThem)
{
    // Two screens side by side: the second covers x from 1920 to 3199 and y from 0 to 1023.
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    struct Row
    {
        const char *name;
        QRectF saved;
        std::optional<QRect> placed;
        // An empty initializer gives an invalid QSize, so the rows without a minimum keep their
        // saved size unless the screen is smaller.
        QSize minimum = {};
    };
    // A frame at x 9000 is on no screen, so it moves to the first one, where 1920 - 800 gives x
    // 1120 and y stays 100. The 1 by 1 frame at (3190, 1020) grows to 640 by 405 and is then
    // pushed back inside the second screen: 3200 - 640 = 2560 and 1024 - 405 = 619. Where the
    // minimum is wider than the screen, the screen wins and 2000 becomes 1280.
    const Row rows[] = {
        {"inside the second screen", QRectF(2000, 100, 800, 600), QRect(2000, 100, 800, 600)},
        {"on a screen that is gone", QRectF(9000, 100, 800, 600), QRect(1120, 100, 800, 600)},
        {"larger than its screen", QRectF(2000, -50, 1500, 1200), QRect(1920, 0, 1280, 1024)},
        {"of zero width", QRectF(10, 10, 0, 600), std::nullopt},
        {"not finite", QRectF(qQNaN(), 10, 400, 600), std::nullopt},
        {"smaller than the window's minimum, in a corner", QRectF(3190, 1020, 1, 1), QRect(2560, 619, 640, 405),
         QSize(640, 405)},
        {"a minimum wider than the screen", QRectF(2000, 100, 1, 1), QRect(1920, 100, 1280, 405), QSize(2000, 405)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The first screen is passed twice, once in the list and once as the fallback for frames
        // that no screen shows.
        EXPECT_EQ(SessionRestore::placement(row.saved, {left, right}, left, row.minimum), row.placed);
    }
}

TEST_F(AppWorkspacesTest, ARestoredFrameKeepsTheWindowsMinimumSizeOnItsScreen)
{
    makeRegistry();
    WorkspaceStore &store = workspaces->store(workspaces->primaryID());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    WorkspaceWindow window;
    window.show();
    // The first frame has room to grow where it is. The second starts at the last pixel of the
    // screen, so growing to the minimum also means moving back up and left.
    for (const QRect saved : {QRect(screen.topLeft() + QPoint(10, 10), QSize(1, 1)),
                              QRect(screen.bottomRight(), QSize(1, 1))}) {
        store.setRestoredWindowFrame(saved);
        SessionRestore::applyRestoredWindowFrame(store, &window);
        // The minimum applies to the content, while the whole window is what has to fit on the
        // screen.
        EXPECT_GE(window.content()->width(), WorkspaceWindow::minimumContentSize.width());
        EXPECT_GE(window.content()->height(), WorkspaceWindow::minimumContentSize.height());
        EXPECT_TRUE(screen.contains(window.geometry())) << "on the screen";
        EXPECT_FALSE(store.restoredWindowFrame().has_value()) << "applied once";
    }
}

TEST_F(AppWorkspacesTest, ThumbnailSizesAndSelectionsAreRestoredWithinTheirRules)
{
    const QList<QUrl> files{writeImage("1.jpg"), writeImage("2.jpg")};
    makeRegistry();
    struct Row
    {
        const char *name;
        double thumbnailSize;
        // One flag for each of the two files, in the order of the list, as in the field below.
        QList<bool> active;
        QList<bool> selected;
        double expectedSize;
        // Positions in the list of files, turned into identifiers before the comparison.
        QSet<int> expectedSelected;
    };
    // Sizes are limited to the range from 80 to 256, so 40 becomes 80, 400 becomes 256 and 144
    // stays. The selection is kept apart from the active file: the second file is active in every
    // row, yet it is not selected unless its own flag says so, and no flags give an empty
    // selection.
    const Row rows[] = {
        {"too small", 40, {false, true}, {false, false}, 80, {}},
        {"too large", 400, {false, true}, {true, false}, 256, {0}},
        {"in range, selected file gone", 144, {false, true}, {false, false}, 144, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceSnapshot snapshot;
        for (int index = 0; index < files.size(); ++index)
            snapshot.files.append({files[index], std::nullopt, row.active[index], row.selected[index]});
        snapshot.thumbnailSize = row.thumbnailSize;
        snapshot.mode = QString(); // any other text: the viewer
        WorkspaceStore &store = workspaces->store(QUuid::createUuid());
        // Restoring is a coroutine, so this runs the event loop until it has finished and hands
        // back its result.
        ASSERT_TRUE(QCoro::waitFor(SessionRestore::restore(&store, snapshot)));
        EXPECT_EQ(store.thumbnailSize(), row.expectedSize);
        EXPECT_EQ(store.mode(), Mode::viewer);
        EXPECT_EQ(store.currentAsset()->url, files[1]);
        QSet<QString> expected;
        for (int index : row.expectedSelected)
            expected.insert(ImageAsset::identifier(files[index]));
        EXPECT_EQ(store.selection().selectedIDs, expected);
    }
    // Selected files that are all gone leave the active one selected.
    WorkspaceSnapshot goneSelection;
    // The second file was never written. The record did have a selection here, unlike the rows
    // without one above, and since none of it survives the active file takes its place.
    goneSelection.files = {{files[0], std::nullopt, true, false},
                           {QUrl::fromLocalFile(folder.filePath("gone.jpg")), std::nullopt, false, true}};
    WorkspaceStore &store = workspaces->store(QUuid::createUuid());
    ASSERT_TRUE(QCoro::waitFor(SessionRestore::restore(&store, goneSelection)));
    EXPECT_EQ(store.selection().selectedIDs, QSet<QString>{ImageAsset::identifier(files[0])});
    // Nothing left to open: nothing changes.
    WorkspaceSnapshot allGone;
    // A web address is not a local file, so no file is left and restore() reports false without
    // starting a session.
    allGone.files = {{QUrl("https://example.com/a.jpg"), std::nullopt, true, true}};
    WorkspaceStore &untouched = workspaces->store(QUuid::createUuid());
    EXPECT_FALSE(QCoro::waitFor(SessionRestore::restore(&untouched, allGone)));
    EXPECT_FALSE(untouched.session().has_value());
}

TEST_F(AppWorkspacesTest, OnlyRegularFilesAndFoldersAreTakenFromARecord)
{
    // Opening a pipe for reading can block until someone writes to it, so a record must not lead
    // the program to open one. The name ends in .jpg to show that the extension does not decide.
    const QString fifo = folder.filePath("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(SessionRestore::resolve({QUrl::fromLocalFile(fifo), std::nullopt, true, true}), std::nullopt);
    // This path exists, but it is a device and not a regular file.
    EXPECT_EQ(SessionRestore::resolve({QUrl::fromLocalFile("/dev/null"), std::nullopt, true, true}), std::nullopt);
    EXPECT_EQ(SessionRestore::resolve({QUrl("https://example.com/a.jpg"), std::nullopt, true, true}), std::nullopt);
    const QUrl image = writeImage("a.jpg");
    EXPECT_EQ(SessionRestore::resolve({image, std::nullopt, true, true}), image);
    EXPECT_EQ(SessionRestore::resolve({QUrl::fromLocalFile(folder.path()), std::nullopt, true, true}),
              QUrl::fromLocalFile(folder.path()));
}

TEST_F(AppWorkspacesTest, TheRecordIsWrittenAgainShortlyAfterTheWindowsChange)
{
    makeRegistry();
    runLaunch();
    WorkspaceStore *store = workspaces->open({writeImage("a.jpg")}, OpenSource::finder, true);
    ASSERT_TRUE(waitForSession(*store));
    // No quit: a crash now would still find this window in the record.
    EXPECT_TRUE(waitUntil([this] { return sessionStore.load().size() == 1; }));
    // No window opens or closes here: a changed setting alone has to bring about another write.
    store->setThumbnailSize(200);
    // value(0) gives a default snapshot for an empty list, so polling is fine even if no window
    // can be loaded yet.
    EXPECT_TRUE(waitUntil([this] { return sessionStore.load().value(0).thumbnailSize == 200; }));
}

TEST_F(AppWorkspacesTest, AQuitWhileSavedWindowsReopenKeepsTheRecord)
{
    WorkspaceSnapshot saved;
    saved.files = {{writeImage("a.jpg"), std::nullopt, true, true}};
    // The same window twice, so that a record written halfway through would show as fewer than
    // two.
    sessionStore.save({saved, saved});
    makeRegistry();
    // Started without waiting: the coroutine runs up to its first suspension and returns here with
    // the windows not all reopened.
    QCoro::Task<> launch = workspaces->launch();
    // Without this the test would prove nothing, because a finished launch would save two windows
    // anyway.
    ASSERT_FALSE(workspaces->hasCompletedLaunch());
    // A save at this moment must leave the old record in place, or the windows not yet reopened
    // would be lost.
    workspaces->saveSession();
    EXPECT_EQ(sessionStore.load().size(), 2);
    QCoro::waitFor(launch);
    // Now the save describes the live windows, and there are two of them again.
    workspaces->saveSession();
    EXPECT_EQ(sessionStore.load().size(), 2);
}

TEST_F(AppWorkspacesTest, ReopeningShowsAWindowAndTheDialogOnlyWhenEveryWindowIsEmpty)
{
    preferences.completeWelcome();
    makeRegistry(false);
    // Nothing to bring forward and no opener yet: left to the platform.
    EXPECT_TRUE(workspaces->reopen(false));
    installWindowOpener();
    runLaunch();
    ASSERT_EQ(panels.size(), 1);
    // An empty optional is a dialog closed without a choice, as opposed to a list of files.
    std::exchange(panelCompletion, {})(std::nullopt);
    EXPECT_TRUE(workspaces->reopen(true));
    revealed.clear();
    EXPECT_FALSE(workspaces->reopen(false));
    EXPECT_EQ(revealed, QList<QUuid>{workspaces->primaryID()});
    // One dialog came from the launch and one from reopen(false). The reopen(true) between them
    // opened none and returned true.
    EXPECT_EQ(panels.size(), 2);
    // The dialog must be ended first. While one is running another request opens none, and the
    // last check would pass for the wrong reason.
    std::exchange(panelCompletion, {})(std::nullopt);
    // A window with files: brought forward, no dialog.
    WorkspaceStore *store = workspaces->open({writeImage("a.jpg")}, OpenSource::finder, true);
    ASSERT_TRUE(waitForSession(*store));
    EXPECT_FALSE(workspaces->reopen(false));
    EXPECT_EQ(panels.size(), 2);
}

TEST_F(AppWorkspacesTest, ServicesCompressionsShareOneStoreThatNoRequestReuses)
{
    makeRegistry(false);
    QList<QUuid> compressionWindows;
    // Nothing can show a compression window yet, so the request has to be kept until the hook is
    // set.
    workspaces->showServiceCompression();
    const std::optional<QUuid> id = workspaces->serviceCompressionID();
    ASSERT_TRUE(id.has_value());
    workspaces->setShowCompressionWindow([&](const QUuid &shownID) { compressionWindows.append(shownID); });
    // Setting the hook delivered the waiting request at once, for the id that was already given
    // out.
    EXPECT_EQ(compressionWindows, QList<QUuid>{*id});
    workspaces->showServiceCompression();
    // A second request shows the same window again and does not create another store.
    EXPECT_EQ(compressionWindows, (QList<QUuid>{*id, *id}));
    EXPECT_EQ(&workspaces->serviceCompressionStore(), workspaces->existingStore(*id));
    // The empty primary store takes requests, never the Services store.
    WorkspaceStore *target = workspaces->open({writeImage("a.jpg")}, OpenSource::direct, true);
    EXPECT_EQ(target, &workspaces->store(workspaces->primaryID()));
    ASSERT_TRUE(waitForSession(*target));
    target = workspaces->open({writeImage("b.jpg")}, OpenSource::direct, true);
    // The primary window is taken by now and the Services store holds no files, so it would be the
    // obvious empty window to reuse. It must be passed over.
    EXPECT_NE(target, workspaces->existingStore(*id));
}

TEST_F(AppWorkspacesTest, TheRecordListsWindowsRearmostFirst)
{
    makeRegistry();
    QList<QUuid> ids;
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const char *name : {"front.jpg", "back.jpg", "none.jpg"}) {
        // Passing false gives each file a window of its own, even while the primary one is empty.
        WorkspaceStore *store = workspaces->open({writeImage(name)}, OpenSource::filePanel, false);
        ASSERT_TRUE(waitForSession(*store));
        ids.append(*workspaces->identifier(store));
        // A widget is made for all three, but only the first two are presented to the registry
        // below.
        windows.push_back(std::make_unique<QWidget>());
    }
    // "none" has no window; "back" was active before "front".
    workspaces->scenePresented(ids[0], windows[0].get());
    workspaces->scenePresented(ids[1], windows[1].get());
    // The window activated last counts as frontmost, so "front" has to come after "back".
    workspaces->windowActivated(ids[1]);
    workspaces->windowActivated(ids[0]);
    QStringList order;
    for (const WorkspaceSnapshot &snapshot : workspaces->sessionSnapshots())
        order.append(snapshot.files.first().url.fileName());
    EXPECT_EQ(order, (QStringList{"none.jpg", "back.jpg", "front.jpg"}));
}

TEST_F(AppWorkspacesTest, FilesACompressionReplacedAreFollowedByEveryWindow)
{
    makeRegistry();
    const QUrl original = writeImage("a.jpg");
    QList<WorkspaceStore *> stores;
    for (int window = 0; window < 2; ++window) {
        // With true the second request would only bring the first window forward, and both have to
        // show the same file.
        stores.append(workspaces->open({original}, OpenSource::direct, false));
        ASSERT_TRUE(waitForSession(*stores.last()));
    }
    const QUrl renamed = QUrl::fromLocalFile(folder.filePath("a_compressed.jpg"));
    ASSERT_TRUE(QFile::rename(original.toLocalFile(), renamed.toLocalFile()));
    // Only the first window's queue reports the change, yet the second window has to follow it
    // too.
    workspaces->compressionQueue(stores.first())->didReplaceFiles({{original, renamed}});
    // The windows catch up in their own time, and the current asset is tested before its URL
    // because it may be missing meanwhile.
    for (WorkspaceStore *store : stores)
        EXPECT_TRUE(waitUntil([store, renamed] { return store->currentAsset() && store->currentAsset()->url == renamed; }));
}

TEST_F(AppWorkspacesTest, ClosingAWindowForgetsItsStoreAndItsQueuedShow)
{
    makeRegistry(false);
    const QUuid id = QUuid::createUuid();
    workspaces->presentWindow(id);
    // Asking for the same window twice queues it once.
    workspaces->presentWindow(id);
    EXPECT_EQ(workspaces->pendingWindows(), QList<QUuid>{id});
    EXPECT_NE(workspaces->compressionQueue(id), nullptr);
    workspaces->workspaceDidClose(id);
    EXPECT_TRUE(workspaces->pendingWindows().isEmpty());
    // Looks the id up without creating anything, whereas store() would make a new store for it and
    // hide the removal.
    EXPECT_EQ(workspaces->existingStore(id), nullptr);
    // The primary store comes back when it is asked for.
    workspaces->workspaceDidClose(workspaces->primaryID());
    EXPECT_NE(workspaces->existingStore(workspaces->primaryID()), nullptr);
}

} // namespace
