/*
 * Sets up one RPC client per agent procedure, all on the same domain, object path and caller tag,
 * and answers questions about them as a group. Callers use the public clients directly, while the
 * group methods walk them through hand-written lists that have to stay complete. The spec list
 * describes the same procedures to the subscriber lookup, which derives the serving pid from it
 * and drops dead processes with the liveness probe at the end.
 */
#include "console/agent/NeritVpnAgentProxy.h"

#include "console/agent/NeritVpnAgentServingPid.h"

#include <cerrno>
#include <climits>
#include <csignal>

using ka::ipc::rpcRequestSpec;

namespace {

// The agent's answers are trusted as far as the queues they arrive in: kept to this
// account, whatever the creation mode (NeritVpnConsoleAgentProof).
constexpr ka::ipc::RpcAnswerQueue kAnswers = ka::ipc::RpcAnswerQueue::OwnerOnly;

} // namespace

// C++ constructs the members in the header's declaration order, whatever order is written here, so
// the two are kept alike. Each name string also appears in allSpecs_(); if the two differed, the
// pid lookup would check another procedure than the one this client calls.
NeritVpnAgentProxy::NeritVpnAgentProxy(const KaString& domain, const KaString& objectPath, const KaString& callerTag)
    : ka::ipc::ProxyObjectBase{domain, objectPath, callerTag},
      createTun(domain, objectPath, "createTun", callerTag, kAnswers),
      closeTun(domain, objectPath, "closeTun", callerTag, kAnswers),
      connectWs(domain, objectPath, "connectWs", callerTag, kAnswers),
      disconnectWs(domain, objectPath, "disconnectWs", callerTag, kAnswers),
      clearLog(domain, objectPath, "clearLog", callerTag, kAnswers),
      tunIsOpen(domain, objectPath, "tunIsOpen", callerTag, kAnswers),
      wsIsConnected(domain, objectPath, "wsIsConnected", callerTag, kAnswers),
      setRemoteConfig(domain, objectPath, "setRemoteConfig", callerTag, kAnswers),
      loginUser(domain, objectPath, "loginUser", callerTag, kAnswers),
      logoutUser(domain, objectPath, "logoutUser", callerTag, kAnswers),
      refreshVpnCatalog(domain, objectPath, "refreshVpnCatalog", callerTag, kAnswers),
      refreshVpnEndpoints(domain, objectPath, "refreshVpnEndpoints", callerTag, kAnswers),
      setInspectedHotspot(domain, objectPath, "setInspectedHotspot", callerTag, kAnswers),
      setEndpointVpnState(domain, objectPath, "setEndpointVpnState", callerTag, kAnswers),
      connectHotspot(domain, objectPath, "connectHotspot", callerTag, kAnswers),
      disconnectHotspot(domain, objectPath, "disconnectHotspot", callerTag, kAnswers),
      requestShutdown(domain, objectPath, "requestShutdown", callerTag, kAnswers) {
    // A sign-in judged by pid alone could be served, password and all, for a later
    // process that was given the pid of a killed console.
    loginUser.requireCallerStamp();
}

// Each client is abandoned on its own, so a procedure added to the class needs a line here too; a
// client left out could still hold up the console's end.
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

// Looked up anew on each call and not cached, so two calls can name different processes when the
// agent restarts in between.
std::uint32_t NeritVpnAgentProxy::servingPid() const {
    return neritVpnAgentServingPid(domain, objectPath);
}

// The highest sequence wins: with 4, 9 and 0 the outcome numbered 9 is returned. This relies on
// sequences being comparable across clients, not counted separately by each.
ka::ipc::RpcClientCore::Outcome NeritVpnAgentProxy::lastCallOutcome() const {
    ka::ipc::RpcClientCore::Outcome newest;
    // The braced list copies the outcomes before the first comparison and lives only as long as
    // the loop, so newest has to be a copy; a pointer into the list would dangle at the return.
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

// Member order decides which holder is reported when several queues are held. The list is built in
// full first, so every client is asked even when the first already names a holder.
std::optional<ka::ipc::detail::ShmEntryHolder> NeritVpnAgentProxy::answerQueuesHeldBy() const {
    for (const std::optional<ka::ipc::detail::ShmEntryHolder>& held :
         {createTun.answerQueueHeldBy(), closeTun.answerQueueHeldBy(), connectWs.answerQueueHeldBy(),
          disconnectWs.answerQueueHeldBy(), clearLog.answerQueueHeldBy(), tunIsOpen.answerQueueHeldBy(),
          wsIsConnected.answerQueueHeldBy(), setRemoteConfig.answerQueueHeldBy(), loginUser.answerQueueHeldBy(),
          logoutUser.answerQueueHeldBy(), refreshVpnCatalog.answerQueueHeldBy(),
          refreshVpnEndpoints.answerQueueHeldBy(), setInspectedHotspot.answerQueueHeldBy(),
          setEndpointVpnState.answerQueueHeldBy(), connectHotspot.answerQueueHeldBy(),
          disconnectHotspot.answerQueueHeldBy(), requestShutdown.answerQueueHeldBy()})
        if (held)
            return held;
    return std::nullopt;
}

// Position matters here: kaIpcRemoteAppendAllSpecs_ cuts this list by index, so Start 15 appends
// disconnectHotspot and requestShutdown. The list needs kProcedureCount entries, since that count
// is what bounds Start. The template arguments are those of the matching client after its bool
// result; the time limit is not part of them.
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
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. The short circuit
    // reads errno only after kill has failed, so a value left by an earlier call has no effect. An
    // exited process its parent has not yet reaped still counts as alive.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}
