/*
 * Takes requests from other processes of the same user over a local socket and passes the valid
 * ones on as a signal. After listen(), a new connection must pass the user check, then its bytes
 * go into a frame reader that its read handler and its timeout share. A whole frame is decoded and
 * checked, and the sender gets its answer before the signal goes out. The signal carries a reply
 * whose copies share one send function; emptying that function marks the outcome as told.
 */
#include "platform/InstanceServer.h"

#include "platform/InstanceMessage.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#include <unistd.h>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(instanceLog, "ostrani.instance", QtWarningMsg)

using FrameReader = InstanceMessage::FrameReader;

} // namespace

struct InstanceReply::Channel
{
    // Empty once the outcome has been told, or if no function was given.
    std::function<void(const RequestOutcome &)> send;

    // Runs when the last copy of the reply goes. finish() empties send first, so stopped reaches
    // only a sender whose request was never finished.
    ~Channel()
    {
        if (send)
            send(RequestOutcome{RequestOutcome::Kind::stopped});
    }
};

InstanceReply::InstanceReply(std::function<void(const RequestOutcome &outcome)> send)
    : m_channel(std::make_shared<Channel>())
{
    m_channel->send = std::move(send);
}

void InstanceReply::finish(const RequestOutcome &outcome) const
{
    // A default-constructed reply has no channel, and a finished one has an empty send; both end
    // here.
    if (!m_channel || !m_channel->send)
        return;
    // Told once: cleared first, so that nothing it sets off tells again.
    const std::function<void(const RequestOutcome &)> send = std::exchange(m_channel->send, nullptr);
    send(outcome);
}

InstanceServer::InstanceServer(std::unique_ptr<SingleInstance::PrimaryLock> lock, const Clock &clock,
                               QObject *parent)
    : QObject(parent)
    , m_lock(std::move(lock))
    , m_clock(clock)
    , m_server(new QLocalServer(this))
    , m_peerUserReader(&SingleInstance::peerUserId)
{
    // Registered so that the signal's arguments can also travel through queued connections.
    qRegisterMetaType<InstanceRequest>();
    qRegisterMetaType<InstanceReply>();
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

// The server object is a child, deleted only by QObject's destructor after m_lock is already gone,
// so it has to be closed explicitly here.
InstanceServer::~InstanceServer()
{
    // The socket goes while the lock is still held: no later primary's
    // socket is ever removed by this one.
    m_server->close();
}

bool InstanceServer::listen()
{
    // Holding the lock, whatever is at the path was left by an earlier
    // primary that ended without removing it.
    QLocalServer::removeServer(socketPath());
    // Set before listen(), because the option takes effect when the socket is created.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(socketPath());
}

QString InstanceServer::errorString() const
{
    return m_server->errorString();
}

QString InstanceServer::socketPath() const
{
    return m_lock->socketPath();
}

void InstanceServer::setPeerUserReader(PeerUserReader reader)
{
    m_peerUserReader = std::move(reader);
}

void InstanceServer::acceptConnections()
{
    // Takes every waiting connection; a later newConnection signal that finds none left does
    // nothing.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uid_t> peer = m_peerUserReader(int(socket->socketDescriptor()));
        // An empty optional never equals a user id, so a peer whose user cannot be read is turned
        // away too.
        if (peer != ::geteuid()) {
            qCDebug(instanceLog) << "closed a connection from user" << (peer ? qint64(*peer) : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Owned jointly by the two lambdas below, so it outlives this loop and the timeout sees
        // the state that receive() left.
        const auto reader = std::make_shared<FrameReader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] { receive(socket, *reader); });
        m_clock.callAt(m_clock.now() + connectionTimeout, socket, [socket, reader] {
            // A sender that waits for its request's outcome keeps the connection.
            if (reader->state() == FrameReader::State::complete)
                return;
            qCDebug(instanceLog) << "closed a connection that sent no whole request in time";
            socket->abort();
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read now.
        if (socket->bytesAvailable() > 0)
            receive(socket, *reader);
    }
}

void InstanceServer::receive(QLocalSocket *socket, InstanceMessage::FrameReader &reader)
{
    switch (reader.append(socket->readAll())) {
    case FrameReader::State::incomplete:
        return;
    case FrameReader::State::tooLarge:
    case FrameReader::State::malformed:
        qCDebug(instanceLog) << "refused a message that is too large or not one frame";
        answer(socket, false);
        return;
    case FrameReader::State::complete:
        break;
    }
    const InstanceMessage::DecodedRequest decoded = InstanceMessage::decodeRequest(reader.payload());
    // The request's own check runs only if decoding succeeded; otherwise the decoding problem
    // stands.
    const InstanceRequest::Problem problem = decoded.problem != InstanceRequest::Problem::none
                                                 ? decoded.problem
                                                 : decoded.request.problem();
    if (problem != InstanceRequest::Problem::none) {
        qCDebug(instanceLog) << "refused a request: problem" << int(problem);
        answer(socket, false);
        return;
    }
    qCDebug(instanceLog).noquote() << "accepted a request:"
                                   << QStringList{InstanceRequest::verbName(decoded.request.verb),
                                                  decoded.request.serviceAction}.join(u' ').trimmed()
                                   << "with" << decoded.request.paths.size() << "path(s)";
    // Answered before the signal, since a receiver may finish the request at once and the outcome
    // must follow the acceptance on the wire.
    answer(socket, true, decoded.awaitsOutcome);
    if (!decoded.awaitsOutcome) {
        // This sender is already being disconnected, so it gets an empty reply on which finish()
        // does nothing.
        Q_EMIT requestReceived(decoded.request, InstanceReply());
        return;
    }
    // Written when the request ends, unless the sender has gone by then.
    const QPointer<QLocalSocket> sender(socket);
    Q_EMIT requestReceived(decoded.request, InstanceReply([sender](const RequestOutcome &outcome) {
        // The socket is deleted after it disconnects, which clears this pointer.
        if (!sender)
            return;
        sender->write(InstanceMessage::encodeOutcome(outcome));
        // Sent at once: the program may be about to end.
        sender->flush();
        sender->disconnectFromServer();
    }));
}

void InstanceServer::answer(QLocalSocket *socket, bool accepted, bool keepOpen)
{
    // One request per connection: nothing more is read from it.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(InstanceMessage::encodeReply(accepted));
    // Closing waits for pending bytes, so the answer just written still goes out.
    if (!keepOpen)
        socket->disconnectFromServer();
}
