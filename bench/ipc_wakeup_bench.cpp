// Wake-up latency between two processes: a datagram to the other process's wake-up
// address runs its poller task on its loop, whose task wakes this process's loop back.
// Baseline: the same round trip as a bare AF_UNIX datagram ping-pong between two
// processes blocked in recv.
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using ka::ipc::detail::LoopPoller;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER");
// An abstract datagram address of its own, apart from the wake-up addresses.
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_");

// Peer of the wake-up benchmark: its only task wakes the parent; it runs until SIGTERM.
int runWakeupEcho(pid_t parent) {
    KaCoreApplication loop;
    LoopPoller::instance().add([parent] { LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(parent)); });
    loop.exec();
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}

void BM_DatagramPingPong(benchmark::State& state) {
    ka::bench::runDatagramPingPong(state, kDatagrams, [] { return kPeer.spawn("datagram"); });
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

void BM_WakeupTaskRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    std::uint64_t passes = 0;
    const auto id = LoopPoller::instance().add([&passes] { ++passes; });
    const pid_t peer = kPeer.spawn("wakeup");
    // The peer's first pass wakes us once it is ready; our own first pass counts too.
    while (passes < 2)
        loop.processEvent(true);
    for (auto _ : state) {
        const std::uint64_t target = passes + 1;
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(peer));
        while (passes < target)
            loop.processEvent(true);
    }
    LoopPoller::instance().remove(id);
    ka::bench::stopPeer(peer);
}
BENCHMARK(BM_WakeupTaskRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const pid_t parent = kPeer.parent();
        return std::strcmp(role, "datagram") == 0 ? ka::bench::runDatagramEcho(kDatagrams, parent)
                                                  : runWakeupEcho(parent);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}
