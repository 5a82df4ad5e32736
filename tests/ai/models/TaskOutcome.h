#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs the event loop until `condition` holds or the time is up.
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds = 30'000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// The outcome of a coroutine run on the event loop: its value or its failure.
template<typename T>
struct TaskOutcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;

    // The failure as an `Error`, when it is one.
    template<typename Error>
    std::optional<Error> error() const
    {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Error &error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template<typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

// Starts awaiting `task`; the outcome fills in as the event loop runs.
template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    QCoro::Task<> running = captureOutcome(std::move(task), outcome);
    return outcome;
}

// Runs `task` to its end on the event loop.
template<typename T>
TaskOutcome<T> settleTask(QCoro::Task<T> task)
{
    const std::shared_ptr<TaskOutcome<T>> outcome = startTask(std::move(task));
    waitUntil([&] { return outcome->done; });
    return *outcome;
}
