// One primary per user: the channel's folder, the lock, and launches as
// separate processes meeting in it.
#include "platform/SingleInstance.h"

#include "platform/InstanceMessage.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The result includes the file
// type bits, which callers mask off, and is 0 if the path cannot be read, because `info` starts
// zeroed.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        const FileResult<QString> prepared = SingleInstance::prepareFolder(files.filePath("channel"));
        ASSERT_TRUE(prepared.ok()) << qPrintable(prepared.error().message);
        folder = *prepared;
        QFile file(files.filePath("photo.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    void TearDown() override
    {
        // Peers are ended here, before the members are destroyed, so none is still using the
        // channel folder when `files` removes it. A primary would otherwise go on running after
        // its test.
        for (QProcess *peer : std::as_const(peers)) {
            peer->kill();
            peer->waitForFinished(2000);
            delete peer;
        }
    }

    // Starts a launch in miniature asking to open `paths` (none: reopen).
    QProcess *startPeer(const QStringList &paths = {})
    {
        auto *peer = new QProcess;
        peers << peer;
        peer->start(QStringLiteral(OSTRANI_INSTANCE_PEER), QStringList{folder} + paths);
        return peer;
    }

    // Waits until the primary `peer` has printed `count` lines.
    QStringList linesOf(QProcess *peer, int count)
    {
        // Lines are consumed as they are read, so a second call returns only what was printed
        // since the first. The result may be longer than `count`, or shorter if the peer ends or
        // ten seconds pass; callers therefore check it. Waiting through QTest keeps the event loop
        // running.
        QStringList lines;
        (void)QTest::qWaitFor([&] {
            while (peer->canReadLine())
                lines << QString::fromUtf8(peer->readLine()).trimmed();
            return lines.size() >= count || peer->state() == QProcess::NotRunning;
        }, 10000);
        return lines;
    }

    QTemporaryDir files;
    QString folder;
    QList<QProcess *> peers;
};

TEST_F(SingleInstanceTest, TheFolderIsPrivate)
{
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    // A folder of this user left with a wider mode is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_TRUE(SingleInstance::prepareFolder(folder).ok());
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    // A link in its place is refused, wherever it points.
    ASSERT_TRUE(QFile::link(folder, files.filePath("link")));
    EXPECT_FALSE(SingleInstance::prepareFolder(files.filePath("link")).ok());
    // So is a file, and a socket path longer than the system takes.
    EXPECT_FALSE(SingleInstance::prepareFolder(files.filePath("photo.jpg")).ok());
    // A name of 110 characters is legal for a folder, but a Unix socket address on Linux has room
    // for only 108 bytes of path.
    const QString deep = files.filePath(QString(110, u'd'));
    EXPECT_EQ(SingleInstance::prepareFolder(deep).error().code, ENAMETOOLONG);
}

TEST_F(SingleInstanceTest, TheFolderIsInTheRuntimeFolderElseAPrivateTemporaryOne)
{
    // Both variables are saved because the test changes them for the whole process. They are put
    // back before the first ASSERT that follows, since a failing ASSERT would leave the function
    // and skip the restoring. A null array means that the variable was unset, which differs from
    // empty.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporary = qgetenv("TMPDIR");
    EXPECT_EQ(*SingleInstance::prepareFolder(), QString::fromLocal8Bit(runtime) + "/ostrani");

    qunsetenv("XDG_RUNTIME_DIR");
    // Points the temporary folder into `files`, so the fallback folder is removed along with the
    // test's other files.
    qputenv("TMPDIR", QFile::encodeName(files.path()));
    const FileResult<QString> fallback = SingleInstance::prepareFolder();
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (temporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temporary);
    ASSERT_TRUE(fallback.ok()) << qPrintable(fallback.error().message);
    EXPECT_EQ(*fallback, files.filePath(QStringLiteral("ostrani-%1").arg(::geteuid())));
    EXPECT_EQ(modeOf(*fallback) & 07777, 0700u);
}

TEST_F(SingleInstanceTest, OneLockHolderAtATime)
{
    auto first = SingleInstance::PrimaryLock::tryAcquire(folder);
    ASSERT_TRUE(first.ok() && *first);
    // A lock held elsewhere is not an error: the result is ok and holds a null pointer. Both
    // attempts come from this process, so the lock must also exclude a second holder within one
    // process.
    auto second = SingleInstance::PrimaryLock::tryAcquire(folder);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->get(), nullptr);
    first.value().reset();
    auto third = SingleInstance::PrimaryLock::tryAcquire(folder);
    ASSERT_TRUE(third.ok());
    EXPECT_NE(third->get(), nullptr);
}

TEST_F(SingleInstanceTest, LaunchesStartedTogetherMakeOnePrimary)
{
    // Six launches should give six lines from the primary: "primary" itself, then one "open" for
    // each of the five that handed over.
    const int launches = 6;
    for (int i = 0; i < launches; ++i)
        startPeer({files.filePath("photo.jpg")});
    const auto finished = [&] {
        return std::count_if(peers.begin(), peers.end(),
                             [](QProcess *peer) { return peer->state() == QProcess::NotRunning; });
    };
    // All but one hand over and end; the one left is the primary.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished() >= launches - 1; }, 15000));
    // Five have ended at this point. The pause gives the sixth time to end as well if it wrongly
    // handed over, which the next check would then catch.
    QTest::qWait(100);
    ASSERT_EQ(finished(), launches - 1) << "no primary runs";
    QProcess *primary = nullptr;
    for (QProcess *peer : std::as_const(peers)) {
        if (peer->state() == QProcess::NotRunning)
            EXPECT_EQ(peer->exitCode(), 0) << peer->readAllStandardError().toStdString();
        else
            primary = peer;
    }
    ASSERT_NE(primary, nullptr);
    const QStringList lines = linesOf(primary, launches);
    ASSERT_EQ(lines.size(), launches);
    EXPECT_EQ(lines[0], "primary");
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "open " + files.filePath("photo.jpg"));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsReplaced)
{
    QProcess *crashed = startPeer();
    ASSERT_EQ(linesOf(crashed, 1), QStringList{"primary"});
    ::kill(pid_t(crashed->processId()), SIGKILL);
    // Waits until the killed process is gone, so that the next launch meets only the socket file
    // it left and not a process that still holds the lock.
    ASSERT_TRUE(crashed->waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(SingleInstance::socketPath(folder))) << "the crash should leave its socket";

    QProcess *next = startPeer();
    ASSERT_EQ(linesOf(next, 1), QStringList{"primary"});
    // A third launch shows that the replaced socket really takes requests. Its "open" line is the
    // first in the last linesOf call because "primary" was already consumed above.
    QProcess *later = startPeer({files.filePath("photo.jpg")});
    ASSERT_TRUE(later->waitForFinished(10000));
    EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
    EXPECT_EQ(linesOf(next, 1), QStringList{"open " + files.filePath("photo.jpg")});
    EXPECT_EQ(modeOf(SingleInstance::socketPath(folder)) & 0077, 0u) << "the socket is the owner's only";
}

// A primary in miniature on a thread: takes one request and reads it whole,
// then lets `busy` run (its main thread busy with other work) before it
// answers; none when `busy` gives false.
class StalledPrimary
{
public:
    // Returns only once the thread has tried to listen, whether or not that worked, so a claim
    // made afterwards finds the socket in place. `busy` runs on the thread, so whatever it refers
    // to must outlive this object.
    StalledPrimary(const QString &folder, std::function<bool()> busy)
    {
        m_thread = std::thread([socketPath = SingleInstance::socketPath(folder), busy = std::move(busy), this] {
            QLocalServer server;
            QLocalServer::removeServer(socketPath);
            listening = server.listen(socketPath);
            // Set after `listening` is written, and on failure too: the constructor would
            // otherwise spin for ever, and the atomic is what makes the plain bool readable from
            // the other thread.
            m_listening.store(true);
            if (!listening || !server.waitForNewConnection(20000))
                return;
            // Declared after the server, so the socket is deleted first; the server would
            // otherwise delete its child and leave this pointer to delete it again.
            std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
            InstanceMessage::FrameReader reader;
            // A request may arrive in pieces. The loop ends when the reader has left the
            // incomplete state or when ten seconds pass without data.
            while (reader.state() == InstanceMessage::FrameReader::State::incomplete && socket->waitForReadyRead(10000))
                reader.append(socket->readAll());
            received = InstanceMessage::decodeRequest(reader.payload()).request;
            // Returning here destroys the socket without a reply, which the launch sees as a
            // primary that ended.
            if (!busy())
                return;
            socket->write(InstanceMessage::encodeReply(true));
            // No event loop runs on this thread, so the reply has to be pushed out explicitly
            // before disconnecting.
            socket->waitForBytesWritten(10000);
            socket->disconnectFromServer();
        });
        while (!m_listening.load())
            QThread::msleep(5);
    }
    // Joining keeps the members alive for as long as the thread uses them. If no launch connects,
    // this can take the full 20 seconds of the accept timeout.
    ~StalledPrimary() { m_thread.join(); }

    bool listening = false;
    InstanceRequest received;

private:
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
};

TEST_F(SingleInstanceTest, ALaunchWaitsForABusyPrimaryAsLongAsItRuns)
{
    const QString photo = files.filePath("photo.jpg");
    const auto request = [&photo] {
        InstanceRequest open;
        open.verb = InstanceRequest::Verb::open;
        open.paths = {photo};
        return open;
    };
    // Far shorter than the 800 ms and 400 ms for which the primaries below stay busy, so a launch
    // that gave up after its patience would fail the first case.
    const std::chrono::milliseconds patience(100);
    {
        // The test holds the lock on behalf of the stalled primary, so the claim cannot become
        // primary itself and has to wait for the answer on the socket.
        FileResult<std::unique_ptr<SingleInstance::PrimaryLock>> lock = SingleInstance::PrimaryLock::tryAcquire(folder);
        ASSERT_TRUE(lock.ok() && *lock);
        // Busy for many times the launch's patience, then it answers.
        StalledPrimary primary(folder, [] {
            QThread::msleep(800);
            return true;
        });
        ASSERT_TRUE(primary.listening);
        const SingleInstance::Claim claim = SingleInstance::claim(folder, request, patience);
        EXPECT_EQ(claim.outcome, SingleInstance::Claim::Outcome::handedOver) << qPrintable(claim.error);
    }
    {
        // A primary that ends before it answers: the launch goes on by
        // itself instead of waiting for ever.
        FileResult<std::unique_ptr<SingleInstance::PrimaryLock>> lock = SingleInstance::PrimaryLock::tryAcquire(folder);
        ASSERT_TRUE(lock.ok() && *lock);
        // Moved into a variable that the callback can reset from the primary's thread. It is
        // declared before `primary`, so it outlives the join in that object's destructor.
        std::unique_ptr<SingleInstance::PrimaryLock> held = std::move(lock.value());
        // The lock is released before the callback returns and the socket closes, so a launch that
        // notices the lost connection finds the lock free.
        StalledPrimary primary(folder, [&held] {
            QThread::msleep(400);
            held.reset();
            return false;
        });
        // The claim begins while the lock is still held and must end by taking it, without having
        // had a reply.
        const SingleInstance::Claim claim = SingleInstance::claim(folder, request, patience);
        EXPECT_EQ(claim.outcome, SingleInstance::Claim::Outcome::primary) << qPrintable(claim.error);
    }
}

} // namespace
