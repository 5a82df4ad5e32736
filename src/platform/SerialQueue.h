#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <qcoro/qcorofuture.h>

#include <type_traits>

// A background service's queue: runs one job at a time, in submission order
// (higher priorities first), on a thread of its own. The result comes back as
// a QFuture, which a coroutine on the main thread awaits with `co_await`
// (QCoro resumes it on the awaiting thread):
//
//     QFuture<Bitmap> job = queue.run([=] { return decode(path); });
//     Bitmap bitmap = co_await job;
//
// Destroying the queue waits for the running job; jobs not yet started are
// dropped (their futures are cancelled).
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
        return QtConcurrent::task(std::forward<Function>(function))
            .onThreadPool(m_pool)
            .withPriority(priority)
            .spawn();
    }

    // Blocks until every queued job has run (tests and shutdown).
    void waitForIdle();

private:
    QString m_label;
    QThreadPool m_pool;
};
