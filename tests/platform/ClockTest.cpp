/*
 * Tests the two clocks behind callAt. ManualClock moves only through advance, so its test can step
 * up to a deadline and past it without waiting; SystemClock is measured against real time. Both
 * deliver their calls through the Qt event loop, which the tests must therefore run.
 */
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ManualClock, CallsComeWhenTimeReachesThemInDeadlineOrder)
{
    ManualClock clock;
    QObject context;
    std::vector<int> calls;
    const Clock::TimePoint start = clock.now();
    clock.callAt(start + 30ms, &context, [&] { calls.push_back(30); });
    clock.callAt(start + 10ms, &context, [&] { calls.push_back(10); });
    clock.callAt(start - 1ms, &context, [&] { calls.push_back(0); });
    auto gone = std::make_unique<QObject>();
    clock.callAt(start + 5ms, gone.get(), [&] { calls.push_back(5); });
    // Destroying the context before the deadline drops the call, so 5 never shows up in the list.
    gone.reset();

    QCoreApplication::processEvents();
    EXPECT_EQ(calls, std::vector<int>{0}) << "a deadline already passed is called from the event loop";
    clock.advance(9ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, std::vector<int>{0});
    // The total is now 34 ms, past both remaining deadlines. The 30 ms call was registered first,
    // yet 10 has to come first.
    clock.advance(25ms);
    EXPECT_EQ(calls, std::vector<int>{0}) << "calls come from the event loop, not from advance()";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<int>{0, 10, 30}));
    EXPECT_EQ(clock.pendingCalls(), 0u);
}

TEST(SystemClock, CallsNoEarlierThanTheDeadline)
{
    const Clock &clock = Clock::system();
    QObject context;
    QElapsedTimer timer;
    timer.start();
    Clock::TimePoint calledAt{};
    const Clock::TimePoint deadline = clock.now() + 30ms;
    clock.callAt(deadline, &context, [&] { calledAt = clock.now(); });
    // A default time point stands for "not called yet". qWaitFor runs the event loop and gives up
    // after 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calledAt != Clock::TimePoint{}; }, 5000));
    EXPECT_GE(calledAt, deadline);
    EXPECT_GE(timer.elapsed(), 29);
}

} // namespace
