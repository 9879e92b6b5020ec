/*
 * Tests the verdict that decides whether an answer proves which process is the VPN agent, and the
 * warning text for a process that was ignored. The verdict gets the candidate rows, the outcome of
 * a call, whether the answer queue was private and a lookup of a process's account. Real sleeping
 * processes supply live pids and start times, while the account is injected, so other owners can
 * be tried without starting processes under them.
 */
#include "console/agent/NeritVpnConsoleAgentProof.h"

#include "ipc/ProcessStartTime.h"

#include "support/KaReapedPid.h"
#include "support/neritvpn_forged_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_agent_proof_test {

namespace {

using ka::ipc::RpcAnswerStamp;
using ka::ipc::RpcClientCore;

// Builds the outcome of a call that was answered; nullopt stands for an answer that names no
// process.
RpcClientCore::Outcome answeredBy(std::optional<RpcAnswerStamp> answerer) {
    return {1, true, answerer};
}

} // namespace

// Only an answer that came into a queue no other account can write, from a process of
// root or this account still running with the start time it named, proves the agent; an
// answer that names nobody proves the one process of root or this account the rows name,
// and nothing when they name several.
TEST(NeritVpnAgentProofVerdict, OnlyAnAnswerThroughAPrivateQueueFromALiveTrustedProcessProves) {
    // Two live processes are needed so that the case with several candidates is ambiguous between
    // processes that are both running.
    neritvpn::test::SleepingProcess agent;
    neritvpn::test::SleepingProcess other;
    ASSERT_NE(agent.pid(), 0u);
    const std::uint64_t started = ka::ipc::detail::ProcessStartTime::of(agent.pid());
    ASSERT_NE(started, 0u);
    // The pid of a child already reaped, so it belongs to no running process the verdict could
    // accept.
    const std::uint32_t gone = kalyx::test::kaReapedChildPid();
    const auto uid = static_cast<std::uint32_t>(getuid());
    const NeritVpnAgentCandidate candidate{agent.pid(), started, uid};
    const NeritVpnAgentCandidate second{other.pid(), ka::ipc::detail::ProcessStartTime::of(other.pid()), uid};
    const RpcAnswerStamp stamp{agent.pid(), started};
    // Ignores the pid it is asked about and returns the owner fixed by the case.
    const auto ownedBy = [](std::optional<std::uint32_t> owner) { return [owner](std::uint32_t) { return owner; }; };
    // Most refused cases change one input of the first, accepted one, so a failure points at a
    // single rule. A start time of started + 1, for example, stands for a pid that now belongs to
    // a different process.
    const struct {
        const char* what;
        std::vector<NeritVpnAgentCandidate> trusted;
        RpcClientCore::Outcome outcome;
        bool privateQueue;
        // nullopt means the account could not be determined, which must refuse the proof just as a
        // foreign account does.
        std::optional<std::uint32_t> owner;
        bool proven;
    } cases[] = {
        {"the answerer of this account", {candidate}, answeredBy(stamp), true, uid, true},
        {"the answerer of root", {candidate}, answeredBy(stamp), true, 0u, true},
        {"an answerer the rows do not name", {}, answeredBy(stamp), true, uid, true},
        {"an answer in a queue other accounts can write", {candidate}, answeredBy(stamp), false, uid, false},
        {"no answer", {candidate}, {1, false, std::nullopt}, true, uid, false},
        {"an answerer of another account", {candidate}, answeredBy(stamp), true, 12345u, false},
        {"an answerer whose account cannot be told", {candidate}, answeredBy(stamp), true, std::nullopt, false},
        {"an answerer that began at another time",
         {candidate},
         answeredBy(RpcAnswerStamp{agent.pid(), started + 1}),
         true,
         uid,
         false},
        {"an answerer that ended", {candidate}, answeredBy(RpcAnswerStamp{gone, 0}), true, uid, false},
        {"this console named as the answerer",
         {candidate},
         answeredBy(RpcAnswerStamp{static_cast<std::uint32_t>(getpid()),
                                   ka::ipc::detail::ProcessStartTime::of(static_cast<std::uint32_t>(getpid()))}),
         true,
         uid,
         false},
        {"an answer naming nobody, one candidate", {candidate}, answeredBy(std::nullopt), true, uid, true},
        {"an answer naming nobody, two candidates", {candidate, second}, answeredBy(std::nullopt), true, uid, false},
        {"an answer naming nobody, no candidate", {}, answeredBy(std::nullopt), true, uid, false},
    };
    for (const auto& c : cases) {
        const std::optional<NeritVpnAgentProven> proven =
            neritVpnAgentProofVerdict(c.trusted, c.outcome, c.privateQueue, ownedBy(c.owner));
        EXPECT_EQ(proven.has_value(), c.proven) << c.what;
        // Both conditions are needed: without a value there is nothing to dereference, and an
        // unexpected proof has already been reported above.
        if (proven && c.proven) {
            EXPECT_EQ(proven->pid, agent.pid()) << c.what;
            // Pid and start time together identify the process. When the answer names nobody, both
            // have to come from the single candidate.
            EXPECT_EQ(proven->startTicks, started) << c.what;
        }
    }
}

TEST(NeritVpnAgentProofVerdict, TheLogNamesTheIgnoredProcessAndItsAccount) {
    // The fields are pid, start time and account; the start time 7 does not appear in the text.
    EXPECT_EQ(neritVpnConsoleForgedAgentText({1, 7, 0u}),
              "WARNING: Ignored the rows that name process 1 of root (uid 0) as the VPN agent: it did not answer as "
              "the agent through this console's own channel (rows any account can write)");
    // With an unknown account the text must not print a uid, so it speaks of an account in
    // general.
    EXPECT_NE(neritVpnConsoleForgedAgentText({42, 7, std::nullopt}).find("process 42 of an account"),
              std::string::npos);
}

} // namespace nerit_vpn_console_agent_proof_test
