#pragma once

// A pid that names no process: a child that has ended and been reaped, for the tests of
// what is done with a dead process's records.

#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>

namespace kalyx::test {

inline std::uint32_t kaReapedChildPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

} // namespace kalyx::test
