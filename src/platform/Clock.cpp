/*
 * Runs callbacks at a deadline, either on real timers or on a time moved by hand. SystemClock
 * hands each call to a Qt timer; ManualClock keeps calls in m_pending until advance() brings m_now
 * to their deadlines, then queues them on the context's event loop, so no callback runs inside
 * callAt() or advance().
 */
#include "platform/Clock.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

QDateTime SystemClock::currentDateTime() const
{
    return QDateTime::currentDateTimeUtc();
}

void SystemClock::callAt(TimePoint deadline, QObject *context, std::function<void()> callback) const
{
    // Rounded up, so that the call never comes before the deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    QTimer::singleShot(std::max(remaining, std::chrono::milliseconds(0)), Qt::PreciseTimer, context,
                       std::move(callback));
}

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
{
}

QDateTime ManualClock::currentDateTime() const
{
    // m_now starts at zero, so this is the time advanced so far; fractions of a millisecond are
    // dropped.
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return m_start.addMSecs(elapsed);
}

void ManualClock::callAt(TimePoint deadline, QObject *context, std::function<void()> callback) const
{
    PendingCall call{deadline, context, std::move(callback)};
    if (deadline <= now())
        post(std::move(call));
    else
        m_pending.push_back(std::move(call));
}

void ManualClock::advance(Duration duration)
{
    m_now.store(m_now.load() + duration);
    // With deadlines of 50, 30 and 10 ms and the time moved to 40, the 50 stays pending and the
    // others are posted as 10, 30. Equal deadlines keep the order they were scheduled in.
    const auto due = std::stable_partition(m_pending.begin(), m_pending.end(),
                                           [this](const PendingCall &call) { return call.deadline > now(); });
    std::vector<PendingCall> calls(std::make_move_iterator(due), std::make_move_iterator(m_pending.end()));
    m_pending.erase(due, m_pending.end());
    std::stable_sort(calls.begin(), calls.end(),
                     [](const PendingCall &a, const PendingCall &b) { return a.deadline < b.deadline; });
    for (PendingCall &call : calls)
        post(std::move(call));
}

void ManualClock::post(PendingCall call)
{
    if (call.context)
        QMetaObject::invokeMethod(call.context.data(), std::move(call.callback), Qt::QueuedConnection);
}
