#include "platform/InstanceServer.h"

#include "platform/InstanceMessage.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(instanceLog, "ostrani.instance", QtWarningMsg)

using FrameReader = InstanceMessage::FrameReader;

} // namespace

InstanceServer::InstanceServer(std::unique_ptr<SingleInstance::PrimaryLock> lock, const Clock &clock,
                               QObject *parent)
    : QObject(parent)
    , m_lock(std::move(lock))
    , m_clock(clock)
    , m_server(new QLocalServer(this))
    , m_peerUserReader(&SingleInstance::peerUserId)
{
    qRegisterMetaType<InstanceRequest>();
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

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
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uid_t> peer = m_peerUserReader(int(socket->socketDescriptor()));
        if (peer != ::geteuid()) {
            qCDebug(instanceLog) << "closed a connection from user" << (peer ? qint64(*peer) : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const auto reader = std::make_shared<FrameReader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] { receive(socket, *reader); });
        m_clock.callAt(m_clock.now() + connectionTimeout, socket, [socket] {
            qCDebug(instanceLog) << "closed a connection that sent no whole request in time";
            socket->abort();
            socket->deleteLater();
        });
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
    answer(socket, true);
    Q_EMIT requestReceived(decoded.request);
}

void InstanceServer::answer(QLocalSocket *socket, bool accepted)
{
    // One request per connection: nothing more is read from it.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(InstanceMessage::encodeReply(accepted));
    socket->disconnectFromServer();
}
