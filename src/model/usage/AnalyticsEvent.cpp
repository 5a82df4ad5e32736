/*
 * Translates usage events to the names they are sent under and back. The three members read one
 * table, so the list of cases, the lookup from text and the text of a case stay in step.
 */
#include "model/usage/AnalyticsEvent.h"

#include "model/values/RawValueTable.h"

namespace {

// Holds the same pairs as the class's caseTable; a new or renamed event has to go into both.
constexpr RawValueEntry<AnalyticsEvent::Case> events[] = {
    {AnalyticsEvent::appLaunched, "app_launched"},
    {AnalyticsEvent::appSessionStarted, "app_session_started"},
    {AnalyticsEvent::appSessionEnded, "app_session_ended"},
    {AnalyticsEvent::featureStarted, "feature_started"},
    {AnalyticsEvent::featureCompleted, "feature_completed"},
    {AnalyticsEvent::featureFailed, "feature_failed"},
    {AnalyticsEvent::featureCancelled, "feature_cancelled"},
    {AnalyticsEvent::toolOpened, "tool_opened"},
    {AnalyticsEvent::settingChanged, "setting_changed"},
    {AnalyticsEvent::settingsViewed, "settings_viewed"},
    {AnalyticsEvent::updateStateChanged, "update_state_changed"},
};

} // namespace

QList<AnalyticsEvent> AnalyticsEvent::allCases()
{
    QList<AnalyticsEvent> cases;
    for (const AnalyticsEvent::Case value : RawValueTable::allCases(events))
        cases.append(value);
    return cases;
}

// A name absent from the table gives nullopt: "tool_opened" yields toolOpened, while "toolOpened"
// yields nothing.
std::optional<AnalyticsEvent> AnalyticsEvent::fromRawValue(const QString &rawValue)
{
    if (const auto value = RawValueTable::fromRawValue(events, rawValue))
        return AnalyticsEvent(*value);
    return std::nullopt;
}

QString AnalyticsEvent::rawValue() const
{
    return RawValueTable::rawValue(events, m_case);
}
