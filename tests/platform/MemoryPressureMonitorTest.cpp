/*
 * Follows a memory shortage from kernel text to signal: text is parsed into a Reading, levelOf
 * rates it as normal, warning or critical, and a monitor compares each rating with the last to
 * decide whether to emit pressure. Parsing and rating are static and tested on fixed input. The
 * monitor tests supply readings through a lambda; two of them call check() by hand with a
 * ManualClock, and one lets a background thread do the reading. The cgroup tests build a small
 * folder tree that stands in for the root of the file system.
 */
#include "platform/MemoryPressureMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using Level = MemoryPressureMonitor::Level;
using Reading = MemoryPressureMonitor::Reading;
using namespace std::chrono_literals;

// MemFree and Buffers are there to be passed over: the expected available amount is 1200000, not
// 400000.
const QByteArray meminfo = "MemTotal:       16000000 kB\n"
                           "MemFree:          400000 kB\n"
                           "MemAvailable:    1200000 kB\n"
                           "Buffers:           10000 kB\n";
// Of the three averages on each line, avg10 is the one taken: 12.50 from "some" and 0.75 from
// "full".
const QByteArray pressure = "some avg10=12.50 avg60=3.00 avg300=0.50 total=123456\n"
                            "full avg10=0.75 avg60=0.10 avg300=0.00 total=2345\n";

TEST(MemoryPressureMonitor, ParsesTheKernelFiles)
{
    EXPECT_EQ(MemoryPressureMonitor::parse(meminfo, pressure), (Reading{16000000, 1200000, 12.5, 0.75}));
    // Kernels without pressure-stall information, and files that could not be read.
    EXPECT_EQ(MemoryPressureMonitor::parse(meminfo, QByteArray()), (Reading{16000000, 1200000, {}, {}}));
    // A key that merely starts with a known name does not match, and a value that is no number
    // leaves its field empty instead of 0.
    EXPECT_EQ(MemoryPressureMonitor::parse("MemAvailableX: 5 kB\nMemTotal: oops kB\n", "some avg10=x\n"), Reading{});

    // Reads the running machine, so only presence and sign can be checked; pressure figures are
    // left out because a kernel may not offer them.
    const Reading system = MemoryPressureMonitor::systemReading();
    ASSERT_TRUE(system.totalKilobytes);
    EXPECT_GT(*system.totalKilobytes, 0);
    EXPECT_TRUE(system.availableKilobytes);
}

// A reading's values are, in order, total and available memory, the "some" and "full" stall
// averages, then the cgroup's limit and use.
struct LevelCase
{
    const char *name;
    Reading reading;
    Level expected;
};

class MemoryPressureLevelTest : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(MemoryPressureLevelTest, Classifies)
{
    EXPECT_EQ(MemoryPressureMonitor::levelOf(GetParam().reading), GetParam().expected);
}

// The memory bounds are strict: 100 of 1000 is still normal, 99 is a warning and 49 is critical.
// The stall figures count from the bound itself, so 10.0 for "some" already warns. Cgroup room is
// limit minus use: 195 of 200 leaves 2.5 percent, critical; 185 leaves 7.5 percent, a warning. The
// worse of system and cgroup wins, as the last row shows with 4 percent available and an unused
// cgroup.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPressureLevelTest,
    ::testing::Values(LevelCase{"plenty", {1000, 500, 0.0, 0.0}, Level::normal},
                      LevelCase{"nothing_known", {}, Level::normal},
                      LevelCase{"ten_percent_available", {1000, 100, {}, {}}, Level::normal},
                      LevelCase{"below_ten_percent_available", {1000, 99, {}, {}}, Level::warning},
                      LevelCase{"below_five_percent_available", {1000, 49, {}, {}}, Level::critical},
                      LevelCase{"some_tasks_stalling", {1000, 500, 10.0, 0.0}, Level::warning},
                      LevelCase{"all_tasks_stalling", {1000, 500, 50.0, 10.0}, Level::critical},
                      LevelCase{"no_total", {std::nullopt, 1, {}, {}}, Level::normal},
                      LevelCase{"cgroup_limit_nearly_used", {1000, 900, {}, {}, 200, 195}, Level::critical},
                      LevelCase{"cgroup_limit_mostly_used", {1000, 900, {}, {}, 200, 185}, Level::warning},
                      LevelCase{"cgroup_limit_with_room", {1000, 900, {}, {}, 200, 100}, Level::normal},
                      LevelCase{"system_short_whatever_the_cgroup", {1000, 40, {}, {}, 200, 0}, Level::critical}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemoryPressureMonitor, EmitsWhenTheLevelRises)
{
    // Captured by reference, so changing it changes what the next check() sees. It is declared
    // before the monitor and therefore outlives it.
    Reading reading{1000, 500, {}, {}};
    ManualClock clock;
    MemoryPressureMonitor monitor([&] { return reading; }, clock);
    QSignalSpy spy(&monitor, &MemoryPressureMonitor::pressure);
    const auto checkWithAvailable = [&](qint64 available) {
        reading.availableKilobytes = available;
        monitor.check();
    };
    // With a total of 1000, 80 warns, 70 is silent, 40 is critical, the second 40 is silent, 80
    // warns again, 500 is silent and the last 40 is critical. A fall from critical to warning is
    // thus an event too, while a return to normal is not. The clock stands still, so no event is a
    // repeat.
    for (qint64 available : {500, 80, 70, 40, 40, 80, 500, 40})
        checkWithAvailable(available);
    // Must stop the test on a wrong count, since the loop indexes the four expected levels by
    // event number.
    ASSERT_EQ(spy.count(), 4);
    const std::vector<Level> expected{Level::warning, Level::critical, Level::warning, Level::critical};
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_EQ(spy.at(i).at(0).value<Level>(), expected[size_t(i)]) << "event " << i;
    EXPECT_EQ(monitor.level(), Level::critical);
}

// Read on a thread of its own, normal readings never wake the monitor's
// thread; a shortage still reaches it, and the return to normal once.
TEST(MemoryPressureMonitor, BackgroundReadingsWakeItsThreadOnlyForAShortage)
{
    // Atomic because the reading function runs on the monitor's thread while the test changes and
    // polls these values.
    std::atomic<qint64> available{500};
    std::atomic<int> readings{0};
    MemoryPressureMonitor monitor([&] {
        ++readings;
        return Reading{1000, available.load(), {}, {}};
    });
    // Qt delivers a queued call from another thread as a MetaCall event to the receiving object,
    // so counting these on the monitor counts how often its own thread was woken.
    struct Deliveries : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::MetaCall;
            // The event is counted but passed on; returning true would swallow the call and the
            // level would not arrive.
            return false;
        }
    } deliveries;
    monitor.installEventFilter(&deliveries);
    QSignalSpy spy(&monitor, &MemoryPressureMonitor::pressure);
    // Queued calls reach this thread only while it processes events, so waiting has to alternate
    // the two. It gives up after 2000 turns of 5 ms, about ten seconds, and reports the condition
    // as it then stands.
    const auto runUntil = [](const std::function<bool()> &condition) {
        for (int turn = 0; turn < 2000 && !condition(); ++turn) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return condition();
    };

    monitor.startInBackground(std::chrono::milliseconds(5));
    ASSERT_TRUE(runUntil([&] { return readings >= 5; }));
    // Gives a call posted by the latest reading the chance to be delivered and counted before the
    // zero is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveries.count, 0);
    EXPECT_EQ(spy.count(), 0);

    available = 40;
    ASSERT_TRUE(runUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).value<Level>(), Level::critical);
    available = 500;
    // The return to normal emits no pressure signal, so it is watched through level().
    ASSERT_TRUE(runUntil([&] { return monitor.level() == Level::normal; }));
    // Taken once normal has arrived; five more normal readings must then leave the count
    // unchanged.
    const int afterShortage = deliveries.count;
    const int read = readings;
    ASSERT_TRUE(runUntil([&] { return readings >= read + 5; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveries.count, afterShortage) << "nothing more once normal again";
    monitor.stop();
}

// While the level lasts, caches hear of it again at a bounded rate, so that
// what they reloaded meanwhile goes too.
TEST(MemoryPressureMonitor, RepeatsALastingLevelEveryRepeatInterval)
{
    Reading reading{1000, 80, {}, {}};
    ManualClock clock;
    MemoryPressureMonitor monitor([&] { return reading; }, clock);
    QSignalSpy spy(&monitor, &MemoryPressureMonitor::pressure);
    // Advances the clock before checking and returns the running total of events, not those of
    // this check alone.
    const auto checkAfter = [&](Clock::Duration wait) {
        clock.advance(wait);
        monitor.check();
        return spy.count();
    };
    EXPECT_EQ(checkAfter(0s), 1);
    EXPECT_EQ(checkAfter(2s), 1);
    // Now 9.999 seconds after the first event, one millisecond short of a repeat.
    EXPECT_EQ(checkAfter(7999ms), 1);
    EXPECT_EQ(checkAfter(1ms), 2) << "ten seconds after the first event";
    EXPECT_EQ(checkAfter(2s), 2);
    // The interval runs from the last event, at 10 seconds, not from the silent check at 12, so
    // the repeat falls at 20.
    EXPECT_EQ(checkAfter(8s), 3);
    reading.availableKilobytes = 40;
    EXPECT_EQ(checkAfter(1s), 4) << "a rise is reported at once";
    reading.availableKilobytes = 500;
    // Thirty seconds have passed, but a normal level is neither announced nor repeated.
    EXPECT_EQ(checkAfter(30s), 4);
    reading.availableKilobytes = 40;
    // A shortage that begins anew is reported at once; the interval holds back only a level that
    // has lasted.
    EXPECT_EQ(checkAfter(1s), 5);
    EXPECT_EQ(spy.last().at(0).value<Level>(), Level::critical);
}

// A folder standing for "/": the kernel files the monitor reads.
class CgroupRoot
{
public:
    // Half the system memory is available and no pressure files exist, so any shortage these tests
    // see must come from the cgroup files.
    CgroupRoot(const QByteArray &cgroupLine)
    {
        write(QStringLiteral("proc/meminfo"), "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n");
        write(QStringLiteral("proc/self/cgroup"), cgroupLine);
    }
    void write(const QString &relative, const QByteArray &content)
    {
        const QString path = m_folder.filePath(relative);
        // Opening a file for writing does not create its folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Sizes are in bytes, as in the kernel's files, and "max" means no limit. An empty path is the
    // top of the hierarchy. The default stat has no inactive file cache, so the use equals
    // current.
    void group(const QString &path, const QByteArray &max, const QByteArray &current,
               const QByteArray &stat = "anon 1\ninactive_file 0\n")
    {
        const QString folder = QStringLiteral("sys/fs/cgroup") + path;
        write(folder + QStringLiteral("/memory.max"), max + '\n');
        write(folder + QStringLiteral("/memory.current"), current + '\n');
        write(folder + QStringLiteral("/memory.stat"), stat);
    }
    Reading reading() const { return MemoryPressureMonitor::readingUnder(m_folder.path()); }

private:
    QTemporaryDir m_folder;
};

// The cgroup files count bytes but a Reading counts kilobytes, hence 100 * mebibyte here and 100 *
// 1024 in the expectations.
constexpr qint64 mebibyte = 1024 * 1024;

TEST(MemoryPressureMonitor, ReadsTheTightestLimitOfTheProcesssCgroup)
{
    // A limit on the parent slice binds the scope below it.
    CgroupRoot limited("0::/user.slice/app.scope\n");
    limited.group(QStringLiteral("/user.slice/app.scope"), "max", QByteArray::number(90 * mebibyte));
    // Use is taken from the group that sets the limit: 98 less 1 of inactive cache is 97, not the
    // scope's own 90. That leaves 3 of 100, under five percent.
    limited.group(QStringLiteral("/user.slice"), QByteArray::number(100 * mebibyte),
                  QByteArray::number(98 * mebibyte), "anon 5\ninactive_file " + QByteArray::number(mebibyte) + '\n');
    const Reading reading = limited.reading();
    EXPECT_EQ(reading.totalKilobytes, 16000000);
    EXPECT_EQ(reading.cgroupLimitKilobytes, 100 * 1024);
    EXPECT_EQ(reading.cgroupUsedKilobytes, 97 * 1024) << "the inactive file cache counts as free";
    EXPECT_EQ(MemoryPressureMonitor::levelOf(reading), Level::critical);

    // Of two limits, the one with less room left.
    CgroupRoot two("0::/a/b\n");
    // Room left is 4 of 50 here and 300 of 400 in the parent, so the inner limit counts; 8 percent
    // is a warning.
    two.group(QStringLiteral("/a/b"), QByteArray::number(50 * mebibyte), QByteArray::number(46 * mebibyte));
    two.group(QStringLiteral("/a"), QByteArray::number(400 * mebibyte), QByteArray::number(100 * mebibyte));
    EXPECT_EQ(two.reading().cgroupLimitKilobytes, 50 * 1024);
    EXPECT_EQ(MemoryPressureMonitor::levelOf(two.reading()), Level::warning);

    // Inside a container the namespace's root is the container's own group.
    CgroupRoot container("0::/\n");
    // 54 of 64 is free, well clear of both bounds.
    container.group(QString(), QByteArray::number(64 * mebibyte), QByteArray::number(10 * mebibyte));
    EXPECT_EQ(container.reading().cgroupLimitKilobytes, 64 * 1024);
    EXPECT_EQ(MemoryPressureMonitor::levelOf(container.reading()), Level::normal);
}

TEST(MemoryPressureMonitor, IgnoresWhatIsNoCgroupLimit)
{
    // No limit anywhere; a cgroup v1 hierarchy only; a group outside the
    // namespace; unreadable numbers.
    CgroupRoot unlimited("0::/user.slice\n");
    unlimited.group(QStringLiteral("/user.slice"), "max", QByteArray::number(mebibyte));
    CgroupRoot versionOne("4:memory:/user.slice\n");
    // Use equals the limit, so a monitor that wrongly took this group into account would report a
    // critical shortage.
    versionOne.group(QStringLiteral("/user.slice"), QByteArray::number(mebibyte), QByteArray::number(mebibyte));
    CgroupRoot outside("0::/../../other.slice\n");
    // The path climbs above the visible root; the full group placed at that root must not be taken
    // in its stead.
    outside.group(QString(), QByteArray::number(mebibyte), QByteArray::number(mebibyte));
    CgroupRoot garbled("0::/user.slice\n");
    garbled.group(QStringLiteral("/user.slice"), "lots", "-5");
    // Pointers, because an initializer list copies its elements and a QTemporaryDir cannot be
    // copied.
    for (const CgroupRoot *root : {&unlimited, &versionOne, &outside, &garbled}) {
        const Reading reading = root->reading();
        EXPECT_FALSE(reading.cgroupLimitKilobytes);
        // Ignoring the cgroup must leave the system figures readable.
        EXPECT_EQ(reading.totalKilobytes, 16000000);
    }
}

} // namespace
