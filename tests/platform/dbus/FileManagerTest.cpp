// Handing files to the desktop, on a private session bus (see CMakeLists.txt)
// where fake services stand in for the file manager and the portal.
#include "FakeDesktop.h"
#include "platform/FileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// An upper limit in milliseconds: each wait ends as soon as its condition holds, so only a failing
// test spends it all.
constexpr int answerTimeoutMs = 10000;
// Names the connection inside Qt, not a service on the bus; closing it in TearDown needs the same
// name.
const QString desktopBusName = QStringLiteral("fake-desktop");

// Records what the desktop's default handler was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// The fakes sit on a second connection to the session bus, so calls from the code under test
// travel over the bus although both ends share one process. Nothing is offered until a test calls
// serve(), which is how the tests without a file manager or portal get their situation.
class FileManagerDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        desktopBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, desktopBusName));
        ASSERT_TRUE(desktopBus->isConnected());
        portal = std::make_unique<FakeOpenURIPortal>(*desktopBus);
        // Qt calls the slot named "open" for each file URL that this process passes to
        // QDesktopServices, so a fallback ends up in the recorder and starts no real application.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    }

    void TearDown() override
    {
        // The handler is removed while the recorder still exists. Names and objects leave the bus
        // before the fakes are destroyed, and the portal goes before desktopBus because it holds
        // its own copy of the connection: Qt closes a named connection only when no copies are
        // left.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        for (const QString &service : registered)
            desktopBus->unregisterService(service);
        desktopBus->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        desktopBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        portal.reset();
        desktopBus.reset();
        QDBusConnection::disconnectFromBus(desktopBusName);
    }

    void serve(const QString &service, const QString &path, QObject *object)
    {
        // The object comes first: once the name is on the bus a caller may use it, and the path
        // must then already answer. The name is noted last, so TearDown gives back only names that
        // were really obtained.
        ASSERT_TRUE(desktopBus->registerObject(path, object, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(desktopBus->registerService(service));
        registered.append(service);
    }

    std::unique_ptr<QDBusConnection> desktopBus;
    FakeFileManager fileManager;
    std::unique_ptr<FakeOpenURIPortal> portal;
    UrlRecorder recorder;
    QStringList registered;
};

TEST_F(FileManagerDesktop, ShowItemsHandsTheFileManagerEveryURIAsItIs)
{
    serve(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
          &fileManager);
    // The space must arrive as %20, the leading dash must stay untouched, and two files from one
    // folder must both be listed.
    const QList<QUrl> files{QUrl::fromLocalFile("/photos/a b.jpg"), QUrl::fromLocalFile("/photos/-x.jpg"),
                            QUrl::fromLocalFile("/other/c.jpg")};
    FileManager::showItems(files);
    // The fake's slot runs in this thread, so the wait has to process events for the call to
    // arrive at all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, answerTimeoutMs));
    EXPECT_EQ(fileManager.shown.first(),
              (QStringList{"file:///photos/a%20b.jpg", "file:///photos/-x.jpg", "file:///other/c.jpg"}));
    // That nothing was opened can't be waited for, so a late fallback gets 50 ms to show itself
    // before the check.
    QTest::qWait(50);
    EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST_F(FileManagerDesktop, WithoutAFileManagerEachFolderOpensOnce)
{
    FileManager::showItems({QUrl::fromLocalFile("/photos/a.jpg"), QUrl::fromLocalFile("/photos/-x.jpg"),
                            QUrl::fromLocalFile("/other/c.jpg")});
    // Three files lie in two folders: /photos is named twice but opens once, and the folders keep
    // the order in which they first appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.opened.size() == 2; }, answerTimeoutMs));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl::fromLocalFile("/photos"), QUrl::fromLocalFile("/other")}));
}

TEST_F(FileManagerDesktop, OpenWithAsksThePortalWithItsChooserAndHearsACancel)
{
    serve(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
          portal.get());
    // Both passes use the same portal object, so its lists grow to two entries, while the outcome
    // starts empty each time and can't carry over the previous answer.
    for (const auto &[answer, expected] : {std::pair{0u, FileManager::OpenWithOutcome::opened},
                                           std::pair{1u, FileManager::OpenWithOutcome::cancelled}}) {
        portal->response = answer;
        std::optional<FileManager::OpenWithOutcome> outcome;
        FileManager::openWith(QUrl::fromLocalFile("/tmp/share/photo.png"),
                              [&](FileManager::OpenWithOutcome result) { outcome = result; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, answerTimeoutMs));
        EXPECT_EQ(*outcome, expected);
    }
    EXPECT_EQ(portal->opened, (QStringList{"file:///tmp/share/photo.png", "file:///tmp/share/photo.png"}));
    EXPECT_EQ(portal->options.first().value("ask").toBool(), true);
    // A cancel is a final answer: the file must not go to the default handler after it.
    EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST_F(FileManagerDesktop, WithoutAPortalTheDefaultHandlerOpensTheFile)
{
    // No portal is served here, so the request can only succeed through the URL handler, and that
    // still has to be reported as opened.
    std::optional<FileManager::OpenWithOutcome> outcome;
    FileManager::openWith(QUrl::fromLocalFile("/tmp/share/photo.png"),
                          [&](FileManager::OpenWithOutcome result) { outcome = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, answerTimeoutMs));
    EXPECT_EQ(*outcome, FileManager::OpenWithOutcome::opened);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/share/photo.png")});
}

TEST(FileManagerEmail, XdgEmailGetsEachFileAsItsOwnArgument)
{
    QTemporaryDir bin;
    const QString record = bin.filePath("arguments");
    QFile script(bin.filePath("xdg-email"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Each argument becomes one line. The list is written under a temporary name and then renamed
    // within the same directory, so once the record exists it is complete.
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.part'\n"
                                "mv '%1.part' '%1'\n")
                     .arg(record)
                     .toUtf8());
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The fake's directory goes in front so that it is found before an installed xdg-email; the
    // rest of the path stays because the script needs mv.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    // A shell would split the first name at its space and run the $(x) in the second, so both
    // arrive intact only if no shell expands them.
    EXPECT_TRUE(FileManager::emailFiles({QUrl::fromLocalFile("/tmp/t/a b.png"), QUrl::fromLocalFile("/tmp/t/$(x).png")}));
    qputenv("PATH", path);
    // The script runs as its own process and may still be working when emailFiles returns, so the
    // test waits for the renamed file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, answerTimeoutMs));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), "--attach\n/tmp/t/a b.png\n--attach\n/tmp/t/$(x).png\n");
}

} // namespace

#include "FileManagerTest.moc"
