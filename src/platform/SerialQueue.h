#pragma once

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// A background service's queue: runs one job at a time, in submission order
// (higher priorities first), on a thread of its own. The result comes back as
// a QFuture, which a coroutine on the main thread awaits with `co_await`
// (QCoro resumes it on the awaiting thread):
//
//     QFuture<Bitmap> job = queue.run([=] { return decode(path); });
//     Bitmap bitmap = co_await job;
//
// A job never runs anywhere but on the queue's thread, even when someone
// blocks on its future. Destroying the queue waits for the running job; jobs
// not yet started are dropped and their futures end cancelled.
class SerialQueue
{
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return m_label; }

    template<typename Function>
    auto run(Function &&function, int priority = 0) -> QFuture<std::invoke_result_t<std::decay_t<Function>>>
    {
        using Result = std::invoke_result_t<std::decay_t<Function>>;
        auto promise = std::make_shared<QPromise<Result>>();
        // Started at once: a future that is not started reads as finished to
        // anyone who blocks on it.
        promise->start();
        QFuture<Result> future = promise->future();
        auto work = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
        enqueue(priority, [promise, work] {
            try {
                if constexpr (std::is_void_v<Result>)
                    (*work)();
                else
                    promise->addResult((*work)());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Blocks until every job queued so far has run (tests and shutdown).
    void waitForIdle();

private:
    // What the queue's thread works on. The thread holds it too, so that a
    // queue destroyed by one of its own jobs (its owner's last reference
    // went with the job) leaves the thread something to finish with.
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        // Higher priority first; equal priorities keep their submission order.
        std::multimap<int, std::function<void()>, std::greater<int>> jobs;
        bool running = false;
        bool stopping = false;
    };

    void enqueue(int priority, std::function<void()> job);
    static void loop(const std::shared_ptr<State> &state, const QString &label);

    QString m_label;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};
