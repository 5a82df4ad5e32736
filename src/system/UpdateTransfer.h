#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QThread;

// Downloads a release archive and unpacks it as it arrives, away from the
// main thread: the transfer runs on a thread of its own, the unpacking on
// another, and the SHA-256 is taken on the way between them. The archive is
// never written whole to disk. Only an archive of exactly the announced
// length and digest counts: when it is not, whatever was unpacked of it
// stays in the destination for the owner to remove and finished() reports
// the failure. Redirects are followed only to addresses the same rules
// allow. Signals arrive on the thread that made the object.
class UpdateTransfer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUrl url;
        qint64 length = 0;
        // 32 raw bytes.
        QByteArray sha256;
        // An existing, empty folder.
        QString destination;
        bool allowsLoopbackHttp = false;
        // The longest the server may send nothing before the transfer fails.
        std::chrono::milliseconds transferTimeout{30'000};
    };

    explicit UpdateTransfer(Request request, QObject *parent = nullptr);
    // Stops the transfer and the unpacking and waits for both threads.
    ~UpdateTransfer() override;

    void start();
    // Stops the transfer; finished() follows with a failure.
    void cancel();

Q_SIGNALS:
    // `bytes` more arrived.
    void received(qint64 bytes);
    // Every byte arrived and the archive's length and digest match.
    void downloaded();
    // The fraction of the archive unpacked so far.
    void unpackProgress(double fraction);
    // The end: an empty error when the archive was whole and unpacked.
    void finished(const QString &error);

private:
    class Blocks;
    class Fetcher;

    void stepEnded(const QString &error);

    Request m_request;
    std::shared_ptr<Blocks> m_blocks;
    QThread *m_network = nullptr;
    QThread *m_unpacker = nullptr;
    Fetcher *m_fetcher = nullptr;
    int m_stepsLeft = 2;
    QString m_error;
};
