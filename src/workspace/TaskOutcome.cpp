/*
 * Sorts an exception into cancelled or failed, and turns a failure into text for the user and a
 * usage report.
 */
#include "workspace/TaskOutcome.h"

#include "model/errors/LocalizedError.h"
#include "model/usage/AnalyticsOperation.h"
#include "platform/Cancellation.h"

#include <QCoreApplication>

TaskOutcome TaskOutcome::of(const std::exception_ptr &failure)
{
    TaskOutcome outcome;
    outcome.m_failure = failure;
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The cancellation handler
        // stands first, so a cancellation never gets a message.
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        outcome.m_cancelled = true;
    } catch (const std::exception &error) {
        outcome.m_message = describe(error);
    } catch (...) {
        outcome.m_message = QCoreApplication::translate("TaskOutcome", "The operation couldn’t be completed.",
                                                        "Failure of an unknown kind");
    }
    return outcome;
}

QString TaskOutcome::describe(const std::exception &error)
{
    // Tests the run-time type, so a localized error caught through its base still gives its own
    // text.
    if (const auto *localized = dynamic_cast<const LocalizedError *>(&error))
        return localized->localizedDescription();
    return QString::fromUtf8(error.what());
}

void TaskOutcome::report(AnalyticsOperation &operation) const
{
    try {
        std::rethrow_exception(m_failure);
    } catch (const std::exception &error) {
        operation.fail(error);
    } catch (...) {
        // An exception outside std::exception offers no error object to pass on.
        operation.finishOperation(AnalyticsEvent::featureFailed);
    }
}
