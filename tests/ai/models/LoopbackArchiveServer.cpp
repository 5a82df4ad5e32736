/*
 * Serves registered files over HTTP on the local machine and can misbehave on request. Each
 * connection gathers its request until the header is complete; answer() then records it, decides
 * on status, range and length, and send() streams the body as the socket drains. The behaviour
 * settings change single parts of the answer, so that a download can be cut short, held open or
 * given wrong headers. The work is driven by Qt signals, so an event loop must run in the server's
 * thread.
 */
#include "LoopbackArchiveServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <memory>

LoopbackArchiveServer::LoopbackArchiveServer()
{
    // No port is given, so the system picks a free one and servers running side by side do not
    // clash. baseUrl() reads it back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // A header may arrive in several pieces, so nothing is answered until the blank
                // line that ends it. The buffer is then emptied before answering, so later data on
                // the socket cannot set off the same answer again.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0 || buffer->isNull())
                    return;
                const QByteArray head = buffer->left(end);
                *buffer = QByteArray();
                answer(socket, head);
            });
        }
    });
}

QUrl LoopbackArchiveServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

void LoopbackArchiveServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.path = QString::fromUtf8(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    // The request is recorded and the callback run before anything is looked up, so a callback
    // that changes the behaviour affects this very answer.
    m_requests.append(request);
    if (onRequest)
        onRequest(request);

    QByteArray response;
    if (const auto location = m_redirects.constFind(request.path.mid(1)); location != m_redirects.constEnd()) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + *location
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const auto file = m_files.constFind(request.path.mid(1));
    int status = 200;
    QByteArray contentRange;
    qint64 from = 0;
    qint64 length = 0;
    // A forced status wins over the file lookup and leaves the length at 0.
    if (behaviour.status) {
        status = *behaviour.status;
    } else if (file == m_files.constEnd()) {
        status = 404;
    } else {
        length = file->size;
        const QByteArray range = request.headers.value("range");
        if (range.startsWith("bytes=") && !behaviour.ignoreRange) {
            // Expects the open form without an end: for "bytes=100-" the 10 characters less 7
            // leave "100". With a file of 500 bytes the answer is then "bytes 100-499/500" and a
            // length of 400.
            from = range.mid(6, range.size() - 7).toLongLong();
            status = 206;
            contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(file->size - 1) + '/'
                + (behaviour.unknownTotal ? QByteArray("*") : QByteArray::number(file->size));
            length = file->size - from;
        }
    }
    if (behaviour.contentRange)
        contentRange = *behaviour.contentRange;
    response += "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : " Refused") + "\r\n";
    if (!behaviour.omitLength)
        response += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (!contentRange.isEmpty())
        response += "Content-Range: " + contentRange + "\r\n";
    response += "Connection: close\r\n\r\n";
    socket->write(response);
    // The header has already announced the full length, so a smaller count here makes a broken
    // download: of 400 announced bytes, a cutAfter of 150 sends 150 and closes. holdAfter limits
    // the body in the same way but leaves the connection open.
    qint64 sent = length;
    if (behaviour.cutAfter)
        sent = std::min(sent, *behaviour.cutAfter);
    if (behaviour.holdAfter)
        sent = std::min(sent, *behaviour.holdAfter);
    if (file == m_files.constEnd() || behaviour.status)
        sent = 0;
    send(socket, sent > 0 ? *file : Source{}, from, sent, !behaviour.holdAfter);
}

void LoopbackArchiveServer::send(QTcpSocket *socket, const Source &source, qint64 from, qint64 length, bool close)
{
    static constexpr qint64 chunk = 1 << 20;
    auto reader = std::make_shared<QFile>(source.filePath);
    if (!source.filePath.isEmpty() && !reader->open(QIODevice::ReadOnly))
        length = 0;
    // The position and the open file are shared with the lambda, which outlives this call and
    // carries on from where it stopped.
    auto next = std::make_shared<qint64>(from);
    const qint64 end = from + length;
    const QByteArray bytes = source.bytes;
    auto pump = [socket, reader, next, end, bytes, close] {
        // At most about 4 MiB wait in the socket at a time, so a large file is not loaded into
        // memory as a whole.
        while (*next < end && socket->bytesToWrite() < 4 * chunk) {
            const qint64 size = std::min(chunk, end - *next);
            QByteArray piece;
            if (reader->isOpen()) {
                reader->seek(*next);
                piece = reader->read(size);
            } else {
                piece = bytes.mid(*next, size);
            }
            if (piece.isEmpty())
                break;
            socket->write(piece);
            *next += piece.size();
        }
        if (*next >= end && socket->bytesToWrite() == 0 && close)
            socket->disconnectFromHost();
    };
    // Each time the socket has written data, the next pieces are added. For an empty body it is
    // the sending of the header that leads to the close.
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

void LoopbackArchiveServer::serveFile(const QString &path, const QString &filePath)
{
    // The size is taken now, while the content is read at each request, so the file must stay
    // unchanged in between.
    m_files[path] = Source{{}, filePath, QFileInfo(filePath).size()};
}
