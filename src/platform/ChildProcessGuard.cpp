/*
 * Linux-specific helpers: prctl asks the kernel to signal this process when its parent dies, and
 * pipe2 probes pipe creation, then closes both ends.
 */
#include "platform/ChildProcessGuard.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ChildProcessGuard {

void endWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

int pipeError() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

} // namespace ChildProcessGuard
