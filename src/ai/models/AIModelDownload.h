#pragma once

#include "ai/models/AIModelResource.h"
#include "platform/Clock.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class ModelTransfer;

// Where model archives come from: the download host's base address (ending
// in "/") and the folder of archives shipped with the program
// (<folder>/<id>/<version>-<sha16>.zip).
struct AIModelSources
{
    QUrl baseUrl;
    QString shippedFolder;
    // A transfer that receives nothing for this long fails (a stalled
    // server); one that lasts longer than the second limit is stopped.
    int requestTimeoutMs = 60'000;
    int resourceTimeoutMs = 7'200'000;

    // The build's settings: OSTRANI_MODEL_BASE_URL and the models folder in
    // the installed data folder (OSTRANI_MODELS_DIR overrides it, as
    // scripts/run does for the build tree).
    static AIModelSources standard();
    // An address archives may be fetched from: HTTPS, or in test mode a
    // loopback http://127.0.0.1:PORT/ address.
    static bool isAcceptedBaseUrl(const QUrl &url);
    // Where a redirect may lead: an HTTPS address, or in test mode a
    // loopback http://127.0.0.1 one.
    static bool isAcceptedRedirect(const QUrl &url);
};

// Transfers one model archive into its partial file, continuing from the
// bytes an earlier attempt left there; the file's length is the only resume
// state, and the file is never deleted here. A shipped archive of exactly
// the catalog's size is copied in when there is no partial file, and then no
// request is made. Redirects are followed to accepted addresses only; a
// ranged request whose answer is refused drops the partial file and asks for
// the whole archive once. The transfer runs on the one network thread of the
// model components.
class AIModelDownload
{
public:
    // `progress` receives the cumulative byte count on the network thread:
    // when the answer is accepted, then at most every 0.1 s of `clock`, and
    // when the last byte has arrived.
    AIModelDownload(AIModelResource resource, QString destination, AIModelSources sources,
                    std::function<void(int64_t)> progress, const Clock &clock = Clock::system());
    ~AIModelDownload();

    AIModelDownload(const AIModelDownload &) = delete;
    AIModelDownload &operator=(const AIModelDownload &) = delete;

    // Starts the transfer (call once). The future ends with `destination`
    // holding exactly `bytes` bytes, or with CancelledError,
    // AIModelError::unavailable (no source), AIModelError::invalidDownload
    // (unexpected answer, range or length, too many or too few bytes),
    // AIModelTransferError (404, other statuses, a redirect to a refused
    // address, transport failures and time-outs) or FileSystemError with the
    // system's reason (a full disk is ENOSPC).
    QFuture<QString> run();
    // From any thread, any number of times: the transfer ends with
    // CancelledError, keeping the bytes written so far.
    void cancel();

private:
    ModelTransfer *m_transfer;
};
