#pragma once

// The nine signals of the stand-in agent's object, opened once and published by both
// the scripted session and the commands a test sends.

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/Signal.h"

namespace neritvpn::test {

struct AgentSignals {
    explicit AgentSignals(const ka::ipc::Registry& registry)
        : logLine(registry, "logLine"), stats(registry, "stats"), tunState(registry, "tunState"),
          wsState(registry, "wsState"), clientConfigState(registry, "clientConfigState"),
          assignedNetworkState(registry, "assignedNetworkState"), authState(registry, "authState"),
          vpnCatalogState(registry, "vpnCatalogState"), vpnEndpointsState(registry, "vpnEndpointsState") {}

    ka::ipc::Signal<KaString> logLine;
    ka::ipc::Signal<int, int, int> stats;
    ka::ipc::Signal<bool, KaString> tunState;
    ka::ipc::Signal<int, KaString> wsState;
    ka::ipc::Signal<KaString, bool> clientConfigState;
    ka::ipc::Signal<KaString, KaString, KaString> assignedNetworkState;
    ka::ipc::Signal<KaString> authState;
    ka::ipc::Signal<KaString> vpnCatalogState;
    ka::ipc::Signal<KaString> vpnEndpointsState;
};

} // namespace neritvpn::test
