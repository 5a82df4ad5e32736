/*
 * Shares numbered tasks between the calling thread and its workers through one atomic counter,
 * from which each thread draws its next index until the count is reached or a task has thrown.
 */
#include "native/png/PngTasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace PngNative {

unsigned defaultThreadCount()
{
    // hardware_concurrency() may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void runTasks(size_t count, unsigned threads, const std::function<void(size_t index, unsigned slot)> &task)
{
    if (count == 0)
        return;
    // Zero threads count as one, and 8 threads for 3 tasks become 3.
    const unsigned used = unsigned(std::min<size_t>(std::max(threads, 1u), count));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorLock;
    const auto work = [&](unsigned slot) {
        while (!failed.load(std::memory_order_relaxed)) {
            const size_t index = next.fetch_add(1);
            if (index >= count)
                return;
            try {
                task(index, slot);
            } catch (...) {
                // Several tasks may throw at once; only the first exception is kept.
                const std::lock_guard lock(errorLock);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(used - 1);
    try {
        for (unsigned slot = 1; slot < used; ++slot)
            workers.emplace_back(work, slot);
    } catch (...) {
        // No more threads to be had: the ones running and this one finish the work.
    }
    work(0);
    // Joining comes before firstError is read, so that read needs no lock.
    for (std::thread &worker : workers)
        worker.join();
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace PngNative
