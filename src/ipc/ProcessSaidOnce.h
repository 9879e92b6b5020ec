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
// another. Safe from any thread.
class ProcessSaidOnce {
public:
    // True the first time the words are said of the process, false after while it runs.
    // The first words said of a process make the set forget the processes that ended.
    bool first(std::uint32_t pid, std::uint64_t startTicks, const std::string& words);

    // The processes remembered.
    std::size_t processes() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::set<std::string>> said_;
};

} // namespace ka::ipc::detail
