#pragma once

#include "workspace/FileOpEvent.h"

#include <QObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class FileOpStream;

// The producing end of a FileOpStream: the run yields its events into it
// from its own thread. The buffer has no limit, so no event is lost while
// the consumer is slow.
class FileOpChannel : public std::enable_shared_from_this<FileOpChannel>
{
public:
    void yield(FileOpEvent event);
    // Ends the stream after the events yielded so far.
    void finish();
    // True once the consumer dropped its stream before the end: the run
    // stops before its next file.
    bool isAbandoned() const;

private:
    friend class FileOpStream;

    // On the consumer's thread: resumes the waiting consumer when there is
    // something for it.
    void wake();
    // Under m_mutex: whether next() would answer at once.
    bool hasAnswer() const { return !m_events.empty() || m_finished; }

    mutable std::mutex m_mutex;
    std::deque<FileOpEvent> m_events;
    bool m_finished = false;
    bool m_abandoned = false;
    std::coroutine_handle<> m_waiting;
    // Lives on the consumer's thread; wake-ups are posted to it. Cleared
    // (under m_mutex) when the stream goes.
    QObject *m_context = nullptr;
};

// The events of one file-operation run, in order, as they become known:
// one per file that was processed, then one FileOpEvent::Finished, then the
// end. Read it on the thread that made it, from one coroutine:
//
//     while (std::optional<FileOpEvent> event = co_await stream.next())
//         ...
//
// Destroying the stream before its end tells the run to stop before its
// next file (the file under way is still completed).
class FileOpStream
{
public:
    class Next;

    FileOpStream();
    FileOpStream(FileOpStream &&other) noexcept;
    FileOpStream &operator=(FileOpStream &&) = delete;
    FileOpStream(const FileOpStream &) = delete;
    ~FileOpStream();

    // Awaits the next event; none once the stream has ended.
    Next next();

    // The end the run yields into.
    std::shared_ptr<FileOpChannel> channel() const { return m_channel; }

    class Next
    {
    public:
        explicit Next(std::shared_ptr<FileOpChannel> channel) : m_channel(std::move(channel)) {}
        Next(Next &&other) noexcept
            : m_channel(std::move(other.m_channel)), m_handle(std::exchange(other.m_handle, {})) {}
        Next &operator=(Next &&) = delete;
        ~Next();

        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> waiting);
        std::optional<FileOpEvent> await_resume();

    private:
        std::shared_ptr<FileOpChannel> m_channel;
        std::coroutine_handle<> m_handle;
    };

private:
    std::shared_ptr<FileOpChannel> m_channel;
    std::unique_ptr<QObject> m_context;
};
