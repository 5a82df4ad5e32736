/*
 * Checks that PngNative::runTasks runs each index exactly once, keeps slot numbers below the
 * thread count and passes a task's exception on to the caller. The lambdas may run on several
 * threads at once, so the counters they share are atomic. Those counters are compared only after
 * runTasks has returned or thrown.
 */
#include "native/png/PngTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

TEST(PngTasks, RunsEveryTaskOnceOnNoMoreSlotsThanThreads)
{
    struct Case
    {
        size_t tasks;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 8}, Case{3, 8}, Case{100, 1}, Case{100, 0}, Case{1000, 6}}) {
        SCOPED_TRACE(testing::Message() << c.tasks << " tasks, " << c.threads << " threads");
        std::vector<std::atomic<int>> runs(c.tasks);
        std::atomic<unsigned> highestSlot{0};
        PngNative::runTasks(c.tasks, c.threads, [&](size_t index, unsigned slot) {
            ++runs[index];
            // A failed exchange reloads seen, so the loop ends once this slot is stored or another
            // thread has recorded one at least as high.
            unsigned seen = highestSlot;
            while (slot > seen && !highestSlot.compare_exchange_weak(seen, slot)) {
            }
        });
        for (size_t i = 0; i < c.tasks; ++i)
            ASSERT_EQ(runs[i], 1) << "task " << i;
        // Slots count from zero: with 0 threads the bound is max(0, 1) = 1, so only slot 0 passes.
        EXPECT_LT(highestSlot, std::max(c.threads, 1u));
    }
}

TEST(PngTasks, RethrowsTheFirstFailureAfterEveryThreadStopped)
{
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    const auto failing = [&](size_t index, unsigned) {
        ++running;
        // Throwing here skips the decrement as well, so task 5 leaves running raised by one.
        if (index == 5)
            throw std::runtime_error("task 5");
        ++finished;
        --running;
    };
    EXPECT_THROW(PngNative::runTasks(200, 4, failing), std::runtime_error);
    // Only the failed task is still counted as running: none outlived the call.
    EXPECT_EQ(running, 1);
    EXPECT_LT(finished, 200);
}

} // namespace
