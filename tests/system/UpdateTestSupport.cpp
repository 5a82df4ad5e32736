/*
 * Provides what the update tests need to run without a network or a real release: a loopback HTTP
 * server, generated tar archives, signed feeds and a small installed program. A test builds an
 * archive with makeTar(), describes it with feedOf(), signs those exact bytes with FeedSigner and
 * serves the results from LoopbackServer. The server works through the Qt event loop, so a test on
 * the same thread has to keep that loop running, which waitUntil() does. filesBelow() then gives a
 * snapshot of a folder that can be compared with the expected one.
 */
#include "UpdateTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

LoopbackServer::LoopbackServer()
{
    // No port is given, so the system picks a free one and url() has to ask for it.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Takes every connection that is queued, as more than one may be waiting when the slot
        // runs.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl LoopbackServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackServer::answer(QTcpSocket *socket)
{
    // A request can arrive in several pieces, so the bytes so far are kept on the socket as a
    // property until the blank line that ends the headers is there.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    // Marks the socket before anything is written, so bytes that arrive later cause neither a
    // second answer nor a second hit.
    socket->setProperty("answered", true);
    // "GET /feed.json HTTP/1.1" splits into three parts, and part 1 is the path. It must equal a
    // key of m_resources exactly, including any query.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
    // Counted before the lookup, so hits() also includes requests that end in a 404, a redirect or
    // no answer.
    ++m_hits[path];
    if (!m_resources.contains(path)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const Resource &resource = m_resources[path];
    if (resource.hangs)
        return;
    if (resource.redirect.isValid()) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + resource.redirect.toEncoded()
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // The announced length is that of the whole body even when the sending pauses, so the client
    // knows that more is to come.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                  + QByteArray::number(resource.body.size()) + "\r\nConnection: close\r\n\r\n");
    // With a body of 10 bytes and pauseAt 4, 4 bytes go out now and 6 wait for resume(). A pauseAt
    // of 0 sends only the headers, and one of 10 or more does not pause.
    if (resource.pauseAt >= 0 && resource.pauseAt < resource.body.size()) {
        socket->write(resource.body.left(resource.pauseAt));
        m_paused.append({socket, resource.body.mid(resource.pauseAt)});
        return;
    }
    socket->write(resource.body);
    // disconnectFromHost() closes only after the pending bytes are written, so the body is not cut
    // short.
    socket->disconnectFromHost();
}

void LoopbackServer::resume()
{
    // The list is emptied before anything is written, so isPaused() is already false during the
    // loop. A client that has gone leaves a null QPointer, which is skipped.
    for (auto &[socket, rest] : std::exchange(m_paused, {}))
        if (socket) {
            socket->write(rest);
            socket->disconnectFromHost();
        }
}

// Writes the entries in the order given to a temporary file through libarchive and returns its
// bytes; the folder is removed on return. Paths and link targets are passed on unchecked, so a
// test can also build archives that an unpacker ought to refuse.
QByteArray makeTar(const QList<ArchiveEntry> &entries, bool gzip)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("a.tar")));
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip)
        archive_write_add_filter_gzip(writer);
    archive_write_open_filename(writer, path.constData());
    for (const ArchiveEntry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.constData());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
        case ArchiveEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header stores the size, so it has to be set before archive_write_header(),
            // and the data written afterwards must match it.
            archive_entry_set_size(entry, item.content.size());
            break;
        case ArchiveEntry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.linkTarget.constData());
            break;
        case ArchiveEntry::hardlink:
            // A hard link is a regular entry that carries a link name; it gets no size and no
            // data.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.linkTarget.constData());
            break;
        case ArchiveEntry::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case ArchiveEntry::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if (item.kind == ArchiveEntry::file && !item.content.isEmpty())
            archive_write_data(writer, item.content.constData(), size_t(item.content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the gzip filter, so the file may be read
    // back only after this.
    archive_write_close(writer);
    archive_write_free(writer);
    QFile file(QFile::decodeName(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Makes a new key pair for each object, so a signature verifies only with the public key of the
// signer that made it. The buffers get their full size first because libsodium writes through the
// raw pointers.
FeedSigner::FeedSigner() : m_publicKey(crypto_sign_PUBLICKEYBYTES, 0), m_secretKey(crypto_sign_SECRETKEYBYTES, 0)
{
    // sodium_init() returns 1 when the library is already running, so only a negative value is a
    // failure and several signers can exist in one process.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(m_publicKey.data()),
                        reinterpret_cast<unsigned char *>(m_secretKey.data()));
}

// Signs the bytes as they are, so the feed has to be served unchanged: writing the same JSON with
// other spacing would break the signature. The length output is null because a signature has a
// fixed size.
QByteArray FeedSigner::sign(const QByteArray &feed) const
{
    QByteArray signature(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(feed.constData()),
                         static_cast<unsigned long long>(feed.size()),
                         reinterpret_cast<const unsigned char *>(m_secretKey.constData()));
    return signature;
}

// Takes the length and the digest from archiveBytes, so the feed matches the archive as long as
// the same bytes are served: "abc" gives a length of 3. An empty informationURL leaves the key
// out.
QByteArray feedOf(const QString &version, const QUrl &archive, const QByteArray &archiveBytes,
                  const QString &informationURL)
{
    QJsonObject item{{QStringLiteral("version"), version},
                     {QStringLiteral("build"), QStringLiteral("1")},
                     {QStringLiteral("url"), archive.toString()},
                     {QStringLiteral("length"), double(archiveBytes.size())},
                     {QStringLiteral("sha256"),
                      QString::fromLatin1(QCryptographicHash::hash(archiveBytes, QCryptographicHash::Sha256).toHex())}};
    if (!informationURL.isEmpty())
        item.insert(QStringLiteral("informationURL"), informationURL);
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("items"), QJsonArray{item}}})
        .toJson(QJsonDocument::Compact);
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a timeout of 0. Processing events here lets timers and sockets of this thread advance,
    // and the short sleep keeps the loop from using a full core.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QHash<QString, QByteArray> filesBelow(const QString &folder)
{
    QHash<QString, QByteArray> files;
    // Links to folders are listed but not entered, as the iterator follows links only when asked
    // to. Hidden files are included so that leftovers show up in a comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        // Links come first because isFile() looks at the target of a link. symLinkTarget() gives
        // an absolute path, so the stored value depends on where the folder is. Plain folders are
        // not recorded, so an empty one goes unnoticed.
        if (info.isSymLink())
            files.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.insert(relative, file.readAll());
        }
    }
    return files;
}

QList<ArchiveEntry> releaseEntries()
{
    // Only bin/ has a folder entry of its own; share/ and lib/ exist merely through the paths of
    // their files.
    return {
        ArchiveEntry::special("bin/", ArchiveEntry::folder),
        ArchiveEntry::regular("bin/ostrani", "new program", 0755),
        ArchiveEntry::regular("bin/ostrani-install-root", "..\n"),
        ArchiveEntry::regular("share/readme", "hello"),
        ArchiveEntry::link("lib/current", "../share/readme"),
    };
}

QByteArray releaseMarker()
{
    // Has to change together with releaseEntries(): after the "..", it lists the paths in sorted
    // order, with the folders lib/ and share/ that the archive only implies.
    return "..\nbin/\nbin/ostrani\nbin/ostrani-install-root\nlib/\nlib/current\nshare/\nshare/readme\n";
}

QByteArray installationMarker()
{
    // Names share/notes.txt, which the release lacks, while share/readme and lib/current are only
    // in the release, so an update has files to remove as well as to add.
    return "..\nbin/\nbin/ostrani\nbin/ostrani-install-root\nshare/\nshare/notes.txt\n";
}

void makeInstallation(const QString &root)
{
    const std::pair<const char *, QByteArray> files[] = {
        {"bin/ostrani", "old program"}, {"share/notes.txt", "old notes"}, {"bin/ostrani-install-root", installationMarker()}};
    for (const auto &[name, content] : files) {
        const QString path = root + u'/' + QLatin1String(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        // Adds the owner's execute bit to what the file already has, for the notes and the marker
        // as well as the program.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
}
