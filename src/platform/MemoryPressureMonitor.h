#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// Tells caches when the system runs short of memory. It reads how much memory
// the kernel could still hand out (MemAvailable in /proc/meminfo), the memory
// limit of the process's control group (cgroup v2: memory.max of its group or
// of an ancestor, against memory.current less the file cache the kernel drops
// first) and, where the kernel reports it, how long tasks stalled waiting for
// memory (/proc/pressure/memory). It classifies that into a level and emits
// `pressure` each time the level rises to warning or critical or moves
// between the two, and again every repeatInterval while the level stays
// there, so that caches refilled under lasting pressure are emptied again; a
// return to normal emits nothing. Time is read from the given clock. Lives on
// the main thread.
class MemoryPressureMonitor : public QObject
{
    Q_OBJECT

public:
    enum class Level { normal, warning, critical };

    // What the kernel reported; a value it did not report is absent.
    struct Reading
    {
        std::optional<qint64> totalKilobytes;     // MemTotal
        std::optional<qint64> availableKilobytes; // MemAvailable
        // Share of the last 10 seconds, in percent, in which some tasks
        // (some) or all non-idle tasks (full) stalled on memory.
        std::optional<double> someStallPercent;
        std::optional<double> fullStallPercent;
        // The tightest cgroup memory limit over the process's group and its
        // ancestors, and what is used of it less the inactive file cache.
        std::optional<qint64> cgroupLimitKilobytes{};
        std::optional<qint64> cgroupUsedKilobytes{};

        friend bool operator==(const Reading &, const Reading &) = default;
    };
    // Where readings come from; the system's by default.
    using ReadingSource = std::function<Reading()>;

    // Warning below 10 % of memory available or 10 % of time with some tasks
    // stalled; critical below 5 % available or 10 % of time with all tasks
    // stalled.
    static constexpr double warningAvailableShare = 0.10;
    static constexpr double criticalAvailableShare = 0.05;
    static constexpr double warningSomeStallPercent = 10;
    static constexpr double criticalFullStallPercent = 10;
    static constexpr std::chrono::milliseconds defaultInterval{2000};
    // The shortest time between two events of a lasting level.
    static constexpr std::chrono::seconds repeatInterval{10};

    explicit MemoryPressureMonitor(ReadingSource source = systemReading, const Clock &clock = Clock::system(),
                                   QObject *parent = nullptr);

    // The process's monitor, reading the system every two seconds on a
    // thread of its own; created on first use, as a child of the
    // application object.
    static MemoryPressureMonitor &shared();

    // Reads the source every `interval` from now on.
    void start(std::chrono::milliseconds interval = defaultInterval);
    // Reads the source every `interval` on a thread of its own (the source
    // must be safe to call there), and wakes this object's thread only for
    // a reading above normal or the first normal one after it: a program at
    // rest is not woken at all.
    void startInBackground(std::chrono::milliseconds interval = defaultInterval);
    // Stops either kind of reading; a background thread is joined.
    void stop();
    ~MemoryPressureMonitor() override;

    Level level() const { return m_level; }

    // Reads the source once and emits `pressure` as described above.
    void check();

    // The files as the kernel writes them; a file that is missing or
    // unreadable (empty) contributes nothing.
    static Reading parse(const QByteArray &meminfo, const QByteArray &pressure);
    static Reading systemReading();
    // The reading from the files under `root` instead of "/": proc/meminfo,
    // proc/pressure/memory, proc/self/cgroup and sys/fs/cgroup/<group>/....
    static Reading readingUnder(const QString &root);
    static Level levelOf(const Reading &reading);

Q_SIGNALS:
    // Never emitted with Level::normal.
    void pressure(MemoryPressureMonitor::Level level);

private:
    // What check() does with a level read.
    void apply(Level level);

    ReadingSource m_source;
    std::jthread m_reader;
    const Clock &m_clock;
    QTimer m_timer;
    Level m_level = Level::normal;
    Clock::TimePoint m_lastEvent;
};
