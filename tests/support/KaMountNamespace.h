#pragma once

// Whether this process may make a mount namespace of its own (root, or a machine that lets
// anyone), asked of a forked child at once, so that a test that needs one skips before it
// starts programs that would find out only after their waits ran out.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalyx::test {

inline bool canMakeMountNamespace() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1); // system calls only: the parent has threads
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kalyx::test
