#include "LoopbackArchiveServer.h"

#include <QTcpSocket>

LoopbackArchiveServer::LoopbackArchiveServer()
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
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
    m_requests.append(request);
    if (onRequest)
        onRequest(request);

    QByteArray response;
    QByteArray body;
    const auto file = m_files.constFind(request.path.mid(1));
    int status = 200;
    QByteArray contentRange;
    if (behaviour.status) {
        status = *behaviour.status;
    } else if (file == m_files.constEnd()) {
        status = 404;
    } else {
        body = *file;
        const QByteArray range = request.headers.value("range");
        if (range.startsWith("bytes=") && !behaviour.ignoreRange) {
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            status = 206;
            contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) + '/'
                + QByteArray::number(body.size());
            body = body.mid(from);
        }
    }
    if (behaviour.contentRange)
        contentRange = *behaviour.contentRange;
    response += "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : " Refused") + "\r\n";
    if (!behaviour.omitLength)
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentRange.isEmpty())
        response += "Content-Range: " + contentRange + "\r\n";
    response += "Connection: close\r\n\r\n";
    body += behaviour.extraBody;
    if (behaviour.cutAfter)
        body.truncate(*behaviour.cutAfter);
    if (behaviour.holdAfter) {
        body.truncate(*behaviour.holdAfter);
        socket->write(response);
        socket->write(body);
        socket->flush();
        return;
    }
    socket->write(response);
    socket->write(body);
    socket->flush();
    socket->disconnectFromHost();
}
