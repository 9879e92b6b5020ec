#pragma once

#include "console/agent/NeritVpnConsoleBackendCallbacks.h"
#include "core/types/KaString.h"

#include <cstdint>

// Subscribes this process to the nine signals of one agent object and routes each
// delivered value to its member of a copy of the callbacks. The members run in tasks
// posted to the loop of the delivering thread, coalesced per signal: at most one task
// of a signal is pending, it hands over the newest value (for "logLine", the lines
// since the last task, up to 256) and a saturated pool does not refuse it, so a flood
// of publishes costs a few tasks and always ends with the last value delivered. The
// process holds one set of nine subscriptions: binding again (to this or another object)
// replaces them one signal at a time, each new one live before the old goes (a pending
// task of the old one then delivers nothing). State signals deliver the value they
// already hold once; "logLine" delivers only lines published afterwards. Malformed or
// oversized payloads are skipped without a message and not retried.
//
// Call on the thread whose loop serves the process's IPC deliveries. Throws what opening
// a signal throws ("SHM type mismatch (subscriber/publisher types differ)" for a signal
// of another argument list); the signals before it stay on the new object, the others on
// whatever they were bound to.
void neritVpnConsoleBindBackendSignals(const KaString& domain, const KaString& objectPath,
                                       const NeritVpnConsoleBackendCallbacks& callbacks);

// Ends all nine subscriptions (rows unregistered, delivery tasks removed, pending posted
// tasks made no-ops), so that no later loop of the process delivers into state the
// callbacks captured. Dropping the agent alone does not unbind.
void neritVpnConsoleUnbindBackendSignals();

// The poll-task id of each slot in binding order (0: empty), for diagnostics and tests.
std::uint64_t neritVpnConsoleBackendSubscriptionTask(int index);
