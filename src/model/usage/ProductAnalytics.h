#pragma once

#include "model/usage/AnalyticsEvent.h"
#include "model/usage/AnalyticsFeature.h"
#include "model/usage/AnalyticsProperty.h"
#include "platform/Clock.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <optional>

class AnalyticsTransport;
class AppPreferences;
class ApplicationActivity;

// The one usage-reporting service of the process. It reports only while the
// user's "analyticsEnabled" preference is on, and only after
// startAnalytics(): never in test mode and never in a run launched with
// "--disable-analytics". It reports application sessions (from activation to
// deactivation), changes of a few preferences and the events every other part
// captures, throttles repeated instant uses, and drops every property that
// breaks the vocabulary's rules. Used on the main thread; nothing here fails
// or reports an error to its caller.
class ProductAnalytics : public QObject
{
    Q_OBJECT

public:
    // Minimum intervals for recordInstantUse, in seconds.
    static constexpr double zoomInterval = 3;
    static constexpr double navigateInterval = 2;

    // The process-wide service, made on first use with no transport (one is
    // made over the build's usage configuration when it starts).
    static ProductAnalytics &shared();

    // A service sending through `transport` (none: made at start), timing on
    // `clock` and following `activity`; both must outlive it.
    explicit ProductAnalytics(std::shared_ptr<AnalyticsTransport> transport = nullptr,
                              const Clock &clock = Clock::system(),
                              ApplicationActivity *activity = nullptr, QObject *parent = nullptr);
    ~ProductAnalytics() override;

    // Starts reporting once per process, following `preferences` from now
    // on. Does nothing in test mode or when `disabledByLaunchArgument` (the
    // program was launched with "--disable-analytics"); such a run never
    // reports, whatever the preference says later.
    void startAnalytics(AppPreferences &preferences, bool disabledByLaunchArgument);
    void setAnalyticsEnabled(bool on);

    // Sends `event` while reporting is on; a feature fills the "feature"
    // property.
    void captureEvent(AnalyticsEvent event, std::optional<AnalyticsFeature> feature = std::nullopt,
                      AnalyticsProperties properties = {});
    // "feature_completed" for a feature that completes at once, unless the
    // same feature was recorded less than `minimumInterval` seconds ago.
    void recordInstantUse(AnalyticsFeature feature, AnalyticsProperties properties = {},
                          double minimumInterval = 0);

    // Ends the running session with its duration and flushes.
    void endSession();
    // At termination: ends the session and delivers every queued event,
    // waiting a short bounded time at most.
    void stop();

    bool isStarted() const { return m_started; }
    bool isEnabled() const { return m_enabled; }
    bool hasSession() const { return m_sessionStart.has_value(); }
    // Raised on every change of isEnabled().
    int consentEpoch() const { return m_consentEpoch; }
    const Clock &clock() const { return m_clock; }

    // Whole milliseconds from `start` to now, 0 when the clock went back.
    qint64 millisecondsSince(Clock::TimePoint start) const;

private:
    void beginSessionIfActive();
    void observe(AppPreferences &preferences);
    void reportSetting(const char *setting, const QVariant &value);

    int m_consentEpoch = 0;
    std::shared_ptr<AnalyticsTransport> m_transport;
    bool m_enabled = false;
    bool m_started = false;
    std::optional<Clock::TimePoint> m_sessionStart;
    QHash<AnalyticsFeature, Clock::TimePoint> m_lastUsage;
    const Clock &m_clock;
    ApplicationActivity *m_activity;
};
