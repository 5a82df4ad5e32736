/*
 * Gates, shapes and forwards usage events. startAnalytics() fills in a missing transport and
 * activity source, applies the saved preference and connects the signals; from then on activation
 * changes open and close sessions, and preference changes become events. Events pass through
 * captureEvent(), which checks m_enabled, adds the feature and sanitizes the properties before the
 * transport gets them. m_sessionStart holds a value only while a session runs.
 */
#include "model/usage/ProductAnalytics.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsPropertyRules.h"
#include "model/usage/UsageAnalyticsTransport.h"
#include "platform/ApplicationActivity.h"
#include "platform/TestMode.h"

#include <algorithm>
#include <chrono>

// The instance is never deleted, so the reference stays valid until the process ends and the
// destructor does no final flush; stop() has to be called for that.
ProductAnalytics &ProductAnalytics::shared()
{
    static ProductAnalytics *instance = new ProductAnalytics();
    return *instance;
}

ProductAnalytics::ProductAnalytics(std::shared_ptr<AnalyticsTransport> transport, const Clock &clock,
                                   ApplicationActivity *activity, QObject *parent)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_clock(clock)
    , m_activity(activity)
{
}

ProductAnalytics::~ProductAnalytics() = default;

// The cast drops fractions: 1234.9 ms gives 1234.
qint64 ProductAnalytics::millisecondsSince(Clock::TimePoint start) const
{
    const Clock::Duration elapsed = m_clock.now() - start;
    return std::max<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 0);
}

void ProductAnalytics::startAnalytics(AppPreferences &preferences, bool disabledByLaunchArgument)
{
    if (m_started || TestMode::isActive() || disabledByLaunchArgument)
        return;
    // Set before the preference is applied, because beginSessionIfActive() refuses to run until it
    // is true.
    m_started = true;
    if (!m_transport)
        m_transport = std::make_shared<UsageAnalyticsTransport>();
    if (!m_activity)
        m_activity = &ApplicationActivity::system();
    // Needs the transport and activity filled in above: it switches the transport on and may
    // already begin a session. The last call of this method then leaves that session untouched.
    setAnalyticsEnabled(preferences.analyticsEnabled());
    observe(preferences);
    captureEvent(AnalyticsEvent::appLaunched);
    connect(m_activity, &ApplicationActivity::becameActive, this, &ProductAnalytics::beginSessionIfActive);
    connect(m_activity, &ApplicationActivity::resignedActive, this, &ProductAnalytics::endSession);
    beginSessionIfActive();
}

// Only later changes arrive here, so the initial values are not reported as changes. Texts have to
// match the permitted "value" words, hence the lower-casing; otherwise the event goes out with the
// setting's name but no value.
void ProductAnalytics::observe(AppPreferences &preferences)
{
    using Preferences = AppPreferences;
    connect(&preferences, &Preferences::analyticsEnabledChanged, this, &ProductAnalytics::setAnalyticsEnabled);
    connect(&preferences, &Preferences::defaultViewChanged, this, [this](Preferences::DefaultView view) {
        reportSetting("default_view", view.rawValue().toLower());
    });
    connect(&preferences, &Preferences::scrollWheelActionChanged, this, [this](Preferences::ScrollWheelAction action) {
        reportSetting("scroll_wheel", action == Preferences::ScrollWheelAction::zoom ? "zoom" : "navigate");
    });
    connect(&preferences, &Preferences::canvasBackgroundChanged, this, [this](Preferences::CanvasBackground background) {
        reportSetting("canvas_background", background.rawValue().toLower());
    });
    connect(&preferences, &Preferences::askBeforeTrashChanged, this,
            [this](bool value) { reportSetting("ask_before_trash", value); });
    connect(&preferences, &Preferences::preserveMetadataChanged, this,
            [this](bool value) { reportSetting("preserve_metadata", value); });
    connect(&preferences, &Preferences::includeLocationChanged, this,
            [this](bool value) { reportSetting("include_location", value); });
    // The filmstrip counts as a feature use, not a setting; the interval of 0 keeps quick toggles
    // from being throttled.
    connect(&preferences, &Preferences::showsFilmstripChanged, this, [this](bool value) {
        recordInstantUse(AnalyticsFeature::filmstrip, {{AnalyticsProperty::enabled, value}}, 0);
    });
}

void ProductAnalytics::reportSetting(const char *setting, const QVariant &value)
{
    captureEvent(AnalyticsEvent::settingChanged, std::nullopt,
                 {{AnalyticsProperty::setting, QString::fromLatin1(setting)}, {AnalyticsProperty::value, value}});
}

// Reached from start, activation and switching on. The m_sessionStart test keeps a repeated call
// from restarting the clock of a running session.
void ProductAnalytics::beginSessionIfActive()
{
    if (m_started && m_enabled && m_activity && m_activity->isActive() && !m_sessionStart) {
        m_sessionStart = m_clock.now();
        captureEvent(AnalyticsEvent::appSessionStarted);
    }
}

void ProductAnalytics::setAnalyticsEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    // Raised on real changes only, so operations under way can tell that reporting was interrupted
    // and drop their outcome.
    ++m_consentEpoch;
    if (m_transport)
        m_transport->setTransportEnabled(on);
    if (!on) {
        // The session is forgotten without an end event, and clearing the throttle times lets the
        // first use after switching on again be reported.
        m_sessionStart.reset();
        m_lastUsage.clear();
        return;
    }
    beginSessionIfActive();
}

void ProductAnalytics::captureEvent(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                                    AnalyticsProperties properties)
{
    if (!m_enabled)
        return;
    // Overwrites a "feature" entry the caller may have put in the properties.
    if (feature)
        properties.insert(AnalyticsProperty::feature, feature->rawValue());
    if (m_transport)
        m_transport->capture(event.rawValue(), AnalyticsPropertyRules::sanitizedProperties(properties));
}

void ProductAnalytics::recordInstantUse(AnalyticsFeature feature, AnalyticsProperties properties,
                                        double minimumInterval)
{
    const Clock::TimePoint time = m_clock.now();
    const auto last = m_lastUsage.constFind(feature);
    // Refused uses do not move the stored time, so a steady stream still reports. With an interval
    // of 3 s and a report at 10 s, a use at 12.9 s is dropped and one at 13 s is sent.
    if (last != m_lastUsage.constEnd() && time - *last < std::chrono::duration<double>(minimumInterval))
        return;
    m_lastUsage.insert(feature, time);
    captureEvent(AnalyticsEvent::featureCompleted, feature, std::move(properties));
}

void ProductAnalytics::endSession()
{
    if (!m_sessionStart)
        return;
    // Read before the reset, which empties the start time.
    const qint64 duration = millisecondsSince(*m_sessionStart);
    m_sessionStart.reset();
    captureEvent(AnalyticsEvent::appSessionEnded, std::nullopt, {{AnalyticsProperty::duration, duration}});
    if (m_transport)
        m_transport->flush();
}

void ProductAnalytics::stop()
{
    // Comes first so that the end event is queued before the final delivery, which takes place
    // even when no session was running.
    endSession();
    if (m_transport)
        m_transport->flushBeforeExit();
}
