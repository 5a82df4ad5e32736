#include "platform/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(const QString &label)
    : m_label(label)
{
}

SerialQueue::~SerialQueue()
{
    std::multimap<int, std::function<void()>, std::greater<int>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->jobs);
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        // A job that drops the queue's last owner destroys the queue on the
        // queue's own thread, which cannot wait for itself: it ends on its
        // own once that job returns.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    // Dropping the jobs releases their promises, which cancels the futures.
}

void SerialQueue::enqueue(int priority, std::function<void()> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->jobs.emplace(priority, std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([state = m_state, label = m_label] { loop(state, label); });
    }
    m_state->wake.notify_one();
}

void SerialQueue::loop(const std::shared_ptr<State> &state, const QString &label)
{
    pthread_setname_np(pthread_self(), label.left(15).toUtf8().constData());
    std::unique_lock lock(state->mutex);
    while (true) {
        state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->stopping)
            return;
        auto job = std::move(state->jobs.begin()->second);
        state->jobs.erase(state->jobs.begin());
        state->running = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        state->running = false;
        if (state->jobs.empty())
            state->idle.notify_all();
    }
}

void SerialQueue::waitForIdle()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->jobs.empty() && !m_state->running; });
}
