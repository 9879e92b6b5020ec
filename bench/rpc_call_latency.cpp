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
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteObject.h"
#include "remote/RpcMethodClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using ka::ipc::Registry;
using ka::ipc::RingQueue;
using ka::ipc::Signal;
using ka::ipc::detail::make_shm_name;

constexpr const char* kRoleVariable = "KA_RPC_BENCH_ROLE";
constexpr const char* kPeerVariable = "KA_RPC_BENCH_PEER";
constexpr const char* kDomainVariable = "KA_RPC_BENCH_DOMAIN";
constexpr std::size_t kQueueSlots = 100;

using Ping = Signal<std::uint64_t>;
using Queue = RingQueue<kQueueSlots, std::uint64_t>;
using Client = ka::ipc::RpcMethodClient<bool>;

KaString benchDomain() {
    const char* domain = std::getenv(kDomainVariable);
    return domain != nullptr ? KaString(domain) : KaString("kb") + KaString::number(static_cast<int>(getpid()));
}

pid_t spawnPeer(const char* role, const KaString& domain) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    variables.push_back(std::string(kRoleVariable) + "=" + role);
    variables.push_back(std::string(kPeerVariable) + "=" + std::to_string(getpid()));
    variables.push_back(std::string(kDomainVariable) + "=" + std::string(domain));
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    return pid;
}

void stopPeer(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    shm_unlink(ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid)).c_str());
}

// Everything the runs leave in /dev/shm for the domain. Only at the end: the process
// keeps its tables mapped, and a peer must meet the same tables in every run.
void unlinkDomain(const KaString& domain) {
    for (const char* name : {"pong", "request", "response"})
        shm_unlink(make_shm_name(domain, "bench", name).c_str());
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        shm_unlink(make_shm_name(domain, "bench/rpc", ka::ipc::rpcRequestQueueName(method)).c_str());
    shm_unlink(make_shm_name(domain, "bench/rpc", "__config__|rpc").c_str());
    shm_unlink(make_shm_name(domain, "__ka_ipc__", "__registryChanged__").c_str());
    shm_unlink(ka::ipc::detail::RegistryTable::tableName(domain).c_str());
    shm_unlink(ka::ipc::detail::SubscribersRegistryTable::tableName(domain).c_str());
}

// ---- Baseline: datagram ping-pong ------------------------------------------------------

socklen_t datagramAddress(pid_t pid, const char* side, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string name = std::string("ka_bench_rpc_") + side + "_" + std::to_string(pid);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int boundDatagramSocket(pid_t pid, const char* side) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = datagramAddress(pid, side, address);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendByte(int fd, pid_t pid, const char* side, unsigned char byte) {
    sockaddr_un address;
    const socklen_t length = datagramAddress(pid, side, address);
    sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), length);
}

int runDatagramEcho(pid_t parent) {
    const int fd = boundDatagramSocket(getpid(), "echo");
    if (fd < 0)
        return 2;
    sendByte(fd, parent, "main", 1); // ready
    unsigned char byte = 0;
    while (recv(fd, &byte, 1, 0) == 1 && byte != 0)
        sendByte(fd, parent, "main", byte);
    close(fd);
    return 0;
}

void BM_DatagramPingPong(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = spawnPeer("datagram", benchDomain());
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("peer did not start");
        return;
    }
    for (auto _ : state) {
        sendByte(fd, peer, "echo", 1);
        recv(fd, &byte, 1, 0);
    }
    sendByte(fd, peer, "echo", 0);
    int status = 0;
    waitpid(peer, &status, 0);
    close(fd);
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

// ---- Floor: shared-memory word with futex waits ----------------------------------------

KaString futexName(pid_t parent) {
    return KaString("/ka_bench_rpcfutex_") + KaString::number(static_cast<int>(parent));
}

std::atomic<std::uint32_t>* mapFutexWord(const KaString& name, bool create) {
    const int fd = shm_open(name.c_str(), O_RDWR | (create ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0)
        return nullptr;
    if (create && ftruncate(fd, 4096) != 0) {
        close(fd);
        return nullptr;
    }
    void* address = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return address == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint32_t>*>(address);
}

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, value, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Turns: 1 the peer's, 2 ours, 0 the end.
int runFutexEcho(pid_t parent) {
    std::atomic<std::uint32_t>* turn = mapFutexWord(futexName(parent), false);
    if (turn == nullptr)
        return 2;
    for (;;) {
        std::uint32_t seen = turn->load();
        while (seen != 1 && seen != 0) {
            futexWait(turn, seen);
            seen = turn->load();
        }
        if (seen == 0)
            return 0;
        turn->store(2);
        futexWake(turn);
    }
}

void BM_SharedMemoryFutexPingPong(benchmark::State& state) {
    const KaString name = futexName(getpid());
    shm_unlink(name.c_str());
    std::atomic<std::uint32_t>* turn = mapFutexWord(name, true);
    if (turn == nullptr) {
        state.SkipWithError("no shared word");
        return;
    }
    turn->store(2);
    const pid_t peer = spawnPeer("futex", benchDomain());
    for (auto _ : state) {
        turn->store(1);
        futexWake(turn);
        std::uint32_t seen = turn->load();
        while (seen != 2) {
            futexWait(turn, seen);
            seen = turn->load();
        }
    }
    turn->store(0);
    futexWake(turn);
    int status = 0;
    waitpid(peer, &status, 0);
    munmap(turn, 4096);
    shm_unlink(name.c_str());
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
    const pid_t peer = spawnPeer("loop", registry.domain());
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
    stopPeer(peer);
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
    stopPeer(peer);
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
    stopPeer(peer);
}
BENCHMARK(BM_RpcCallsPerSecond)->Arg(1)->Arg(8)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv(kRoleVariable)) {
        const char* peer = std::getenv(kPeerVariable);
        const pid_t parent = peer != nullptr ? static_cast<pid_t>(std::atoi(peer)) : 0;
        if (std::strcmp(role, "datagram") == 0)
            return runDatagramEcho(parent);
        if (std::strcmp(role, "futex") == 0)
            return runFutexEcho(parent);
        const int code = runLoopEcho();
        shm_unlink(
            ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
        return code;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlinkDomain(benchDomain());
    shm_unlink(ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
    return 0;
}
