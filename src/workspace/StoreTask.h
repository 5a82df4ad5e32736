#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <utility>
#include <optional>

// One multi-step job of a workspace store: a coroutine on the main thread that
// its owner can ask to stop and whose end others can await. Copies share one
// job. Cancelling sets the job's flag (handed to the background work it
// starts as its cancellation token) and wakes its sleeps; the coroutine then
// runs to its end, publishing nothing, and marks the job finished. Main thread
// only.
class StoreTask
{
public:
    // A new job: neither cancelled nor finished.
    StoreTask();

    // Idempotent. A sleep of the job under way ends early (answering false)
    // at the next turn of the event loop, never inside this call.
    void cancel() const;
    bool isCancelled() const;
    // The flag as a token for background work.
    const CancellationToken &cancellation() const;

    bool isFinished() const;
    // Marks the job as done and wakes those awaiting finished(). The job's
    // coroutine calls it once, at its end (see Scope).
    void finish() const;
    // Returns once the job has finished: at once when it has, else at a turn
    // of the event loop after finish().
    QCoro::Task<> finished() const;

    // Waits `duration` on `clock`. True when the time passed; false when the
    // job was cancelled first, or `owner` (when given) went away. Answers
    // false at once for a cancelled job.
    QCoro::Task<bool> sleep(const Clock &clock, Clock::Duration duration, QPointer<QObject> owner = {}) const;

    friend bool operator==(const StoreTask &a, const StoreTask &b) { return a.m_control == b.m_control; }

    // Marks the job finished when its coroutine ends (see below).
    class Scope;

    class Control;

private:
    std::shared_ptr<Control> m_control;
};

// Marks its job finished when the coroutine that declares it ends, by
// whatever path. Declare it as the coroutine's first local variable.
class StoreTask::Scope
{
public:
    explicit Scope(StoreTask task) : m_task(std::move(task)) {}
    ~Scope() { m_task.finish(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    StoreTask m_task;
};

// How a store's multi-step work is written. A coroutine that is a member
// function keeps a bare `this` in its frame, which nothing clears when the
// store goes while the work is suspended; with g++ 12's coroutine pitfalls
// (see the design notes) such frames are where they bite. So the work is one
// static coroutine that takes its store as a QPointer, by value like every
// other parameter, and rechecks it after each co_await. A member that starts
// the work, when the store's interface needs one, is a plain function that
// hands the store over with startOwned: the work itself is written once.
template<typename Owner, typename Result, typename... Params, typename... Args>
QCoro::Task<Result> startOwned(Owner *owner, QCoro::Task<Result> (*work)(QPointer<Owner>, Params...),
                               Args &&...args)
{
    return work(QPointer<Owner>(owner), std::forward<Args>(args)...);
}

// Lets a started coroutine run on by itself: its frame ends with it.
inline void detachTask(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

// The result of a background service's future once it has finished: its
// value, or its exception rethrown; CancelledError for a future that ended
// without a result (its service went away before running it).
template<typename T>
QCoro::Task<T> futureResult(QFuture<T> future)
{
    co_await QFuture<void>(future);
    if (future.resultCount() == 0)
        throw CancelledError();
    co_return future.result();
}

// The outcome of a task: its value, or the exception it ended with.
template<typename T>
struct Settled
{
    std::optional<T> value;
    std::exception_ptr failure;
};

// Awaits `task` and answers its outcome instead of throwing.
template<typename T>
QCoro::Task<Settled<T>> settled(QCoro::Task<T> task)
{
    Settled<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}
