#pragma once

// main() of a benchmark program whose peer is either the datagram echo (the baseline) or a
// stand-in agent: the peer side runs its role and leaves; the parent runs the benchmarks,
// then removes what the agent's domain left in shared memory.

#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

#include <cstring>

namespace ka::bench {

template <class RunAgent, class UnlinkDomain>
int runAgentPeerBenchmarkMain(int argc, char** argv, const BenchPeerProcess& peer, const BenchDatagramNames& datagrams,
                              RunAgent runAgent, UnlinkDomain unlinkDomain) {
    if (const char* role = peer.role()) {
        const pid_t parent = peer.parent();
        if (std::strcmp(role, "datagram") == 0)
            return runDatagramEcho(datagrams, parent);
        const int code = runAgent(parent);
        unlinkPollerTable(getpid());
        return code;
    }
    const int code = runRegisteredBenchmarks(argc, argv);
    unlinkDomain();
    unlinkPollerTable(getpid());
    return code;
}

} // namespace ka::bench
