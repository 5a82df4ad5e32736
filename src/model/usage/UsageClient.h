#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One usage event as the client queues it.
struct UsageEvent
{
    QString name;
    QVariantMap properties;
    QDateTime timestamp;
};

// A small usage-analytics client: queues named events and posts them in
// batches, as JSON, to an ingest endpoint. It collects nothing by itself; it
// adds a few properties about the program and the system ("$lib",
// "$lib_version", "$app_version", "$os_name", "$os_version") to every event,
// then passes each event through the before-send hook, which may change or
// drop it. Sending is asynchronous and never blocks the caller: a failed batch
// is tried again later, at most maxRetries times, and then dropped. Only at
// quit does the client wait for its answers (deliverBeforeExit). Time (the
// flush interval, the waits between retries, the wait at quit) is read from
// the given clock and checked every pollInterval.
class UsageClient : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        QString token;
        QUrl endpoint;
        int flushAt = 20;
        Clock::Duration flushInterval = std::chrono::seconds(30);
        int maxQueueSize = 500;
        int maxBatchSize = 50;
        int maxRetries = 3;
        // The wait before the first retry; it doubles for each later one.
        Clock::Duration retryDelay = std::chrono::seconds(5);
        std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
        // A request that has not finished in this time counts as failed.
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
        // How long the quit may wait for the last events to be delivered.
        Clock::Duration exitWait = std::chrono::seconds(2);
        std::function<std::optional<UsageEvent>(UsageEvent)> beforeSend;
    };

    UsageClient(Configuration configuration, const Clock &clock, QObject *parent = nullptr);
    ~UsageClient() override;

    // Sending starts with optIn() and stops for good with optOut().
    void optIn();
    void optOut();
    // Queues an event (dropping the oldest beyond maxQueueSize); sends a
    // batch once flushAt events are queued.
    void capture(const QString &name, const QVariantMap &properties);
    // Sends queued events now, unless a request is running or a failed batch
    // is waiting for its retry.
    void flush();
    // At quit: sends every queued event, batch after batch (a batch waiting
    // for its retry is tried at once), and runs the calling thread's event
    // loop, user input excluded, until all are delivered or dropped, or
    // exitWait has passed. Returns at once when not opted in.
    void deliverBeforeExit();
    // Ends all work: drops the queue and aborts a running request.
    void close();

    qsizetype queuedCount() const { return m_queue.size() + m_inFlight.size(); }

private:
    void poll();
    void send();
    void finished(QNetworkReply *reply);
    QByteArray body(const QList<UsageEvent> &batch) const;

    Configuration m_configuration;
    const Clock &m_clock;
    QString m_distinctID;
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    QList<UsageEvent> m_queue;
    QList<UsageEvent> m_inFlight;
    QPointer<QNetworkReply> m_reply;
    bool m_optedIn = false;
    int m_failures = 0;
    Clock::TimePoint m_lastFlush;
    std::optional<Clock::TimePoint> m_retryAt;
};
