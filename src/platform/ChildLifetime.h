#pragma once

#include <sys/types.h>

// Ties a child process's life to its parent's. Call endWithParent() in the
// child between fork and exec (it uses async-signal-safe calls only), passing
// the parent's process id read before the fork: the child is killed when the
// parent ends, also when the parent ended before the call.
void endWithParent(pid_t parent);
