// The filter form's push against a second process acting as the agent: one change of a
// form control until the ten configuration keys are answered, each call parked on a
// fiber until its answer comes; against ten bare AF_UNIX datagram ping-pongs between
// the same two processes (the floor of ten round trips), and against the ten procedure
// calls made directly through the proxy.
//
// The peer is this program re-executed with NERITVPN_BENCH_ROLE set; main() picks it.

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleFilterSync.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaSpinBox.h"
#include "ipc/RpcQueueNames.h"
#include "remote/KaRemoteObject.h"
#include "support/BenchAgentPeerMain.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr ka::bench::BenchPeerProcess kPeer("NERITVPN_BENCH_ROLE", "NERITVPN_BENCH_PEER");
constexpr ka::bench::BenchDatagramNames kDatagrams("neritvpn_push_bench_");
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";
constexpr int kKeys = 10;

KaString benchDomain(pid_t parent) {
    return KaString("kbpush") + KaString::number(static_cast<int>(parent));
}

void unlinkDomain(const KaString& domain) {
    for (const char* method : {"setRemoteConfig", "system/saveAsFactory", "system/resetFactory"}) {
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcRequestQueueName(method));
        ka::bench::unlinkObjectSegment(domain, kAgentPath, ka::ipc::rpcResponseQueueName(method, getpid()));
    }
    ka::bench::unlinkObjectSegments(domain, kAgentPath, {"__config__|NeritVpnAgent"});
    ka::bench::unlinkDomainTables(domain);
}

class BenchAgent : public KaRemoteObject {
    KA_CLASS(BenchAgent, KaRemoteObject)

public:
    explicit BenchAgent(const KaString& domain) : KaRemoteObject(domain, "hollin", "NeritVpnAgent") {
        ipcExposeRpcT("setRemoteConfig", this, &BenchAgent::setRemoteConfig);
    }
    bool setRemoteConfig(const KaString&, const KaString&) { return true; }
};

int runAgent(pid_t parent) {
    KaCoreApplication loop;
    BenchAgent agent(benchDomain(parent));
    const int fd = kDatagrams.bind(getpid(), "agent");
    if (fd < 0)
        return 2;
    kDatagrams.sendByte(fd, parent, "main", 1); // ready
    loop.exec();                                // until SIGTERM
    return 0;
}

void BM_TenDatagramPingPongs(benchmark::State& state) {
    const int fd = kDatagrams.bind(getpid(), "main");
    const pid_t peer = kPeer.spawn("datagram");
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("peer did not start");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kKeys; ++i) {
            kDatagrams.sendByte(fd, peer, "echo", 1);
            recv(fd, &byte, 1, 0);
        }
    kDatagrams.sendByte(fd, peer, "echo", 0);
    ka::bench::waitForPeer(peer);
    close(fd);
}
BENCHMARK(BM_TenDatagramPingPongs)->UseRealTime();

// One iteration: a step of the minimum port (pushed at once, where a typed address waits
// for the user's pause), then the loop runs until its push (all ten keys answered) is done.
void BM_FilterPush(benchmark::State& state) {
    const int fd = kDatagrams.bind(getpid(), "main");
    const pid_t peer = kPeer.spawn("agent");
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
        KaCoreApplication loop;
        NeritVpnConsoleUi ui{};
        std::unique_ptr<KaWidget> page(buildNeritVpnConsoleFilteringPage_(ui));
        auto proxy = std::make_shared<NeritVpnAgentProxy>(benchDomain(getpid()), kAgentPath, "NeritVpnConsole");
        bool connected = true;
        bool suppressed = false;
        NeritVpnConsoleFilterSync sync(proxy, connected, suppressed, ui, &loop);
        sync.connectChangeHandlers();
        ui.filteringActiveCheck->setCheckState(KaCheckBox::Checked);
        auto settle = [&] {
            while (sync.isPushRunning() || sync.isPushPending())
                loop.processEvent(true);
        };
        settle();
        bool odd = false;
        for (auto _ : state) {
            odd = !odd;
            ui.portMinSpin->setValue(odd ? 1 : 2);
            settle();
        }
    }
    ka::bench::stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_FilterPush)->UseRealTime();

// The ten calls alone, one after the other on a fiber: what the form adds is the gap.
void BM_TenProxyCalls(benchmark::State& state) {
    const int fd = kDatagrams.bind(getpid(), "main");
    const pid_t peer = kPeer.spawn("agent");
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
        KaCoreApplication loop;
        NeritVpnAgentProxy proxy(benchDomain(getpid()), kAgentPath, "NeritVpnConsole");
        bool failed = false;
        loop.postEvent([&] {
            for (auto _ : state)
                for (int i = 0; i < kKeys; ++i)
                    failed |= !proxy.setRemoteConfig.call("filter/dst_ip", "10.0.0.1", 2000);
            loop.quit();
        });
        loop.exec();
        if (failed)
            state.SkipWithError("a call failed");
    }
    ka::bench::stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_TenProxyCalls)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return ka::bench::runAgentPeerBenchmarkMain(argc, argv, kPeer, kDatagrams, runAgent,
                                                [] { unlinkDomain(benchDomain(getpid())); });
}
