/*
 * Finds the agent's servers by intersecting the subscriber pids of its request queues, so a
 * process missing from one queue drops out. The survivors are filtered, then ordered with the
 * registry's choice in front, which is the one the single-pid form returns.
 */
#include "console/agent/NeritVpnAgentServingPid.h"

#include "console/agent/NeritVpnAgentProxy.h"

#include "ipc/RpcQueueNames.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/ProxyObjectBase.h"

#include <algorithm>
#include <iterator>
#include <unistd.h>

std::vector<std::uint32_t> neritVpnAgentServingPids(const KaString& domain, const KaString& objectPath) {
    KaList<ka::ipc::RpcRequestSpec> procedures;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_(procedures);
    const auto own = static_cast<std::uint32_t>(::getpid());
    std::vector<std::uint32_t> servers;
    std::vector<std::uint32_t> subscribed;
    bool first = true;
    for (const ka::ipc::RpcRequestSpec& procedure : procedures) {
        ka::ipc::detail::SubscribersRegistryTable::listSubscriberPids(
            domain, objectPath, ka::ipc::rpcRequestQueueName(procedure.method), subscribed);
        // The intersection below needs sorted input, and unique removes only neighbouring repeats,
        // so sorting comes first.
        std::sort(subscribed.begin(), subscribed.end());
        subscribed.erase(std::unique(subscribed.begin(), subscribed.end()), subscribed.end());
        // The first queue seeds the set, as intersecting with an empty one would leave nothing.
        // {12, 30, 41} followed by {30, 41, 55} gives {30, 41}.
        if (first) {
            servers = subscribed;
            first = false;
        } else {
            std::vector<std::uint32_t> both;
            std::set_intersection(servers.begin(), servers.end(), subscribed.begin(), subscribed.end(),
                                  std::back_inserter(both));
            servers = std::move(both);
        }
        if (servers.empty())
            return {};
    }
    std::erase_if(servers, [own](std::uint32_t pid) { return pid == own || !neritVpnConsoleAgentAlive(pid); });
    if (servers.size() < 2)
        return servers;
    // Two servers of one object: the one the registry names (the publisher of its
    // configuration) is the one its callers meet.
    const std::uint32_t listed = ka::ipc::remoteObjectPid(domain, objectPath);
    // Brings the listed pid forward and keeps the others in order: {30, 41, 55} with 41 listed
    // becomes {41, 30, 55}. If it is not among them, the lowest pid stays first.
    const auto found = std::find(servers.begin(), servers.end(), listed);
    if (found != servers.end())
        std::rotate(servers.begin(), found, found + 1);
    return servers;
}

std::uint32_t neritVpnAgentServingPid(const KaString& domain, const KaString& objectPath) {
    const std::vector<std::uint32_t> servers = neritVpnAgentServingPids(domain, objectPath);
    return servers.empty() ? 0 : servers.front();
}
