#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

// A plain HTTP server on 127.0.0.1 inside the test process. Each resource
// may stop after a number of bytes until resume() is called.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    struct Resource
    {
        QByteArray body;
        // Stop sending after this many bytes until resume(); -1: never.
        qint64 pauseAt = -1;
        // Answer with a redirect to this address instead.
        QUrl redirect;
        // Accept the request and never answer it.
        bool hangs = false;
    };

    LoopbackServer();

    void serve(const QString &path, const QByteArray &body, qint64 pauseAt = -1)
    {
        Resource resource;
        resource.body = body;
        resource.pauseAt = pauseAt;
        m_resources.insert(path, resource);
    }
    void redirect(const QString &path, const QUrl &target)
    {
        Resource resource;
        resource.redirect = target;
        m_resources.insert(path, resource);
    }
    // Accepts requests for `path` and never answers them.
    void hang(const QString &path)
    {
        Resource resource;
        resource.hangs = true;
        m_resources.insert(path, resource);
    }
    QUrl url(const QString &path) const;
    int hits(const QString &path) const { return m_hits.value(path); }
    bool isPaused() const { return !m_paused.isEmpty(); }
    void resume();

private:
    void answer(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QString, Resource> m_resources;
    QHash<QString, int> m_hits;
    // The sockets waiting for resume(), with what is left to send.
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_paused;
};

// One entry of a generated tar archive.
struct ArchiveEntry
{
    enum Kind { file, folder, symlink, hardlink, device, fifo };
    QByteArray path;
    Kind kind = file;
    QByteArray content;
    QByteArray linkTarget;
    int mode = 0644;

    static ArchiveEntry regular(QByteArray path, QByteArray content, int mode = 0644)
    {
        return {std::move(path), file, std::move(content), {}, mode};
    }
    static ArchiveEntry link(QByteArray path, QByteArray target) { return {std::move(path), symlink, {}, std::move(target), 0777}; }
    static ArchiveEntry special(QByteArray path, Kind kind) { return {std::move(path), kind, {}, {}, 0644}; }
};

// A tar archive of `entries`, compressed with gzip when `gzip`.
QByteArray makeTar(const QList<ArchiveEntry> &entries, bool gzip = false);

// Keys and signed feeds.
class FeedSigner
{
public:
    FeedSigner();
    const QByteArray &publicKey() const { return m_publicKey; }
    QByteArray sign(const QByteArray &feed) const;

private:
    QByteArray m_publicKey;
    QByteArray m_secretKey;
};

// A feed of one item.
QByteArray feedOf(const QString &version, const QUrl &archive, const QByteArray &archiveBytes,
                  const QString &informationURL = {});

// Runs the event loop until `condition` holds; false after `timeoutMs`.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

// Every file below `folder` with its content ("path" -> bytes; links as
// "-> target").
QHash<QString, QByteArray> filesBelow(const QString &folder);

// The files of a release of the program: "bin/ostrani", its marker and a
// few others.
QList<ArchiveEntry> releaseEntries();
// The marker of releaseEntries() once installed: it lists every entry.
QByteArray releaseMarker();

// An installation of the program in `root`: "bin/ostrani", a note and the
// marker listing them (installationMarker()).
void makeInstallation(const QString &root);
QByteArray installationMarker();
