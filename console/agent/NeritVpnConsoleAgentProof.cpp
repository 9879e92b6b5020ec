/*
 * Judges whether the answer to a proof call identifies the agent, and words the log warnings. The
 * verdict picks a process from the answer's stamp or the single candidate, then checks that it
 * still runs and under which account. It sends no request itself: the caller brings the outcome
 * and the owner lookup.
 */
#include "console/agent/NeritVpnConsoleAgentProof.h"

#include "ipc/ProcessStartTime.h"
#include "ipc/ShmForeignObject.h"

#include <unistd.h>

namespace {

bool trustedOwner(std::optional<std::uint32_t> owner) {
    return owner && (*owner == 0 || *owner == static_cast<std::uint32_t>(::getuid()));
}

} // namespace

bool NeritVpnAgentCandidate::trusted() const {
    return trustedOwner(owner);
}

std::optional<NeritVpnAgentProven> neritVpnAgentProofVerdict(const std::vector<NeritVpnAgentCandidate>& trusted,
                                                             const ka::ipc::RpcClientCore::Outcome& outcome,
                                                             bool answerQueuePrivate,
                                                             const NeritVpnAgentOwnerOf& ownerOf) {
    if (!answerQueuePrivate || !outcome.answered)
        return std::nullopt;
    NeritVpnAgentProven proven;
    // A stamped answer decides by itself: its pid need not be among the candidates, but it still
    // has to pass the checks below.
    if (outcome.answerer) {
        proven = {outcome.answerer->pid, outcome.answerer->startTicks};
    } else {
        // With two candidates, an unstamped answer could have come from either.
        if (trusted.size() != 1)
            return std::nullopt;
        proven = {trusted.front().pid, trusted.front().startTicks};
    }
    if (proven.pid == 0 || proven.pid == static_cast<std::uint32_t>(::getpid()) ||
        ka::ipc::detail::ProcessStartTime::ended(proven.pid, proven.startTicks))
        return std::nullopt;
    // The owner is looked up anew for the chosen pid, not taken from the candidate. An empty
    // ownerOf or an unknown account yields no proof.
    if (!trustedOwner(ownerOf ? ownerOf(proven.pid) : std::nullopt))
        return std::nullopt;
    return proven;
}

KaString neritVpnConsoleForgedAgentText(const NeritVpnAgentCandidate& candidate) {
    const KaString account = candidate.owner ? ka::ipc::detail::ShmForeignObject::accountText(*candidate.owner)
                                             : KaString("an account this console cannot tell");
    return "WARNING: Ignored the rows that name process " + KaString::number(candidate.pid) + " of " + account +
           " as the VPN agent: it did not answer as the agent through this console's own channel (rows any "
           "account can write)";
}

KaString neritVpnConsoleOpenAnswerQueueText() {
    return "WARNING: This console's answer queue can be written by other accounts: no VPN agent can be told apart "
           "from them through it, so none is used";
}
