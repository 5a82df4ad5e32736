/*
 * Checks how SerialQueue runs jobs and what becomes of them when the queue goes away. Jobs hand
 * back their results through QFutures, which the tests wait for directly or await in a coroutine.
 * Atomic flags hold a job at a known point while the test thread drops the queue or cancels a
 * token, so the order of those steps decides what each test proves.
 */
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <mutex>
#include <vector>

namespace {

TEST(SerialQueue, RunsOneJobAtATimeInOrderOffTheMainThread)
{
    SerialQueue queue(QStringLiteral("app.ostrani.test"));
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::mutex mutex;
    std::vector<int> order;
    std::vector<QFuture<bool>> futures;
    QThread *mainThread = QThread::currentThread();
    for (int i = 0; i < 20; ++i) {
        futures.push_back(queue.run([&, i] {
            // A previous value other than 0 means that another job is still between the two
            // counter updates. The sleep widens that window, so an overlap is more likely to show.
            if (running.fetch_add(1) != 0)
                ++overlaps;
            QThread::usleep(200);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            return QThread::currentThread() != mainThread;
        }));
    }
    for (auto &future : futures)
        EXPECT_TRUE(future.result());
    EXPECT_EQ(overlaps.load(), 0);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

// The coroutine holds only a reference and pointers, so the caller must keep the queue and the
// flag alive until the task ends.
QCoro::Task<int> awaitOnMainThread(SerialQueue &queue, QThread *mainThread, bool *resumedOnMain)
{
    QFuture<int> job = queue.run([] { return 6 * 7; });
    const int value = co_await job;
    *resumedOnMain = QThread::currentThread() == mainThread;
    co_return value;
}

TEST(SerialQueue, CoroutinesAwaitResultsOnTheMainThread)
{
    SerialQueue queue(QStringLiteral("app.ostrani.test"));
    bool resumedOnMain = false;
    QEventLoop loop;
    int value = 0;
    auto task = awaitOnMainThread(queue, QThread::currentThread(), &resumedOnMain);
    task.then([&](int result) {
        value = result;
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(resumedOnMain);
}

TEST(SerialQueue, DroppedJobsEndCancelled)
{
    std::optional<SerialQueue> queue(std::in_place, QStringLiteral("app.ostrani.test"));
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    auto blocker = queue->run([&] {
        started = true;
        while (!release)
            QThread::usleep(100);
        return 1;
    });
    // The blocker must have begun, or it could still be waiting when the queue goes and be dropped
    // like `pending`.
    while (!started)
        QThread::usleep(100);
    auto pending = queue->run([] { return 2; });
    // The release comes from another thread because reset() may wait for the running blocker, and
    // nothing after it on this thread could then end that wait. The 20 ms let reset() begin while
    // `pending` is still queued.
    std::thread releaser([&] {
        QThread::msleep(20);
        release = true;
    });
    queue.reset();
    releaser.join();
    EXPECT_EQ(blocker.result(), 1);
    EXPECT_TRUE(pending.isCanceled());
}

// A service whose last owner is a job of its own queue: the queue goes on its
// own thread, which cannot wait for itself; the process must not end.
TEST(SerialQueue, AJobHoldingTheLastOwnerEndsTheQueueOnItsOwnThread)
{
    for (int round = 0; round < 20; ++round) {
        auto owner = std::make_shared<SerialQueue>(QStringLiteral("app.ostrani.test"));
        std::atomic<bool> release{false};
        QFuture<int> job = owner->run([kept = owner, &release]() mutable {
            while (!release)
                QThread::usleep(50);
            kept.reset();
            return 7;
        });
        // This comes before the release, so `kept` is the last owner when the job resets it.
        owner.reset();
        release = true;
        job.waitForFinished();
        EXPECT_EQ(job.result(), 7);
    }
}

TEST(CancellationToken, CopiesShareOneFlag)
{
    CancellationToken token;
    const CancellationToken copy = token;
    SerialQueue queue(QStringLiteral("app.ostrani.test"));
    auto seen = queue.run([copy] {
        while (!copy.isCancelled())
            QThread::usleep(100);
        return true;
    });
    // With a flag of its own, the copy would keep the job spinning and result() would not return.
    token.cancel();
    EXPECT_TRUE(seen.result());
    EXPECT_TRUE(CancellationToken().isCancelled() == false);
}

} // namespace
