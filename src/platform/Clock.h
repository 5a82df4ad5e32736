#pragma once

#include <QDateTime>

#include <chrono>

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

    // The process's system clock.
    static Clock &system();
};

class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
    QDateTime currentDateTime() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));

    TimePoint now() const override { return m_now; }
    QDateTime currentDateTime() const override;
    void advance(Duration duration) { m_now += duration; }

private:
    TimePoint m_now{};
    QDateTime m_start;
};
