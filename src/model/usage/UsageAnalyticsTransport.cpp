#include "model/usage/UsageAnalyticsTransport.h"

#include "model/usage/AnalyticsEvent.h"
#include "model/usage/AnalyticsPropertyRules.h"

const QStringList &allowedAutomaticProperties()
{
    static const QStringList names{
        QStringLiteral("$app_version"), QStringLiteral("$app_build"),       QStringLiteral("$os_name"),
        QStringLiteral("$os_version"),  QStringLiteral("$device_manufacturer"), QStringLiteral("$device_model"),
        QStringLiteral("$lib"),         QStringLiteral("$lib_version"),     QStringLiteral("$session_id"),
        QStringLiteral("$is_identified"), QStringLiteral("$process_person_profile"), QStringLiteral("$geoip_disable"),
    };
    return names;
}

std::optional<UsageEvent> filterOutgoingEvent(UsageEvent event, const QString &environment)
{
    if (!AnalyticsEvent::fromRawValue(event.name))
        return std::nullopt;
    QVariantMap properties = AnalyticsPropertyRules::sanitizedProperties(event.properties);
    for (const QString &name : allowedAutomaticProperties()) {
        const auto automatic = event.properties.constFind(name);
        if (automatic != event.properties.constEnd())
            properties.insert(name, automatic.value());
    }
    properties.insert(QStringLiteral("environment"), environment);
    properties.insert(QStringLiteral("schema_version"), 1);
    properties.insert(QStringLiteral("$geoip_disable"), true);
    properties.insert(QStringLiteral("$process_person_profile"), false);
    event.properties = std::move(properties);
    return event;
}

UsageAnalyticsTransport::UsageAnalyticsTransport(ConfigurationSource source, const Clock &clock,
                                                 UsageClient::Configuration timing)
    : m_source(std::move(source))
    , m_clock(clock)
    , m_timing(std::move(timing))
{
}

UsageAnalyticsTransport::~UsageAnalyticsTransport() = default;

void UsageAnalyticsTransport::setTransportEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        if (m_client) {
            m_client->optOut();
            m_client->close();
            m_client.reset();
        }
        return;
    }
    if (m_client)
        return;
    const UsageConfiguration configuration = m_source();
    if (configuration.token.isEmpty())
        return;
    const std::optional<QUrl> endpoint = configuration.batchEndpoint();
    if (!endpoint)
        return; // no built-in fallback: events go only where the build says
    UsageClient::Configuration clientConfiguration = m_timing;
    clientConfiguration.token = configuration.token;
    clientConfiguration.endpoint = *endpoint;
    clientConfiguration.beforeSend = [environment = configuration.environmentName()](UsageEvent event) {
        return filterOutgoingEvent(std::move(event), environment);
    };
    m_client = std::make_unique<UsageClient>(std::move(clientConfiguration), m_clock);
    m_client->optIn();
}

void UsageAnalyticsTransport::capture(const QString &event, const QVariantMap &properties)
{
    if (m_enabled && m_client)
        m_client->capture(event, properties);
}

void UsageAnalyticsTransport::flush()
{
    if (m_enabled && m_client)
        m_client->flush();
}

void UsageAnalyticsTransport::flushBeforeExit()
{
    if (m_enabled && m_client)
        m_client->deliverBeforeExit();
}
