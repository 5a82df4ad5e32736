/*
 * Suspends the coroutines of a job and wakes them through the Qt event loop. A waiting coroutine's
 * frame owns a Waker holding its handle, while the job's shared Control lists it only weakly.
 * Cancelling, finishing, a deadline or the owner's destruction each post a wake-up to that Waker,
 * and the first one to run resumes the coroutine. No field is locked, so everything depends on
 * staying on one thread.
 */
#include "workspace/StoreTask.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <functional>
#include <vector>

namespace {

// One suspended coroutine and the ways it can be woken: it resumes once, at a
// later turn of the event loop than the wake, so that whoever wakes it never
// runs its code from within their own call.
struct Waker : std::enable_shared_from_this<Waker>
{
    std::coroutine_handle<> handle;
    // Several sources may post a wake for one waker; this flag lets just one through, as resuming
    // a handle twice is undefined behaviour.
    bool resumed = false;
    bool elapsed = false;
    QMetaObject::Connection ownerGone;

    void wake(bool byDeadline)
    {
        // The queued connection defers the body even when the caller is on the same thread, and
        // the captured shared pointer keeps the waker alive until then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = shared_from_this(), byDeadline] {
                if (self->resumed)
                    return;
                self->resumed = true;
                self->elapsed = byDeadline;
                QObject::disconnect(self->ownerGone);
                // Comes last because the coroutine may run to its end in here; the flags it reads
                // must already be set.
                self->handle.resume();
            },
            Qt::QueuedConnection);
    }
};

// Suspends until the waker is woken; answers whether its deadline woke it.
struct WakeAwaiter
{
    std::shared_ptr<Waker> waker;
    std::function<void(const std::shared_ptr<Waker> &)> arm;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Stored before arming, since arming makes the waker reachable by whatever will wake it.
        waker->handle = handle;
        arm(waker);
    }
    bool await_resume() const noexcept { return waker->elapsed; }
};

void wakeAll(std::vector<std::weak_ptr<Waker>> &wakers)
{
    std::vector<std::weak_ptr<Waker>> woken;
    // Empties the list first, so a repeated call finds nothing to wake and later waiters go into a
    // fresh list.
    woken.swap(wakers);
    for (const std::weak_ptr<Waker> &entry : woken) {
        if (const std::shared_ptr<Waker> waker = entry.lock())
            waker->wake(false);
    }
}

void keep(std::vector<std::weak_ptr<Waker>> &wakers, const std::shared_ptr<Waker> &waker)
{
    // Drops the entries of waits that are over, so a job that sleeps many times does not grow its
    // list without end.
    std::erase_if(wakers, [](const std::weak_ptr<Waker> &entry) { return entry.expired(); });
    wakers.push_back(waker);
}

} // namespace

class StoreTask::Control
{
public:
    CancellationToken cancellation;
    bool finished = false;
    std::vector<std::weak_ptr<Waker>> sleepers;
    std::vector<std::weak_ptr<Waker>> finishWaiters;
};

StoreTask::StoreTask() : m_control(std::make_shared<Control>()) {}

void StoreTask::cancel() const
{
    // The flag is set before the sleepers are woken, because sleep() reads it again on resuming.
    m_control->cancellation.cancel();
    wakeAll(m_control->sleepers);
}

bool StoreTask::isCancelled() const
{
    return m_control->cancellation.isCancelled();
}

const CancellationToken &StoreTask::cancellation() const
{
    return m_control->cancellation;
}

bool StoreTask::isFinished() const
{
    return m_control->finished;
}

void StoreTask::finish() const
{
    m_control->finished = true;
    wakeAll(m_control->finishWaiters);
}

QCoro::Task<> StoreTask::finished() const
{
    // A copy in the frame keeps the shared state alive across the suspension, even if the
    // StoreTask itself goes.
    const std::shared_ptr<Control> control = m_control;
    if (control->finished)
        co_return;
    // Made before it is awaited: g++ 12 mishandles temporaries built inside
    // a co_await expression.
    WakeAwaiter awaiter{std::make_shared<Waker>(), [control](const std::shared_ptr<Waker> &waker) {
                            keep(control->finishWaiters, waker);
                        }};
    co_await awaiter;
}

QCoro::Task<bool> StoreTask::sleep(const Clock &clock, Clock::Duration duration, QPointer<QObject> owner) const
{
    const std::shared_ptr<Control> control = m_control;
    // Noted before suspending: afterwards a null pointer could not tell a destroyed owner from one
    // never given.
    const bool watchesOwner = !owner.isNull();
    if (control->cancellation.isCancelled())
        co_return false;
    const Clock::TimePoint deadline = clock.now() + duration;
    const Clock *source = &clock;
    WakeAwaiter awaiter{std::make_shared<Waker>(), [control, source, deadline, owner](const std::shared_ptr<Waker> &waker) {
                            keep(control->sleepers, waker);
                            if (owner) {
                                // The connection and the clock callback below hold the waker
                                // weakly, so neither prolongs its life once the coroutine has
                                // ended.
                                waker->ownerGone = QObject::connect(
                                    owner.data(), &QObject::destroyed, QCoreApplication::instance(),
                                    [weak = std::weak_ptr<Waker>(waker)] {
                                        if (const std::shared_ptr<Waker> alive = weak.lock())
                                            alive->wake(false);
                                    });
                            }
                            source->callAt(deadline, QCoreApplication::instance(),
                                           [weak = std::weak_ptr<Waker>(waker)] {
                                               if (const std::shared_ptr<Waker> alive = weak.lock())
                                                   alive->wake(true);
                                           });
                        }};
    const bool elapsed = co_await awaiter;
    // Elapsed alone is not enough: a cancel() that comes after the deadline posted its wake but
    // before that wake runs must still give false.
    co_return elapsed && !control->cancellation.isCancelled() && (!watchesOwner || !owner.isNull());
}
