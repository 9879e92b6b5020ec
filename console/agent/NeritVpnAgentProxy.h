#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "ipc/RpcRequestSpec.h"
#include "remote/ProxyObjectBase.h"
#include "remote/RpcMethodClient.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

// The client name the console's calls to the agent carry (every request holds it).
inline constexpr const char* kNeritVpnConsoleClientName = "NeritVpnConsole";

// The console's typed handle on the agent's remote object: one client per procedure of
// the agent. Member order is the contract order (discovery, construction, destruction).
// Every call takes the procedure's arguments, then its time limit in milliseconds; it
// answers the agent's bool, or false with the client's lastError().
//
// Construction needs no running agent; servingPid() says which process the rows name as
// its server (a candidate only: NeritVpnConsoleAgentProof). Every answer queue is kept to
// this account (ka::ipc::RpcAnswerQueue::OwnerOnly).
// A call in flight keeps its client's state alive, so destroying the proxy from work
// that runs while a call waits fails that call ("rpc: timeout") and frees nothing early.
class NeritVpnAgentProxy : public ka::ipc::ProxyObjectBase {
public:
    static constexpr std::size_t kProcedureCount = 17;

    NeritVpnAgentProxy(const KaString& domain, const KaString& objectPath, const KaString& callerTag);
    NeritVpnAgentProxy(const NeritVpnAgentProxy&) = delete;
    NeritVpnAgentProxy& operator=(const NeritVpnAgentProxy&) = delete;

    // Appends the specs of the procedures from Start (0-based) to the last, in member order.
    template <std::size_t Start, std::size_t Count = kProcedureCount>
    requires(Start < Count &&
             Count == kProcedureCount) static void kaIpcRemoteAppendAllSpecs_(KaList<ka::ipc::RpcRequestSpec>& specs) {
        const KaList<ka::ipc::RpcRequestSpec> all = allSpecs_();
        specs.insert(specs.end(), all.begin() + Start, all.end());
    }
    // Every procedure, as the object browser asks for them.
    static void kaIpcRemoteAppendAllSpecs_(KaList<ka::ipc::RpcRequestSpec>& specs) {
        kaIpcRemoteAppendAllSpecs_<0>(specs);
    }

    ka::ipc::RpcMethodClient<bool> createTun;
    ka::ipc::RpcMethodClient<bool> closeTun;
    ka::ipc::RpcMethodClient<bool> connectWs;
    ka::ipc::RpcMethodClient<bool> disconnectWs;
    ka::ipc::RpcMethodClient<bool> clearLog;
    ka::ipc::RpcMethodClient<bool> tunIsOpen;
    ka::ipc::RpcMethodClient<bool> wsIsConnected;
    ka::ipc::RpcMethodClient<bool, KaString, KaString> setRemoteConfig;     // key, value
    ka::ipc::RpcMethodClient<bool, KaString, KaString, KaString> loginUser; // base URL, e-mail, password
    ka::ipc::RpcMethodClient<bool> logoutUser;
    ka::ipc::RpcMethodClient<bool> refreshVpnCatalog;
    ka::ipc::RpcMethodClient<bool, KaString> refreshVpnEndpoints;                 // VPN id
    ka::ipc::RpcMethodClient<bool, KaString> setInspectedHotspot;                 // VPN id
    ka::ipc::RpcMethodClient<bool, KaString, KaString, bool> setEndpointVpnState; // device id, VPN id, enabled
    ka::ipc::RpcMethodClient<bool, KaString> connectHotspot;                      // VPN id
    ka::ipc::RpcMethodClient<bool> disconnectHotspot;
    ka::ipc::RpcMethodClient<bool> requestShutdown;

    // Fails every call waiting now and every later one at once, unsent ("rpc: timeout"):
    // the console is ending and waits for no answer of the agent.
    void abandonCalls();

    // The process that takes this object's requests (neritVpnAgentServingPid), 0 when none
    // does. Not remotePid_(): that may name a process that only calls the object.
    std::uint32_t servingPid() const;

    // The newest outcome among the calls of every procedure (sequence 0 before any ended):
    // whether the agent answered the last call that ended.
    ka::ipc::RpcClientCore::Outcome lastCallOutcome() const;

    // What holds names of this console's answer queues (named after its pid) while it has
    // no queue there, the first found; nothing when it has them all.
    std::optional<ka::ipc::detail::ShmEntryHolder> answerQueuesHeldBy() const;

private:
    static KaList<ka::ipc::RpcRequestSpec> allSpecs_();
};

// The liveness rule for a pid from servingPid(): 0 is no agent; otherwise alive unless
// probing it fails with ESRCH (a permission error still means a process is there).
bool neritVpnConsoleAgentAlive(std::uint32_t pid);
