#include "platform/ChildLifetime.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the request above went unnoticed: the child
    // has been handed to another process already.
    if (::getppid() != parent)
        ::_exit(127);
}
