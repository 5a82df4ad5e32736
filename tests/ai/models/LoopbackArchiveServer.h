#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

// An HTTP server on 127.0.0.1 that serves archives by path, honouring
// "Range: bytes=N-" with a 206, with knobs for the answers a model download
// must refuse. One request per connection. Runs on the thread that creates it.
class LoopbackArchiveServer : public QObject
{
public:
    struct Request
    {
        QString path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    struct Behaviour
    {
        std::optional<int> status;            // answer this status with no body
        bool ignoreRange = false;             // answer a ranged request with a 200
        bool omitLength = false;              // no Content-Length
        std::optional<QByteArray> contentRange;
        // Give a 206's total as "*" (unknown).
        bool unknownTotal = false;
        // Close the connection once this many bytes of the body are sent.
        std::optional<qint64> cutAfter;
        // Send this many bytes of the body, then nothing more while the
        // connection stays open (a stalled server).
        std::optional<qint64> holdAfter;
    };

    LoopbackArchiveServer();

    void serve(const QString &path, const QByteArray &bytes) { m_files[path] = Source{bytes, {}, bytes.size()}; }
    // Serves a file from disk, read in chunks as the client takes them.
    void serveFile(const QString &path, const QString &filePath);
    // Answers requests for `path` with a 302 to `location`.
    void redirect(const QString &path, const QByteArray &location) { m_redirects[path] = location; }
    // The behaviour of the next requests (until changed).
    Behaviour behaviour;
    // Called for every request before it is answered.
    std::function<void(const Request &)> onRequest;

    QUrl baseUrl() const;
    const QList<Request> &requests() const { return m_requests; }

private:
    struct Source
    {
        QByteArray bytes;
        QString filePath;
        qint64 size = 0;
    };
    void answer(QTcpSocket *socket, const QByteArray &head);
    void send(QTcpSocket *socket, const Source &source, qint64 from, qint64 length, bool close);

    QTcpServer m_server;
    QHash<QString, Source> m_files;
    QHash<QString, QByteArray> m_redirects;
    QList<Request> m_requests;
};
