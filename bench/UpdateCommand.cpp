// ostrani-bench update --archive-mb N: makes a signed release of N MB
// (random, incompressible files and the installation marker in a tar),
// serves it from a loopback HTTP server in this process, and runs the
// update engine over it: the check, then the download with its length and
// SHA-256 verification and the unpacking into the staging folder, which
// overlap (download_ms ends with the last byte, verify_ms with the
// verification, extract_ms when the update is ready). The peer row times
// `curl -s URL -o FILE && sha256sum FILE && tar -xf FILE` against the same
// server in the same run. peak_rss_kb is the peak resident size reached
// from the start of the check (the growth over the start is on stderr);
// longest_stall_ms is the longest the main thread went without running its
// event loop.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "platform/Clock.h"
#include "system/QuietUpdateDriver.h"
#include "system/UpdateEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdio>
#include <memory>

namespace {

// Measures an update from the check to the unpacked release. It writes a random archive, describes
// it in a signed feed, and serves both from this process to the update engine, whose driver
// signals supply the moments to time. The server answers from the main thread's event loop, so
// each wait during a download must keep that loop running. The order is fixed: feed and signature
// exist before the engine starts, the memory peak is reset before the check and read before the
// external programs run, and those fetch the same archive last.
constexpr qint64 chunkSize = 256 * 1024;

// Serves files from disk over plain HTTP on 127.0.0.1, a chunk at a time.
class FileServer : public QObject
{
public:
    FileServer()
    {
        // No port is given, so the system picks a free one. url() reads it back, which is why the
        // feed can only be written once the server exists.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void serve(const QString &path, const QString &file) { m_files.insert(path, file); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    void answer(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the bytes are gathered in a property of the socket
        // until the blank line that ends the headers. "GET /feed.json HT" alone is kept and
        // answered only after the rest has come. The second property stops later data from
        // starting another answer on the same socket.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        // "GET /feed.json HTTP/1.1" splits into three parts and the middle one is the path. It is
        // only looked up in the table, so a path that was not registered gets a 404 and never
        // reaches the disk.
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
        // Owned by the socket, so the file is closed and deleted along with the connection.
        auto *file = new QFile(m_files.value(path), socket);
        if (!m_files.contains(path) || !file->open(QIODevice::ReadOnly)) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file->size())
                      + "\r\nConnection: close\r\n\r\n");
        // Refills the socket while fewer than 512 KiB are waiting, so its buffer stays below 768
        // KiB whatever the archive's size. Writing the whole file at once would put it in this
        // process's memory and so into the measured peak. The connection is closed only when the
        // file is at its end and the buffer is empty.
        auto pump = [socket, file] {
            while (socket->bytesToWrite() < 2 * chunkSize && !file->atEnd())
                socket->write(file->read(chunkSize));
            if (file->atEnd() && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    QTcpServer m_server;
    QHash<QString, QString> m_files;
};

// A release of about `megabytes` MB: the executable and random files.
bool writeRelease(const QString &path, int megabytes)
{
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    // The size goes into the header before any data, so exactly that many bytes must follow.
    auto add = [&](const QByteArray &name, qint64 size, int mode, bool random) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, mode);
        archive_entry_set_size(entry, size);
        archive_write_header(writer, entry);
        QByteArray block(chunkSize, 'x');
        for (qint64 written = 0; written < size; written += block.size()) {
            // The last block is cut to what is left: 600 KiB are written as 256, 256 and 88 KiB.
            // The loop then advances by the shortened size and ends exactly at `size`.
            block.resize(std::min<qint64>(chunkSize, size - written));
            if (random)
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            archive_write_data(writer, block.constData(), size_t(block.size()));
        }
        archive_entry_free(entry);
    };
    add("bin/ostrani", 4096, 0755, false);
    // The marker that makes the unpacked folder an installation.
    archive_entry *marker = archive_entry_new();
    archive_entry_set_pathname(marker, "bin/ostrani-install-root");
    archive_entry_set_filetype(marker, AE_IFREG);
    archive_entry_set_perm(marker, 0644);
    // Must equal the length of the text written below, two dots and a line break.
    archive_entry_set_size(marker, 3);
    archive_write_header(writer, marker);
    archive_write_data(writer, "..\n", 3);
    archive_entry_free(marker);
    const qint64 total = qint64(megabytes) * 1024 * 1024;
    const qint64 perFile = 16 * 1024 * 1024;
    // The data is split into files of at most 16 MiB, so 40 MB become two of 16 and one of 8.
    // Every size is a whole number of MiB, so filling by 32-bit words leaves no byte over.
    for (qint64 done = 0, index = 0; done < total; done += perFile, ++index)
        add("share/data-" + QByteArray::number(index) + ".bin", std::min(perFile, total - done), 0644, true);
    archive_write_close(writer);
    archive_write_free(writer);
    return true;
}

QByteArray fileSHA256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the open file in pieces, so hashing does not load the archive into memory. The
    // result is the raw digest, which the caller turns into hex for the feed.
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result();
}

qint64 statusValue(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The key includes its colon. For "VmRSS:" a line such as "VmRSS:   51234 kB" loses the key
    // and the blanks, and the first word left gives 51234. The value is in kB, and 0 means that it
    // was not found.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Runs a program and the event loop (which serves the download) until it
// ends; false when it fails.
bool runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!runUntil([&] { return process.state() == QProcess::NotRunning; }, 600'000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Turns the engine's callbacks into two flags that the waits in runUpdate poll. A failure sticks:
// a later cycle without an error does not clear it. Answering true to the relaunch question and
// leaving its callback unused keeps this process running, so the results can still be printed.
class Delegate : public UpdateEngineDelegate
{
public:
    void didFinishUpdateCycle(bool, const UpdateError *error) override { failed = failed || error; }
    bool shouldPostponeRelaunch(const UpdateItem &, std::function<void()>) override
    {
        ready = true;
        return true;
    }
    bool ready = false;
    bool failed = false;
};

int runUpdate(const QStringList &arguments)
{
    int megabytes = 200;
    // An option without a value after it is ignored and the default of 200 stays. A value that is
    // no number becomes 0 and is rejected below.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--archive-mb"))
            megabytes = arguments[i + 1].toInt();
    if (megabytes < 1) {
        std::fprintf(stderr, "usage: ostrani-bench update --archive-mb N\n");
        return 2;
    }
    QTemporaryDir folder;
    const QString archivePath = folder.filePath(QStringLiteral("release.tar"));
    // The library must be set up before the keys are made. It returns 1 when that was already
    // done, so only a negative value is a failure.
    if (!writeRelease(archivePath, megabytes) || sodium_init() < 0)
        return 1;
    const qint64 archiveBytes = QFileInfo(archivePath).size();

    FileServer server;
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, 0);
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, 0);
    // A new key pair for each run; the engine gets the public half through its options and the
    // secret half stays in memory.
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    const QByteArray feed =
        QJsonDocument(
            QJsonObject{{QStringLiteral("format"), 1},
                        {QStringLiteral("items"),
                         QJsonArray{QJsonObject{
                             {QStringLiteral("version"), QStringLiteral("999.0")},
                             {QStringLiteral("build"), QStringLiteral("1")},
                             {QStringLiteral("url"), server.url(QStringLiteral("/release.tar")).toString()},
                             {QStringLiteral("length"), double(archiveBytes)},
                             {QStringLiteral("sha256"), QString::fromLatin1(fileSHA256(archivePath).toHex())}}}}})
            .toJson(QJsonDocument::Compact);
    QByteArray signature(crypto_sign_BYTES, 0);
    // The signature covers these exact bytes, so the file written below must hold the same array.
    // Building the JSON a second time with other spacing would no longer match.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(feed.constData()), feed.size(),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    for (const auto &[name, bytes] : {std::pair{QStringLiteral("feed.json"), feed}, {QStringLiteral("feed.json.sig"), signature}}) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        server.serve(u'/' + name, file.fileName());
    }
    server.serve(QStringLiteral("/release.tar"), archivePath);

    const QString root = folder.filePath(QStringLiteral("app"));
    QDir().mkpath(root + QStringLiteral("/bin"));
    QuietUpdateDriver driver(nullptr);
    Delegate delegate;
    UpdateEngine::Options options;
    options.feedURL = server.url(QStringLiteral("/feed.json"));
    options.publicKey = publicKey;
    // Lower than the feed's 999.0, so the release counts as newer and is offered.
    options.runningVersion = QStringLiteral("1.0");
    // Points at a folder inside the temporary one, so the update works there and not on a real
    // installation.
    options.layout = {root, QStringLiteral("bin/ostrani")};
    options.allowsLoopbackHttp = true;
    UpdateEngine engine(options, driver, &delegate);

    // The main thread's longest time away from its event loop.
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer stallProbe;
    stallProbe.setInterval(2);
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        // The probe is due every 2 ms, so whatever passes beyond that was time without the event
        // loop. A tick that comes 30 ms after the last one counts as a stall of 28 ms.
        longestStall = std::max(longestStall, tick.restart() - 2);
    });

    // The peak resident size counts from here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 here resets the peak resident size to the current one. Without it, the
    // peak could come from making the archive. The file must be closed before the next reading,
    // because the write is buffered until then.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const qint64 startRSS = statusValue("VmRSS:");

    QElapsedTimer clock;
    double checkMs = 0, downloadMs = 0, verifyMs = 0, extractMs = 0;
    // The moments of the last byte and of the verification, as the driver
    // reports them (the unpacking may end in the same turn of the loop).
    qint64 lastDataAt = 0;
    qint64 verifiedAt = 0;
    // The signal can come many times in one phase. Zero means not yet seen, so only the first
    // moment of each kind is kept.
    QObject::connect(&driver, &QuietUpdateDriver::changed, [&] {
        if (driver.phase() == UpdatePhase::downloading && driver.receivedBytes() == quint64(archiveBytes) && !lastDataAt)
            lastDataAt = clock.nsecsElapsed();
        if (driver.phase() == UpdatePhase::extracting && !verifiedAt)
            verifiedAt = clock.nsecsElapsed();
    });
    // Started before the clocks, so its set-up is in none of the figures.
    if (!engine.start(nullptr))
        return 1;
    tick.start();
    stallProbe.start();
    clock.start();
    engine.checkForUpdatesInBackground();
    if (!runUntil([&] { return driver.phase() == UpdatePhase::available || delegate.failed; }))
        return 1;
    checkMs = clock.nsecsElapsed() / 1e6;
    // The install is timed from its own zero, so the two moments are cleared together with the
    // clock; values left from the check would block the new ones.
    clock.restart();
    lastDataAt = 0;
    verifiedAt = 0;
    driver.requestInstall();
    if (!runUntil([&] { return delegate.ready || delegate.failed; }, 600'000) || delegate.failed) {
        std::fprintf(stderr, "ostrani-bench update: the update failed\n");
        return 1;
    }
    const double toReady = clock.nsecsElapsed() / 1e6;
    // The three parts follow one another on one clock. With the last byte at 900 ms, verification
    // at 950 and ready at 1400, they are 900, 50 and 450.
    downloadMs = lastDataAt / 1e6;
    verifyMs = verifiedAt / 1e6 - downloadMs;
    extractMs = toReady - verifiedAt / 1e6;
    // Stopped here, and the peak is read next, so the external programs and the serving for them
    // touch neither figure.
    stallProbe.stop();
    const qint64 peakRSS = statusValue("VmHWM:");

    // The peer against the same server, while this event loop serves it.
    const QString peerFile = folder.filePath(QStringLiteral("peer.tar"));
    const QString peerFolder = folder.filePath(QStringLiteral("peer"));
    QDir().mkpath(peerFolder);
    double peerMs[3] = {};
    bool peerOK = true;
    const QList<std::pair<QString, QStringList>> peer = {
        {QStringLiteral("curl"),
         {QStringLiteral("-s"), server.url(QStringLiteral("/release.tar")).toString(), QStringLiteral("-o"), peerFile}},
        {QStringLiteral("sha256sum"), {peerFile}},
        {QStringLiteral("tar"), {QStringLiteral("-xf"), peerFile, QStringLiteral("-C"), peerFolder}}};
    // Each program needs the file that curl saves, so the first failure ends the series. The clock
    // restarts for each step, which gives every program its own time.
    for (qsizetype step = 0; step < peer.size() && peerOK; ++step) {
        clock.restart();
        peerOK = runProgram(peer[step].first, peer[step].second);
        peerMs[step] = clock.nsecsElapsed() / 1e6;
    }

    std::printf("archive_bytes\tcheck_ms\tdownload_ms\tverify_ms\textract_ms\tpeak_rss_kb\tlongest_stall_ms\n");
    std::printf("%lld\t%.1f\t%.1f\t%.1f\t%.1f\t%lld\t%lld\n", static_cast<long long>(archiveBytes), checkMs,
                downloadMs, verifyMs, extractMs, static_cast<long long>(peakRSS),
                static_cast<long long>(longestStall));
    std::fflush(stdout);
    // Adds up to the whole time from the install request to ready, since each part begins where
    // the one before it ends.
    const double ours = downloadMs + verifyMs + extractMs;
    const double theirs = peerMs[0] + peerMs[1] + peerMs[2];
    std::fprintf(stderr, "resident growth from the check on: %lld kB\n", static_cast<long long>(peakRSS - startRSS));
    if (peerOK)
        std::fprintf(stderr, "peer curl_ms\tsha256sum_ms\ttar_ms\ttotal_ms: %.1f\t%.1f\t%.1f\t%.1f; ostrani %.1f ms (%.2f x)\n",
                     peerMs[0], peerMs[1], peerMs[2], theirs, ours, ours / theirs);
    else
        std::fprintf(stderr, "peer: curl, sha256sum or tar failed\n");
    // A failed peer only changes the line on stderr; the update itself was measured, so the
    // command still succeeds.
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("update", "--archive-mb N", runUpdate);
