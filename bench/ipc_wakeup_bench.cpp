// Wake-up latency between two processes: a datagram to the other process's wake-up
// address runs its poller task on its loop, whose task wakes this process's loop back.
// Baseline: the same round trip as a bare AF_UNIX datagram ping-pong between two
// processes blocked in recv.
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/LoopPollerDispatchRegistry.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using ka::ipc::detail::LoopPoller;
using ka::ipc::detail::LoopPollerDispatchRegistry;

constexpr const char* kRoleVariable = "KA_IPC_BENCH_ROLE";
constexpr const char* kPeerVariable = "KA_IPC_BENCH_PEER";

// An abstract datagram address of its own, apart from the wake-up addresses.
socklen_t echoAddress(pid_t pid, const char* side, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string name = std::string("ka_bench_") + side + "_" + std::to_string(pid);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int boundDatagramSocket(pid_t pid, const char* side) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = echoAddress(pid, side, address);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendByte(int fd, pid_t pid, const char* side, unsigned char byte) {
    sockaddr_un address;
    const socklen_t length = echoAddress(pid, side, address);
    sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), length);
}

// Peer of the baseline: answers every byte until it gets a 0.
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

// Peer of the wake-up benchmark: its only task wakes the parent; it runs until SIGTERM.
int runWakeupEcho(pid_t parent) {
    KaCoreApplication loop;
    LoopPoller::instance().add([parent] { LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(parent)); });
    loop.exec();
    shm_unlink(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
    return 0;
}

pid_t spawnPeer(const char* role) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    variables.push_back(std::string(kRoleVariable) + "=" + role);
    variables.push_back(std::string(kPeerVariable) + "=" + std::to_string(getpid()));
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

void reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

void BM_DatagramPingPong(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = spawnPeer("datagram");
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
    reap(peer);
    close(fd);
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

void BM_WakeupTaskRoundTrip(benchmark::State& state) {
    KaCoreApplication loop;
    std::uint64_t passes = 0;
    const auto id = LoopPoller::instance().add([&passes] { ++passes; });
    const pid_t peer = spawnPeer("wakeup");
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
    kill(peer, SIGTERM);
    reap(peer);
    shm_unlink(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(peer)).c_str());
}
BENCHMARK(BM_WakeupTaskRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv(kRoleVariable)) {
        const char* peer = std::getenv(kPeerVariable);
        const pid_t parent = peer != nullptr ? static_cast<pid_t>(std::atoi(peer)) : 0;
        return std::strcmp(role, "datagram") == 0 ? runDatagramEcho(parent) : runWakeupEcho(parent);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shm_unlink(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
    return 0;
}
