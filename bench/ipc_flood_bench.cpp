// What another account's floods cost a console-like process, each beside the way it was
// handled before:
// - a flood of wake-up bytes: the target's CPU per byte sent while this process sends as
//   fast as it can, with today's pace of fruitless passes (16 at once, one each 10 ms for
//   about 0.2 s, then one each 50 ms), against the quick pace alone (one each 10 ms, as
//   before the sustained pace) and against no pace (a pass per readiness);
// - the domain's change signal published in a loop: the target's CPU per change, with the
//   registry browser's pace (a discovery pass at most each 400 ms, the passes that brought
//   only folded changes paced as fruitless), against a discovery pass per change;
// - one discovery pass of the browser over a domain like a console's (an agent-like object
//   with 26 rows and two consoles' answer queues, 60 rows in all), against the two JSON
//   snapshots of the registry a pass took before it read the rows as they lie.
//
// The target has 40 delivery tasks (about a console's subscriptions) and a registry browser
// that follows the domain and keeps one instance. The rows belong to a peer that stands for
// the agent and two consoles. Both are this program re-executed with KA_IPC_BENCH_ROLE set.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcRequestSpec.h"
#include "ipc/ShmNaming.h"
#include "remote/KaProxyObjectBrowser.h"
#include "remote/ProxyObjectBase.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchProcessCpu.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using ka::ipc::detail::LoopPoller;
using ka::ipc::detail::LoopPollerPassPacer;
using Clock = std::chrono::steady_clock;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER", "KA_IPC_BENCH_DOMAIN");
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_flood_");
constexpr int kTargetTasks = 40;
constexpr const char* kAgentPath = "bench/agent";
constexpr int kAgentProcedures = 16;
constexpr int kAgentSignals = 10;
constexpr int kConsoleAnswerQueues = 17;

// A proxy of the agent-like object: discovery asks for four of its procedures.
struct BenchAgentProxy : ka::ipc::ProxyObjectBase {
    BenchAgentProxy(const KaString& domain, const KaString& path, const KaString& tag)
        : ProxyObjectBase{domain, path, tag} {}
    static void kaIpcRemoteAppendAllSpecs_(KaList<ka::ipc::RpcRequestSpec>& specs) {
        for (int i = 0; i < 4; ++i)
            specs.push_back(ka::ipc::rpcRequestSpec<>("bench/call" + KaString::number(i)));
    }
};
using BenchBrowser = KaProxyObjectBrowser<BenchAgentProxy>;

KaString domainName() {
    static const KaString name = [] {
        if (const char* given = std::getenv("KA_IPC_BENCH_DOMAIN"); given != nullptr && *given != '\0')
            return KaString(given);
        return KaString("kbflood") + KaString::number(static_cast<int>(getpid()));
    }();
    return name;
}

void registerRow(const KaString& object, const KaString& signal, std::uint64_t typeId) {
    ka::ipc::detail::RegistryTable::registerSignal(
        domainName(), object, signal, ka::ipc::detail::make_shm_name(domainName(), object, signal), typeId, "bench");
}

// Peer that owns the domain's rows: the agent-like object's request queues and signals, and
// two consoles' answer queues. Its heartbeat keeps them fresh (and announces a change once a
// second, as every process of a domain does). Runs until SIGTERM.
int runRows(pid_t parent) {
    for (int i = 0; i < kAgentProcedures; ++i) {
        const auto spec = ka::ipc::rpcRequestSpec<>("bench/call" + KaString::number(i));
        registerRow(kAgentPath, ka::ipc::rpcRequestQueueName(spec.method), spec.typeId);
    }
    for (int i = 0; i < kAgentSignals; ++i)
        registerRow(kAgentPath, "state" + KaString::number(i), 1);
    for (std::uint32_t console = 1; console <= 2; ++console)
        for (int i = 0; i < kConsoleAnswerQueues; ++i)
            registerRow(kAgentPath, ka::ipc::rpcResponseQueueName("bench/call" + KaString::number(i), console), 2);
    const int fd = kDatagrams.bind(getpid(), "rows");
    kDatagrams.sendByte(fd, parent, "main", 1);
    static std::atomic<bool> stop{false};
    signal(SIGTERM, [](int) { stop = true; });
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

// Peer that follows the domain as a console does. "target-unpaced": no pace of fruitless
// wake-up passes and a discovery pass per change; "target-before": the quick pace alone and
// a discovery pass per change; "target": today's paces. Tells the parent whether its first
// pass found the agent-like object, then runs until SIGTERM.
int runTarget(pid_t parent, const char* role) {
    const bool now = std::strcmp(role, "target") == 0;
    if (std::strcmp(role, "target-unpaced") == 0)
        LoopPoller::instance().setWakeupPacing_({std::chrono::microseconds(0), 0});
    else if (!now)
        LoopPoller::instance().setWakeupPacing_(
            {LoopPollerPassPacer::kDefaultSettings.spacing, LoopPollerPassPacer::kDefaultSettings.burst});
    KaCoreApplication loop;
    static std::atomic<std::uint64_t> changes{0};
    std::vector<std::uint64_t> seen(kTargetTasks, 0);
    for (int i = 0; i < kTargetTasks; ++i)
        LoopPoller::instance().add([&seen, i] { seen[static_cast<std::size_t>(i)] = changes.load(); });
    BenchBrowser browser(domainName(), "*", "bench");
    if (!now)
        browser.setDiscoveryInterval_(std::chrono::milliseconds(0));
    const int fd = kDatagrams.bind(getpid(), "target");
    const char ready = browser.instances().size() == 1 ? 1 : 0;
    loop.postEvent([fd, parent, ready] { kDatagrams.sendByte(fd, parent, "main", ready); });
    loop.exec();
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}

// The peers of one benchmark: the rows' owner, then the target in its role.
struct Peers {
    explicit Peers(const char* targetRole) : readyFd(kDatagrams.bind(getpid(), "main")) {
        rows = kPeer.spawn("rows", domainName());
        unsigned char byte = 0;
        if (rows <= 0 || recv(readyFd, &byte, 1, 0) != 1)
            return;
        target = kPeer.spawn(targetRole, domainName());
        if (target <= 0 || recv(readyFd, &byte, 1, 0) != 1 || byte != 1)
            target = -1;
    }
    ~Peers() {
        for (const pid_t pid : {target, rows})
            if (pid > 0)
                ka::bench::stopPeer(pid);
        close(readyFd);
    }
    bool ready() const { return rows > 0 && target > 0; }

    int readyFd;
    pid_t rows = -1;
    pid_t target = -1;
};

const char* targetRole(std::int64_t mode) {
    switch (mode) {
    case 0:
        return "target-unpaced";
    case 1:
        return "target-before";
    default:
        return "target";
    }
}

// Runs act as fast as it can for the duration; how many times it ran.
template <typename Act>
std::uint64_t repeatFor(std::chrono::milliseconds duration, Act act) {
    std::uint64_t count = 0;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i)
            act();
        count += 64;
    }
    return count;
}

// The target's CPU while this process does the act (made for the target's pid) as fast as
// it can: 1 s before the first iteration (past the quick credits), then 500 ms an
// iteration. Argument 0: neither pace; 1: as before this work; 2: today's paces.
template <typename MakeAct>
void measureTarget(benchmark::State& state, const char* perAct, MakeAct makeAct) {
    Peers peers(targetRole(state.range(0)));
    if (!peers.ready()) {
        state.SkipWithError("peers did not start");
        return;
    }
    auto act = makeAct(peers.target);
    repeatFor(std::chrono::milliseconds(1000), act);
    std::uint64_t cpuNs = 0, wallNs = 0, acts = 0;
    for (auto _ : state) {
        const std::uint64_t cpuBefore = ka::bench::processCpuNs(peers.target);
        const auto start = Clock::now();
        acts += repeatFor(std::chrono::milliseconds(500), act);
        cpuNs += ka::bench::processCpuNs(peers.target) - cpuBefore;
        wallNs += static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count());
    }
    state.counters["target_cores"] = static_cast<double>(cpuNs) / static_cast<double>(wallNs);
    state.counters[perAct] = static_cast<double>(cpuNs) / static_cast<double>(acts);
    state.counters["acts_per_s"] = static_cast<double>(acts) * 1e9 / static_cast<double>(wallNs);
}

// Wake-up bytes sent to the target.
void BM_FloodByteCost(benchmark::State& state) {
    measureTarget(state, "target_ns_per_byte", [](pid_t target) {
        return [target] { LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(target)); };
    });
}
BENCHMARK(BM_FloodByteCost)->Arg(0)->Arg(1)->Arg(2)->ArgName("paces")->Iterations(6)->UseRealTime();

// The domain's change signal published, as every process of the domain publishes it: each
// publish wakes every follower, the target among them.
void BM_ForgedChangeCost(benchmark::State& state) {
    measureTarget(state, "target_ns_per_change",
                  [](pid_t) { return [] { ka::ipc::detail::notifyRegistryChangedBestEffort_(domainName()); }; });
}
BENCHMARK(BM_ForgedChangeCost)->Arg(0)->Arg(1)->Arg(2)->ArgName("paces")->Iterations(6)->UseRealTime();

// One discovery pass of a browser that keeps the agent-like object (argument 1), against
// the two JSON snapshots of the registry a pass took before (argument 0), the least it
// cost then.
void BM_DiscoveryPass(benchmark::State& state) {
    const int readyFd = kDatagrams.bind(getpid(), "main");
    const pid_t rows = kPeer.spawn("rows", domainName());
    unsigned char byte = 0;
    if (rows <= 0 || recv(readyFd, &byte, 1, 0) != 1) {
        state.SkipWithError("rows did not start");
        close(readyFd);
        return;
    }
    KaCoreApplication::instance(true);
    BenchBrowser browser(nullptr, domainName(), "*", "bench", true, true, false);
    if (browser.instances().size() != 1)
        state.SkipWithError("the browser found no object");
    const bool now = state.range(0) != 0;
    for (auto _ : state) {
        if (now) {
            browser.refreshNow();
        } else {
            benchmark::DoNotOptimize(ka::ipc::detail::RegistryTable::snapshot(domainName()));
            benchmark::DoNotOptimize(ka::ipc::detail::RegistryTable::snapshot(domainName()));
        }
    }
    ka::bench::stopPeer(rows);
    close(readyFd);
}
BENCHMARK(BM_DiscoveryPass)->Arg(0)->Arg(1)->ArgName("rows_read");

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const pid_t parent = kPeer.parent();
        if (std::strcmp(role, "rows") == 0)
            return runRows(parent);
        return runTarget(parent, role);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ka::bench::unlinkPollerTable(getpid());
    ka::bench::unlinkDomainTables(domainName());
    return 0;
}
