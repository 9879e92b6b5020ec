#pragma once

#include "console/agent/NeritVpnConsoleBackendCallbacks.h"
#include "core/types/KaString.h"

#include <cstdint>

class KaCoreApplication;

// Subscribes this process to the nine signals of one agent object and routes each
// delivered value to its member of a copy of the callbacks. The members run in tasks
// posted to one loop, coalesced per signal: at most one task
// of a signal is pending, it hands over the newest value (for "logLine", the lines
// since the last task, up to 256) and a saturated pool does not refuse it, so a flood
// of publishes costs a few tasks and always ends with the last value delivered. The
// process holds one set of nine subscriptions: binding again (to this or another object)
// replaces them one signal at a time, each new one live before the old goes (a pending
// task of the old one then delivers nothing). State signals deliver the value they
// already hold once; "logLine" delivers only lines published afterwards. Malformed or
// oversized payloads are skipped without a message and not retried.
//
// The members run on the loop given (by default the calling thread's), whichever thread
// the deliveries arrive on, so the binding may be made on a thread of its own while the
// process's deliveries run on the GUI thread's loop; that loop must outlive the binding.
// Throws what opening a signal throws ("SHM type mismatch (subscriber/publisher types
// differ): SHM object ... of <owner>" for a signal of another argument list); the
// signals before it stay on the new object, the others on whatever they were bound to.
void neritVpnConsoleBindBackendSignals(const KaString& domain, const KaString& objectPath,
                                       const NeritVpnConsoleBackendCallbacks& callbacks,
                                       KaCoreApplication* loop = nullptr);

// Makes every pending and later delivery of the nine subscriptions a no-op at once,
// without touching the shared objects (no wait in the IPC layer): for the GUI thread,
// which leaves the subscriptions' end to a thread that may wait.
void neritVpnConsoleCloseBackendDeliveries();

// Ends all nine subscriptions (rows unregistered, delivery tasks removed, pending posted
// tasks made no-ops), so that no later loop of the process delivers into state the
// callbacks captured. Dropping the agent alone does not unbind.
void neritVpnConsoleUnbindBackendSignals();

// The poll-task id of each slot in binding order (0: empty), for diagnostics and tests.
std::uint64_t neritVpnConsoleBackendSubscriptionTask(int index);
