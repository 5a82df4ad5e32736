#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The eleven usage events; the raw text is the event name sent. An event
// name outside these is unknown and never leaves the process.
class AnalyticsEvent
{
public:
    enum Case {
        appLaunched,        // "app_launched"
        appSessionStarted,  // "app_session_started"
        appSessionEnded,    // "app_session_ended": duration_ms
        featureStarted,     // "feature_started": feature, operation_id
        featureCompleted,   // "feature_completed": feature (timed: operation_id, duration_ms)
        featureFailed,      // "feature_failed": feature, operation_id, duration_ms, error_category
        featureCancelled,   // "feature_cancelled": feature, operation_id, duration_ms (error_category)
        toolOpened,         // "tool_opened": feature
        settingChanged,     // "setting_changed": setting, value
        settingsViewed,     // "settings_viewed": tab
        updateStateChanged, // "update_state_changed": state
    };

    constexpr AnalyticsEvent(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<AnalyticsEvent> allCases();
    static std::optional<AnalyticsEvent> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

inline size_t qHash(AnalyticsEvent event, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(AnalyticsEvent::Case(event)), seed);
}
