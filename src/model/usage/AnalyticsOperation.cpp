/*
 * Reports the start and the single outcome of a timed feature use, tied together by a shared
 * operation id. The constructor records the consent epoch and start time and sends the start
 * event; finishOperation() checks that epoch again before adding the duration and sending the
 * outcome. fail() turns an exception into such an outcome through errorCategory(). Destruction
 * reports nothing, so the owner has to call one of the two.
 */
#include "model/usage/AnalyticsOperation.h"

#include "model/errors/FileSystemError.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/Cancellation.h"

#include <QUuid>

#include <cerrno>

// Without a service the operation still gets an id and a start time, but sends nothing.
AnalyticsOperation::AnalyticsOperation(AnalyticsFeature feature, AnalyticsProperties properties,
                                       ProductAnalytics *analytics)
    : m_analytics(analytics)
    , m_feature(feature)
    , m_epoch(analytics ? analytics->consentEpoch() : 0)
    , m_start(analytics ? analytics->clock().now() : Clock::system().now())
    , m_values(std::move(properties))
{
    // Replaces any id the caller passed. The form without braces has 36 characters, the only one
    // the property rules accept.
    m_values.insert(AnalyticsProperty::operationID, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::featureStarted, m_feature, m_values);
}

QString AnalyticsOperation::operationID() const
{
    return m_values.value(AnalyticsProperty::operationID).toString();
}

void AnalyticsOperation::finishOperation(AnalyticsEvent event, const AnalyticsProperties &extra)
{
    if (m_finished)
        return;
    // Returns before m_finished is set, so a wrong event leaves the operation open for a real
    // outcome.
    if (event != AnalyticsEvent::featureCompleted && event != AnalyticsEvent::featureFailed
        && event != AnalyticsEvent::featureCancelled)
        return;
    m_finished = true;
    // Switching off and on raises the epoch twice, say from 1 to 3, so the comparison catches it
    // although reporting is on again.
    if (!m_analytics || m_analytics->consentEpoch() != m_epoch)
        return;
    for (auto entry = extra.begin(); entry != extra.end(); ++entry)
        m_values.insert(entry.key(), entry.value());
    // Inserted after the extras, so they cannot replace the measured duration.
    m_values.insert(AnalyticsProperty::duration, m_analytics->millisecondsSince(m_start));
    m_analytics->captureEvent(event, m_feature, m_values);
}

void AnalyticsOperation::fail(const std::exception &error)
{
    const bool cancelled = dynamic_cast<const CancelledError *>(&error) != nullptr;
    finishOperation(cancelled ? AnalyticsEvent::featureCancelled : AnalyticsEvent::featureFailed,
                    {{AnalyticsProperty::errorCategory, errorCategory(error)}});
}

// Each text returned has to be among the permitted "error_category" texts, or the property is
// dropped. EROFS gives "permission", EDQUOT "disk_full", EIO "file_operation", and an error of any
// other type "processing".
QString errorCategory(const std::exception &error)
{
    if (dynamic_cast<const CancelledError *>(&error))
        return QStringLiteral("cancelled");
    if (const auto *fileError = dynamic_cast<const FileSystemError *>(&error)) {
        switch (fileError->errorNumber()) {
        case EACCES:
        case EPERM:
        case EROFS:
            return QStringLiteral("permission");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("missing_file");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("disk_full");
        default:
            return QStringLiteral("file_operation");
        }
    }
    return QStringLiteral("processing");
}
