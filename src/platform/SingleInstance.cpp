#include "platform/SingleInstance.h"

#include "platform/InstanceMessage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString socketName = QStringLiteral("instance");
const QString lockName = QStringLiteral("instance.lock");

// What one attempt to reach the primary gave.
enum class Attempt { accepted, refused, unreachable, foreign, interrupted };

struct Sent
{
    Attempt attempt = Attempt::unreachable;
    // accepted, when the launch waits for it: how the request ended.
    std::optional<RequestOutcome> outcome = {};
    // interrupted: what happened.
    QString error = {};
};

// How long a launch waits for a sign of progress before it asks whether the
// primary still holds its lock.
constexpr int progressSlice = 250;

// One frame's payload from `socket`, without a byte of the next one; nothing
// when `stillWaiting()` says to give up first, or the frame is broken.
std::optional<QByteArray> readFrame(QLocalSocket &socket, const std::function<bool()> &stillWaiting)
{
    InstanceMessage::FrameReader reader;
    while (reader.state() == InstanceMessage::FrameReader::State::incomplete) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(progressSlice)) {
            if (socket.bytesAvailable() > 0)
                continue;
            if (!stillWaiting())
                return std::nullopt; // closed without a reply, or its process ended
            continue;
        }
        reader.append(socket.read(reader.missing()));
    }
    if (reader.state() != InstanceMessage::FrameReader::State::complete)
        return std::nullopt;
    return reader.payload();
}

// Sends `frame` over one connection and reads the reply, then the request's
// outcome when `awaitsOutcome`. Connecting must succeed before `deadline`;
// after that the launch waits as long as the connection stays open and
// `primaryAlive()` says the primary still runs: a primary busy with a long
// request answers late, not never.
Sent sendOnce(const QString &socketPath, const QByteArray &frame, bool awaitsOutcome, const QDeadlineTimer &deadline,
              const std::function<bool()> &primaryAlive)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return {};
    if (SingleInstance::peerUserId(int(socket.socketDescriptor())) != ::geteuid())
        return {Attempt::foreign};
    // False when the connection ended or the primary went away.
    const auto stillWaiting = [&socket, &primaryAlive] {
        return socket.state() == QLocalSocket::ConnectedState && primaryAlive();
    };
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(progressSlice) && !stillWaiting())
            return {};
    }
    const std::optional<QByteArray> reply = readFrame(socket, stillWaiting);
    const std::optional<bool> accepted = reply ? InstanceMessage::decodeReply(*reply) : std::nullopt;
    if (!accepted)
        return {};
    if (!*accepted)
        return {Attempt::refused};
    if (!awaitsOutcome)
        return {Attempt::accepted};
    // Taken: from here on the request is never sent again.
    const std::optional<QByteArray> ending = readFrame(socket, stillWaiting);
    if (!ending) {
        return {Attempt::interrupted, std::nullopt,
                primaryAlive() ? QStringLiteral("closed the connection before it said how the request ended")
                               : QStringLiteral("ended before it said how the request ended")};
    }
    const std::optional<RequestOutcome> outcome = InstanceMessage::decodeOutcome(*ending);
    if (!outcome)
        return {Attempt::interrupted, std::nullopt, QStringLiteral("said something unreadable about how the request ended")};
    return {Attempt::accepted, outcome};
}

} // namespace

namespace SingleInstance {

FileResult<QString> prepareFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return prepareFolder(QDir::cleanPath(runtime + QStringLiteral("/ostrani")));
    return prepareFolder(QDir::cleanPath(QDir::tempPath() + QStringLiteral("/ostrani-%1").arg(::geteuid())));
}

FileResult<QString> prepareFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return FileError::fromErrno(errno, path);
    const FileResult<FileStatus> status = FileSystem::linkStatus(path);
    if (!status)
        return status.error();
    if (!status->isDirectory || status->owner != ::geteuid())
        return FileError{EPERM, QStringLiteral("%1: not a folder of this user").arg(path)};
    // Only this user can have made it; a wider mode (a umask, an older run)
    // is narrowed.
    if ((status->mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        return FileError::fromErrno(errno, path);
    if (QFile::encodeName(socketPath(path)).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return FileError{ENAMETOOLONG, QStringLiteral("%1: too long a path for a socket").arg(path)};
    return path;
}

QString socketPath(const QString &folder)
{
    return folder + u'/' + socketName;
}

std::optional<uid_t> peerUserId(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

PrimaryLock::PrimaryLock(QString folder, int descriptor)
    : m_folder(std::move(folder))
    , m_descriptor(descriptor)
{
}

PrimaryLock::~PrimaryLock()
{
    // The lock file stays: removing it could let two launches lock two files.
    ::close(m_descriptor);
}

FileResult<std::unique_ptr<PrimaryLock>> PrimaryLock::tryAcquire(const QString &folder)
{
    const QString path = folder + u'/' + lockName;
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return FileError::fromErrno(errno, path);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(descriptor);
        if (code == EWOULDBLOCK)
            return std::unique_ptr<PrimaryLock>();
        return FileError::fromErrno(code, path);
    }
    return std::unique_ptr<PrimaryLock>(new PrimaryLock(folder, descriptor));
}

Claim claim(const QString &folder, const std::function<InstanceRequest()> &makeRequest,
            std::chrono::milliseconds patience)
{
    QDeadlineTimer deadline(patience);
    std::optional<InstanceRequest> request;
    QByteArray frame;
    // A service request's launch waits for the outcome, when the primary
    // knows how to tell it.
    bool awaitsOutcome = false;
    Claim claim;
    while (true) {
        FileResult<std::unique_ptr<PrimaryLock>> lock = PrimaryLock::tryAcquire(folder);
        if (!lock) {
            claim.error = lock.error().message;
            return claim;
        }
        if (*lock) {
            claim.outcome = Claim::Outcome::primary;
            claim.lock = std::move(lock.value());
            return claim;
        }
        // The lock is tried once more after the last attempt: a primary
        // that ended while it was asked leaves it to this launch.
        if (!frame.isEmpty() && deadline.hasExpired()) {
            claim.error = QStringLiteral("no answer from the running process");
            return claim;
        }
        if (!request) {
            request = makeRequest();
            claim.problem = request->problem();
            awaitsOutcome = request->verb == InstanceRequest::Verb::service;
            if (claim.problem == InstanceRequest::Problem::none)
                frame = InstanceMessage::encodeRequest(*request, awaitsOutcome);
            if (frame.isEmpty()) {
                claim.outcome = Claim::Outcome::invalidRequest;
                return claim;
            }
        }
        // The lock is held by the primary's process until it ends.
        const auto primaryAlive = [&folder] {
            const FileResult<std::unique_ptr<PrimaryLock>> probe = PrimaryLock::tryAcquire(folder);
            return probe.ok() && !*probe;
        };
        Sent sent = sendOnce(socketPath(folder), frame, awaitsOutcome, deadline, primaryAlive);
        switch (sent.attempt) {
        case Attempt::accepted:
            claim.outcome = Claim::Outcome::handedOver;
            claim.result = std::move(sent.outcome);
            return claim;
        case Attempt::refused:
            if (awaitsOutcome) {
                // A primary that tells no outcome refuses the form that asks
                // for one: the request goes again in the form it knows.
                awaitsOutcome = false;
                frame = InstanceMessage::encodeRequest(*request);
                deadline = QDeadlineTimer(patience);
                continue;
            }
            claim.outcome = Claim::Outcome::refused;
            return claim;
        case Attempt::interrupted:
            claim.outcome = Claim::Outcome::interrupted;
            claim.error = std::move(sent.error);
            return claim;
        case Attempt::foreign:
            claim.error = QStringLiteral("%1: the socket belongs to another user").arg(socketPath(folder));
            return claim;
        case Attempt::unreachable:
            break;
        }
        // The primary is not listening yet, or it is ending: its lock goes
        // with its process.
        if (!deadline.hasExpired())
            QThread::msleep(20);
    }
}

} // namespace SingleInstance
