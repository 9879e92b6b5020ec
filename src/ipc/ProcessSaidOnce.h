#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ka::ipc::detail {

// What a process says once of each other process (that its names were taken back, say),
// forgetting the processes that ended: any account can start processes and have something
// said of each, and a set that kept them all would grow for the sayer's life. A process is
// named by its pid and start time (ProcessStartTime), so a later process of the pid is
// another. At most `bound` processes are remembered, however many live: past it the one
// first said of goes (it may then be said of again, at the pace the sayer keeps, LogRate).
// Safe from any thread.
class ProcessSaidOnce {
public:
    static constexpr std::size_t kProcessesKept = 1024;

    explicit ProcessSaidOnce(std::size_t bound = kProcessesKept) : bound_(bound) {}

    // True the first time the words are said of the process, false after while it runs.
    // The first words said of a process make the set forget the processes that ended.
    bool first(std::uint32_t pid, std::uint64_t startTicks, const std::string& words);

    // The processes remembered.
    std::size_t processes() const;

private:
    struct Said {
        std::uint64_t since = 0; // the order processes were first said of
        std::set<std::string> words;
    };

    void forgetFirstSaidOf_();

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::uint32_t, std::uint64_t>, Said> said_;
    std::uint64_t next_ = 0;
};

} // namespace ka::ipc::detail
