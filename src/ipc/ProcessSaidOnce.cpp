#include "ipc/ProcessSaidOnce.h"

#include "ipc/ProcessStartTime.h"

#include <iterator>

namespace ka::ipc::detail {

bool ProcessSaidOnce::first(std::uint32_t pid, std::uint64_t startTicks, const std::string& words) {
    std::lock_guard lock(mutex_);
    const std::pair<std::uint32_t, std::uint64_t> process{pid, startTicks};
    const auto known = said_.find(process);
    if (known != said_.end())
        return known->second.words.insert(words).second;
    // A process new to the set: the ones that ended go first, so that it holds no more than
    // the processes that live (a look at /proc each).
    for (auto it = said_.begin(); it != said_.end();)
        it = ProcessStartTime::ended(it->first.first, it->first.second) ? said_.erase(it) : std::next(it);
    if (said_.size() >= bound_)
        forgetFirstSaidOf_();
    Said& fresh = said_[process];
    fresh.since = next_++;
    fresh.words.insert(words);
    return true;
}

std::size_t ProcessSaidOnce::processes() const {
    std::lock_guard lock(mutex_);
    return said_.size();
}

void ProcessSaidOnce::forgetFirstSaidOf_() {
    auto oldest = said_.begin();
    for (auto it = said_.begin(); it != said_.end(); ++it)
        if (it->second.since < oldest->second.since)
            oldest = it;
    if (oldest != said_.end())
        said_.erase(oldest);
}

} // namespace ka::ipc::detail
