#pragma once

#include <QString>

#include <exception>

class AnalyticsOperation;

// How a step of a store task ended when it gave no answer: cancelled, which
// ends the task quietly, or failed, with the text the window shows. Every
// task reads a failure through this one rule, so that an exception of an
// unexpected type ends the task as a failure like any other.
class TaskOutcome
{
public:
    // The outcome of the exception `failure` (not null).
    static TaskOutcome of(const std::exception_ptr &failure);
    // The text for the user of an error: its localized description, else its
    // own message.
    static QString describe(const std::exception &error);

    bool isCancelled() const { return m_cancelled; }
    bool isFailure() const { return !m_cancelled; }
    // The text for the user; empty when cancelled.
    const QString &message() const { return m_message; }
    // Ends the usage report of the task's feature as cancelled or failed,
    // with the error's category when the exception is a standard one.
    void report(AnalyticsOperation &operation) const;

private:
    std::exception_ptr m_failure;
    bool m_cancelled = false;
    QString m_message;
};
