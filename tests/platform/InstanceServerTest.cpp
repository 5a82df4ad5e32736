// The primary's end of the single-instance channel, in one process: what it
// accepts and refuses, from a well-behaved sender and from a hostile one.
#include "platform/InstanceMessage.h"
#include "platform/InstanceServer.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Verb = InstanceRequest::Verb;
using Outcome = SingleInstance::Claim::Outcome;

enum class Answer { accepted, refused, none };

const char *answerName(Answer answer)
{
    switch (answer) {
    case Answer::accepted:
        return "accepted";
    case Answer::refused:
        return "refused";
    case Answer::none:
        return "closed without an answer";
    }
    return "?";
}

QByteArray framed(const QByteArray &payload)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

// A primary listening in a private folder, with files of every kind beside it.
class InstanceServerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        const FileResult<QString> prepared = SingleInstance::prepareFolder(files.filePath("channel"));
        ASSERT_TRUE(prepared.ok()) << qPrintable(prepared.error().message);
        folder = *prepared;
        FileResult<std::unique_ptr<SingleInstance::PrimaryLock>> lock =
            SingleInstance::PrimaryLock::tryAcquire(folder);
        ASSERT_TRUE(lock.ok() && *lock);
        server = std::make_unique<InstanceServer>(std::move(lock.value()), clock);
        ASSERT_TRUE(server->listen()) << qPrintable(server->errorString());
        spy = std::make_unique<QSignalSpy>(server.get(), &InstanceServer::requestReceived);

        QFile photo(path("photo.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write("not really a photo");
        photo.close();
        ASSERT_TRUE(QDir(files.path()).mkdir("album"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(path("photo.jpg"), path("link.jpg")));
    }

    QString path(const QString &name) const { return files.filePath(name); }

    // Sends `bytes` and waits for the answer without blocking the server.
    Answer exchange(const QByteArray &bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(server->socketPath());
        if (!socket.waitForConnected(2000))
            return Answer::none;
        socket.write(bytes);
        InstanceMessage::FrameReader reader;
        bool closed = false;
        QObject::connect(&socket, &QLocalSocket::disconnected, [&] { closed = true; });
        (void)QTest::qWaitFor([&] {
            reader.append(socket.readAll());
            return reader.state() != InstanceMessage::FrameReader::State::incomplete || closed;
        }, 5000);
        if (reader.state() != InstanceMessage::FrameReader::State::complete)
            return Answer::none;
        const std::optional<bool> accepted = InstanceMessage::decodeReply(reader.payload());
        if (!accepted)
            return Answer::none;
        return *accepted ? Answer::accepted : Answer::refused;
    }

    // The received requests, once the event loop has delivered them.
    QList<InstanceRequest> received()
    {
        QCoreApplication::processEvents();
        QList<InstanceRequest> requests;
        for (const QList<QVariant> &arguments : std::as_const(*spy))
            requests << arguments.at(0).value<InstanceRequest>();
        return requests;
    }

    QTemporaryDir files;
    QString folder;
    ManualClock clock;
    std::unique_ptr<InstanceServer> server;
    std::unique_ptr<QSignalSpy> spy;
};

// One path as a sender might name it; only local regular files and folders
// are taken, on either end of the channel.
struct PathCase
{
    const char *name;
    QString (*path)(const InstanceServerTest &);
    bool accepted;
};

class InstancePathTest : public InstanceServerTest, public ::testing::WithParamInterface<PathCase>
{
};

void PrintTo(const PathCase &row, std::ostream *out)
{
    *out << row.name;
}

TEST_P(InstancePathTest, ReceiverTakesOnlyLocalFilesAndFolders)
{
    const QString named = GetParam().path(*this);
    const InstanceRequest request{Verb::open, {}, {named}, {}};
    // Encoding checks nothing: this stands for a sender that does not check.
    const Answer answer = exchange(InstanceMessage::encodeRequest(request));
    EXPECT_EQ(answer, GetParam().accepted ? Answer::accepted : Answer::refused) << answerName(answer);
    const QList<InstanceRequest> requests = received();
    if (GetParam().accepted) {
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0], request);
    } else {
        EXPECT_TRUE(requests.isEmpty());
    }
}

TEST_P(InstancePathTest, SenderSendsOnlyLocalFilesAndFolders)
{
    const QString named = GetParam().path(*this);
    const QString channel = folder;
    // The sender blocks while it waits for the answer: it runs on a thread
    // of its own so that the server can answer.
    QFuture<SingleInstance::Claim::Outcome> outcome = QtConcurrent::run([channel, named] {
        return SingleInstance::claim(channel, [&] { return InstanceRequest{Verb::open, {}, {named}, {}}; })
            .outcome;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.isFinished(); }, 10000));
    EXPECT_EQ(outcome.result(), GetParam().accepted ? Outcome::handedOver : Outcome::invalidRequest);
    const QList<InstanceRequest> requests = received();
    EXPECT_EQ(requests.size(), GetParam().accepted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstancePathTest,
    ::testing::Values(
        PathCase{"regular_file", [](const InstanceServerTest &t) { return t.path("photo.jpg"); }, true},
        PathCase{"folder", [](const InstanceServerTest &t) { return t.path("album"); }, true},
        PathCase{"link_to_a_file", [](const InstanceServerTest &t) { return t.path("link.jpg"); }, true},
        PathCase{"relative_path", [](const InstanceServerTest &) { return QStringLiteral("photo.jpg"); }, false},
        PathCase{"missing_file", [](const InstanceServerTest &t) { return t.path("missing.jpg"); }, false},
        PathCase{"fifo", [](const InstanceServerTest &t) { return t.path("pipe"); }, false},
        PathCase{"device", [](const InstanceServerTest &) { return QStringLiteral("/dev/null"); }, false},
        PathCase{"socket", [](const InstanceServerTest &t) { return t.server->socketPath(); }, false},
        PathCase{"remote_url", [](const InstanceServerTest &) { return QStringLiteral("https://example.com/a.jpg"); }, false},
        PathCase{"file_url", [](const InstanceServerTest &t) { return "file://" + t.path("photo.jpg"); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A message as a hostile or broken sender might write it.
struct MessageCase
{
    const char *name;
    QByteArray (*bytes)(const InstanceServerTest &);
    Answer answer;
};

class InstanceMessageTest : public InstanceServerTest, public ::testing::WithParamInterface<MessageCase>
{
};

void PrintTo(const MessageCase &row, std::ostream *out)
{
    *out << row.name;
}

QByteArray fields(std::initializer_list<QByteArray> list)
{
    QByteArray payload;
    for (const QByteArray &field : list)
        payload += field + '\0';
    return framed(payload);
}

QByteArray photo(const InstanceServerTest &t)
{
    return QFile::encodeName(t.path("photo.jpg"));
}

TEST_P(InstanceMessageTest, IsAnsweredAsTheFormatSays)
{
    const Answer answer = exchange(GetParam().bytes(*this));
    EXPECT_EQ(answer, GetParam().answer) << answerName(answer);
    EXPECT_EQ(received().size(), GetParam().answer == Answer::accepted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceMessageTest,
    ::testing::Values(
        MessageCase{"reopen", [](const auto &) { return fields({"ostrani/1", "reopen", ""}); }, Answer::accepted},
        MessageCase{"open_with_a_token",
                    [](const auto &t) { return fields({"ostrani/1", "open", "gnome-shell/ostrani/42", photo(t)}); },
                    Answer::accepted},
        MessageCase{"service_on_a_file",
                    [](const auto &t) { return fields({"ostrani/1", "service", "compress", "", photo(t)}); },
                    Answer::accepted},
        MessageCase{"service_without_files",
                    [](const auto &) { return fields({"ostrani/1", "service", "resize", ""}); }, Answer::accepted},
        MessageCase{"open_without_paths", [](const auto &) { return fields({"ostrani/1", "open", ""}); },
                    Answer::refused},
        MessageCase{"reopen_with_a_path",
                    [](const auto &t) { return fields({"ostrani/1", "reopen", "", photo(t)}); }, Answer::refused},
        MessageCase{"unknown_verb", [](const auto &t) { return fields({"ostrani/1", "delete", "", photo(t)}); },
                    Answer::refused},
        MessageCase{"service_action_in_capitals",
                    [](const auto &t) { return fields({"ostrani/1", "service", "Compress", "", photo(t)}); },
                    Answer::refused},
        MessageCase{"awaiting_the_outcome",
                    [](const auto &t) { return fields({"ostrani/2", "service", "erase", "", photo(t)}); },
                    Answer::accepted},
        MessageCase{"later_version", [](const auto &t) { return fields({"ostrani/3", "open", "", photo(t)}); },
                    Answer::refused},
        MessageCase{"no_format_field", [](const auto &t) { return fields({"open", "", photo(t)}); },
                    Answer::refused},
        MessageCase{"last_field_not_ended",
                    [](const auto &t) { return framed(QByteArrayLiteral("ostrani/1\0open\0\0") + photo(t)); }, Answer::refused},
        MessageCase{"empty_path_field",
                    [](const auto &t) { return fields({"ostrani/1", "open", "", photo(t), ""}); }, Answer::refused},
        MessageCase{"path_not_utf8",
                    [](const auto &t) { return fields({"ostrani/1", "open", "", photo(t) + "\xff"}); },
                    Answer::refused},
        MessageCase{"path_over_4095_bytes",
                    [](const auto &) { return fields({"ostrani/1", "open", "", "/" + QByteArray(4095, 'a')}); },
                    Answer::refused},
        MessageCase{"token_with_a_space",
                    [](const auto &t) { return fields({"ostrani/1", "open", "a token", photo(t)}); },
                    Answer::refused},
        MessageCase{"bytes_after_the_frame",
                    [](const auto &t) { return fields({"ostrani/1", "open", "", photo(t)}) + "x"; },
                    Answer::refused},
        MessageCase{"length_of_zero", [](const auto &) { return QByteArray(4, '\0'); }, Answer::refused},
        // Refused from its length alone, before a byte of it is read.
        MessageCase{"oversize_message",
                    [](const auto &) { return QByteArray::fromHex("00400001") + "ostrani/1"; }, Answer::refused}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InstanceServerTest, AConnectionFromAnotherUserIsClosedUnanswered)
{
    const QByteArray reopen = InstanceMessage::encodeRequest({Verb::reopen, {}, {}, {}});
    server->setPeerUserReader([](int) { return std::optional<uid_t>(::geteuid() + 1); });
    EXPECT_EQ(exchange(reopen), Answer::none);
    // A peer the system says nothing about is no peer of this user either.
    server->setPeerUserReader([](int) { return std::optional<uid_t>(); });
    EXPECT_EQ(exchange(reopen), Answer::none);
    EXPECT_TRUE(received().isEmpty());
    // The real check lets this process in.
    server->setPeerUserReader(&SingleInstance::peerUserId);
    EXPECT_EQ(exchange(reopen), Answer::accepted);
}

TEST_F(InstanceServerTest, AProcessOfAnotherUserIsClosedUnanswered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    // Open the way to the socket for the other user; only the peer check is left.
    ::chmod(QFile::encodeName(files.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(server->socketPath()).constData(), 0777);
    const QByteArray address = QFile::encodeName(server->socketPath());
    const QByteArray request = InstanceMessage::encodeRequest({Verb::reopen, {}, {}, {}});
    // The child connects as "nobody" and reports: 0 no answer, 1 an answer,
    // 2 no connection.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Raw system calls: glibc's wrappers signal every thread the parent
        // had and can hang on a lock one of them held across the fork.
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
            ::_exit(2);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strncpy(to.sun_path, address.constData(), sizeof to.sun_path - 1);
        if (::connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            ::_exit(2);
        // The server may close the connection before the request is sent: a
        // broken pipe must not end the child by its signal.
        [[maybe_unused]] ssize_t sent = ::send(sock, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char reply[64];
        ::_exit(::read(sock, reply, sizeof reply) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(received().isEmpty());
}

TEST_F(InstanceServerTest, APeerThatStopsHalfwayIsClosedAfterTheTimeout)
{
    QLocalSocket socket;
    socket.connectToServer(server->socketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(InstanceMessage::encodeRequest({Verb::reopen, {}, {}, {}}).chopped(1));
    bool closed = false;
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] { closed = true; });
    // The timeout runs from when the server takes the connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingCalls() == 1; }, 2000));
    clock.advance(InstanceServer::connectionTimeout - std::chrono::milliseconds(1));
    QTest::qWait(50);
    EXPECT_FALSE(closed);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
    EXPECT_TRUE(received().isEmpty());
}

// What a launch that sends `request` on the channel in `folder` ends with.
struct Ended
{
    Outcome outcome;
    std::optional<RequestOutcome> result;
    QString error;
};

Ended claimWith(const QString &folder, const InstanceRequest &request)
{
    const SingleInstance::Claim claim = SingleInstance::claim(folder, [&] { return request; });
    return {claim.outcome, claim.result, claim.error};
}

// A service request's launch waits for how the program ends it and learns
// it in the program's words; it is never left waiting on a request that
// nobody carries out, and a request once taken is never sent again.
TEST_F(InstanceServerTest, AServiceLaunchWaitsForHowTheProgramEndsItsRequest)
{
    std::optional<InstanceReply> pending;
    QObject::connect(server.get(), &InstanceServer::requestReceived, server.get(),
                     [&pending](const InstanceRequest &, const InstanceReply &reply) { pending = reply; });
    const auto failed = [](const QString &message) { return RequestOutcome{RequestOutcome::Kind::failed, message}; };
    struct Row
    {
        const char *name;
        std::function<void()> end;
        Outcome outcome;
        std::optional<RequestOutcome> result;
        QString error;
    };
    const Row rows[] = {
        {"a failure found later", [&] { pending->finish(failed(QStringLiteral("“album”: Permission denied"))); },
         Outcome::handedOver, failed(QStringLiteral("“album”: Permission denied")), {}},
        {"carried out", [&] { pending->finish({RequestOutcome::Kind::done}); }, Outcome::handedOver,
         RequestOutcome{RequestOutcome::Kind::done}, {}},
        {"dropped unfinished", [&] { pending.reset(); }, Outcome::handedOver,
         RequestOutcome{RequestOutcome::Kind::stopped}, {}},
        {"the connection closed first",
         [&] {
             for (QLocalSocket *socket : server->findChildren<QLocalSocket *>())
                 socket->abort();
         },
         Outcome::interrupted, std::nullopt, QStringLiteral("closed the connection before it said how the request ended")},
    };
    const QString channel = folder;
    const InstanceRequest request{Verb::service, QStringLiteral("compress"), {path("album")}, {}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pending.reset();
        spy->clear();
        QFuture<Ended> claim = QtConcurrent::run([channel, request] { return claimWith(channel, request); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return pending.has_value(); }, 10000));
        EXPECT_EQ(received(), QList<InstanceRequest>{request});
        spy->clear();
        // Taken, the request is not over: the launch goes on waiting.
        QTest::qWait(100);
        EXPECT_FALSE(claim.isFinished());
        row.end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return claim.isFinished(); }, 10000));
        EXPECT_EQ(claim.result().outcome, row.outcome) << qPrintable(claim.result().error);
        EXPECT_EQ(claim.result().result, row.result);
        EXPECT_EQ(claim.result().error, row.error);
        EXPECT_TRUE(received().isEmpty());
    }
}

// A program that knows only the form without outcome (one started before
// an update) refuses the form that asks for it: the launch asks again in the
// form the program knows, once, and ends as it always did.
TEST_F(InstanceServerTest, AProgramThatTellsNoOutcomeGetsTheRequestInItsOwnForm)
{
    // Stands for the earlier program on a channel of its own.
    const QString earlier = *SingleInstance::prepareFolder(files.filePath("earlier"));
    FileResult<std::unique_ptr<SingleInstance::PrimaryLock>> lock = SingleInstance::PrimaryLock::tryAcquire(earlier);
    ASSERT_TRUE(lock.ok() && *lock);
    QLocalServer program;
    ASSERT_TRUE(program.listen(SingleInstance::socketPath(earlier)));
    QList<QByteArray> formats;
    QObject::connect(&program, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = program.nextPendingConnection();
        const auto reader = std::make_shared<InstanceMessage::FrameReader>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [&formats, socket, reader] {
            if (reader->append(socket->readAll()) != InstanceMessage::FrameReader::State::complete)
                return;
            const QByteArray format = reader->payload().left(reader->payload().indexOf('\0'));
            formats << format;
            socket->write(InstanceMessage::encodeReply(format == "ostrani/1"));
            socket->disconnectFromServer();
        });
    });
    const InstanceRequest request{Verb::service, QStringLiteral("resize"), {path("photo.jpg")}, {}};
    QFuture<Ended> claim = QtConcurrent::run([earlier, request] { return claimWith(earlier, request); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return claim.isFinished(); }, 10000));
    EXPECT_EQ(claim.result().outcome, Outcome::handedOver) << qPrintable(claim.result().error);
    EXPECT_EQ(claim.result().result, std::nullopt);
    EXPECT_EQ(formats, (QList<QByteArray>{"ostrani/2", "ostrani/1"}));
}

TEST(InstanceMessageFormat, ARequestSurvivesTheWire)
{
    const InstanceRequest request{Verb::service, QStringLiteral("erase"),
                                  {QStringLiteral("/tmp/holiday photos/plage été.jpg"), QStringLiteral("/tmp/a\nb")},
                                  QStringLiteral("kwin-1234_TIME42")};
    InstanceMessage::FrameReader reader;
    // Byte by byte, as a slow connection would deliver it.
    for (const char byte : InstanceMessage::encodeRequest(request))
        reader.append(QByteArray(1, byte));
    ASSERT_EQ(reader.state(), InstanceMessage::FrameReader::State::complete);
    const InstanceMessage::DecodedRequest decoded = InstanceMessage::decodeRequest(reader.payload());
    EXPECT_EQ(decoded.problem, InstanceRequest::Problem::none);
    EXPECT_EQ(decoded.request, request);

    // Too many paths for one message are not encoded at all.
    const InstanceRequest huge{Verb::open, {}, QStringList(1100, "/" + QString(4000, u'a')), {}};
    EXPECT_TRUE(InstanceMessage::encodeRequest(huge).isEmpty());
}

} // namespace
