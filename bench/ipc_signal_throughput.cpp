// Throughput and publish cost of the IPC layer:
// - queue throughput in elements per second: this process pushes 8-byte elements into a
//   500-slot queue as fast as a consumer process (its own loop) takes them, against the
//   same stream of 8-byte datagrams to a process blocked in recv;
// - the cost of one publish against the number of rows in the domain's subscribers table
//   (each publish lists the subscribed pids under the table lock, purging on the way).
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <sched.h>

namespace {

using ka::ipc::Registry;
using ka::ipc::RingQueue;
using ka::ipc::Signal;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER", "KA_IPC_BENCH_DOMAIN");
// Both sides bind "stream", each under its own pid.
constexpr ka::bench::BenchDatagramNames kDatagrams("ka_bench_");
constexpr std::uint64_t kEndOfStream = ~0ULL;

using Stream = RingQueue<500, std::uint64_t>;
using Count = Signal<std::uint64_t>;

KaString benchDomain() {
    return kPeer.domain();
}

pid_t spawnPeer(const char* role) {
    return kPeer.spawn(role, benchDomain());
}

// The peers here leave by themselves; the stream consumer's loop leaves its table behind.
void reap(pid_t pid) {
    ka::bench::waitForPeer(pid);
    ka::bench::unlinkPollerTable(pid);
}

// Everything the runs leave in /dev/shm for the domain.
void unlinkDomain(const KaString& domain) {
    ka::bench::unlinkObjectSegments(domain, "bench", {"stream", "drained", "published"});
    ka::bench::unlinkDomainTables(domain);
}

// ---- Queue throughput ------------------------------------------------------------------

// Peer: takes the stream's elements on its loop; at the end of the stream it publishes
// how many it took and leaves.
int runStreamConsumer() {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    Stream stream(registry, "stream");
    Count drained(registry, "drained");
    std::uint64_t taken = 0;
    auto subscription = stream.connect([&](std::uint64_t value) {
        if (value == kEndOfStream) {
            drained.publish(taken);
            loop.quit();
            return;
        }
        ++taken;
    });
    drained.publish(kEndOfStream); // ready
    loop.exec();
    return 0;
}

void BM_QueueThroughput(benchmark::State& state) {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), "bench");
    Stream stream(registry, "stream");
    Count drained(registry, "drained");
    std::uint64_t reported = 0;
    bool ready = false;
    auto reports = drained.connect(
        [&](std::uint64_t value) {
            if (value == kEndOfStream)
                ready = true;
            else
                reported = value;
        },
        false);
    const pid_t peer = spawnPeer("stream");
    while (!ready)
        loop.processEvent(true);
    std::uint64_t pushed = 0;
    for (auto _ : state) {
        while (!stream.push(pushed))
            sched_yield();
        ++pushed;
    }
    while (!stream.push(kEndOfStream))
        sched_yield();
    while (reported != pushed)
        loop.processEvent(true);
    reap(peer);
    state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}
BENCHMARK(BM_QueueThroughput)->UseRealTime();

int boundDatagramSocket(pid_t pid) {
    return kDatagrams.bind(pid, "stream");
}

void sendValue(int fd, pid_t pid, std::uint64_t value) {
    sockaddr_un address;
    const socklen_t length = kDatagrams.address(pid, "stream", address);
    sendto(fd, &value, sizeof(value), 0, reinterpret_cast<sockaddr*>(&address), length);
}

// Peer of the baseline: counts datagrams until the end mark, then reports the count.
int runDatagramConsumer(pid_t parent) {
    const int fd = boundDatagramSocket(getpid());
    if (fd < 0)
        return 2;
    sendValue(fd, parent, kEndOfStream); // ready
    std::uint64_t value = 0;
    std::uint64_t taken = 0;
    while (recv(fd, &value, sizeof(value), 0) == static_cast<ssize_t>(sizeof(value)) && value != kEndOfStream)
        ++taken;
    sendValue(fd, parent, taken);
    close(fd);
    return 0;
}

void BM_DatagramStream(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid());
    const pid_t peer = spawnPeer("datagram");
    std::uint64_t reply = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &reply, sizeof(reply), 0) != static_cast<ssize_t>(sizeof(reply))) {
        state.SkipWithError("peer did not start");
        return;
    }
    std::uint64_t sent = 0;
    for (auto _ : state) {
        sendValue(fd, peer, sent); // blocks while the peer's receive queue is full
        ++sent;
    }
    sendValue(fd, peer, kEndOfStream);
    recv(fd, &reply, sizeof(reply), 0);
    reap(peer);
    close(fd);
    if (reply != sent)
        state.SkipWithError("datagrams were lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_DatagramStream)->UseRealTime();

// ---- Publish cost against subscriber rows ---------------------------------------------

// Rows besides the published signal's own: 1, 64 and 512 rows in all (the table's capacity).
constexpr std::int64_t kRowCounts[] = {0, 63, 511};

KaString rowsDomain(std::int64_t rows) {
    return benchDomain() + "_rows" + KaString::number(static_cast<long long>(rows));
}

// Rows of other signals, all of this living process, so that purges keep them; the
// published signal itself has one subscriber row (this process, no socket bound: the
// wake-up datagram goes nowhere).
void BM_PublishCostBySubscriberRows(benchmark::State& state) {
    const KaString domain = rowsDomain(state.range(0));
    const Registry registry(domain, "bench");
    {
        Count published(registry, "published");
        const auto self = static_cast<std::uint32_t>(getpid());
        for (std::int64_t i = 0; i < state.range(0); ++i)
            ka::ipc::detail::SubscribersRegistryTable::registerSubscription(domain, "bench",
                                                                            "other" + KaString::number(i), self, "");
        ka::ipc::detail::SubscribersRegistryTable::registerSubscription(domain, "bench", "published", self, "");
        std::uint64_t value = 0;
        for (auto _ : state)
            published.publish(++value);
    }
}
BENCHMARK(BM_PublishCostBySubscriberRows)->Apply([](benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t rows : kRowCounts)
        benchmark->Arg(rows);
});

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        if (std::strcmp(role, "datagram") == 0)
            return runDatagramConsumer(kPeer.parent());
        return runStreamConsumer();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlinkDomain(benchDomain());
    for (const std::int64_t rows : kRowCounts)
        unlinkDomain(rowsDomain(rows));
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}
