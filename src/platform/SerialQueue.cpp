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
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Dropping the jobs releases their promises, which cancels the futures.
}

void SerialQueue::enqueue(int priority, std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.emplace(priority, std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
    }
    m_wake.notify_one();
}

void SerialQueue::loop()
{
    pthread_setname_np(pthread_self(), m_label.left(15).toUtf8().constData());
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        auto job = std::move(m_jobs.begin()->second);
        m_jobs.erase(m_jobs.begin());
        m_running = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        m_running = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void SerialQueue::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}
