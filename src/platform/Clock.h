#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

// Time as the program reads it. Time-based behaviour (indicators shown after a
// delay, debounces, playback) asks a Clock instead of the system, so tests can
// move time by hand with ManualClock.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~Clock() = default;
    // Monotonic time for measuring intervals.
    virtual TimePoint now() const = 0;
    // Wall-clock time for dates shown or stored.
    virtual QDateTime currentDateTime() const = 0;
    // Calls `callback` from the event loop of `context`'s thread once now()
    // has reached `deadline` (at the next turn of the loop when it already
    // has). Never calls it once `context` is destroyed. Scheduling a call
    // does not change the clock.
    virtual void callAt(TimePoint deadline, QObject *context, std::function<void()> callback) const = 0;

    // The process's system clock.
    static Clock &system();
};

class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
    QDateTime currentDateTime() const override;
    void callAt(TimePoint deadline, QObject *context, std::function<void()> callback) const override;
};

// A clock that moves only when told to. Calls scheduled with callAt() are
// posted to their contexts' event loops, earliest deadline first, by the
// advance() that reaches them. Other threads may read the time while it
// moves; scheduling and moving belong to one thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));

    TimePoint now() const override { return m_now.load(); }
    QDateTime currentDateTime() const override;
    void callAt(TimePoint deadline, QObject *context, std::function<void()> callback) const override;
    void advance(Duration duration);
    // Calls scheduled and not yet due.
    std::size_t pendingCalls() const { return m_pending.size(); }

private:
    struct PendingCall
    {
        TimePoint deadline;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    static void post(PendingCall call);

    std::atomic<TimePoint> m_now{TimePoint{}};
    QDateTime m_start;
    mutable std::vector<PendingCall> m_pending;
};
