#pragma once

// Which process serves the agent's object. The registry lists every process that uses the
// object under its name, its callers too (each console's answer queues are registered
// there, named after its pid): a row of the object names no server. The server is the
// process that takes the requests of every procedure of the contract, which each
// subscription to a request queue says in the domain's subscribers table.

#include "core/types/KaString.h"

#include <cstdint>

// The living process, not this one, subscribed to the request queue of every procedure of
// NeritVpnAgentProxy under objectPath in the domain; the registry's choice among several.
// 0 when none is.
std::uint32_t neritVpnAgentServingPid(const KaString& domain, const KaString& objectPath);
