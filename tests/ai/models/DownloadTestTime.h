#pragma once

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>

#include <atomic>
#include <functional>

// A clock on which a second passes between any two readings, so that the
// model store reports every chunk of a download.
class SteppingClock final : public Clock
{
public:
    TimePoint now() const override { return TimePoint(std::chrono::seconds(++m_seconds)); }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTimeUtc(); }
    void callAt(TimePoint, QObject *, std::function<void()>) const override {}

private:
    mutable std::atomic<int64_t> m_seconds{0};
};

// Runs the event loop until `condition` holds (true) or 20 s pass.
inline bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20'000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}
