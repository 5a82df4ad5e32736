#pragma once

#include "platform/Clock.h"
#include "platform/InstanceMessage.h"
#include "platform/InstanceRequest.h"
#include "platform/SingleInstance.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The way back to the sender of one request, for telling it how the request
// ended. Copies share it; it tells once, and a sender that waits and has not
// been told when the last copy goes learns that the request stopped, so that
// it never waits on a request nobody carries out. Does nothing for a sender
// that does not wait. Main thread only.
class InstanceReply
{
public:
    InstanceReply() = default;
    explicit InstanceReply(std::function<void(const RequestOutcome &outcome)> send);

    void finish(const RequestOutcome &outcome) const;

private:
    struct Channel;
    std::shared_ptr<Channel> m_channel;
};

// The primary's end of the single-instance channel: listens on the socket of
// the folder whose lock it holds, only the user can reach it (0700 folder,
// owner-only socket), and every connection from a process of another user
// (SO_PEERCRED) is closed unanswered. A connection carries one request
// (InstanceMessage): the request is checked as decoded and again with
// InstanceRequest::problem() here, so paths are local regular files or
// folders when they arrive; the sender is told "accepted" or "refused", and
// only an accepted request is signalled. A sender that waits for the outcome
// keeps its connection until the signal's reply tells it. A connection that
// has not sent a whole request within connectionTimeout is closed.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    using PeerUserReader = std::function<std::optional<uid_t>(int socketDescriptor)>;
    static constexpr std::chrono::seconds connectionTimeout{5};

    explicit InstanceServer(std::unique_ptr<SingleInstance::PrimaryLock> lock,
                            const Clock &clock = Clock::system(), QObject *parent = nullptr);
    // Stops listening and removes the socket, then gives up the lock.
    ~InstanceServer() override;

    // Replaces a socket left by an earlier primary and listens. False when it
    // cannot; errorString() says why.
    bool listen();
    QString errorString() const;
    QString socketPath() const;

    // Replaces how the peer's user is read (SingleInstance::peerUserId), so
    // tests can stand for a process of another user.
    void setPeerUserReader(PeerUserReader reader);

Q_SIGNALS:
    // A request that passed every check; its sender has been told
    // "accepted". `reply` tells a sender that waits how the request ended.
    void requestReceived(const InstanceRequest &request, const InstanceReply &reply);

private:
    void acceptConnections();
    void receive(QLocalSocket *socket, InstanceMessage::FrameReader &reader);
    void answer(QLocalSocket *socket, bool accepted, bool keepOpen = false);

    std::unique_ptr<SingleInstance::PrimaryLock> m_lock;
    const Clock &m_clock;
    QLocalServer *m_server = nullptr;
    PeerUserReader m_peerUserReader;
};

Q_DECLARE_METATYPE(InstanceReply)
