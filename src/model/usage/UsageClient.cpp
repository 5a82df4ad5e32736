#include "model/usage/UsageClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

namespace {

// A response that a later try may turn into a success.
bool worthRetrying(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true; // no answer: refused, reset, timed out
    const int code = status.toInt();
    return code >= 500 || code == 408 || code == 429;
}

QVariantMap automaticProperties()
{
    return {
        {QStringLiteral("$lib"), QStringLiteral("ostrani")},
        {QStringLiteral("$lib_version"), QStringLiteral("1")},
        {QStringLiteral("$app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("$os_name"), QSysInfo::kernelType() == QLatin1String("linux") ? QStringLiteral("Linux")
                                                                                     : QSysInfo::kernelType()},
        {QStringLiteral("$os_version"), QSysInfo::productVersion()},
    };
}

} // namespace

UsageClient::UsageClient(Configuration configuration, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_clock(clock)
    , m_distinctID(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_network(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
    , m_lastFlush(clock.now())
{
    m_timer->setInterval(m_configuration.pollInterval);
    connect(m_timer, &QTimer::timeout, this, &UsageClient::poll);
}

UsageClient::~UsageClient()
{
    close();
}

void UsageClient::optIn()
{
    m_optedIn = true;
    m_lastFlush = m_clock.now();
    m_timer->start();
}

void UsageClient::optOut()
{
    m_optedIn = false;
    m_timer->stop();
}

void UsageClient::close()
{
    optOut();
    m_queue.clear();
    m_inFlight.clear();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
    }
}

void UsageClient::capture(const QString &name, const QVariantMap &properties)
{
    if (!m_optedIn)
        return;
    UsageEvent event{name, automaticProperties(), m_clock.currentDateTime()};
    for (auto entry = properties.begin(); entry != properties.end(); ++entry)
        event.properties.insert(entry.key(), entry.value());
    if (m_configuration.beforeSend) {
        std::optional<UsageEvent> passed = m_configuration.beforeSend(std::move(event));
        if (!passed)
            return;
        event = std::move(*passed);
    }
    m_queue.append(std::move(event));
    while (m_queue.size() > m_configuration.maxQueueSize)
        m_queue.removeFirst();
    if (m_queue.size() >= m_configuration.flushAt)
        flush();
}

void UsageClient::flush()
{
    if (!m_optedIn || m_reply || m_queue.isEmpty())
        return;
    if (m_retryAt && m_clock.now() < *m_retryAt)
        return;
    send();
}

void UsageClient::deliverBeforeExit()
{
    if (!m_optedIn)
        return;
    const Clock::TimePoint end = m_clock.now() + m_configuration.exitWait;
    // Wakes the loop below now and then, so that it sees the time pass.
    QTimer wake;
    wake.start(std::min(m_configuration.pollInterval, std::chrono::milliseconds(50)));
    while (m_clock.now() < end) {
        if (!m_reply) {
            if (m_queue.isEmpty())
                return;
            send();
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
}

void UsageClient::poll()
{
    if (!m_optedIn || m_reply || m_queue.isEmpty())
        return;
    const Clock::TimePoint now = m_clock.now();
    if (m_retryAt) {
        if (now >= *m_retryAt)
            send();
        return;
    }
    if (m_queue.size() >= m_configuration.flushAt || now - m_lastFlush >= m_configuration.flushInterval)
        send();
}

void UsageClient::send()
{
    const qsizetype count = std::min<qsizetype>(m_queue.size(), m_configuration.maxBatchSize);
    m_inFlight = m_queue.mid(0, count);
    m_queue.remove(0, count);
    m_lastFlush = m_clock.now();
    m_retryAt.reset();

    QNetworkRequest request(m_configuration.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(int(m_configuration.requestTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, body(m_inFlight));
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void UsageClient::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return; // aborted by close()
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        m_inFlight.clear();
        m_failures = 0;
        if (m_queue.size() >= m_configuration.flushAt)
            send();
        return;
    }
    if (worthRetrying(reply) && m_failures < m_configuration.maxRetries) {
        ++m_failures;
        m_retryAt = m_clock.now() + m_configuration.retryDelay * (1 << (m_failures - 1));
        m_queue = m_inFlight + m_queue;
        while (m_queue.size() > m_configuration.maxQueueSize)
            m_queue.removeFirst();
    }
    else {
        m_failures = 0;
    }
    m_inFlight.clear();
}

QByteArray UsageClient::body(const QList<UsageEvent> &batch) const
{
    QJsonArray events;
    for (const UsageEvent &event : batch) {
        events.append(QJsonObject{
            {QStringLiteral("event"), event.name},
            {QStringLiteral("distinct_id"), m_distinctID},
            {QStringLiteral("properties"), QJsonObject::fromVariantMap(event.properties)},
            {QStringLiteral("timestamp"), event.timestamp.toUTC().toString(Qt::ISODateWithMs)},
        });
    }
    const QJsonObject document{{QStringLiteral("api_key"), m_configuration.token},
                               {QStringLiteral("batch"), events}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
