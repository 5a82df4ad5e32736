/*
 * Fetches one archive into a partial file whose length says where to resume. `AIModelDownload` is
 * a thin handle: it moves a `ModelTransfer` to the shared network thread and posts `start()` and
 * `abort()` to it. `begin()` either finishes from bytes on disk or sends a request, after which
 * the reply's signals drive `checkRedirect()`, `checkResponse()`, `append()` and `complete()`. A
 * failure during the request is recorded by `fail()`, which aborts the reply; the reply's end then
 * reaches `complete()`, which picks the one outcome for the future.
 */
#include "ai/models/AIModelDownload.h"

#include "ai/models/AIModelError.h"
#include "ai/models/InstalledData.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileDescriptor.h"
#include "platform/Cancellation.h"
#include "platform/TestMode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto progressInterval = std::chrono::milliseconds(100);
constexpr int redirectLimit = 5;
constexpr qint64 readBufferBytes = 1 << 20;


// The thread and network manager every model transfer runs on.
class TransferThread
{
public:
    static TransferThread &shared()
    {
        static TransferThread thread;
        return thread;
    }

    QThread *thread() { return &m_thread; }
    QNetworkAccessManager *network() { return m_network; }

private:
    TransferThread()
    {
        m_thread.setObjectName(QStringLiteral("AIModelDownload"));
        // Made without a parent, because an object with a parent cannot be moved to another
        // thread.
        m_network = new QNetworkAccessManager;
        // Replies are deleted by `complete()` and `refuseRange()` instead.
        m_network->setAutoDeleteReplies(false);
        m_network->moveToThread(&m_thread);
        m_thread.start();
    }
    ~TransferThread()
    {
        // Ends the event loop and then joins; destroying a `QThread` that still runs would end the
        // program.
        m_thread.quit();
        m_thread.wait();
    }

    QThread m_thread;
    QNetworkAccessManager *m_network = nullptr;
};

// Copies `length` bytes of `from` into the new file `to`, in the kernel
// where it can.
bool copyFile(const QString &from, const QString &to, qint64 length)
{
    const FileDescriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    // `O_EXCL` makes the open fail when the name is taken, so an existing file is not overwritten.
    FileDescriptor target(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!source.isOpen() || !target.isOpen())
        return false;
    bool inKernel = true;
    QByteArray buffer;
    while (length > 0) {
        ssize_t moved = -1;
        if (inKernel) {
            // The null offsets make the kernel advance both descriptors' own positions, so the
            // read and write fallback can continue from wherever this stopped.
            moved = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, size_t(length), 0);
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                // These errors mean that this pair of files or this kernel does not support the
                // call, not that the copy failed; the same bytes are tried again through the
                // buffer.
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(1 << 20);
            // Asks for no more than is left: a length of 2,500,000 is read as at most 1,048,576,
            // 1,048,576 and 402,848 bytes.
            moved = ::read(source.get(), buffer.data(), size_t(std::min<qint64>(length, buffer.size())));
            if (moved > 0 && !writeAll(target.get(), buffer.constData(), moved))
                return false;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        // Zero means that the source ended before `length` bytes, which counts as a failure just
        // as an error does.
        if (moved <= 0)
            return false;
        length -= moved;
    }
    // A write error may be reported only at the close, so its result decides the copy's.
    return target.close();
}

} // namespace

// The state of one transfer; lives on the network thread.
class ModelTransfer : public QObject
{
public:
    // The clock is kept by reference and must outlive the transfer. The timer is a child of this
    // object, so that `moveToThread()` takes it along.
    ModelTransfer(AIModelResource resource, QString destination, AIModelSources sources,
                  std::function<void(int64_t)> progress, const Clock &clock)
        : m_resource(std::move(resource)), m_destination(std::move(destination)), m_sources(std::move(sources)),
          m_progress(std::move(progress)), m_clock(clock), m_resourceTimer(new QTimer(this))
    {
        // Started here: a future that is not started reads as finished.
        m_promise.start();
    }

    QFuture<QString> future() { return m_promise.future(); }
    // Set on the caller's thread by `AIModelDownload::cancel()` and read on the network thread,
    // hence atomic.
    std::atomic<bool> cancelled{false};

    // Catches whatever `begin()` throws, so that the error reaches the future rather than the
    // event loop.
    void start()
    {
        try {
            if (cancelled)
                throw CancelledError();
            begin();
        } catch (...) {
            closeFile();
            finish(std::current_exception());
        }
    }

    // Does nothing without a running request; a cancellation before the start is caught by the
    // flag in `start()`. Aborting makes the reply emit `finished`, so the transfer still ends
    // through `complete()`.
    void abort()
    {
        if (m_reply)
            m_reply->abort();
    }

private:
    void begin()
    {
        if (!QDir().mkpath(QFileInfo(m_destination).path()))
            throw FileSystemError(EACCES, m_destination);
        removeLeftCopies();
        const QFileInfo partial(m_destination);
        if (!partial.exists() || partial.size() == 0)
            copyShippedArchive();
        // Without an address only a complete partial file can be delivered.
        if (!AIModelSources::isAcceptedBaseUrl(m_sources.baseUrl) && QFileInfo(m_destination).size() != m_resource.bytes)
            throw AIModelError::unavailable();
        // Opened without `O_TRUNC`, which would throw away the bytes to resume from.
        m_file.reset(::open(QFile::encodeName(m_destination).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!m_file.isOpen())
            throw FileSystemError(errno, m_destination);
        struct stat status;
        if (::fstat(m_file.get(), &status) != 0)
            throw FileSystemError(errno, m_destination);
        m_received = status.st_size;
        // A file longer than the archive cannot be the beginning of it, so the transfer starts
        // again from zero.
        if (m_received > m_resource.bytes)
            truncateFile();
        // Puts the write position behind the bytes already there; without it a resumed body would
        // overwrite the start of the file.
        if (::lseek(m_file.get(), m_received, SEEK_SET) < 0)
            throw FileSystemError(errno, m_destination);
        // The length alone decides that the archive is complete: no request is sent, and progress
        // is reported once with the full count.
        if (m_received == m_resource.bytes) {
            closeFile();
            report();
            finish({});
            return;
        }
        sendRequest();
        m_resourceTimer->setSingleShot(true);
        connect(m_resourceTimer, &QTimer::timeout, this, [this] {
            // Set before the abort, so that `complete()` can tell this limit from other aborts.
            m_timedOut = true;
            abort();
        });
        // Limits the transfer as a whole. A restart in `refuseRange()` does not touch the timer,
        // so the second request gets only the time that is left.
        m_resourceTimer->start(m_sources.resourceTimeoutMs);
    }

    // Asks for the archive from the partial file's length on.
    void sendRequest()
    {
        // Kept apart from `m_received`, which grows as the body arrives, because the answer must
        // be checked against the offset asked for.
        m_requestedOffset = m_received;
        QNetworkRequest request(QUrl(m_sources.baseUrl.toString() + m_resource.objectKey));
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Every hop of a redirect is checked against the rules of the first
        // address; the answer checked is the last one.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(redirectLimit);
        // Set by hand, which also keeps Qt from inflating the body: every
        // length and range is the archive's own.
        request.setRawHeader("Accept-Encoding", "identity");
        // With 600 bytes on disk this asks for "bytes=600-". With none the header is left out and
        // the whole archive is asked for.
        if (m_received > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(m_received) + '-');
        request.setTransferTimeout(m_sources.requestTimeoutMs);
        m_reply = TransferThread::shared().network()->get(request);
        // The network layer stops reading while this much waits to be
        // written, so that a slow disk never fills memory with the archive.
        m_reply->setReadBufferSize(readBufferBytes);
        connect(m_reply, &QNetworkReply::redirected, this, &ModelTransfer::checkRedirect);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &ModelTransfer::checkResponse);
        connect(m_reply, &QNetworkReply::readyRead, this, &ModelTransfer::append);
        connect(m_reply, &QNetworkReply::finished, this, &ModelTransfer::complete);
    }

    void truncateFile()
    {
        // `ftruncate` leaves the write position where it was; without the seek the next write
        // would leave a gap of zeros at the start.
        if (::ftruncate(m_file.get(), 0) != 0 || ::lseek(m_file.get(), 0, SEEK_SET) < 0)
            throw FileSystemError(errno, m_destination);
        m_received = 0;
    }

    // False when the close reports a failure (a write the system could not
    // complete).
    bool closeFile() { return m_file.close(); }

    // Copies of a shipped archive that a killed run left behind.
    void removeLeftCopies()
    {
        const QFileInfo partial(m_destination);
        // `QDir::Hidden` is needed to find copies whose name starts with a dot.
        const QStringList left = QDir(partial.path()).entryList({partial.fileName() + QStringLiteral(".copy-*")},
                                                                QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : left)
            QFile::remove(partial.path() + u'/' + name);
    }

    // No partial file yet: a shipped archive of exactly the catalog's size is
    // copied in under a temporary name and renamed into place.
    void copyShippedArchive()
    {
        // Each early return here is silent: `begin()` then goes on with the network, or throws if
        // there is no accepted address.
        if (m_sources.shippedFolder.isEmpty())
            return;
        const QString shipped = m_sources.shippedFolder + u'/' + m_resource.id.rawValue() + u'/'
            + m_resource.versionFolderName() + QStringLiteral(".zip");
        const QFileInfo info(shipped);
        if (!info.isFile() || info.size() != m_resource.bytes)
            return;
        // The rename replaces the destination in one step, so it holds either the whole copy or
        // what it held before. The unique suffix keeps `O_EXCL` in `copyFile()` from meeting an
        // old copy.
        const QString temporary = m_destination + QStringLiteral(".copy-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!copyFile(shipped, temporary, m_resource.bytes)) {
            QFile::remove(temporary);
            return;
        }
        // Over an empty partial file at most, which holds nothing.
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_destination).constData()) != 0)
            QFile::remove(temporary);
    }

    void fail(std::exception_ptr error)
    {
        // The first error wins. Despite its name the field also holds refused answers and
        // redirects, and once set it stops `checkResponse()` and `append()`. It must be set before
        // the abort, which can run `complete()` at once.
        if (!m_writeError)
            m_writeError = error;
        abort();
    }

    void checkRedirect(const QUrl &target)
    {
        if (AIModelSources::isAcceptedRedirect(target))
            Q_EMIT m_reply->redirectAllowed();
        else
            fail(std::make_exception_ptr(AIModelTransferError(AIModelTransferError::Kind::badServerResponse)));
    }

    void checkResponse()
    {
        // The signal can come more than once for a reply; an answer already judged is not judged
        // again.
        if (m_accepted || m_writeError)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return; // not an answer yet (or not HTTP: ends as invalidDownload)
        // A redirect that the network layer follows: the next answer counts.
        if (status.toInt() / 100 == 3 && m_reply->hasRawHeader("Location"))
            return;
        int64_t expected = 0;
        try {
            switch (status.toInt()) {
            case 200:
                // A 200 carries the whole archive even though a range was asked for. The old bytes
                // are dropped first, or the body would be written behind them.
                if (m_requestedOffset > 0)
                    truncateFile();
                expected = m_resource.bytes;
                break;
            case 206: {
                // With 600 of 1000 bytes on disk the answer must say "bytes 600-999/1000", and the
                // body must then be 400 bytes long. A different total means that another archive
                // is being served.
                const QByteArray wanted = "bytes " + QByteArray::number(m_requestedOffset) + '-'
                    + QByteArray::number(m_resource.bytes - 1) + '/' + QByteArray::number(m_resource.bytes);
                if (!m_reply->hasRawHeader("Content-Range") || m_reply->rawHeader("Content-Range") != wanted)
                    return refuseRange(AIModelError::invalidDownload());
                expected = m_resource.bytes - m_requestedOffset;
                break;
            }
            case 404:
                throw AIModelTransferError(AIModelTransferError::Kind::fileDoesNotExist);
            case 416:
                return refuseRange(AIModelTransferError(AIModelTransferError::Kind::badServerResponse));
            default:
                throw AIModelTransferError(AIModelTransferError::Kind::badServerResponse);
            }
            // An answer without a length is refused too, so a wrong size is noticed before a byte
            // is written.
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (!length.isValid() || length.toLongLong() != expected)
                throw AIModelError::invalidDownload();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // Opens the way for `append()`, which ignores the body until now; the text of an error
        // page therefore does not reach the file.
        m_accepted = true;
        if (m_progress)
            m_progress(m_received);
    }

    // A server that cannot serve the rest of the partial file (another
    // archive behind the same name, a range it does not understand) would
    // fail the same way on every retry: the partial file is dropped and the
    // whole archive asked for, once.
    template<typename Error>
    void refuseRange(const Error &error)
    {
        // With no offset there is nothing to drop, and after one restart another would repeat the
        // same exchange, so both cases fail for good.
        if (m_requestedOffset == 0 || m_restarted) {
            fail(std::make_exception_ptr(error));
            return;
        }
        m_restarted = true;
        QNetworkReply *refused = std::exchange(m_reply, nullptr);
        // Disconnected before the abort: the `finished` signal it emits would otherwise run
        // `complete()` and end the transfer instead of restarting it.
        refused->disconnect(this);
        refused->abort();
        refused->deleteLater();
        try {
            // Also sets `m_received` to zero, so that `sendRequest()` leaves out the range.
            truncateFile();
        } catch (...) {
            // No reply is left whose end would call `complete()`, so the file is closed and the
            // future ended here.
            closeFile();
            finish(std::current_exception());
            return;
        }
        sendRequest();
    }

    void append()
    {
        if (!m_accepted || m_writeError)
            return;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(1 << 20);
            // Checked before the write, so the file does not outgrow the archive. With 900 of 1000
            // bytes received, a chunk of 150 is refused and the file stays at 900.
            if (m_received + chunk.size() > m_resource.bytes) {
                fail(std::make_exception_ptr(AIModelError::invalidDownload()));
                // Leaves at once, because the abort in `fail()` can run `complete()`, which clears
                // `m_reply`; the loop condition would then use a null pointer.
                return;
            }
            if (!writeAll(m_file.get(), chunk.constData(), chunk.size())) {
                fail(std::make_exception_ptr(FileSystemError(errno, m_destination)));
                return;
            }
            // Counted only after the write has succeeded, to keep the number in step with the
            // file's contents.
            m_received += chunk.size();
            const Clock::TimePoint now = m_clock.now();
            // The first chunk and the last byte are reported whatever the time. Chunks at 0, 40
            // and 120 ms give reports at 0 and 120.
            if (!m_lastProgress || now - *m_lastProgress >= progressInterval || m_received == m_resource.bytes) {
                m_lastProgress = now;
                report();
            }
        }
    }

    void complete()
    {
        m_resourceTimer->stop();
        // The reply can end with bytes still in its buffer; they are written before the length is
        // judged.
        if (m_accepted && !m_writeError)
            append();
        // Closed before the future ends, so that whoever waits for it finds the file finished. A
        // close error does not replace an earlier one.
        if (!closeFile() && !m_writeError)
            m_writeError = std::make_exception_ptr(FileSystemError(errno, m_destination));
        // Both are read while the reply is still held, for use in the outcome below.
        const QNetworkReply::NetworkError error = m_reply->error();
        const QString errorText = m_reply->errorString();
        // An aborted reply can still have signals posted to this transfer.
        QNetworkReply *ended = std::exchange(m_reply, nullptr);
        ended->disconnect(this);
        // Deleted later because this runs inside one of the reply's own signals.
        ended->deleteLater();
        // The order matters: cancelling, `fail()` and the time limit all abort the reply, which
        // then reports a network error as well, so the real cause is asked for first. A network
        // error after the last byte has arrived does not count. A body that ends short without one
        // is an invalid download.
        if (cancelled)
            finish(std::make_exception_ptr(CancelledError()));
        else if (m_writeError)
            finish(m_writeError);
        else if (m_timedOut)
            finish(std::make_exception_ptr(AIModelTransferError(AIModelTransferError::Kind::transport, errorText)));
        else if (error != QNetworkReply::NoError && !(m_accepted && m_received == m_resource.bytes))
            finish(std::make_exception_ptr(AIModelTransferError(AIModelTransferError::Kind::transport, errorText)));
        else if (m_accepted && m_received == m_resource.bytes) {
            report();
            finish({});
        } else
            finish(std::make_exception_ptr(AIModelError::invalidDownload()));
    }

    void report()
    {
        if (m_progress)
            m_progress(m_received);
    }

    void finish(std::exception_ptr error)
    {
        // A promise can be finished only once; later calls are ignored.
        if (m_finished)
            return;
        m_finished = true;
        // The stored exception is thrown to whoever takes the result; the path is added only on
        // success.
        if (error)
            m_promise.setException(error);
        else
            m_promise.addResult(m_destination);
        m_promise.finish();
    }

    AIModelResource m_resource;
    QString m_destination;
    AIModelSources m_sources;
    std::function<void(int64_t)> m_progress;
    const Clock &m_clock;
    QPromise<QString> m_promise;
    FileDescriptor m_file;
    // Null while no request is under way, which `abort()` relies on.
    QNetworkReply *m_reply = nullptr;
    QTimer *m_resourceTimer;
    // Bytes in the file, those of earlier attempts included; also the offset of the next write.
    int64_t m_received = 0;
    int64_t m_requestedOffset = 0;
    bool m_accepted = false;
    bool m_timedOut = false;
    bool m_finished = false;
    bool m_restarted = false;
    std::exception_ptr m_writeError;
    // Empty until the first chunk, which is how that chunk gets its report.
    std::optional<Clock::TimePoint> m_lastProgress;
};

AIModelSources AIModelSources::standard()
{
    AIModelSources sources;
    sources.baseUrl = QUrl(QStringLiteral(OSTRANI_MODEL_BASE_URL));
    // A variable that is set but empty reads the same as one that is not set.
    const QString overridden = qEnvironmentVariable("OSTRANI_MODELS_DIR");
    sources.shippedFolder = overridden.isEmpty() ? installedDataFolder() + QStringLiteral("/models") : overridden;
    return sources;
}

bool AIModelSources::isAcceptedBaseUrl(const QUrl &url)
{
    // The object key is appended to the address as text, so the path must end in a slash, and a
    // query or fragment would swallow the key.
    if (!url.isValid() || url.isEmpty() || !url.path().endsWith(u'/') || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return true;
    // `port()` is -1 when the address names none, so the loopback form needs an explicit port.
    return TestMode::isActive() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")
        && url.port() > 0;
}

bool AIModelSources::isAcceptedRedirect(const QUrl &url)
{
    // Path, query and port are left free here, unlike in `isAcceptedBaseUrl()`, because the target
    // is used as it stands.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return TestMode::isActive() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
}

AIModelDownload::AIModelDownload(AIModelResource resource, QString destination, AIModelSources sources,
                                 std::function<void(int64_t)> progress, const Clock &clock)
    : m_transfer(new ModelTransfer(std::move(resource), std::move(destination), std::move(sources), std::move(progress),
                                   clock))
{
    // From here on the transfer's work is done by calls posted to that thread, which is why its
    // state, apart from `cancelled`, needs no lock.
    m_transfer->moveToThread(TransferThread::shared().thread());
}

AIModelDownload::~AIModelDownload()
{
    // The deletion is posted as well, so the object is destroyed on the thread that handles its
    // timer and reply.
    m_transfer->deleteLater();
}

QFuture<QString> AIModelDownload::run()
{
    QFuture<QString> future = m_transfer->future();
    // The future was taken before this call is posted. The transfer is also the call's context
    // object, so the call is dropped if the transfer is deleted first.
    QMetaObject::invokeMethod(m_transfer, [transfer = m_transfer] { transfer->start(); }, Qt::QueuedConnection);
    return future;
}

void AIModelDownload::cancel()
{
    // The flag goes first: if `start()` has not run yet it sees the flag and sends nothing, and
    // otherwise the posted abort ends the request and `complete()` reads the flag.
    m_transfer->cancelled = true;
    QMetaObject::invokeMethod(m_transfer, [transfer = m_transfer] { transfer->abort(); }, Qt::QueuedConnection);
}
