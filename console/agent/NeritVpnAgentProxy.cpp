#include "console/agent/NeritVpnAgentProxy.h"

#include "console/agent/NeritVpnAgentServingPid.h"

#include <cerrno>
#include <climits>
#include <csignal>

using ka::ipc::rpcRequestSpec;

NeritVpnAgentProxy::NeritVpnAgentProxy(const KaString& domain, const KaString& objectPath, const KaString& callerTag)
    : ka::ipc::ProxyObjectBase{domain, objectPath, callerTag}, createTun(domain, objectPath, "createTun", callerTag),
      closeTun(domain, objectPath, "closeTun", callerTag), connectWs(domain, objectPath, "connectWs", callerTag),
      disconnectWs(domain, objectPath, "disconnectWs", callerTag), clearLog(domain, objectPath, "clearLog", callerTag),
      tunIsOpen(domain, objectPath, "tunIsOpen", callerTag),
      wsIsConnected(domain, objectPath, "wsIsConnected", callerTag),
      setRemoteConfig(domain, objectPath, "setRemoteConfig", callerTag),
      loginUser(domain, objectPath, "loginUser", callerTag), logoutUser(domain, objectPath, "logoutUser", callerTag),
      refreshVpnCatalog(domain, objectPath, "refreshVpnCatalog", callerTag),
      refreshVpnEndpoints(domain, objectPath, "refreshVpnEndpoints", callerTag),
      setInspectedHotspot(domain, objectPath, "setInspectedHotspot", callerTag),
      setEndpointVpnState(domain, objectPath, "setEndpointVpnState", callerTag),
      connectHotspot(domain, objectPath, "connectHotspot", callerTag),
      disconnectHotspot(domain, objectPath, "disconnectHotspot", callerTag),
      requestShutdown(domain, objectPath, "requestShutdown", callerTag) {
    // A sign-in judged by pid alone could be served, password and all, for a later
    // process that was given the pid of a killed console.
    loginUser.requireCallerStamp();
}

void NeritVpnAgentProxy::abandonCalls() {
    createTun.abandonCalls();
    closeTun.abandonCalls();
    connectWs.abandonCalls();
    disconnectWs.abandonCalls();
    clearLog.abandonCalls();
    tunIsOpen.abandonCalls();
    wsIsConnected.abandonCalls();
    setRemoteConfig.abandonCalls();
    loginUser.abandonCalls();
    logoutUser.abandonCalls();
    refreshVpnCatalog.abandonCalls();
    refreshVpnEndpoints.abandonCalls();
    setInspectedHotspot.abandonCalls();
    setEndpointVpnState.abandonCalls();
    connectHotspot.abandonCalls();
    disconnectHotspot.abandonCalls();
    requestShutdown.abandonCalls();
}

std::uint32_t NeritVpnAgentProxy::servingPid() const {
    return neritVpnAgentServingPid(domain, objectPath);
}

ka::ipc::RpcClientCore::Outcome NeritVpnAgentProxy::lastCallOutcome() const {
    ka::ipc::RpcClientCore::Outcome newest;
    for (const ka::ipc::RpcClientCore::Outcome& outcome :
         {createTun.lastOutcome(), closeTun.lastOutcome(), connectWs.lastOutcome(), disconnectWs.lastOutcome(),
          clearLog.lastOutcome(), tunIsOpen.lastOutcome(), wsIsConnected.lastOutcome(), setRemoteConfig.lastOutcome(),
          loginUser.lastOutcome(), logoutUser.lastOutcome(), refreshVpnCatalog.lastOutcome(),
          refreshVpnEndpoints.lastOutcome(), setInspectedHotspot.lastOutcome(), setEndpointVpnState.lastOutcome(),
          connectHotspot.lastOutcome(), disconnectHotspot.lastOutcome(), requestShutdown.lastOutcome()})
        if (outcome.sequence > newest.sequence)
            newest = outcome;
    return newest;
}

KaList<ka::ipc::RpcRequestSpec> NeritVpnAgentProxy::allSpecs_() {
    return {
        rpcRequestSpec<>("createTun"),
        rpcRequestSpec<>("closeTun"),
        rpcRequestSpec<>("connectWs"),
        rpcRequestSpec<>("disconnectWs"),
        rpcRequestSpec<>("clearLog"),
        rpcRequestSpec<>("tunIsOpen"),
        rpcRequestSpec<>("wsIsConnected"),
        rpcRequestSpec<KaString, KaString>("setRemoteConfig"),
        rpcRequestSpec<KaString, KaString, KaString>("loginUser"),
        rpcRequestSpec<>("logoutUser"),
        rpcRequestSpec<>("refreshVpnCatalog"),
        rpcRequestSpec<KaString>("refreshVpnEndpoints"),
        rpcRequestSpec<KaString>("setInspectedHotspot"),
        rpcRequestSpec<KaString, KaString, bool>("setEndpointVpnState"),
        rpcRequestSpec<KaString>("connectHotspot"),
        rpcRequestSpec<>("disconnectHotspot"),
        rpcRequestSpec<>("requestShutdown"),
    };
}

bool neritVpnConsoleAgentAlive(std::uint32_t pid) {
    // A value past pid_t's range would turn into a process-group probe: no such process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}
