#pragma once

#include <atomic>
#include <memory>

// A cooperative cancellation flag shared between the requester and the work.
// Copies share one flag; work checks isCancelled() before and after each
// expensive step and gives up without publishing when it is set.
class CancellationToken
{
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_release); }
    bool isCancelled() const { return m_flag->load(std::memory_order_acquire); }

    bool operator==(const CancellationToken &other) const { return m_flag == other.m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};
