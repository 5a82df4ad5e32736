/*
 * Checks how store tasks sleep, get cancelled and are awaited, and what suspended work sees once
 * its owner or promise is gone. Coroutines run detached and leave their results in variables that
 * the tests read after turning the Qt event loop by hand. Time comes from a manual clock, so a
 * deadline passes only when a test advances it. Some checks read the result before the loop turns,
 * to tell a resume within the call from a later one.
 */
#include "workspace/StoreTask.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

struct Outcome
{
    bool done = false;
    bool elapsed = false;
};

// Runs detached, so the task and the outcome are taken by value and live in the coroutine frame.
// The clock is a bare pointer and must outlive the sleep.
QCoro::Task<> sleepInto(StoreTask task, const Clock *clock, Clock::Duration duration, QObject *owner,
                        std::shared_ptr<Outcome> outcome)
{
    const bool elapsed = co_await task.sleep(*clock, duration, owner);
    outcome->elapsed = elapsed;
    outcome->done = true;
}

// Resuming one coroutine may post the event that resumes the next, so a single pass might not
// reach the end of a chain.
void turnEventLoop()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

TEST(StoreTaskTest, ASleepEndsAtItsDeadline)
{
    ManualClock clock;
    const StoreTask task;
    auto outcome = std::make_shared<Outcome>();
    detachTask(sleepInto(task, &clock, 300ms, nullptr, outcome));
    // The deadline is inclusive: at 299 of 300 ms the sleep still holds, and the one millisecond
    // below ends it.
    clock.advance(299ms);
    turnEventLoop();
    EXPECT_FALSE(outcome->done);
    clock.advance(1ms);
    turnEventLoop();
    EXPECT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->elapsed);
}

TEST(StoreTaskTest, CancellingOrLosingTheOwnerEndsASleepEarlyButNeverWithinTheCall)
{
    ManualClock clock;
    const StoreTask cancelled;
    auto first = std::make_shared<Outcome>();
    detachTask(sleepInto(cancelled, &clock, 300ms, nullptr, first));
    cancelled.cancel();
    EXPECT_FALSE(first->done) << "the sleeper resumes at a later turn of the event loop";
    turnEventLoop();
    EXPECT_TRUE(first->done);
    EXPECT_FALSE(first->elapsed);

    auto owner = std::make_unique<QObject>();
    const StoreTask orphaned;
    auto second = std::make_shared<Outcome>();
    detachTask(sleepInto(orphaned, &clock, 300ms, owner.get(), second));
    // Destroying the owner ends the sleep as cancelling does: it reports false although the time
    // has not passed.
    owner.reset();
    turnEventLoop();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->elapsed);

    // Uses the task cancelled above. The outcome is read without turning the loop, so the sleep
    // must return without suspending.
    auto third = std::make_shared<Outcome>();
    detachTask(sleepInto(cancelled, &clock, 300ms, nullptr, third));
    EXPECT_TRUE(third->done) << "a cancelled job does not sleep";
    EXPECT_FALSE(third->elapsed);
    // Runs past the 300 ms deadlines of the sleeps that ended early, so a timer left over from one
    // would fire while the test still watches.
    clock.advance(1s);
    turnEventLoop();
}

TEST(StoreTaskTest, AwaitingTheEndOfAJob)
{
    const StoreTask job;
    bool seen = false;
    // No captures: parameters are copied into the coroutine frame, while captures would die with
    // the lambda object.
    auto awaitEnd = [](StoreTask awaited, bool *flag) -> QCoro::Task<> {
        co_await awaited.finished();
        *flag = true;
    };
    auto body = [](StoreTask running, QFuture<void> gate) -> QCoro::Task<> {
        // The job counts as finished when this scope ends, which is after the gate opens.
        const StoreTask::Scope scope(running);
        co_await gate;
    };
    QPromise<void> promise;
    promise.start();
    detachTask(body(job, promise.future()));
    detachTask(awaitEnd(job, &seen));
    turnEventLoop();
    EXPECT_FALSE(job.isFinished());
    EXPECT_FALSE(seen);

    promise.finish();
    turnEventLoop();
    EXPECT_TRUE(job.isFinished());
    EXPECT_TRUE(seen);

    bool again = false;
    detachTask(awaitEnd(job, &again));
    EXPECT_TRUE(again) << "a finished job is awaited at once";
}

TEST(StoreTaskTest, OwnedWorkSeesItsOwnerGoWhileSuspended)
{
    auto owner = std::make_unique<QObject>();
    QPromise<void> promise;
    promise.start();
    // Empty means the work never resumed, which a plain bool could not tell from an owner that is
    // gone.
    auto seen = std::make_shared<std::optional<bool>>();
    // A plain function, as the store's own work is.
    QCoro::Task<int> (*work)(QPointer<QObject>, QFuture<void>, std::shared_ptr<std::optional<bool>>) =
        [](QPointer<QObject> self, QFuture<void> gate, std::shared_ptr<std::optional<bool>> alive) -> QCoro::Task<int> {
        co_await gate;
        *alive = !self.isNull();
        co_return 1;
    };
    QCoro::Task<int> started = startOwned(owner.get(), work, promise.future(), seen);
    // The task is moved into the parameter, so it lives in the frame of the detached coroutine
    // after this statement ends.
    detachTask([](QCoro::Task<int> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(started)));
    // The owner has to go before the gate opens, so that the work resumes with its QPointer
    // already null.
    owner.reset();
    promise.finish();
    turnEventLoop();
    ASSERT_TRUE(seen->has_value());
    EXPECT_FALSE(**seen);
}

TEST(StoreTaskTest, AFutureWithoutAResultReadsAsCancelled)
{
    // Empty while the read is pending, true when it was cancelled, false when the expected 7
    // arrived.
    auto outcome = std::make_shared<std::optional<bool>>();
    auto read = [](QFuture<int> future, std::shared_ptr<std::optional<bool>> cancelled) -> QCoro::Task<> {
        try {
            const int value = co_await futureResult(std::move(future));
            *cancelled = value != 7;
        } catch (const CancelledError &) {
            *cancelled = true;
        }
    };
    QFuture<int> dropped;
    {
        QPromise<int> promise;
        promise.start();
        // Leaving the block destroys the promise unfinished, and QPromise then cancels the future
        // it handed out.
        dropped = promise.future();
    } // a promise dropped unanswered, as a queue that goes away drops its jobs
    detachTask(read(dropped, outcome));
    turnEventLoop();
    EXPECT_EQ(*outcome, true);

    QPromise<int> answered;
    answered.start();
    auto value = std::make_shared<std::optional<bool>>();
    detachTask(read(answered.future(), value));
    answered.addResult(7);
    answered.finish();
    turnEventLoop();
    EXPECT_EQ(*value, false);
}

} // namespace
