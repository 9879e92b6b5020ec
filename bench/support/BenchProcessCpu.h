#pragma once

// The CPU time a process used so far, all its threads together, from the scheduler's own
// nanosecond count (/proc/<pid>/task/<tid>/schedstat, first field): the tick-based times
// of /proc/<pid>/stat are too coarse for runs of a tenth of a second.

#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace ka::bench {

inline std::uint64_t processCpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr)
        return 0;
    std::uint64_t total = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        std::uint64_t ns = 0;
        if (schedstat >> ns)
            total += ns;
    }
    closedir(directory);
    return total;
}

} // namespace ka::bench
