#pragma once

// How the console tells the agent from a process that the domain's rows only name as its
// server. The rows, and every value of an object open to every account, are another
// account's to write; so is the choice of pid they name, a live process of root's among
// them. What no other account can write is this console's own response queue when only
// its account (and root) may write it: an answer that arrives there to a harmless call
// (whether the agent's link is up) was given by a process of this account or root, and
// the agent's server stamps each answer with its pid and start time. The process that
// answered so is the proven agent for as long as it runs (that pid with that start time).

#include "core/types/KaString.h"
#include "remote/RpcClientCore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The harmless procedure whose answer proves the agent.
inline constexpr const char* kNeritVpnAgentProofProcedure = "wsIsConnected";
// How long a proof request may wait for someone to take it from the agent's queue; one
// still there then is taken back, and no agent serves the queue.
inline constexpr int kNeritVpnAgentProofTakeMs = 1500;
// How long a taken proof request may wait for its answer (an agent busy with a slow call).
inline constexpr int kNeritVpnAgentProofWaitMs = 60000;

// A process the rows name as the agent's server, as looked at once.
struct NeritVpnAgentCandidate {
    std::uint32_t pid = 0;
    std::uint64_t startTicks = 0;
    // The account it runs under, when that can be told.
    std::optional<std::uint32_t> owner;

    // Runs under root or this account: the only ones a proof is tried for.
    bool trusted() const;
};

// The account a process runs under, when it can be told.
using NeritVpnAgentOwnerOf = std::function<std::optional<std::uint32_t>(std::uint32_t pid)>;

// The agent the proof's answer shows, or nothing. Proven is the process the answer names,
// running under root or this account with the start time it names, when the answer came
// into a queue only this account and root may write. An answer that names nobody (a
// server that does not stamp its answers) proves the one trusted candidate, when exactly
// one runs.
struct NeritVpnAgentProven {
    std::uint32_t pid = 0;
    std::uint64_t startTicks = 0;
};
std::optional<NeritVpnAgentProven> neritVpnAgentProofVerdict(const std::vector<NeritVpnAgentCandidate>& trusted,
                                                             const ka::ipc::RpcClientCore::Outcome& outcome,
                                                             bool answerQueuePrivate,
                                                             const NeritVpnAgentOwnerOf& ownerOf);

// What the Monitor log says, once, of a candidate that did not answer as the agent.
KaString neritVpnConsoleForgedAgentText(const NeritVpnAgentCandidate& candidate);
// What it says, once, when this console's own answer queue is open to other accounts, so
// that no answer in it proves anything.
KaString neritVpnConsoleOpenAnswerQueueText();
