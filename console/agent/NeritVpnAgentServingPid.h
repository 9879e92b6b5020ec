#pragma once

// Which processes the domain's rows name as the server of the agent's object. The
// registry lists every process that uses the object under its name, its callers too (each
// console's answer queues are registered there, named after its pid): a row of the object
// names no server. A server is a process that takes the requests of every procedure of the
// contract, which each subscription to a request queue says in the domain's subscribers
// table. Those rows are every account's to write: what they name is a candidate, never
// the agent (NeritVpnConsoleAgentProof).

#include "core/types/KaString.h"

#include <cstdint>
#include <vector>

// The living processes, not this one, subscribed to the request queue of every procedure
// of NeritVpnAgentProxy under objectPath in the domain, the registry's choice among them
// (the publisher of the object's configuration) first. Empty when none is.
std::vector<std::uint32_t> neritVpnAgentServingPids(const KaString& domain, const KaString& objectPath);

// The first of neritVpnAgentServingPids, 0 when none.
std::uint32_t neritVpnAgentServingPid(const KaString& domain, const KaString& objectPath);
