#include "remote/ProxyObjectBase.h"

#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"

#include <cmath>
#include <unistd.h>

namespace ka::ipc {
namespace {

// The row's "pid" as 32 bits; 0 when the row names no usable pid.
std::uint32_t rowPid(const KaJsonValue& pid) {
    switch (pid.kind()) {
    case KaJsonValue::Kind::Int:
        return static_cast<std::uint32_t>(pid.intValue());
    case KaJsonValue::Kind::Bool:
        return pid.boolValue() ? 1u : 0u;
    case KaJsonValue::Kind::Double: {
        const double truncated = std::trunc(pid.doubleValue());
        if (!std::isfinite(truncated) || truncated < -9.2e18 || truncated > 9.2e18)
            return 0;
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(truncated));
    }
    default:
        return 0;
    }
}

} // namespace

std::uint32_t ProxyObjectBase::remotePid_() const {
    return remoteObjectPid(domain, objectPath);
}

std::uint32_t remoteObjectPid(const KaString& domain, const KaString& objectPath) {
    if (domain.empty() || objectPath.empty())
        return 0;
    const auto ownPid = static_cast<std::uint32_t>(getpid());
    std::uint32_t firstLiving = 0, firstConfig = 0, firstRequestQueue = 0;
    for (const KaJsonValue& row : detail::RegistryTable::snapshot(domain)) {
        const KaJsonObject& fields = row.objectValue();
        if (fields["object"].toString() != objectPath)
            continue;
        const std::uint32_t pid = rowPid(fields["pid"]);
        if (pid == 0 || pid == ownPid || detail::pidStateBestEffort_(pid) != 0)
            continue;
        if (firstLiving == 0)
            firstLiving = pid;
        const KaString signal = fields["signal"].toString();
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
