#include "platform/MemoryPressureMonitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Level = MemoryPressureMonitor::Level;
using Reading = MemoryPressureMonitor::Reading;

const QByteArray meminfo = "MemTotal:       16000000 kB\n"
                           "MemFree:          400000 kB\n"
                           "MemAvailable:    1200000 kB\n"
                           "Buffers:           10000 kB\n";
const QByteArray pressure = "some avg10=12.50 avg60=3.00 avg300=0.50 total=123456\n"
                            "full avg10=0.75 avg60=0.10 avg300=0.00 total=2345\n";

TEST(MemoryPressureMonitor, ParsesTheKernelFiles)
{
    EXPECT_EQ(MemoryPressureMonitor::parse(meminfo, pressure), (Reading{16000000, 1200000, 12.5, 0.75}));
    // Kernels without pressure-stall information, and files that could not be read.
    EXPECT_EQ(MemoryPressureMonitor::parse(meminfo, QByteArray()), (Reading{16000000, 1200000, {}, {}}));
    EXPECT_EQ(MemoryPressureMonitor::parse("MemAvailableX: 5 kB\nMemTotal: oops kB\n", "some avg10=x\n"), Reading{});

    const Reading system = MemoryPressureMonitor::systemReading();
    ASSERT_TRUE(system.totalKilobytes);
    EXPECT_GT(*system.totalKilobytes, 0);
    EXPECT_TRUE(system.availableKilobytes);
}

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

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPressureLevelTest,
    ::testing::Values(LevelCase{"plenty", {1000, 500, 0.0, 0.0}, Level::normal},
                      LevelCase{"nothing_known", {}, Level::normal},
                      LevelCase{"ten_percent_available", {1000, 100, {}, {}}, Level::normal},
                      LevelCase{"below_ten_percent_available", {1000, 99, {}, {}}, Level::warning},
                      LevelCase{"below_five_percent_available", {1000, 49, {}, {}}, Level::critical},
                      LevelCase{"some_tasks_stalling", {1000, 500, 10.0, 0.0}, Level::warning},
                      LevelCase{"all_tasks_stalling", {1000, 500, 50.0, 10.0}, Level::critical},
                      LevelCase{"no_total", {std::nullopt, 1, {}, {}}, Level::normal}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemoryPressureMonitor, EmitsWhenTheLevelRises)
{
    Reading reading{1000, 500, {}, {}};
    MemoryPressureMonitor monitor([&] { return reading; });
    QSignalSpy spy(&monitor, &MemoryPressureMonitor::pressure);
    const auto checkWithAvailable = [&](qint64 available) {
        reading.availableKilobytes = available;
        monitor.check();
    };
    for (qint64 available : {500, 80, 70, 40, 40, 80, 500, 40})
        checkWithAvailable(available);
    ASSERT_EQ(spy.count(), 4);
    const std::vector<Level> expected{Level::warning, Level::critical, Level::warning, Level::critical};
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_EQ(spy.at(i).at(0).value<Level>(), expected[size_t(i)]) << "event " << i;
    EXPECT_EQ(monitor.level(), Level::critical);
}

} // namespace
