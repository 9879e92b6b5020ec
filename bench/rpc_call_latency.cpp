// Remote procedure calls between two processes, each running its own loop:
// - an RPC call parked on a fiber until the peer's remote object answers (request queue
//   -> exposure -> response queue -> route -> fiber wake);
// - calls per second from 1 and 8 fibers calling at once;
// against the landed queue push -> callback round trip, a bare AF_UNIX datagram
// ping-pong and a shared-memory word with futex waits (the floor).
//
// The peer is this program re-executed with KA_RPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/Signal.h"
#include "remote/KaRemoteObject.h"
#include "remote/RpcMethodClient.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchFutexPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>

namespace {

using ka::ipc::Registry;
using ka::ipc::RingQueue;
using ka::ipc::Signal;

constexpr ka::bench::BenchPeerProcess kPeer("KA_RPC_BENCH_ROLE", "KA_RPC_BENCH_PEER", "KA_RPC_BENCH_DOMAIN");
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_rpc_");
constexpr const char* kFutexPrefix = "/ka_bench_rpcfutex_";
constexpr std::size_t kQueueSlots = 100;

using Ping = Signal<std::uint64_t>;
using Queue = RingQueue<kQueueSlots, std::uint64_t>;
using Client = ka::ipc::RpcMethodClient<bool>;

KaString benchDomain() {
    return kPeer.domain();
}

// Everything the runs leave in /dev/shm for the domain.
void unlinkDomain(const KaString& domain) {
    ka::bench::unlinkObjectSegments(domain, "bench", {"pong", "request", "response"});
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        ka::bench::unlinkObjectSegment(domain, "bench/rpc", ka::ipc::rpcRequestQueueName(method));
    ka::bench::unlinkObjectSegment(domain, "bench/rpc", "__config__|rpc");
    ka::bench::unlinkDomainTables(domain);
}

// ---- Baseline: datagram ping-pong ------------------------------------------------------

void BM_DatagramPingPong(benchmark::State& state) {
    ka::bench::runDatagramPingPong(state, kDatagrams, [] { return kPeer.spawn("datagram", benchDomain()); });
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

// ---- Floor: shared-memory word with futex waits ----------------------------------------

void BM_SharedMemoryFutexPingPong(benchmark::State& state) {
    ka::bench::runFutexPingPong(state, kFutexPrefix, [] { return kPeer.spawn("futex", benchDomain()); });
}
BENCHMARK(BM_SharedMemoryFutexPingPong)->UseRealTime();

// ---- The IPC layer and RPC ---------------------------------------------------------------

// Peer: echoes every request on its loop and serves a remote object "bench/rpc".
int runLoopEcho() {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    Ping pong(registry, "pong");
    Queue request(registry, "request");
    Queue response(registry, "response");
    auto requests = request.connect([&response](std::uint64_t value) { response.push(value); });
    KaRemoteObject object(benchDomain(), "bench", "rpc");
    pong.publish(0); // ready
    loop.exec();     // until SIGTERM
    return 0;
}

void awaitValue(KaCoreApplication& loop, const std::uint64_t& received, std::uint64_t expected) {
    while (received != expected)
        loop.processEvent(true);
}

// Starts the peer and waits until it serves.
pid_t startLoopPeer(KaCoreApplication& loop, const Registry& registry) {
    Ping pong(registry, "pong");
    std::uint64_t ready = ~0ULL;
    auto pongs = pong.connect([&ready](std::uint64_t value) { ready = value; }, false);
    const pid_t peer = kPeer.spawn("loop", registry.domain());
    awaitValue(loop, ready, 0);
    return peer;
}

// Runs work as posted work of the loop (a pool fiber, where calls park), turning the loop
// with exec() until the work is through. (processEvent(true) would spin while the loop
// holds a timer, as it does while a call with a limit waits.) The loop cannot run again.
void runOnFiber(KaCoreApplication& loop, const std::function<void()>& work) {
    loop.postEvent([&] {
        work();
        loop.quit();
    });
    loop.exec();
}

void BM_QueuePushCallbackRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    Queue request(registry, "request");
    Queue response(registry, "response");
    std::uint64_t received = ~0ULL;
    auto responses = response.connect([&received](std::uint64_t value) { received = value; });
    const pid_t peer = startLoopPeer(loop, registry);
    std::uint64_t value = 0;
    for (auto _ : state) {
        request.push(++value);
        awaitValue(loop, received, value);
    }
    ka::bench::stopPeer(peer);
}
BENCHMARK(BM_QueuePushCallbackRoundTrip)->UseRealTime();

void BM_RpcCallRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    const pid_t peer = startLoopPeer(loop, registry);
    {
        Client client(registry.domain(), "bench/rpc", "system/saveAsFactory", "bench");
        const int limitMs = static_cast<int>(state.range(0));
        bool failed = false;
        runOnFiber(loop, [&] {
            for (auto _ : state)
                failed |= !client.call(limitMs);
        });
        if (failed)
            state.SkipWithError("a call failed");
    }
    ka::bench::stopPeer(peer);
}
// With a limit the call arms and removes a loop timer; without one it does not.
BENCHMARK(BM_RpcCallRoundTrip)->Arg(5000)->Arg(0)->UseRealTime();

// Each iteration: every fiber makes kCallsPerFiber calls; items are calls.
constexpr int kCallsPerFiber = 20;

void BM_RpcCallsPerSecond(benchmark::State& state) {
    const int fibers = static_cast<int>(state.range(0));
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    const pid_t peer = startLoopPeer(loop, registry);
    {
        Client client(registry.domain(), "bench/rpc", "system/saveAsFactory", "bench");
        int failed = 0;
        runOnFiber(loop, [&] {
            for (auto _ : state) {
                // The fibers of one round, and a waiter parked until the last one is through.
                KaEventLoop round;
                int running = fibers;
                for (int f = 0; f < fibers; ++f) {
                    loop.postEvent([&] {
                        for (int i = 0; i < kCallsPerFiber; ++i)
                            failed += client.call(5000) ? 0 : 1;
                        if (--running == 0)
                            round.quit();
                    });
                }
                round.exec();
            }
        });
        state.SetItemsProcessed(state.iterations() * fibers * kCallsPerFiber);
        if (failed != 0)
            state.SkipWithError("a call failed");
    }
    ka::bench::stopPeer(peer);
}
BENCHMARK(BM_RpcCallsPerSecond)->Arg(1)->Arg(8)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const pid_t parent = kPeer.parent();
        if (std::strcmp(role, "datagram") == 0)
            return ka::bench::runDatagramEcho(kDatagrams, parent);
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
