// Round trips between two processes, each running its own loop:
// - a signal publish whose callback in the peer publishes back (publish -> callback, twice);
// - a queue push whose callback in the peer pushes back (push -> callback, twice);
// against baselines of the same round trip between processes blocked in the kernel: a bare
// AF_UNIX datagram ping-pong, the same with each side waiting as a loop does (poll on its
// descriptors, then a drain), and a shared-memory word with futex waits (the floor).
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/Signal.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchFutexPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using ka::ipc::Registry;
using ka::ipc::RingQueue;
using ka::ipc::Signal;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER", "KA_IPC_BENCH_DOMAIN");
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_sig_");
constexpr const char* kFutexPrefix = "/ka_bench_futex_";
constexpr std::size_t kQueueSlots = 100;

using Ping = Signal<std::uint64_t>;
using Queue = RingQueue<kQueueSlots, std::uint64_t>;

KaString benchDomain() {
    return kPeer.domain();
}

// Everything the runs leave in /dev/shm for the domain.
void unlinkDomain(const KaString& domain) {
    ka::bench::unlinkObjectSegments(domain, "bench", {"ping", "pong", "request", "response"});
    ka::bench::unlinkDomainTables(domain);
}

// ---- Baseline: datagram ping-pong ------------------------------------------------------

void BM_DatagramPingPong(benchmark::State& state) {
    ka::bench::runDatagramPingPong(state, kDatagrams, [] { return kPeer.spawn("datagram", benchDomain()); });
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

// The same ping-pong with each side waiting as a loop does (poll on its descriptors, then a
// drain of the socket): the floor of the layer's own round trip.
void BM_DatagramLoopWaitPingPong(benchmark::State& state) {
    ka::bench::runDatagramPingPong(
        state, kDatagrams, [] { return kPeer.spawn("datagram-loop-wait", benchDomain()); },
        ka::bench::DatagramWait::LoopPoll);
}
BENCHMARK(BM_DatagramLoopWaitPingPong)->UseRealTime();

// ---- Floor: shared-memory word with futex waits ----------------------------------------

void BM_SharedMemoryFutexPingPong(benchmark::State& state) {
    ka::bench::runFutexPingPong(state, kFutexPrefix, [] { return kPeer.spawn("futex", benchDomain()); });
}
BENCHMARK(BM_SharedMemoryFutexPingPong)->UseRealTime();

// ---- The IPC layer ----------------------------------------------------------------------

// Peer: answers every ping with a pong, and every request with a response, on its loop.
int runLoopEcho() {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    Ping ping(registry, "ping");
    Ping pong(registry, "pong");
    Queue request(registry, "request");
    Queue response(registry, "response");
    auto pings = ping.connect([&pong](std::uint64_t value) { pong.publish(value); }, false);
    auto requests = request.connect([&response](std::uint64_t value) { response.push(value); });
    pong.publish(0); // ready
    loop.exec();     // until SIGTERM
    return 0;
}

// Runs the parent's loop until the value has come back.
void awaitValue(KaCoreApplication& loop, const std::uint64_t& received, std::uint64_t expected) {
    while (received != expected)
        loop.processEvent(true);
}

void BM_SignalPublishCallbackRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    const KaString domain = benchDomain();
    {
        const Registry registry(domain, "bench");
        Ping ping(registry, "ping");
        Ping pong(registry, "pong");
        std::uint64_t received = ~0ULL;
        auto pongs = pong.connect([&received](std::uint64_t value) { received = value; }, false);
        const pid_t peer = kPeer.spawn("loop", domain);
        awaitValue(loop, received, 0);
        std::uint64_t value = 0;
        for (auto _ : state) {
            ping.publish(++value);
            awaitValue(loop, received, value);
        }
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_SignalPublishCallbackRoundTrip)->UseRealTime();

void BM_QueuePushCallbackRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    const KaString domain = benchDomain();
    {
        const Registry registry(domain, "bench");
        Ping pong(registry, "pong");
        Queue request(registry, "request");
        Queue response(registry, "response");
        std::uint64_t ready = ~0ULL;
        std::uint64_t received = ~0ULL;
        auto pongs = pong.connect([&ready](std::uint64_t value) { ready = value; }, false);
        auto responses = response.connect([&received](std::uint64_t value) { received = value; });
        const pid_t peer = kPeer.spawn("loop", domain);
        awaitValue(loop, ready, 0);
        std::uint64_t value = 0;
        for (auto _ : state) {
            request.push(++value);
            awaitValue(loop, received, value);
        }
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_QueuePushCallbackRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const pid_t parent = kPeer.parent();
        if (std::strcmp(role, "datagram") == 0)
            return ka::bench::runDatagramEcho(kDatagrams, parent);
        if (std::strcmp(role, "datagram-loop-wait") == 0)
            return ka::bench::runDatagramEcho(kDatagrams, parent, ka::bench::DatagramWait::LoopPoll);
        if (std::strcmp(role, "futex") == 0)
            return ka::bench::runFutexEcho(kFutexPrefix, parent);
        const int code = runLoopEcho();
        ka::bench::unlinkPollerTable(getpid());
        return code;
    }
    const int code = ka::bench::runRegisteredBenchmarks(argc, argv);
    unlinkDomain(benchDomain());
    ka::bench::unlinkPollerTable(getpid());
    return code;
}
