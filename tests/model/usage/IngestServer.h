/*
 * Accepts local connections and gathers the bytes of each socket in its own buffer, since a
 * request may arrive in several pieces. Once the header and the announced body are complete, the
 * request line and the JSON body are recorded and the chosen status is sent. The work is driven by
 * Qt signals, so a running event loop is needed.
 */
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A small HTTP server on 127.0.0.1 that records every POST and answers with
// a chosen status, or not at all.
class IngestServer : public QObject
{
public:
    struct Request
    {
        QByteArray requestLine;
        QJsonObject body;
    };

    IngestServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        // No port is given, so the system picks a free one and host() reports it.
        m_server.listen(QHostAddress::LocalHost);
    }

    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // 0: never answer.
    void setStatus(int status) { m_status = status; }

    QList<Request> requests;

private:
    static constexpr qsizetype maximumRequestBytes = 4 * 1024 * 1024;

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (buffer.size() > maximumRequestBytes) {
            socket->abort();
            return;
        }
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Without a length header the body counts as empty.
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The blank line takes four bytes: with the header ending at 100 and a length of 20, 124
        // bytes are needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        requests.append({buffer.left(buffer.indexOf("\r\n")),
                         QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object()});
        // The buffer reference is invalid from here on.
        m_buffers.remove(socket);
        if (m_status == 0)
            return;
        const QByteArray answer = "{}";
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_status = 200;
};
