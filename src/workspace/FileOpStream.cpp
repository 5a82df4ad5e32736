/*
 * Carries events from a worker thread to one coroutine through a locked buffer. The producer
 * appends and, if a consumer waits, posts wake() to an object living on the consumer's thread;
 * wake() resumes the coroutine there, and await_resume() takes the oldest event. Buffered events
 * are handed out before the end is reported. One mutex guards the buffer, the flags, the waiting
 * handle and the context pointer.
 */
#include "workspace/FileOpStream.h"

#include <QMetaObject>

void FileOpChannel::yield(FileOpEvent event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    if (m_waiting && m_context) {
        QMetaObject::invokeMethod(
            m_context, [channel = shared_from_this()] { channel->wake(); }, Qt::QueuedConnection);
    }
}

void FileOpChannel::finish()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    if (m_waiting && m_context) {
        QMetaObject::invokeMethod(
            m_context, [channel = shared_from_this()] { channel->wake(); }, Qt::QueuedConnection);
    }
}

bool FileOpChannel::isAbandoned() const
{
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

void FileOpChannel::wake()
{
    std::coroutine_handle<> waiting;
    {
        std::lock_guard lock(m_mutex);
        // A wake-up posted for an event the consumer has taken meanwhile
        // finds nothing new and leaves the consumer waiting.
        if (!m_waiting || !hasAnswer())
            return;
        // The handle is taken out so that a second wake-up cannot resume it again, and resumed
        // after the lock is released because await_resume() locks the same mutex.
        waiting = std::exchange(m_waiting, {});
    }
    waiting.resume();
}

FileOpStream::FileOpStream()
    : m_channel(std::make_shared<FileOpChannel>())
    , m_context(std::make_unique<QObject>())
{
    m_channel->m_context = m_context.get();
}

FileOpStream::FileOpStream(FileOpStream &&other) noexcept
    : m_channel(std::move(other.m_channel))
    , m_context(std::move(other.m_context))
{
}

FileOpStream::~FileOpStream()
{
    // A moved-from stream has no channel and must not mark the run as abandoned.
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->m_mutex);
    if (!m_channel->m_finished)
        m_channel->m_abandoned = true;
    m_channel->m_waiting = {};
    m_channel->m_context = nullptr;
    // Deleted under the lock, so the run never posts to it meanwhile; what
    // was posted to it is dropped with it.
    m_context.reset();
}

FileOpStream::Next FileOpStream::next()
{
    return Next(m_channel);
}

FileOpStream::Next::~Next()
{
    if (!m_handle)
        return;
    // A consumer destroyed while it waited is never resumed.
    std::lock_guard lock(m_channel->m_mutex);
    if (m_channel->m_waiting == m_handle)
        m_channel->m_waiting = {};
}

bool FileOpStream::Next::await_ready() const
{
    std::lock_guard lock(m_channel->m_mutex);
    return m_channel->hasAnswer();
}

bool FileOpStream::Next::await_suspend(std::coroutine_handle<> waiting)
{
    std::lock_guard lock(m_channel->m_mutex);
    // Asked again under the lock: an event may have arrived since await_ready(), and no wake-up
    // was posted for it. Returning false goes on without suspending.
    if (m_channel->hasAnswer())
        return false;
    m_handle = waiting;
    m_channel->m_waiting = waiting;
    return true;
}

std::optional<FileOpEvent> FileOpStream::Next::await_resume()
{
    std::lock_guard lock(m_channel->m_mutex);
    m_handle = {};
    // Empty here means finished, since the consumer goes on only when hasAnswer() holds.
    if (m_channel->m_events.empty())
        return std::nullopt;
    FileOpEvent event = std::move(m_channel->m_events.front());
    m_channel->m_events.pop_front();
    return event;
}
