// The primary in this process, later launches of the real program beside it.
#include "app/Application.h"
#include "app/ImageServiceRouter.h"
#include "app/AppWorkspaces.h"
#include "support/TestImages.h"
#include "workspace/WorkspaceStore.h"
#include "app/WorkspaceWindow.h"
#include "compression/queue/CompressionQueue.h"
#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "platform/SingleInstance.h"
#include "system/AppUpdater.h"
#include "system/UpdateEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace {

using Verb = InstanceRequest::Verb;

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        for (const char *name : {"a.jpg", "b.jpg"}) {
            QFile file(files.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The channel of this test process, which the launches below share.
        const FileResult<QString> channel = SingleInstance::prepareFolder();
        ASSERT_TRUE(channel.ok());
        SingleInstance::Claim claim = SingleInstance::claim(*channel, [] { return InstanceRequest{}; });
        ASSERT_EQ(claim.outcome, SingleInstance::Claim::Outcome::primary);
        lock = std::move(claim.lock);
    }

    // Writes a JPEG of the given size as "photo.jpg" in the files' folder.
    void writePhoto(int width = TestImageSpec().width, int height = TestImageSpec().height)
    {
        TestImageSpec jpeg;
        jpeg.format = QStringLiteral("jpg");
        jpeg.width = width;
        jpeg.height = height;
        TestImages::write(files.filePath("photo.jpg"), jpeg);
    }

    // Runs the program with `arguments` in the files' folder; its exit code.
    // An argument that starts with "$(" is expanded by the shell, so that it
    // can hold bytes that are not UTF-8.
    int launch(const QStringList &arguments, QByteArray *errors = nullptr)
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(files.path());
        QString command = QStringLiteral("exec \"$0\"");
        QStringList plain;
        for (const QString &argument : arguments) {
            if (argument.startsWith(QLatin1String("$("))) {
                command += QStringLiteral(" \"%1\"").arg(argument);
            } else {
                plain << argument;
                command += QStringLiteral(" \"$%1\"").arg(plain.size() == 1 ? QStringLiteral("1") : QStringLiteral("{%1}").arg(plain.size()));
            }
        }
        program.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), command, QStringLiteral(OSTRANI_EXECUTABLE)} + plain);
        // The launch waits for this process's answer: keep the loop turning.
        EXPECT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000));
        if (errors)
            *errors = program.readAllStandardError();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    QTemporaryDir files;
    std::unique_ptr<SingleInstance::PrimaryLock> lock;
};

TEST_F(ApplicationTest, LaterLaunchesHandTheirRequestsToThePrimary)
{
    writePhoto();
    Application application(*qApp, parseLaunchArguments({"ostrani", files.filePath("a.jpg")}), std::move(lock));
    QSignalSpy requests(&application, &Application::requestReceived);
    application.start();
    // This launch's own files come first.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.takeFirst().at(0).value<InstanceRequest>(),
              (InstanceRequest{Verb::open, {}, {files.filePath("a.jpg")}, {}}));

    struct Row
    {
        const char *name;
        QStringList arguments;
        InstanceRequest expected;
    };
    const Row rows[] = {
        {"a file named relative to the launch's folder", {"b.jpg"}, {Verb::open, {}, {files.filePath("b.jpg")}, {}}},
        {"files and a folder", {files.filePath("a.jpg"), ".", "b.jpg"},
         {Verb::open, {}, {files.filePath("a.jpg"), files.path(), files.filePath("b.jpg")}, {}}},
        {"no file", {}, {Verb::reopen, {}, {}, {}}},
        {"only a missing file", {"missing.jpg"}, {Verb::reopen, {}, {}, {}}},
        {"a service action", {"--service=cutout", "photo.jpg"}, {Verb::service, "cutout", {files.filePath("photo.jpg")}, {}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray errors;
        EXPECT_EQ(launch(row.arguments, &errors), 0) << errors.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 2000));
        EXPECT_EQ(requests.takeFirst().at(0).value<InstanceRequest>(), row.expected);
    }
    EXPECT_TRUE(application.primaryWindow()->isVisible());

    // A service request that cannot be carried out is reported twice, in
    // the same words: by the launch, which ends with status 2, and by the
    // program's alert. Nothing of it is acted on.
    QStringList alerts;
    application.services().presentError = [&alerts](QString message) -> QCoro::Task<> {
        alerts.append(message);
        co_return;
    };
    const QString unknown = "“%1” is not a service action. Use compress, erase, cutout or resize.";
    const std::pair<QStringList, QString> refused[] = {
        {{"--service=Compress", "b.jpg"}, unknown.arg("Compress")},
        {{"--service=sharpen", "b.jpg"}, unknown.arg("sharpen")},
        {{"--service=erase", files.filePath("b.jpg"), "https://example.org/b.png"},
         "Select images or a folder in the file manager, then try again."},
        {{"--service=resize", "b.jpg", "missing.jpg"}, "“missing.jpg”: No such file or directory"},
        {{"--service=resize", "a.jpg", "b.jpg"}, "Select one image to use this tool."},
        // A name that is not valid UTF-8, as a file manager hands it over.
        {{"--service=erase", "$(printf 'photo-\\377.jpg')"},
         QString::fromUtf8("“photo-\uFFFD.jpg”: The name is not valid UTF-8. Rename the file, then try again.")},
    };
    for (const auto &[arguments, message] : refused) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QByteArray errors;
        alerts.clear();
        EXPECT_EQ(launch(arguments, &errors), 2);
        EXPECT_TRUE(errors.contains("ostrani: " + message.toUtf8() + '\n')) << errors.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 2000));
        const InstanceRequest received = requests.takeFirst().at(0).value<InstanceRequest>();
        EXPECT_EQ(received.verb, Verb::serviceFailure);
        EXPECT_TRUE(received.paths.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 2000));
        EXPECT_EQ(alerts, QStringList{message});
    }
    EXPECT_FALSE(application.services().isWorking());

    // Chosen with nothing selected: "compress" shows its window on an empty
    // list, a tool the Open panel.
    alerts.clear();
    EXPECT_EQ(launch({"--service=compress"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 2000));
    requests.clear();
    EXPECT_TRUE(application.workspaces().serviceCompressionID().has_value());
    EXPECT_EQ(launch({"--service=resize"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 2000));
    EXPECT_TRUE(application.workspaces().isOpenPanelRunning());
    application.workspaces().cancelOpenPanels();
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    EXPECT_FALSE(application.services().isWorking());
}

TEST_F(ApplicationTest, AHandedOverFileOpensInTheEmptyWindowAndAgainOnlyRaisesIt)
{
    writePhoto();
    Application application(*qApp, parseLaunchArguments({"ostrani"}), std::move(lock));
    application.start();
    AppWorkspaces &workspaces = application.workspaces();
    // The launch runs on a later turn and shows the primary window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspaces.hasCompletedLaunch(); }, 5000));
    ASSERT_NE(application.primaryWindow(), nullptr);
    EXPECT_TRUE(application.primaryWindow()->isVisible());
    // With the program's icon.
    const QImage icon = application.primaryWindow()->windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(32, 32).alpha(), 255) << "the tile is opaque in the middle";

    EXPECT_EQ(launch({"photo.jpg"}), 0);
    WorkspaceStore &primary = workspaces.store(workspaces.primaryID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary.currentAsset().has_value(); }, 10000));
    EXPECT_EQ(primary.currentAsset()->url, QUrl::fromLocalFile(files.filePath("photo.jpg")));
    EXPECT_EQ(launch({"photo.jpg"}), 0);
    QTest::qWait(100);
    EXPECT_EQ(workspaces.orderedStores().size(), 1);
}

TEST_F(ApplicationTest, ANewWindowOnAFolderAnswersTheKeyboardBeforeAnyClick)
{
    ASSERT_TRUE(QDir(files.path()).mkdir("photos"));
    for (const char *name : {"1.png", "2.png"})
        TestImages::write(files.filePath(QStringLiteral("photos/") + name), TestImageSpec{});
    Application application(*qApp, parseLaunchArguments({"ostrani", files.filePath("photos")}), std::move(lock));
    application.start();
    AppWorkspaces &workspaces = application.workspaces();
    WorkspaceStore &store = workspaces.store(workspaces.primaryID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.isCurrentImageLoaded() && !store.hasOpenTask(); }, 10000));
    WorkspaceWindow *window = application.primaryWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QList<int> asked;
    store.confirmTrash = [&asked](int count) {
        asked.append(count);
        return false;
    };

    // The keys go to the window as the desktop delivers them, with no click
    // into it first.
    // What the window has queued runs before the keys arrive.
    QCoreApplication::processEvents();
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.selection().activeIndex() == 1; }, 2000))
        << "Right did not page";
    QTest::keyClick(window->windowHandle(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 2000)) << "Ctrl+Delete did not ask";
    EXPECT_EQ(asked, QList<int>{1});

    // Tab leaves the picture for the next control, not for the header's size
    // button at the start of the window.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget()->objectName(), "titlebarFileSize");
}

TEST_F(ApplicationTest, AServiceRequestOpensItsFilesAsAPlainOpenDoes)
{
    writePhoto();
    Application application(*qApp, parseLaunchArguments({"ostrani"}), std::move(lock));
    application.start();
    AppWorkspaces &workspaces = application.workspaces();
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspaces.hasCompletedLaunch(); }, 5000));

    EXPECT_EQ(launch({"--service=cutout", "photo.jpg"}), 0);
    WorkspaceStore &primary = workspaces.store(workspaces.primaryID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary.currentAsset().has_value(); }, 10000));
    EXPECT_EQ(primary.currentAsset()->url, QUrl::fromLocalFile(files.filePath("photo.jpg")));
}

// A failure the program finds only after it took the request (here a
// folder it cannot list) ends the launch as a failure found by the launch
// itself does: status 2 and the alert's words.
TEST_F(ApplicationTest, ALaunchEndsAsTheRunningProgramEndsItsServiceRequest)
{
    writePhoto();
    ASSERT_TRUE(QDir(files.path()).mkdir("locked"));
    Application application(*qApp, parseLaunchArguments({"ostrani"}), std::move(lock));
    application.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return application.workspaces().hasCompletedLaunch(); }, 5000));
    QStringList alerts;
    application.services().presentError = [&alerts](QString message) -> QCoro::Task<> {
        alerts.append(message);
        co_return;
    };
    // Root lists a folder of mode 000 all the same: the listing fails here.
    const QString locked = files.filePath("locked");
    application.services().listFolder = [locked](const QUrl &folder) -> QList<LibrarySession::FolderImage> {
        if (folder.toLocalFile() == locked)
            throw FileSystemError(EACCES, locked);
        return LibrarySession::folderImages(folder);
    };
    const QString denied = FileSystemError(EACCES, locked).localizedDescription();

    QByteArray errors;
    EXPECT_EQ(launch({"--service=compress", "locked"}, &errors), 2);
    EXPECT_EQ(errors, "ostrani: " + denied.toUtf8() + '\n');
    EXPECT_EQ(alerts, QStringList{denied});

    // The queue goes on, and a request that is carried out ends the launch
    // with 0 and nothing said.
    alerts.clear();
    EXPECT_EQ(launch({"--service=compress", "photo.jpg"}, &errors), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
    const CompressionQueue *queue
        = application.workspaces().compressionQueue(&application.workspaces().serviceCompressionStore());
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue->jobs().size() == 1; }, 5000));

    // A tool on a file that shows no picture ends without a message in the
    // program: the launch says that nothing was done.
    EXPECT_EQ(launch({"--service=erase", "a.jpg"}, &errors), 1);
    EXPECT_EQ(errors, "ostrani: the running ostrani ended the request without carrying it out\n");
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
}

// The same failure of the program's own launch request: it ends with 2.
TEST_F(ApplicationTest, AProgramWhoseOwnServiceRequestFailsLaterEndsWithTheFailureStatus)
{
    ASSERT_TRUE(QDir(files.path()).mkdir("locked"));
    const QString locked = files.filePath("locked");
    Application application(*qApp, parseLaunchArguments({"ostrani", "--service=compress", locked}), std::move(lock));
    QStringList alerts;
    application.services().presentError = [&alerts](QString message) -> QCoro::Task<> {
        alerts.append(message);
        co_return;
    };
    application.services().listFolder = [](const QUrl &folder) -> QList<LibrarySession::FolderImage> {
        throw FileSystemError(EACCES, folder.toLocalFile());
    };
    EXPECT_EQ(application.exitStatus(), 0);
    application.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    EXPECT_EQ(alerts, QStringList{FileSystemError(EACCES, locked).localizedDescription()});
    EXPECT_EQ(application.exitStatus(), 2);
}

TEST_F(ApplicationTest, AMissingFileOfTheLaunchWinsOverTheSavedWindowsAndItsWindowSaysWhy)
{
    Application application(*qApp, parseLaunchArguments({"ostrani", files.filePath("missing.jpg")}), std::move(lock));
    application.start();
    AppWorkspaces &workspaces = application.workspaces();
    EXPECT_TRUE(workspaces.receivedOpenRequest()) << "the saved windows would reopen";
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspaces.hasCompletedLaunch(); }, 5000));
    WorkspaceWindow *window = application.primaryWindow();
    ASSERT_NE(window, nullptr);
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        alert = window->findChild<QMessageBox *>();
        return alert && alert->isVisible();
    }, 10000));
    EXPECT_EQ(alert->windowTitle(), "Unable to Complete Action");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().contains(files.filePath("missing.jpg"))) << qPrintable(alert->text());
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);

    WorkspaceStore &primary = workspaces.store(workspaces.primaryID());
    EXPECT_TRUE(primary.errorMessage().has_value());
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(primary.errorMessage().has_value()) << "OK clears the message";
    EXPECT_FALSE(workspaces.isOpenPanelRunning());
}

TEST_F(ApplicationTest, AnAlertWithoutATitleOfItsOwnIsTitledWithTheProgramsName)
{
    Application application(*qApp, parseLaunchArguments({"ostrani", files.filePath("a.jpg")}), std::move(lock));
    application.start();
    AppWorkspaces &workspaces = application.workspaces();
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspaces.hasCompletedLaunch(); }, 5000));
    WorkspaceStore &store = workspaces.store(workspaces.primaryID());
    ASSERT_TRUE(bool(store.confirmTrash));
    QString title;
    QTimer::singleShot(0, qApp, [&title] {
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(alert);
        title = alert->windowTitle();
        alert->reject();
    });
    // The Move to Trash question of the program's window.
    store.confirmTrash(1);
    EXPECT_EQ(title, QStringLiteral("Brevlo"));
}

// The decodes a window's store makes itself: the preview of a session build
// and the pipeline's decodes, by pixel size (-1: full resolution).
struct StoreDecodes
{
    struct Record
    {
        QMutex mutex;
        QList<int> previews;
        QList<int> pipeline;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();

    AppWorkspacesServices services() const
    {
        AppWorkspacesServices services;
        services.storeServices.sessionReader.decodePreview =
            [record = record](const QUrl &url, std::optional<int> size, const CancellationToken &token) {
                QMutexLocker locker(&record->mutex);
                record->previews.append(size.value_or(-1));
                locker.unlock();
                return LibrarySession::decodePreview(url, size, token);
            };
        services.storeServices.decode = [record = record](const QUrl &url, std::optional<int> size,
                                                          const CancellationToken &token) {
            QMutexLocker locker(&record->mutex);
            record->pipeline.append(size.value_or(-1));
            locker.unlock();
            return ImagePipeline::defaultDecode(url, size, token);
        };
        return services;
    }
};

// What a launch on `path` showed in its window, in order, until the store
// asked for the full-resolution picture, and the decodes the store made.
struct LaunchPictures
{
    // The widths of the pictures shown.
    QList<int> shown;
    QList<int> previews;
    QList<int> pipeline;
};

LaunchPictures launchAndWatch(const QString &path, int width, std::unique_ptr<SingleInstance::PrimaryLock> lock)
{
    const StoreDecodes decodes;
    Application application(*qApp, parseLaunchArguments({"ostrani", path}), std::move(lock), decodes.services());
    // The launch's file opens in the primary window.
    WorkspaceStore &store = application.workspaces().store(application.workspaces().primaryID());
    LaunchPictures pictures;
    QObject::connect(&store, &WorkspaceStore::sessionChanged, [&] {
        const QList<int> &shown = pictures.shown;
        if (store.session() && (shown.isEmpty() || shown.last() != store.session()->preview.image.width()))
            pictures.shown.append(store.session()->preview.image.width());
    });
    application.start();

    // Once the store asks for the full-resolution picture, it asks for no
    // other decode of the file.
    const auto askedForFullResolution = [&] {
        QMutexLocker locker(&decodes.record->mutex);
        return decodes.record->pipeline.contains(-1);
    };
    EXPECT_TRUE(QTest::qWaitFor(askedForFullResolution, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pictures.shown.isEmpty() && pictures.shown.last() == width; }, 20000));
    EXPECT_TRUE(application.primaryWindow()->isVisible());
    QMutexLocker locker(&decodes.record->mutex);
    pictures.previews = decodes.record->previews;
    pictures.pipeline = decodes.record->pipeline;
    return pictures;
}

TEST_F(ApplicationTest, ALargeLaunchFileIsDecodedAheadOnceForItsFirstPictureAndPreview)
{
    writePhoto(4200, 2800);
    const LaunchPictures pictures = launchAndWatch(files.filePath("photo.jpg"), 4200, std::move(lock));
    // The first picture and the viewer's 2048-pixel preview came from the one
    // decode started before the window; the store decoded only the
    // full-resolution picture itself.
    EXPECT_EQ(pictures.shown, (QList<int>{2048, 4200}));
    EXPECT_EQ(pictures.previews, QList<int>{});
    EXPECT_EQ(pictures.pipeline, QList<int>{-1});
}

TEST_F(ApplicationTest, AMidSizedLaunchFileIsDecodedAheadWholeForItsFirstPicture)
{
    writePhoto(3000, 2000);
    const LaunchPictures pictures = launchAndWatch(files.filePath("photo.jpg"), 3000, std::move(lock));
    // The session's first picture is the decode ahead, whole; the viewer
    // then shows its own preview and the full-resolution picture.
    EXPECT_EQ(pictures.shown, (QList<int>{3000, 2048, 3000}));
    EXPECT_EQ(pictures.previews, QList<int>{});
    EXPECT_EQ(pictures.pipeline, (QList<int>{2048, -1}));
}

TEST_F(ApplicationTest, ALaunchFileThatCannotBeDecodedIsReportedAsWithoutTheDecodeAhead)
{
    // a.jpg is empty.
    const StoreDecodes decodes;
    Application application(*qApp, parseLaunchArguments({"ostrani", files.filePath("a.jpg")}), std::move(lock),
                            decodes.services());
    application.start();
    WorkspaceStore *store = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (WorkspaceStore *candidate : application.workspaces().orderedStores()) {
                if (candidate->errorMessage())
                    store = candidate;
            }
            return store != nullptr;
        },
        20000));
    EXPECT_EQ(*store->errorMessage(), OpenImageError::cannotDecode(QStringLiteral("a.jpg")).localizedDescription());
    EXPECT_FALSE(store->session().has_value());
    EXPECT_FALSE(store->isLoading());
}

} // namespace

namespace {

// After an update the new program starts only once this one no longer
// answers later launches: otherwise the new program would hand its launch
// to this one, which is quitting, and end.
TEST_F(ApplicationTest, TheUpdatedProgramStartsOnceThisOneNoLongerAnswersLaunches)
{
    const FileResult<QString> channel = SingleInstance::prepareFolder();
    ASSERT_TRUE(channel.ok());
    Application application(*qApp, parseLaunchArguments({"ostrani"}), std::move(lock));
    application.start();
    QString started;
    std::optional<SingleInstance::Claim::Outcome> launchFound;
    application.startUpdatedProgram = [&](const QString &executable) {
        started = executable;
        // What the new program's own launch would find.
        launchFound =
            SingleInstance::claim(*channel, [] { return InstanceRequest{}; }, std::chrono::milliseconds(500)).outcome;
    };
    application.updater().engine().relaunch(QStringLiteral("/opt/ostrani/bin/ostrani"));
    EXPECT_TRUE(started.isEmpty());
    application.terminate();
    EXPECT_EQ(started, QStringLiteral("/opt/ostrani/bin/ostrani"));
    EXPECT_EQ(launchFound, SingleInstance::Claim::Outcome::primary);
}

} // namespace
