#pragma once

#include "model/values/RawValueEnum.h"

enum class AnalyticsEventCase {
    appLaunched,
    appSessionStarted,
    appSessionEnded,
    featureStarted,
    featureCompleted,
    featureFailed,
    featureCancelled,
    toolOpened,
    settingChanged,
    settingsViewed,
    updateStateChanged,
};

// The eleven usage events; the raw text is the event name sent. An event
// name outside these is unknown and never leaves the process. The comments
// name the properties each event carries.
class AnalyticsEvent : public RawValueEnum<AnalyticsEvent, AnalyticsEventCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum AnalyticsEventCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {appLaunched, "app_launched"},
        {appSessionStarted, "app_session_started"},
        {appSessionEnded, "app_session_ended"},         // duration_ms
        {featureStarted, "feature_started"},            // feature, operation_id
        {featureCompleted, "feature_completed"},        // feature (timed: operation_id, duration_ms)
        {featureFailed, "feature_failed"},              // feature, operation_id, duration_ms, error_category
        {featureCancelled, "feature_cancelled"},        // feature, operation_id, duration_ms (error_category)
        {toolOpened, "tool_opened"},                    // feature
        {settingChanged, "setting_changed"},            // setting, value
        {settingsViewed, "settings_viewed"},            // tab
        {updateStateChanged, "update_state_changed"},   // state
    };
};
