#pragma once

#include "core/types/KaString.h"

#include <functional>

// Where the agent's nine signals are delivered, one member per signal in binding order.
// Any member may be empty: its signal's deliveries then do nothing.
struct NeritVpnConsoleBackendCallbacks {
    std::function<void(KaString)> logLine;
    std::function<void(int, int, int)> stats; // RX, TX, DROP
    std::function<void(bool, KaString)> tunState;
    std::function<void(int, KaString)> wsState;
    std::function<void(KaString, bool)> clientConfigState;
    std::function<void(KaString, KaString, KaString)> assignedNetworkState;
    std::function<void(KaString)> authState;
    std::function<void(KaString)> vpnCatalogState;
    std::function<void(KaString)> vpnEndpointsState;
};
