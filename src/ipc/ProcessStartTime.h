#pragma once

#include <cstdint>
#include <string_view>

namespace ka::ipc::detail {

// When a process began, in clock ticks since boot, as the kernel reports it. A pid names
// one process only together with this time: after the process ends the pid may be given
// to another one, which began later.
class ProcessStartTime {
public:
    // The start time of the process, 0 when it cannot be read (no such process, or its
    // entry in /proc is hidden from us).
    static std::uint64_t of(std::uint32_t pid);

    // True when the process that began at startTicks has ended: no process has the pid
    // any more, or the pid now names one that began at another time. A start time of 0
    // (not recorded) judges by the pid alone; an unreadable one counts as living unless
    // the pid is gone by then.
    static bool ended(std::uint32_t pid, std::uint64_t startTicks);

    // This process's start time, read once per thread and process (a forked child reads
    // its own again).
    static std::uint64_t ofThisProcess();

    // The start time field of a /proc/<pid>/stat line, 0 when the line is malformed. The
    // command name in parentheses may hold blanks and parentheses of its own, so the
    // fields are counted from the last ")".
    static std::uint64_t fromStatLine(std::string_view line);
};

} // namespace ka::ipc::detail
