#include "platform/Clock.h"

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

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
{
}

QDateTime ManualClock::currentDateTime() const
{
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_now.time_since_epoch()).count();
    return m_start.addMSecs(elapsed);
}
