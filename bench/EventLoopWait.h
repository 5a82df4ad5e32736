#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Runs the event loop until `condition` holds; false after `timeoutMilliseconds`.
inline bool runUntil(const std::function<bool()> &condition, qint64 timeoutMilliseconds = 120'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Like runUntil, but sleeps in the event loop between events instead of
// polling it, so that the wait takes no processor from the work it waits
// for (another process, for one). For conditions that change only through
// events of this thread; a timer wakes the wait every `recheckMilliseconds`
// to test the timeout.
inline bool sleepUntil(const std::function<bool()> &condition, qint64 timeoutMilliseconds = 120'000,
                       int recheckMilliseconds = 50)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(recheckMilliseconds);
    while (!condition()) {
        if (timer.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
