/*
 * Turns a signal's subscriber rows into one wake-up per process, and picks the name under which a
 * new subscription is registered.
 */
#include "ipc/SubscriberWakeup.h"

#include "ipc/LoopPoller.h"
#include "ipc/ScopedSubscriberObject.h"
#include "ipc/SubscribersRegistryTable.h"

#include <algorithm>
#include <vector>

namespace ka::ipc::detail {

void SubscriberWakeup::wakeSubscribers(const KaString& domain, const KaString& object, const KaString& name) noexcept {
    try {
        // Reused per thread: a publish allocates nothing once the list has grown.
        thread_local std::vector<std::uint32_t> pids;
        SubscribersRegistryTable::listSubscriberPids(domain, object, name, pids);
        // unique only removes neighbours, so the sort must come first: 9, 4, 9 becomes 4, 9, 9 and
        // then 4, 9.
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
        for (const std::uint32_t pid : pids)
            LoopPoller::IpcWakeup::notifyPid(pid);
    } catch (...) {
    }
}

KaString SubscriberWakeup::subscriberObjectFor(std::uint32_t pid, std::uint64_t automaticNumber) {
    KaString name = currentSubscriberObject_();
    // Pid 12 with number 3 gives "__rqsub__12|3"; number 0 leaves the name empty.
    if (name.empty() && automaticNumber != 0)
        name = KaString("__rqsub__") + KaString::number(pid) + "|" + KaString::number(automaticNumber);
    return name;
}

} // namespace ka::ipc::detail
