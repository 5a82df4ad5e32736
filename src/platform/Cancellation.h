#pragma once

#include <atomic>
#include <exception>
#include <memory>

// Thrown by work whose cancellation token was cancelled. It carries no
// message for the user: whoever cancelled asked for it, so callers drop the
// work silently instead of reporting it.
class CancelledError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// A cooperative cancellation flag shared between the requester and the work.
// Copies share one flag; a default token is simply never cancelled. Work calls
// throwIfCancelled() before and after each expensive step and gives up without
// publishing when it throws.
class CancellationToken
{
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_release); }
    bool isCancelled() const { return m_flag->load(std::memory_order_acquire); }

    // Throws CancelledError once cancel() was called on any copy.
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancelledError();
    }

    bool operator==(const CancellationToken &other) const { return m_flag == other.m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};
