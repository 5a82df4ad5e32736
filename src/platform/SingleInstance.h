#pragma once

#include "platform/FileSystem.h"
#include "platform/InstanceRequest.h"

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One running process per user. Launches meet in a private folder (0700,
// owned by the user): $XDG_RUNTIME_DIR/ostrani, or <temp>/ostrani-UID when
// $XDG_RUNTIME_DIR is not set. The launch that holds the folder's lock is
// the primary and listens on the folder's socket (InstanceServer); every
// other launch hands its request to it over that socket and ends.
//
// The lock is held until the primary's process ends, crash included, so a
// socket left by a crashed primary is replaced by the next primary alone:
// only the lock's holder ever removes or creates the socket.
namespace SingleInstance {

// The channel's folder for this user, created when missing. Refuses a path
// that is not a folder owned by the user (a symbolic link included) and a
// socket path too long for the system.
FileResult<QString> prepareFolder();
// As prepareFolder(), for the folder at `path` (its parent must exist).
FileResult<QString> prepareFolder(const QString &path);

QString socketPath(const QString &folder);

// The user id of the process at the other end of a connected local socket
// (SO_PEERCRED), or nothing when the system does not say.
std::optional<uid_t> peerUserId(int socketDescriptor);

// The primary's hold on the channel; released when destroyed or when the
// process ends.
class PrimaryLock
{
public:
    ~PrimaryLock();
    PrimaryLock(const PrimaryLock &) = delete;
    PrimaryLock &operator=(const PrimaryLock &) = delete;

    const QString &folder() const { return m_folder; }
    QString socketPath() const { return SingleInstance::socketPath(m_folder); }

    // The lock of `folder` when no other process holds it; a null pointer
    // when one does; an error when the lock file cannot be opened.
    static FileResult<std::unique_ptr<PrimaryLock>> tryAcquire(const QString &folder);

private:
    PrimaryLock(QString folder, int descriptor);

    QString m_folder;
    int m_descriptor = -1;
};

struct Claim
{
    enum class Outcome {
        primary,        // this launch holds the lock: it runs
        handedOver,     // the primary accepted the request: this launch ends
        refused,        // the primary refused the request
        invalidRequest, // the request has a problem(): nothing was sent
        noAnswer,       // no primary answered in time, or the channel failed
        interrupted,    // the primary accepted the request, then closed the
                        // channel or ended before it said how the request ended
    };
    Outcome outcome = Outcome::noAnswer;
    std::unique_ptr<PrimaryLock> lock;    // primary only
    InstanceRequest::Problem problem{};  // invalidRequest only: none when it is too large to send
    QString error;                       // noAnswer and interrupted only: what failed
    // handedOver only: how the primary ended a service request, which the
    // launch waits for; none for other requests and from a primary that
    // does not tell.
    std::optional<RequestOutcome> result;
};

// Takes the lock of `folder`, or hands the request that `makeRequest`
// builds (called at most once, only when another process holds the lock)
// to the primary. While the primary is starting or ending, it tries again,
// the lock first, until `patience` has passed. Once connected it waits for
// the answer, and for a service request then for how the primary ended it,
// as long as the primary's process holds the lock and the connection stays
// open, however long that takes; an accepted request is never sent again.
// Blocks; needs no event loop.
Claim claim(const QString &folder, const std::function<InstanceRequest()> &makeRequest,
            std::chrono::milliseconds patience = std::chrono::seconds(10));

} // namespace SingleInstance
