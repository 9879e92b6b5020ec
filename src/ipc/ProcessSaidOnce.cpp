#include "ipc/ProcessSaidOnce.h"

#include "ipc/ProcessStartTime.h"

#include <iterator>

namespace ka::ipc::detail {

bool ProcessSaidOnce::first(std::uint32_t pid, std::uint64_t startTicks, const std::string& words) {
    std::lock_guard lock(mutex_);
    const std::pair<std::uint32_t, std::uint64_t> process{pid, startTicks};
    const auto known = said_.find(process);
    if (known != said_.end())
        return known->second.insert(words).second;
    // A process new to the set: the ones that ended go first, so that it holds no more than
    // the processes that live (a look at /proc each).
    for (auto it = said_.begin(); it != said_.end();)
        it = ProcessStartTime::ended(it->first.first, it->first.second) ? said_.erase(it) : std::next(it);
    said_[process].insert(words);
    return true;
}

std::size_t ProcessSaidOnce::processes() const {
    std::lock_guard lock(mutex_);
    return said_.size();
}

} // namespace ka::ipc::detail
