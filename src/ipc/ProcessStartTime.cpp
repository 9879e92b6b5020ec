/*
 * Reads a process's start time from its line in /proc and uses it to tell whether a pid still
 * names the same process. of() fetches the line and hands it to fromStatLine(), ended() compares
 * the result with a recorded time, and ofThisProcess() keeps it per thread. Zero stands for an
 * unknown time throughout.
 */
#include "ipc/ProcessStartTime.h"

#include "ipc/OwnPid.h"
#include "ipc/RegistryUtil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// The start time is field 22 of the line; the state, field 3, is the first after ")".
constexpr int kFieldsAfterName = 22 - 3;
constexpr std::size_t kStatLineLimit = 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::uint64_t ProcessStartTime::fromStatLine(std::string_view line) {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos)
        return 0;
    std::size_t at = close + 1;
    // Index 0 is the state, so indexes 0 to 18 are skipped and index 19, field 22, is parsed.
    for (int field = 0; field <= kFieldsAfterName; ++field) {
        if (at >= line.size() || line[at] != ' ')
            return 0;
        ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\n')
            ++at;
        if (at == start)
            return 0;
        if (field < kFieldsAfterName)
            continue;
        std::uint64_t value = 0;
        for (std::size_t i = start; i < at; ++i) {
            if (!isDigit(line[i]))
                return 0;
            const auto digit = static_cast<std::uint64_t>(line[i] - '0');
            // Tested before the multiplication, so that value * 10 + digit cannot wrap around.
            if (value > (UINT64_MAX - digit) / 10)
                return 0;
            value = value * 10 + digit;
        }
        return value;
    }
    return 0;
}

bool ProcessStartTime::ended(std::uint32_t pid, std::uint64_t startTicks) {
    if (pidStateBestEffort_(pid) == 1)
        return true;
    if (startTicks == 0)
        return false;
    const std::uint64_t now = of(pid);
    // An unreadable start time: the process may have ended since the first look (or its
    // entry is hidden from us, and then it still counts as living).
    if (now == 0)
        return pidStateBestEffort_(pid) == 1;
    // If 500 was recorded and the pid now reports 900, the pid was given to a later process.
    return now != startTicks;
}

std::uint64_t ProcessStartTime::of(std::uint32_t pid) {
    if (pid == 0)
        return 0;
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%u/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[kStatLineLimit];
    std::size_t used = 0;
    // One read may return only part of the line, so reading goes on until end of file, an error or
    // a full buffer.
    while (used < sizeof(buffer)) {
        const ssize_t got = read(fd, buffer + used, sizeof(buffer) - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    return fromStatLine(std::string_view(buffer, used));
}

std::uint64_t ProcessStartTime::ofThisProcess() {
    thread_local std::uint32_t readFor = 0;
    thread_local std::uint64_t ticks = 0;
    const std::uint32_t self = OwnPid::get();
    // A forked child inherits the kept ticks, but its own pid differs from readFor and forces a
    // new read.
    if (readFor != self) {
        ticks = of(self);
        readFor = self;
    }
    return ticks;
}

} // namespace ka::ipc::detail
