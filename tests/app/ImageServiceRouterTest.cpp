// The Services router over a window registry with recording windows: what
// "compress" queues, when it asks to save, when it refuses, one request at a
// time, and where the tools start.
#include "ShellFixture.h"
#include "../platform/AnimationFixtures.h"

#include "app/AppTerminationController.h"
#include "app/ImageServiceRouter.h"
#include "compression/queue/CompressionQueue.h"
#include "export/service/ImageConversionService.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/FileSystemError.h"
#include "model/values/OrthogonalTransform.h"
#include "workspace/CutoutState.h"
#include "workspace/EraseState.h"
#include "workspace/LibrarySession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <qcoro/qcorosignal.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Action = ImageServiceAction;
using Ending = RequestOutcome::Kind;

// Holds an awaiting coroutine until released.
class Latch : public QObject
{
    Q_OBJECT

public:
    // Resumes the coroutines waiting at this moment. A signal is not remembered, so one that
    // begins to wait later stays held until the next release.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// Holds conversions in their decode, on the conversion thread, while shut.
class ConversionGate
{
public:
    // Holds the decodes that reach pass() from now on; one that is already past it runs on.
    void shut()
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            // The lock is given up before the notify, so a woken thread does not run straight into
            // a mutex that is still held.
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void pass()
    {
        // Returns at once while the gate is open. The predicate is checked again after each wake,
        // so a spurious one does not let a conversion through.
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    // Open from the start, so tests that never touch the gate convert as usual.
    bool m_open = true;
};

// Runs a real router over the shell fixture's registry, with its ways out replaced by recorders:
// alerts, outcomes and the compression windows asked for end up in lists. A test writes its
// images, sends requests by name, waits for settled() and then reads the lists and the queue.
class ImageServiceRouterTest : public ShellTest
{
protected:
    void SetUp() override
    {
        // The gate is captured as a shared pointer because the decode runs on another thread,
        // which may still be in pass() when the fixture lets go of it.
        storeServices.conversionDecode = [gate = conversionGate](const QUrl &url, const CancellationToken &token) {
            gate->pass();
            return ImageConversionService::defaultDecode(url, token);
        };
        makeRegistry();
        workspaces->setShowCompressionWindow([this](const QUuid &id) { compressionWindows.append(id); });
        router = std::make_unique<ImageServiceRouter>(*workspaces);
        // The message is recorded before the coroutine can suspend, so a test sees the alert while
        // it is still held. The router regards the alert as dismissed when this task ends.
        router->presentError = [this](QString message) -> QCoro::Task<> {
            alerts.append(message);
            if (holdAlerts)
                co_await qCoro(this->latch.get(), &Latch::released);
        };
    }
    void TearDown() override
    {
        // Opened first, in case a failed test left the gate shut with a conversion thread waiting
        // in it. The router goes next, while the registry it refers to still exists.
        conversionGate->open();
        router.reset();
    }

    // The path with its links resolved, for comparing with what the router or a window reports.
    // The file must exist, since canonicalFilePath() is empty for one that does not.
    QUrl item(const QString &name) const { return QUrl::fromLocalFile(QFileInfo(folder.filePath(name)).canonicalFilePath()); }
    // Only puts the request in line; nothing has to have happened when it returns. Names are taken
    // relative to the test folder, and the outcome is recorded whenever the router tells it.
    void send(Action action, const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(QUrl::fromLocalFile(folder.filePath(name)));
        router->enqueue(ImageServiceRequest::make(action, urls),
                        [this](const RequestOutcome &outcome) { outcomes.append(outcome); });
    }
    bool settled() { return waitUntil([&] { return !router->isWorking(); }); }
    // The jobs in the services window's queue, in queue order, as names relative to the test
    // folder. Without a queue the list is empty, as it is for a queue without jobs.
    QStringList queued()
    {
        QStringList names;
        if (CompressionQueue *queue = workspaces->compressionQueue(&workspaces->serviceCompressionStore())) {
            for (const CompressionJob &job : queue->jobs())
                names.append(QDir(folder.path()).relativeFilePath(job.source.toLocalFile()));
        }
        return names;
    }
    // A new window showing `names`, the first with an unsaved rotation.
    WorkspaceStore &editedWindow(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(QUrl::fromLocalFile(folder.filePath(name)));
        WorkspaceStore *store = workspaces->open(urls, OpenSource::direct, false);
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // reference, hence EXPECT here and in window().
        EXPECT_TRUE(store && waitForSession(*store));
        // The rotation needs a current asset with its image loaded, so the edit waits for both.
        EXPECT_TRUE(waitUntil([&] { return store->isCurrentImageLoaded(); }));
        store->editSession(store->currentAsset()->id)->applyGeometry(GeometryCommand::rotateRight);
        return *store;
    }

    // A new window showing `name`, its image on screen.
    WorkspaceStore &window(const QString &name)
    {
        // Unlike editedWindow() this leaves the image unedited, so a refusal cannot come from
        // unsaved changes.
        WorkspaceStore *store = workspaces->open({QUrl::fromLocalFile(folder.filePath(name))}, OpenSource::direct, false);
        EXPECT_TRUE(store && waitForSession(*store));
        EXPECT_TRUE(waitUntil([&] { return store->isCurrentImageLoaded(); }));
        return *store;
    }

    std::shared_ptr<ConversionGate> conversionGate = std::make_shared<ConversionGate>();
    std::unique_ptr<ImageServiceRouter> router;
    QStringList alerts;
    // How each request sent ended, in the order they were told.
    QList<RequestOutcome> outcomes;
    // While set, each alert stays up until the latch is released. It has to be set before the
    // request that fails is sent.
    bool holdAlerts = false;
    std::unique_ptr<Latch> latch = std::make_unique<Latch>();
    // The windows asked to show compression, in order; a repeated request for the same window
    // appears twice.
    QList<QUuid> compressionWindows;
};

TEST_F(ImageServiceRouterTest, CompressQueuesFilesAndTheImagesDirectlyInFoldersEachOnce)
{
    writeImage("a.jpg");
    ASSERT_TRUE(QDir(folder.path()).mkpath("dir/sub"));
    writeImage("dir/c.jpg");
    writeImage("dir/sub/deep.jpg");
    // A hard link gives the same file a second name without any link to resolve, so comparing
    // paths would not find the duplicate.
    ASSERT_EQ(::link(QFile::encodeName(folder.filePath("a.jpg")).constData(),
                     QFile::encodeName(folder.filePath("dir/b-link.jpg")).constData()), 0);
    send(Action::compress, {"a.jpg", "dir"});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    // dir/b-link.jpg is dropped as the file a.jpg already stands for, and deep.jpg lies one level
    // too deep. That leaves two of the four names.
    EXPECT_EQ(queued(), (QStringList{"a.jpg", "dir/c.jpg"}));
    EXPECT_EQ(compressionWindows, QList<QUuid>{*workspaces->serviceCompressionID()});
    // The mark that keeps the window reserved during a request has to be lifted when it ends, or
    // later requests would find it busy.
    EXPECT_FALSE(workspaces->serviceCompressionStore().isPreparingCompression());
}

TEST_F(ImageServiceRouterTest, ASecondRequestWaitsUntilTheFirstAlertIsDismissed)
{
    // The folder holds a subfolder but no image, so the listing works and the request fails for
    // want of images.
    ASSERT_TRUE(QDir(folder.path()).mkpath("empty/sub"));
    writeImage("a.jpg");
    holdAlerts = true;
    // Sent back to back without waiting, so the second is in line while the first one's alert is
    // up.
    send(Action::compress, {"empty"});
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{"The selected folders contain no images. Subfolders are not included."});
    // The failure is told as its alert comes up, not once it is dismissed.
    const RequestOutcome failed{Ending::failed, "The selected folders contain no images. Subfolders are not included."};
    EXPECT_EQ(outcomes, QList<RequestOutcome>{failed});
    // Gives the event loop time in which a second request that did not wait would fill the queue.
    QTest::qWait(50);
    EXPECT_TRUE(queued().isEmpty()) << "the second waits for the alert";
    // The presenter is known to be waiting by now: it records the alert and suspends in the same
    // step, and the alert has been seen.
    latch->release();
    ASSERT_TRUE(settled());
    EXPECT_EQ(queued(), QStringList{"a.jpg"});
    EXPECT_EQ(outcomes, (QList<RequestOutcome>{failed, {Ending::done}}));
}

TEST_F(ImageServiceRouterTest, UnsavedEditsAreSavedFirstOrStopTheRequestSilently)
{
    writeImage("a.jpg");
    WorkspaceStore &window = editedWindow({"a.jpg"});
    QList<ImageAsset> saved;
    // Stands in for a save without writing a file. It expects a plain save in place, not a save
    // under another name, and reports success.
    window.saveHandler = [&saved](ImageAsset asset, bool isSave, bool saveAs) -> QCoro::Task<bool> {
        EXPECT_TRUE(isSave);
        EXPECT_FALSE(saveAs);
        saved.append(asset);
        co_return true;
    };
    int asked = 0;
    // The first answer is no, the second yes, with the same window and the same unsaved rotation.
    bool answer = false;
    window.confirmCompressionSave = [&] {
        ++asked;
        return answer;
    };
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(queued().isEmpty());
    // Declining is the user's own choice, so the request ends as stopped rather than failed and no
    // alert comes up.
    EXPECT_EQ(outcomes, QList<RequestOutcome>{{Ending::stopped}});

    // Nothing was saved in the first round, so the edit is still there and the question comes
    // again, which makes two in all.
    answer = true;
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(outcomes, (QList<RequestOutcome>{{Ending::stopped}, {Ending::done}}));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(queued(), QStringList{"a.jpg"});
    // The edited window takes part in the request as well, and its mark must be lifted too.
    EXPECT_FALSE(window.isPreparingCompression());
}

TEST_F(ImageServiceRouterTest, TheSameFileEditedInTwoWindowsIsBusyBeforeAnySave)
{
    writeImage("a.jpg");
    WorkspaceStore &first = editedWindow({"a.jpg"});
    writeImage("b.jpg");
    // The second window also shows b.jpg, and the assertion below makes sure that this open gave a
    // window of its own instead of the first one again.
    WorkspaceStore &second = editedWindow({"a.jpg", "b.jpg"});
    ASSERT_NE(&first, &second);
    int asked = 0;
    // Both windows would agree to save, as the count is above zero from the first question on. A
    // request that went as far as asking would therefore go through, and the count would show it.
    for (WorkspaceStore *store : {&first, &second})
        store->confirmCompressionSave = [&] { return ++asked > 0; };
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(alerts, QStringList{"Finish the current edit or file operation, then try again."});
    // Two windows hold different unsaved states of one file, so saving either could overwrite the
    // other. The clash has to be found before any question is put.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(ImageServiceRouterTest, CompressWhileTheServicesWindowCompressesBringsItForwardAndQueuesNothing)
{
    writeImage("a.jpg");
    writeImage("b.jpg");
    // Fills the queue by way of a first request, so the run below has a job to work on.
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(settled());
    ASSERT_EQ(queued(), QStringList{"a.jpg"});
    CompressionQueue *queue = workspaces->compressionQueue(&workspaces->serviceCompressionStore());
    // Held stages do not finish, which keeps the queue running for as long as the second request
    // needs.
    backend->holdStages = true;
    queue->start(true);
    ASSERT_TRUE(queue->isRunning());

    // The first request has already asked for the window; cleared, the list shows what the second
    // one does.
    compressionWindows.clear();
    send(Action::compress, {"b.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(alerts, QStringList{"Wait for the current compression to finish, then try again."});
    EXPECT_EQ(compressionWindows, QList<QUuid>{*workspaces->serviceCompressionID()});
    // b.jpg is not added behind the running job, and the next line checks that the refusal leaves
    // no mark on the window.
    EXPECT_EQ(queued(), QStringList{"a.jpg"});
    EXPECT_FALSE(workspaces->serviceCompressionStore().isPreparingCompression());

    // The cancelled run can wind down only once its held stages return, so they are released and
    // the queue awaited before the fixture is torn down.
    queue->cancelRun();
    while (!backend->held.isEmpty())
        backend->release();
    ASSERT_TRUE(waitUntil([&] { return !queue->isBusy(); }));
}

// A window converting or cropping the file takes part in the request and is
// not idle: compress and the tools refuse before saving or starting anything.
TEST_F(ImageServiceRouterTest, AWindowConvertingOrCroppingTheFileIsBusy)
{
    struct Case
    {
        const char *name;
        // Brings the window into the busy state and asserts that it got there. An ASSERT inside it
        // leaves just this function, not the test.
        std::function<void(WorkspaceStore &)> occupy;
    };
    const QList<Case> cases{
        {"converting",
         [this](WorkspaceStore &store) {
             // Shut before the conversion starts, so its decode stops at the gate and the progress
             // is still there while both requests are refused.
             conversionGate->shut();
             ASSERT_TRUE(store.canConvert());
             store.convert(ExportFormat::png);
             ASSERT_TRUE(store.conversionProgress());
         }},
        {"cropping",
         [](WorkspaceStore &store) {
             store.toggleCrop();
             ASSERT_TRUE(store.crop());
         }},
    };
    const QString busy = QStringLiteral("Finish the current edit or file operation, then try again.");
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case has a file and window of its own, converting.jpg and cropping.jpg, so that
        // what the first leaves behind cannot decide the second.
        const QString name = QString::fromLatin1(test.name) + QStringLiteral(".jpg");
        writeImage(name);
        WorkspaceStore &store = window(name);
        int asked = 0;
        store.confirmCompressionSave = [&asked] { return ++asked > 0; };
        test.occupy(store);
        alerts.clear();
        send(Action::compress, {name});
        ASSERT_TRUE(settled());
        send(Action::erase, {name});
        ASSERT_TRUE(settled());
        // One refusal from compress and one from erase, both with the same words.
        EXPECT_EQ(alerts, (QStringList{busy, busy}));
        EXPECT_TRUE(queued().isEmpty());
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(store.erase());
        EXPECT_FALSE(store.isPreparingCompression());
        // Both ways out are taken whichever case ran; opening a gate that is open changes nothing.
        // The wait lets a held conversion finish before the next case starts.
        conversionGate->open();
        store.endCrop();
        ASSERT_TRUE(waitUntil([&] { return store.isIdle(); }));
    }
}

TEST_F(ImageServiceRouterTest, ToolsRefuseAnAnimatedImage)
{
    QFile gif(folder.filePath("moving.gif"));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
    gif.write(AnimationFixtures::gif({10, 10, 10}, 0));
    // Closed before the request, so the buffered bytes are on disk when the window reads them.
    gif.close();
    const QString unsupported =
        QStringLiteral("This tool needs a still image. Open the file and create a static copy first.");

    // Not open anywhere: a window opens it, and the tool stays closed.
    send(Action::cutout, {"moving.gif"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(alerts, QStringList{unsupported});
    WorkspaceStore *shown = nullptr;
    // The window that was opened is found by the image it shows, compared by resolved path.
    for (WorkspaceStore *store : workspaces->orderedStores()) {
        if (store->currentAsset() && store->currentAsset()->url == item("moving.gif"))
            shown = store;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->cutout());

    // Shown already: the same answer from that window.
    const qsizetype windows = workspaces->orderedStores().size();
    alerts.clear();
    send(Action::erase, {"moving.gif"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(alerts, QStringList{unsupported});
    EXPECT_EQ(workspaces->orderedStores().size(), windows);
    EXPECT_FALSE(shown->erase());
}

TEST_F(ImageServiceRouterTest, ToolsOpenTheImageAndStartOnceItShows)
{
    writeImage("a.jpg");
    ASSERT_TRUE(QDir(folder.path()).mkpath("dir"));
    // A folder is refused even though it is a single item, because a tool needs an image file.
    send(Action::resize, {"dir"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(alerts, QStringList{"Select one image to use this tool."});

    alerts.clear();
    send(Action::resize, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    WorkspaceStore *shown = nullptr;
    for (WorkspaceStore *store : workspaces->orderedStores()) {
        if (store->currentAsset() && store->currentAsset()->url == item("a.jpg"))
            shown = store;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isResizePresented());

    // Erase on the image a grid window shows: viewer mode, the image alone,
    // and the tool open on it; asked again, the window only comes forward.
    shown->setResizePresented(false);
    shown->setMode(WorkspaceStore::Mode::grid);
    send(Action::erase, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    EXPECT_EQ(shown->mode(), WorkspaceStore::Mode::viewer);
    // Keeping the pointer also keeps this state alive, so a new one could not turn up at the same
    // address. The comparison below therefore proves that the second request did not start erasing
    // afresh.
    const std::shared_ptr<EraseState> erase = shown->erase();
    ASSERT_TRUE(erase);
    // Drops what the earlier requests brought forward, so that one entry below stands for the
    // repeated request.
    revealed.clear();
    send(Action::erase, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown->erase(), erase);
    EXPECT_EQ(revealed, QList<QUuid>{*workspaces->identifier(shown)});
    // Closed so that background removal starts in a window with no tool open.
    shown->closeErase();

    // Background removal starts on it the same way.
    send(Action::cutout, {"a.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(shown->cutout());
    // A service request counts as a request to open something, which also keeps the default viewer
    // prompt from appearing by itself.
    EXPECT_FALSE(workspaces->allowsAutomaticDefaultViewerPrompt());
    EXPECT_TRUE(workspaces->receivedOpenRequest());
}

// Windows are matched to a request by the paths they show with their links
// resolved; the resolving runs on workers, never on the main thread, however
// many images the windows show.
TEST_F(ImageServiceRouterTest, WindowsAreFoundThroughLinksResolvedOffTheMainThread)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath("real"));
    // The images lie in real and are shown through link, so the paths in the window and in the
    // requests differ until the link is resolved.
    ASSERT_TRUE(QFile::link(folder.filePath("real"), folder.filePath("link")));
    QStringList shownNames;
    for (int index = 0; index < 20; ++index) {
        writeImage(QStringLiteral("real/%1.jpg").arg(index));
        shownNames.append(QStringLiteral("link/%1.jpg").arg(index));
    }
    struct Calls
    {
        // Atomic because the workers may count at the same time.
        std::atomic<int> onMainThread = 0;
        std::atomic<int> elsewhere = 0;
    };
    auto calls = std::make_shared<Calls>();
    // The capture copies the router's own resolver before the assignment replaces it, so the
    // wrapper calls the original and not itself.
    router->resolveLinks = [calls, resolve = router->resolveLinks](const QUrl &url) {
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? calls->onMainThread
                                                                              : calls->elsewhere);
        return resolve(url);
    };
    // All twenty images are in one window, and the first, link/0.jpg, carries the unsaved
    // rotation.
    WorkspaceStore &shown = editedWindow(shownNames);
    int asked = 0;
    // Answers no, so the request stops after the question. Being asked at all shows that the
    // window was matched to real/0.jpg.
    shown.confirmCompressionSave = [&asked] {
        ++asked;
        return false;
    };

    // The edited image, shown through the link, is the one to save first.
    send(Action::compress, {"real/0.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    EXPECT_TRUE(queued().isEmpty());

    // The tool starts in the window that shows the image through the link.
    const qsizetype windows = workspaces->orderedStores().size();
    revealed.clear();
    // The window is showing another image at this point, so it has to move to this one before the
    // tool can start.
    send(Action::resize, {"real/1.jpg"});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    EXPECT_EQ(workspaces->orderedStores().size(), windows);
    EXPECT_EQ(revealed, QList<QUuid>{*workspaces->identifier(&shown)});
    ASSERT_TRUE(shown.currentAsset());
    // The window keeps the path it was opened with; the resolved path serves for matching and does
    // not replace it.
    EXPECT_EQ(shown.currentAsset()->url, QUrl::fromLocalFile(folder.filePath("link/1.jpg")));
    EXPECT_TRUE(shown.isResizePresented());

    EXPECT_EQ(calls->onMainThread, 0);
    // Two requests over twenty shown images make at least 40 resolves. It is a lower bound, so
    // further ones do no harm.
    EXPECT_GE(calls->elsewhere, 2 * shownNames.size());
}

TEST_F(ImageServiceRouterTest, CancellingDropsWhatWaitsAndShowsNothing)
{
    writeImage("a.jpg");
    WorkspaceStore &window = editedWindow({"a.jpg"});
    window.confirmCompressionSave = [] { return true; };
    auto release = std::make_shared<Latch>();
    // Keeps the first request inside its save until the latch is released, which leaves time to
    // cancel it half way.
    window.saveHandler = [release](ImageAsset, bool, bool) -> QCoro::Task<bool> {
        co_await qCoro(release.get(), &Latch::released);
        co_return true;
    };
    send(Action::compress, {"a.jpg"});
    // This one is still waiting when the cancel comes, so both kinds of request are covered.
    send(Action::resize, {"a.jpg"});
    ASSERT_TRUE(waitUntil([&] { return window.isPreparingCompression(); }));
    // Cancelled before the save is let go. The save still reports success, and the request must
    // notice the cancel afterwards and queue nothing.
    router->cancelPendingRequests();
    release->release();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_FALSE(window.isPreparingCompression());
    EXPECT_FALSE(workspaces->serviceCompressionStore().isPreparingCompression());
    EXPECT_FALSE(window.isResizePresented());
    // Each ends as stopped, the one that waited and the one under way.
    EXPECT_EQ(outcomes, (QList<RequestOutcome>{{Ending::stopped}, {Ending::stopped}}));
}

TEST_F(ImageServiceRouterTest, AFolderThatCannotBeListedFailsWithTheSystemsReasonAndTheRouterGoesOn)
{
    writeImage("a.jpg");
    ASSERT_TRUE(QDir(folder.path()).mkpath("locked"));
    // The folder does hold an image, so the failure cannot be taken for that of a folder without
    // images.
    writeImage("locked/b.jpg");
    const QByteArray locked = QFile::encodeName(folder.filePath("locked"));
    // Without any permissions the folder cannot be listed. They are given back after the requests,
    // so that the temporary folder can be removed.
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    // Permissions do not stop the superuser: the listing fails for it as it
    // would for the user.
    if (::geteuid() == 0) {
        // Throws for the locked folder alone and passes other folders to the real listing.
        router->listFolder = [](const QUrl &url) -> QList<LibrarySession::FolderImage> {
            if (url.toLocalFile().endsWith(QLatin1String("/locked")))
                throw FileSystemError(FileError::fromErrno(EACCES, url.toLocalFile()));
            return LibrarySession::folderImages(url);
        };
    }
    send(Action::compress, {"locked"});
    send(Action::compress, {"a.jpg"});
    ASSERT_TRUE(settled());
    ::chmod(locked.constData(), 0700);
    // The alert gives the folder's path followed by the system's text for the error. The second
    // request is queued all the same.
    EXPECT_EQ(alerts, QStringList{item("locked").toLocalFile() + ": Permission denied"});
    EXPECT_EQ(queued(), QStringList{"a.jpg"});
    EXPECT_FALSE(workspaces->serviceCompressionStore().isPreparingCompression());

    // Quitting is tried as well, since a request that failed but left a window marked as busy
    // could hold it up.
    AppTerminationController termination;
    termination.workspaces = [this] {
        QList<AppTerminationController::Workspace> list;
        for (WorkspaceStore *store : workspaces->orderedStores())
            list.append({store, workspaces->compressionQueue(store)});
        return list;
    };
    termination.confirmStopCompression = [] { return true; };
    std::optional<bool> quits;
    // The answer comes at once or later through the callback. Both end up in quits, so the wait
    // below covers either way.
    if (termination.shouldTerminate([&quits](bool terminate) { quits = terminate; })
        == AppTerminationController::Answer::now)
        quits = true;
    ASSERT_TRUE(waitUntil([&] { return quits.has_value(); }));
    EXPECT_TRUE(*quits);
}

// The alerts the default presenter has on screen.
QList<QMessageBox *> shownAlerts()
{
    // The top-level widgets include hidden ones, so an alert that was closed but not yet deleted
    // is left out by the visibility test.
    QList<QMessageBox *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *alert = qobject_cast<QMessageBox *>(widget); alert && alert->isVisible())
            found.append(alert);
    }
    return found;
}

TEST_F(ImageServiceRouterTest, TheAlertClosedEitherWayLetsTheNextRequestRunAndShowsOneAtATime)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath("empty"));
    writeImage("a.jpg");
    writeImage("b.jpg");
    // Puts the real message box in place of the fixture's recorder, so alerts stays empty in this
    // test.
    router->presentError = &ImageServiceRouter::presentErrorAlert;
    // The two ways to dismiss an alert, its button and closing its window. Either has to end the
    // presenter's wait, or the queue would stand still.
    const std::function<void(QMessageBox &)> closings[] = {
        [](QMessageBox &alert) { alert.buttons().value(0)->click(); },
        [](QMessageBox &alert) { alert.close(); },
    };
    // Each turn queues another file, because a.jpg may still be in the queue in the second turn
    // and would prove nothing there.
    const QString names[] = {"a.jpg", "b.jpg"};
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        // The queue's failure waits behind the alert on screen.
        router->showError(QStringLiteral("Select one image to use this tool."));
        send(Action::compress, {"empty"});
        send(Action::compress, {names[turn]});
        ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
        // Leaves time for a second alert to appear beside the first if they did not wait for each
        // other.
        QTest::qWait(20);
        ASSERT_EQ(shownAlerts().size(), 1);
        EXPECT_EQ(shownAlerts().value(0)->informativeText(), "Select one image to use this tool.");
        closings[turn](*shownAlerts().value(0));
        // Once the first is closed, the failure of the empty folder takes its place. The file sent
        // last is queued after that one is closed too.
        ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
        QTest::qWait(20);
        ASSERT_EQ(shownAlerts().size(), 1);
        EXPECT_EQ(shownAlerts().value(0)->informativeText(),
                  "The selected folders contain no images. Subfolders are not included.");
        closings[turn](*shownAlerts().value(0));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(shownAlerts().isEmpty());
        EXPECT_TRUE(queued().contains(names[turn])) << qPrintable(queued().join(' '));
    }
}

} // namespace

#include "ImageServiceRouterTest.moc"
