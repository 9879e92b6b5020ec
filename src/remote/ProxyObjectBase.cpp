#include "remote/ProxyObjectBase.h"

#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"

#include <unistd.h>

namespace ka::ipc {

std::uint32_t ProxyObjectBase::remotePid_() const {
    return remoteObjectPid(domain, objectPath);
}

std::uint32_t remoteObjectPid(const KaString& domain, const KaString& objectPath) {
    if (domain.empty() || objectPath.empty())
        return 0;
    const auto ownPid = static_cast<std::uint32_t>(getpid());
    std::uint32_t firstLiving = 0, firstConfig = 0, firstRequestQueue = 0;
    // One look per process while its rows follow each other (they lie together): each look
    // is a system call.
    std::uint32_t lookedAt = 0;
    bool lives = false;
    // The rows as they lie in the table: a registry browser asks at changes of the registry.
    for (const detail::RegistryLayout& row : detail::RegistryTable::liveRows(domain)) {
        if (!detail::fieldEquals(row.object, sizeof(row.object), objectPath))
            continue;
        const std::uint32_t pid = row.ownerPid;
        if (pid == 0 || pid == ownPid)
            continue;
        if (pid != lookedAt) {
            lookedAt = pid;
            lives = detail::pidStateBestEffort_(pid) == 0;
        }
        if (!lives)
            continue;
        if (firstLiving == 0)
            firstLiving = pid;
        const KaString signal = detail::fieldText(row.signal, sizeof(row.signal));
        if (signal.startsWith("__config__|")) {
            if (firstConfig == 0)
                firstConfig = pid;
        } else if (signal.startsWith("__rpc__|")) {
            if (firstRequestQueue == 0)
                firstRequestQueue = pid;
        }
    }
    if (firstConfig != 0)
        return firstConfig;
    return firstRequestQueue != 0 ? firstRequestQueue : firstLiving;
}

} // namespace ka::ipc
