// Wake-ups between processes:
// - latency: a datagram to the other process's wake-up address runs its poller task on its
//   loop, whose task wakes this process's loop back; baseline, the same round trip as a
//   bare AF_UNIX datagram ping-pong between two processes blocked in recv;
// - a change's latency, from the write and its wake-up to its delivery on the loop, with
//   no other traffic and under a flood of content-free bytes from another process, with
//   the pace of fruitless passes and without it;
// - the cost of a flood: the CPU a process with 40 delivery tasks spends while another
//   process sends it bytes as fast as it can, with the pace of fruitless passes against
//   without it (every byte's readiness buying a pass, as before the pace);
// - the idle cost of a held address: the same process idle with its address held by
//   another, so that its loop polls, against the same process with its own address.
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchProcessCpu.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ka::ipc::detail::LoopPoller;
using ka::ipc::detail::LoopPollerPassPacer;
using Clock = std::chrono::steady_clock;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER");
// An abstract datagram address of its own, apart from the wake-up addresses.
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_");
// Delivery tasks of a flooded process: about a console's subscriptions.
constexpr int kTargetTasks = 40;

// Peer of the wake-up benchmark: its only task wakes the parent; it runs until SIGTERM.
// The task stands for a delivery that handed a value over.
int runWakeupEcho(pid_t parent) {
    KaCoreApplication loop;
    LoopPoller::instance().add([parent] {
        LoopPoller::noteDelivery();
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(parent));
    });
    loop.exec();
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}

// Peer that sends wake-up bytes to its parent as fast as it can until SIGTERM.
int runFlooder(pid_t parent) {
    static std::atomic<bool> stop{false};
    signal(SIGTERM, [](int) { stop = true; });
    while (!stop)
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(parent));
    return 0;
}

// Peer with the delivery tasks of a console, each a quick check that finds nothing new,
// as a subscription's does between changes; tells the parent once it serves its address,
// then runs until SIGTERM. "unpaced" turns the pace of fruitless passes off; "held" binds
// its own wake-up address first, as another process would, so that its loop polls.
int runTarget(pid_t parent, const char* role) {
    if (std::strcmp(role, "target-unpaced") == 0)
        LoopPoller::instance().setWakeupPacing_({std::chrono::microseconds(0), 0});
    int holder = -1;
    if (std::strcmp(role, "target-held") == 0) {
        holder = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        socklen_t length = 0;
        LoopPoller::IpcWakeup::fillAddr_(static_cast<std::uint32_t>(getpid()), address, length);
        if (bind(holder, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            return 2;
    }
    KaCoreApplication loop;
    static std::atomic<std::uint64_t> changes{0};
    std::vector<std::uint64_t> seen(kTargetTasks, 0);
    for (int i = 0; i < kTargetTasks; ++i)
        LoopPoller::instance().add([&seen, i] { seen[static_cast<std::size_t>(i)] = changes.load(); });
    const int fd = kDatagrams.bind(getpid(), "target");
    loop.postEvent([fd, parent] { kDatagrams.sendByte(fd, parent, "main", 1); });
    loop.exec();
    if (holder >= 0)
        close(holder);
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
    const auto id = LoopPoller::instance().add([&passes] {
        LoopPoller::noteDelivery();
        ++passes;
    });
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

// One change: a value written, then its wake-up sent to this process, until the task
// delivers it on the loop; before each, the loop runs 10 ms without a change, in which a
// flood's passes spend the pace's credit. Arguments: another process floods this one
// meanwhile; the pace is on (1) or off (0, as before it).
void BM_ChangeLatency(benchmark::State& state) {
    KaCoreApplication loop;
    const bool paced = state.range(1) != 0;
    LoopPoller::instance().setWakeupPacing_(paced ? LoopPollerPassPacer::kDefaultSettings
                                                  : LoopPollerPassPacer::Settings{std::chrono::microseconds(0), 0});
    std::atomic<std::uint64_t> written{0};
    std::uint64_t delivered = 0;
    const auto id = LoopPoller::instance().add([&] {
        const std::uint64_t value = written.load();
        if (value == delivered)
            return;
        LoopPoller::noteDelivery();
        delivered = value;
    });
    loop.exec(20000);
    const pid_t flooder = state.range(0) != 0 ? kPeer.spawn("flooder") : -1;
    if (flooder > 0) {
        // Until its bytes come.
        const auto before = LoopPoller::instance().wakeupStats().datagrams;
        while (LoopPoller::instance().wakeupStats().datagrams < before + 1000)
            loop.processEvent(true);
    }
    for (auto _ : state) {
        loop.exec(10000);
        const auto start = Clock::now();
        const std::uint64_t value = written.load() + 1;
        written.store(value);
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
        while (delivered != value)
            loop.processEvent(true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (flooder > 0)
        ka::bench::stopPeer(flooder);
    LoopPoller::instance().remove(id);
    LoopPoller::instance().setWakeupPacing_(LoopPollerPassPacer::kDefaultSettings);
}
BENCHMARK(BM_ChangeLatency)
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"flooded", "paced"})
    ->Iterations(100)
    ->UseManualTime();

// Starts a target peer in the role and waits until it serves its address; -1 when not.
pid_t startTarget(const char* role, int readyFd) {
    const pid_t target = kPeer.spawn(role);
    unsigned char byte = 0;
    if (target <= 0 || recv(readyFd, &byte, 1, 0) != 1)
        return -1;
    return target;
}

// The target's cores (CPU seconds a second) while this process floods it: each iteration
// sends for 100 ms. Argument 0: the pace off, as before it; 1: paced.
void BM_FloodCost(benchmark::State& state) {
    const int readyFd = kDatagrams.bind(getpid(), "main");
    const pid_t target = startTarget(state.range(0) != 0 ? "target-paced" : "target-unpaced", readyFd);
    if (target <= 0) {
        state.SkipWithError("target did not start");
        return;
    }
    std::uint64_t cpuNs = 0;
    std::uint64_t wallNs = 0;
    std::uint64_t sends = 0;
    for (auto _ : state) {
        const std::uint64_t cpuBefore = ka::bench::processCpuNs(target);
        const auto start = Clock::now();
        const auto end = start + std::chrono::milliseconds(100);
        while (Clock::now() < end) {
            for (int i = 0; i < 256; ++i)
                LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(target));
            sends += 256;
        }
        cpuNs += ka::bench::processCpuNs(target) - cpuBefore;
        wallNs += static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count());
    }
    state.counters["target_cores"] = static_cast<double>(cpuNs) / static_cast<double>(wallNs);
    state.counters["sends_per_s"] = static_cast<double>(sends) * 1e9 / static_cast<double>(wallNs);
    ka::bench::stopPeer(target);
    close(readyFd);
}
BENCHMARK(BM_FloodCost)->Arg(0)->Arg(1)->ArgName("paced")->Iterations(10)->UseRealTime();

// The target's cores while idle for 500 ms an iteration. Argument 0: its own address;
// 1: its address held, so that its loop polls.
void BM_IdleCost(benchmark::State& state) {
    const int readyFd = kDatagrams.bind(getpid(), "main");
    const pid_t target = startTarget(state.range(0) != 0 ? "target-held" : "target-paced", readyFd);
    if (target <= 0) {
        state.SkipWithError("target did not start");
        return;
    }
    std::uint64_t cpuNs = 0;
    std::uint64_t wallNs = 0;
    for (auto _ : state) {
        const std::uint64_t cpuBefore = ka::bench::processCpuNs(target);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpuNs += ka::bench::processCpuNs(target) - cpuBefore;
        wallNs += static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count());
    }
    state.counters["target_cores"] = static_cast<double>(cpuNs) / static_cast<double>(wallNs);
    ka::bench::stopPeer(target);
    close(readyFd);
}
BENCHMARK(BM_IdleCost)->Arg(0)->Arg(1)->ArgName("held")->Iterations(4)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const pid_t parent = kPeer.parent();
        if (std::strcmp(role, "datagram") == 0)
            return ka::bench::runDatagramEcho(kDatagrams, parent);
        if (std::strcmp(role, "flooder") == 0)
            return runFlooder(parent);
        if (std::strncmp(role, "target", 6) == 0)
            return runTarget(parent, role);
        return runWakeupEcho(parent);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}
