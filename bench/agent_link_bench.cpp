// The console's link to its agent, against a second process acting as the agent:
// - an agent procedure call round trip through the typed proxy (clearLog, parked on a
//   fiber until the answer comes);
// - a signal publish -> bound callback: the peer publishes "stats" when told by a
//   datagram and the console's binding delivers it;
// both against a bare AF_UNIX datagram ping-pong between the same two processes.
//
// The peer is this program re-executed with NERITVPN_BENCH_ROLE set; main() picks it.

#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleBackendBinding.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/Signal.h"
#include "remote/KaRemoteObject.h"
#include "support/BenchAgentPeerMain.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <thread>

namespace {

constexpr ka::bench::BenchPeerProcess kPeer("NERITVPN_BENCH_ROLE", "NERITVPN_BENCH_PEER");
constexpr ka::bench::BenchDatagramNames kDatagrams("neritvpn_bench_");
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";

KaString benchDomain(pid_t parent) {
    return KaString("kbagent") + KaString::number(static_cast<int>(parent));
}

void unlinkDomain(const KaString& domain) {
    for (const char* method : {"clearLog", "system/saveAsFactory", "system/resetFactory"}) {
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcRequestQueueName(method));
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcResponseQueueName(method, getpid()));
    }
    KaList<ka::ipc::RpcRequestSpec> specs;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_<0>(specs);
    for (const auto& spec : specs) {
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcRequestQueueName(spec.method));
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcResponseQueueName(spec.method, getpid()));
    }
    ka::bench::unlinkObjectSegments(domain, kAgentPath,
                                    {"logLine", "stats", "tunState", "wsState", "clientConfigState",
                                     "assignedNetworkState", "authState", "vpnCatalogState", "vpnEndpointsState",
                                     "__config__|NeritVpnAgent"});
    ka::bench::unlinkDomainTables(domain);
}

// ---- Peers ------------------------------------------------------------------------------

class BenchAgent : public KaRemoteObject {
    KA_CLASS(BenchAgent, KaRemoteObject)

public:
    explicit BenchAgent(const KaString& domain) : KaRemoteObject(domain, "hollin", "NeritVpnAgent") {
        ipcExposeRpcT("clearLog", this, &BenchAgent::clearLog);
    }
    bool clearLog() { return true; }
};

// Serves clearLog on its loop; a thread publishes "stats" (n, 0, 0) for every datagram n.
int runAgent(pid_t parent) {
    KaCoreApplication loop;
    const KaString domain = benchDomain(parent);
    BenchAgent agent(domain);
    ka::ipc::Signal<int, int, int> stats(agent.ipcRegistry(), "stats");
    const int fd = kDatagrams.bind(getpid(), "agent");
    if (fd < 0)
        return 2;
    std::thread publisher([&] {
        unsigned char byte = 0;
        int counter = 0;
        while (recv(fd, &byte, 1, 0) == 1)
            stats.publish(++counter, 0, 0);
    });
    publisher.detach();
    kDatagrams.sendByte(fd, parent, "main", 1); // ready
    loop.exec();                                // until SIGTERM
    return 0;
}

// ---- Benchmarks ---------------------------------------------------------------------------

void BM_DatagramPingPong(benchmark::State& state) {
    ka::bench::runDatagramPingPong(state, kDatagrams, [] { return kPeer.spawn("datagram"); });
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

// Starts the agent peer; its control socket is fd (bound as "main").
pid_t startAgent(int fd) {
    const pid_t peer = kPeer.spawn("agent");
    unsigned char byte = 0;
    if (peer <= 0 || recv(fd, &byte, 1, 0) != 1)
        return -1;
    return peer;
}

// Runs body against a started agent peer, told through fd, and stops the peer afterwards.
void withAgent(benchmark::State& state, const std::function<void(int fd, pid_t peer)>& body) {
    const int fd = kDatagrams.bind(getpid(), "main");
    const pid_t peer = startAgent(fd);
    if (peer <= 0) {
        state.SkipWithError("agent did not start");
        return;
    }
    body(fd, peer);
    ka::bench::stopPeer(peer);
    close(fd);
}

void BM_AgentCallRoundTrip(benchmark::State& state) {
    withAgent(state, [&](int, pid_t) {
        KaCoreApplication loop;
        NeritVpnAgentProxy proxy(benchDomain(getpid()), kAgentPath, "NeritVpnConsole");
        bool failed = false;
        loop.postEvent([&] {
            for (auto _ : state)
                failed |= !proxy.clearLog.call(2000);
            loop.quit();
        });
        loop.exec();
        if (failed)
            state.SkipWithError("a call failed");
    });
}
BENCHMARK(BM_AgentCallRoundTrip)->UseRealTime();

// The same call through a bare client of the RPC layer: what the proxy adds is the gap.
void BM_BareClientCallRoundTrip(benchmark::State& state) {
    withAgent(state, [&](int, pid_t) {
        KaCoreApplication loop;
        ka::ipc::RpcMethodClient<bool> client(benchDomain(getpid()), kAgentPath, "clearLog", "NeritVpnConsole");
        bool failed = false;
        loop.postEvent([&] {
            for (auto _ : state)
                failed |= !client.call(2000);
            loop.quit();
        });
        loop.exec();
        if (failed)
            state.SkipWithError("a call failed");
    });
}
BENCHMARK(BM_BareClientCallRoundTrip)->UseRealTime();

void BM_AgentSignalPublishToCallback(benchmark::State& state) {
    withAgent(state, [&](int fd, pid_t peer) {
        KaCoreApplication loop;
        int received = 0;
        NeritVpnConsoleBackendCallbacks callbacks;
        callbacks.stats = [&received](int rx, int, int) { received = rx; };
        neritVpnConsoleBindBackendSignals(benchDomain(getpid()), kAgentPath, callbacks);
        int expected = 0;
        for (auto _ : state) {
            kDatagrams.sendByte(fd, peer, "agent", 1);
            ++expected;
            while (received != expected)
                loop.processEvent(true);
        }
        neritVpnConsoleUnbindBackendSignals();
    });
}
BENCHMARK(BM_AgentSignalPublishToCallback)->UseRealTime();

// The same delivery through a bare subscription of the IPC layer.
void BM_BareSignalPublishToCallback(benchmark::State& state) {
    withAgent(state, [&](int fd, pid_t peer) {
        KaCoreApplication loop;
        int received = 0;
        const ka::ipc::Registry registry(benchDomain(getpid()), kAgentPath);
        ka::ipc::Signal<int, int, int> stats(registry, "stats");
        auto subscription = stats.connect([&received](int rx, int, int) { received = rx; }, false);
        int expected = 0;
        for (auto _ : state) {
            kDatagrams.sendByte(fd, peer, "agent", 1);
            ++expected;
            while (received != expected)
                loop.processEvent(true);
        }
    });
}
BENCHMARK(BM_BareSignalPublishToCallback)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return ka::bench::runAgentPeerBenchmarkMain(argc, argv, kPeer, kDatagrams, runAgent,
                                                [] { unlinkDomain(benchDomain(getpid())); });
}
