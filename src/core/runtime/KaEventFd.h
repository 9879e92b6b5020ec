#pragma once

// The counter of an eventfd, the runtime's wake-up descriptor. Both calls only read or
// write the descriptor, so they are safe in a signal handler, and both ignore -1 and
// a failure: a wake-up that cannot be written has a reader that is already awake.

#include <cstdint>
#include <unistd.h>

// Adds one: the descriptor turns readable.
inline void kaEventFdAdd(int fd) {
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    const ssize_t written = write(fd, &one, sizeof(one));
    (void)written;
}

// Takes the whole count in one read; an add after it leaves the descriptor readable
// for the next wait, so nothing is lost by not reading until EAGAIN.
inline void kaEventFdTake(int fd) {
    if (fd < 0)
        return;
    std::uint64_t value = 0;
    const ssize_t result = read(fd, &value, sizeof(value));
    (void)result;
}
