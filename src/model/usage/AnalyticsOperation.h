#pragma once

#include "model/usage/AnalyticsEvent.h"
#include "model/usage/AnalyticsFeature.h"
#include "model/usage/AnalyticsProperty.h"
#include "platform/Clock.h"

#include <QPointer>

#include <exception>

class ProductAnalytics;

// Times one use of a feature that takes a while. Reports "feature_started"
// when made and exactly one outcome ("feature_completed", "feature_failed" or
// "feature_cancelled") with its "duration_ms" when finished. The outcome is
// dropped when the service is gone or reporting was switched off (or off and
// on again) since the operation began. It does not keep the service alive.
class AnalyticsOperation
{
public:
    AnalyticsOperation(AnalyticsFeature feature, AnalyticsProperties properties, ProductAnalytics *analytics);

    AnalyticsOperation(const AnalyticsOperation &) = delete;
    AnalyticsOperation &operator=(const AnalyticsOperation &) = delete;

    // Reports `event` with the extra properties (which win over the
    // operation's own); ignored once finished or for any other event.
    void finishOperation(AnalyticsEvent event, const AnalyticsProperties &extra = {});
    // "feature_cancelled" for a cancellation, else "feature_failed", with
    // the error's category.
    void fail(const std::exception &error);

    bool isFinished() const { return m_finished; }
    QString operationID() const;

private:
    QPointer<ProductAnalytics> m_analytics;
    AnalyticsFeature m_feature;
    int m_epoch;
    Clock::TimePoint m_start;
    AnalyticsProperties m_values;
    bool m_finished = false;
};

// The "error_category" of an error: "cancelled", "permission",
// "missing_file", "disk_full", "file_operation" or "processing".
QString errorCategory(const std::exception &error);
