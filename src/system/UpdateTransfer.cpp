#include "system/UpdateTransfer.h"

#include "platform/ArchiveExtraction.h"
#include "system/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// How much of the archive the network layer holds for the transfer.
constexpr qint64 readBufferSize = 128 << 10;
// How much of the archive may wait between the transfer and the unpacking.
constexpr qint64 queuedLimit = 8 << 20;
// The archive is unpacked before it is verified: a compressed one may hold
// at most this many times its length, so that a forged one cannot fill the
// disk before its digest fails.
constexpr qint64 unpackedRatio = 20;
// Received bytes are reported to the owner's thread in steps of this much,
// and what is left after this long.
constexpr qint64 reportStep = 1 << 20;
constexpr std::chrono::milliseconds reportDelay(20);

// SHA-256 through OpenSSL, which uses the processor's own instructions
// (several times the speed of a portable implementation).
class Sha256
{
public:
    Sha256() { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }
    void addData(const QByteArray &data) { EVP_DigestUpdate(m_context.get(), data.constData(), size_t(data.size())); }
    QByteArray result()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
        digest.resize(length);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

} // namespace

// The blocks on their way from the transfer to the unpacking. The transfer
// waits while too much is queued; the unpacking waits for the next block.
class UpdateTransfer::Blocks
{
public:
    // Queues `block`, waiting while the queue is full; drops it once the
    // unpacking has ended.
    void push(QByteArray block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queued < queuedLimit || m_readerGone || m_failed; });
        if (m_readerGone || m_failed)
            return;
        m_queued += block.size();
        m_blocks.push_back(std::move(block));
        m_changed.notify_all();
    }

    // The archive is complete and verified.
    void finish()
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    // The archive will not be complete: the unpacking fails with `reason`.
    void fail(const QString &reason)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_failed)
            m_reason = reason;
        m_failed = true;
        m_changed.notify_all();
    }

    // The unpacking ended; later blocks are dropped.
    void readerGone()
    {
        const std::lock_guard lock(m_mutex);
        m_readerGone = true;
        m_blocks.clear();
        m_changed.notify_all();
    }

    // The next block for the unpacking (the source of ArchiveExtraction).
    qint64 next(const void **data)
    {
        std::unique_lock lock(m_mutex);
        if (!m_current.isEmpty()) {
            m_queued -= m_current.size();
            m_current.clear();
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&] { return !m_blocks.empty() || m_finished || m_failed; });
        if (m_failed)
            throw std::runtime_error(m_reason.toStdString());
        if (m_blocks.empty())
            return 0;
        m_current = std::move(m_blocks.front());
        m_blocks.pop_front();
        *data = m_current.constData();
        return m_current.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_blocks;
    // The block the unpacking reads now.
    QByteArray m_current;
    qint64 m_queued = 0;
    bool m_finished = false;
    bool m_failed = false;
    bool m_readerGone = false;
    QString m_reason;
};

// The transfer, on the network thread: it checks each block against the
// announced length, hashes it and queues it for the unpacking.
class UpdateTransfer::Fetcher : public QObject
{
public:
    Fetcher(UpdateTransfer &owner, Request request, std::shared_ptr<Blocks> blocks)
        : m_owner(&owner), m_request(std::move(request)), m_blocks(std::move(blocks))
    {
    }

    void start()
    {
        m_reportTimer = new QTimer(this);
        m_reportTimer->setSingleShot(true);
        m_reportTimer->setInterval(reportDelay);
        connect(m_reportTimer, &QTimer::timeout, this, [this] { report(); });
        m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(m_request.url);
        // Every hop is checked against the same rules as the first address.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        request.setTransferTimeout(int(m_request.transferTimeout.count()));
        m_reply = m_network->get(request);
        // Only this much waits in the transfer's own buffer; larger buffers
        // make the transfer several times slower (each read then takes
        // fresh pages).
        m_reply->setReadBufferSize(readBufferSize);
        const bool loopback = m_request.allowsLoopbackHttp;
        QNetworkReply *reply = m_reply;
        connect(reply, &QNetworkReply::redirected, reply, [reply, loopback](const QUrl &target) {
            if (UpdateFeed::isAllowedDownloadURL(target, loopback))
                Q_EMIT reply->redirectAllowed();
            else
                reply->abort();
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] { readable(); });
        connect(reply, &QNetworkReply::finished, this, [this] { ended(); });
    }

    void abort(const QString &reason)
    {
        if (m_failure.isEmpty())
            m_failure = reason;
        if (m_reply)
            m_reply->abort();
    }

private:
    void readable()
    {
        if (!m_reply || !m_failure.isEmpty())
            return;
        QByteArray block = m_reply->readAll();
        if (block.isEmpty())
            return;
        m_received += block.size();
        if (m_received > m_request.length)
            return abort(QStringLiteral("the archive is longer than announced"));
        m_digest.addData(block);
        m_unreported += block.size();
        if (m_unreported >= reportStep || m_received == m_request.length)
            report();
        else if (!m_reportTimer->isActive())
            m_reportTimer->start();
        m_blocks->push(std::move(block));
    }

    void report()
    {
        m_reportTimer->stop();
        if (m_unreported > 0)
            Q_EMIT m_owner->received(m_unreported);
        m_unreported = 0;
    }

    void ended()
    {
        readable();
        QString error = m_failure;
        if (error.isEmpty() && m_reply->error() != QNetworkReply::NoError)
            error = m_reply->error() == QNetworkReply::OperationCanceledError
                        ? QStringLiteral("the archive's transfer stopped")
                        : QStringLiteral("the archive cannot be downloaded: ") + m_reply->errorString();
        if (error.isEmpty() && m_received != m_request.length)
            error = QStringLiteral("the archive is shorter than announced");
        if (error.isEmpty() && m_digest.result() != m_request.sha256)
            error = QStringLiteral("the archive's SHA-256 does not match");
        m_reply->deleteLater();
        m_reply.clear();
        report();
        if (error.isEmpty()) {
            m_blocks->finish();
            Q_EMIT m_owner->downloaded();
        } else {
            m_blocks->fail(error);
        }
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, error] { owner->stepEnded(error); },
                                  Qt::QueuedConnection);
    }

    UpdateTransfer *m_owner;
    Request m_request;
    std::shared_ptr<Blocks> m_blocks;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    Sha256 m_digest;
    qint64 m_received = 0;
    qint64 m_unreported = 0;
    QTimer *m_reportTimer = nullptr;
    QString m_failure;
};

UpdateTransfer::UpdateTransfer(Request request, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_blocks(std::make_shared<Blocks>())
{
}

UpdateTransfer::~UpdateTransfer()
{
    m_blocks->fail(QStringLiteral("cancelled"));
    if (m_network) {
        QMetaObject::invokeMethod(m_fetcher, [fetcher = m_fetcher] { fetcher->abort(QStringLiteral("cancelled")); });
        m_network->quit();
        m_network->wait();
        delete m_network;
    }
    if (m_unpacker) {
        m_unpacker->wait();
        delete m_unpacker;
    }
}

void UpdateTransfer::start()
{
    if (m_network)
        return;
    m_network = new QThread;
    m_network->setObjectName(QStringLiteral("update transfer"));
    m_fetcher = new Fetcher(*this, m_request, m_blocks);
    m_fetcher->moveToThread(m_network);
    connect(m_network, &QThread::finished, m_fetcher, &QObject::deleteLater);
    m_network->start();
    QMetaObject::invokeMethod(m_fetcher, [fetcher = m_fetcher] { fetcher->start(); });

    m_unpacker = QThread::create([this, blocks = m_blocks, request = m_request] {
        QString error;
        double reported = -1;
        try {
            ArchiveExtraction::extract([&blocks](const void **data) { return blocks->next(data); }, request.length,
                                       request.destination, [&](double fraction) {
                                           if (fraction - reported < 0.01 && fraction < 1)
                                               return;
                                           reported = fraction;
                                           Q_EMIT unpackProgress(fraction);
                                       },
                                       nullptr, std::max<qint64>(request.length, 1 << 20) * unpackedRatio);
        } catch (const std::exception &failure) {
            error = QString::fromStdString(failure.what());
        }
        blocks->readerGone();
        QMetaObject::invokeMethod(this, [this, error] { stepEnded(error); }, Qt::QueuedConnection);
    });
    m_unpacker->setObjectName(QStringLiteral("update unpacking"));
    m_unpacker->start();
}

void UpdateTransfer::cancel()
{
    if (m_fetcher)
        QMetaObject::invokeMethod(m_fetcher, [fetcher = m_fetcher] { fetcher->abort(QStringLiteral("cancelled")); });
    m_blocks->fail(QStringLiteral("cancelled"));
}

void UpdateTransfer::stepEnded(const QString &error)
{
    if (m_error.isEmpty() && !error.isEmpty()) {
        m_error = error;
        // One step failed: the other has nothing left to do.
        cancel();
    }
    if (--m_stepsLeft == 0)
        Q_EMIT finished(m_error);
}
