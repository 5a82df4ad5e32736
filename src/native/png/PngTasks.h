#pragma once

#include <cstddef>
#include <functional>

namespace PngNative {

// The threads an optimisation uses when its settings leave the number open:
// one per core the machine reports, at least 1.
unsigned defaultThreadCount();

// Calls task(index, slot) once for every index below `count`, on at most
// `threads` threads: the calling one and up to threads - 1 workers started
// for this call and joined before it returns. `slot` (below `threads`) is
// the same for all tasks run by one thread, so that tasks can keep scratch
// state per slot without locking. Tasks start in index order; which thread
// runs which task is left open, so results must not depend on it. When
// tasks throw, the remaining ones are skipped and the first exception is
// rethrown once every thread has stopped.
void runTasks(size_t count, unsigned threads, const std::function<void(size_t index, unsigned slot)> &task);

} // namespace PngNative
