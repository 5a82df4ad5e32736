#pragma once

#include "model/usage/AnalyticsTransport.h"
#include "model/usage/UsageClient.h"
#include "model/usage/UsageConfiguration.h"
#include "platform/Clock.h"

#include <functional>
#include <memory>

// The transport through which usage events leave the process. Switched on,
// it makes a UsageClient when the configuration holds a token and a usable
// host (read again at every switch on) and opts it in; switched off, it opts
// the client out, closes and drops it. Without a token or host it stays inert
// and sends nothing. Every event passes filterOutgoingEvent() just before it
// is queued.
class UsageAnalyticsTransport final : public AnalyticsTransport
{
public:
    using ConfigurationSource = std::function<UsageConfiguration()>;

    // The clock and the client's timing (all but the configuration's token,
    // endpoint and hook) may be replaced for tests.
    explicit UsageAnalyticsTransport(ConfigurationSource source = &UsageConfiguration::builtIn,
                                     const Clock &clock = Clock::system(),
                                     UsageClient::Configuration timing = {});
    ~UsageAnalyticsTransport() override;

    void setTransportEnabled(bool on) override;
    void capture(const QString &event, const QVariantMap &properties) override;
    void flush() override;
    void flushBeforeExit() override;

    bool isEnabled() const { return m_enabled; }
    // The running client, or none.
    UsageClient *client() const { return m_client.get(); }

private:
    ConfigurationSource m_source;
    const Clock &m_clock;
    UsageClient::Configuration m_timing;
    std::unique_ptr<UsageClient> m_client;
    bool m_enabled = false;
};

// The properties the client adds by itself that may leave the process.
const QStringList &allowedAutomaticProperties();

// The last check of an outgoing event: none for a name outside the eleven
// events; otherwise its own properties after the vocabulary's rules, the
// allowed automatic properties, and "environment", "schema_version" (1),
// "$geoip_disable" (true) and "$process_person_profile" (false).
std::optional<UsageEvent> filterOutgoingEvent(UsageEvent event, const QString &environment);
