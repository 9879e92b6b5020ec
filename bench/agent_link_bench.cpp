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
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteObject.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kRoleVariable = "NERITVPN_BENCH_ROLE";
constexpr const char* kPeerVariable = "NERITVPN_BENCH_PEER";
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";

KaString benchDomain(pid_t parent) {
    return KaString("kbagent") + KaString::number(static_cast<int>(parent));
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

socklen_t datagramAddress(pid_t pid, const char* side, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string name = std::string("neritvpn_bench_") + side + "_" + std::to_string(pid);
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

void stopPeer(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    shm_unlink(ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid)).c_str());
}

void unlinkDomain(const KaString& domain) {
    using ka::ipc::detail::make_shm_name;
    for (const char* method : {"clearLog", "system/saveAsFactory", "system/resetFactory"}) {
        shm_unlink(make_shm_name(domain, kAgentPath, ka::ipc::rpcRequestQueueName(method)).c_str());
        shm_unlink(make_shm_name(domain, kAgentPath, ka::ipc::rpcResponseQueueName(method, getpid())).c_str());
    }
    KaList<ka::ipc::RpcRequestSpec> specs;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_<0>(specs);
    for (const auto& spec : specs) {
        shm_unlink(make_shm_name(domain, kAgentPath, ka::ipc::rpcRequestQueueName(spec.method)).c_str());
        shm_unlink(make_shm_name(domain, kAgentPath, ka::ipc::rpcResponseQueueName(spec.method, getpid())).c_str());
    }
    for (const char* signal : {"logLine", "stats", "tunState", "wsState", "clientConfigState", "assignedNetworkState",
                               "authState", "vpnCatalogState", "vpnEndpointsState", "__config__|NeritVpnAgent"})
        shm_unlink(make_shm_name(domain, kAgentPath, signal).c_str());
    shm_unlink(make_shm_name(domain, "__ka_ipc__", "__registryChanged__").c_str());
    shm_unlink(ka::ipc::detail::RegistryTable::tableName(domain).c_str());
    shm_unlink(ka::ipc::detail::SubscribersRegistryTable::tableName(domain).c_str());
}

// ---- Peers ------------------------------------------------------------------------------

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
    const int fd = boundDatagramSocket(getpid(), "agent");
    if (fd < 0)
        return 2;
    std::thread publisher([&] {
        unsigned char byte = 0;
        int counter = 0;
        while (recv(fd, &byte, 1, 0) == 1)
            stats.publish(++counter, 0, 0);
    });
    publisher.detach();
    sendByte(fd, parent, "main", 1); // ready
    loop.exec();                     // until SIGTERM
    return 0;
}

// ---- Benchmarks ---------------------------------------------------------------------------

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
    int status = 0;
    waitpid(peer, &status, 0);
    close(fd);
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

// Starts the agent peer; its control socket is fd (bound as "main").
pid_t startAgent(int fd) {
    const pid_t peer = spawnPeer("agent");
    unsigned char byte = 0;
    if (peer <= 0 || recv(fd, &byte, 1, 0) != 1)
        return -1;
    return peer;
}

void BM_AgentCallRoundTrip(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = startAgent(fd);
    if (peer <= 0) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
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
    }
    stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_AgentCallRoundTrip)->UseRealTime();

// The same call through a bare client of the RPC layer: what the proxy adds is the gap.
void BM_BareClientCallRoundTrip(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = startAgent(fd);
    if (peer <= 0) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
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
    }
    stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_BareClientCallRoundTrip)->UseRealTime();

void BM_AgentSignalPublishToCallback(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = startAgent(fd);
    if (peer <= 0) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
        KaCoreApplication loop;
        int received = 0;
        NeritVpnConsoleBackendCallbacks callbacks;
        callbacks.stats = [&received](int rx, int, int) { received = rx; };
        neritVpnConsoleBindBackendSignals(benchDomain(getpid()), kAgentPath, callbacks);
        int expected = 0;
        for (auto _ : state) {
            sendByte(fd, peer, "agent", 1);
            ++expected;
            while (received != expected)
                loop.processEvent(true);
        }
        neritVpnConsoleUnbindBackendSignals();
    }
    stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_AgentSignalPublishToCallback)->UseRealTime();

// The same delivery through a bare subscription of the IPC layer.
void BM_BareSignalPublishToCallback(benchmark::State& state) {
    const int fd = boundDatagramSocket(getpid(), "main");
    const pid_t peer = startAgent(fd);
    if (peer <= 0) {
        state.SkipWithError("agent did not start");
        return;
    }
    {
        KaCoreApplication loop;
        int received = 0;
        const ka::ipc::Registry registry(benchDomain(getpid()), kAgentPath);
        ka::ipc::Signal<int, int, int> stats(registry, "stats");
        auto subscription = stats.connect([&received](int rx, int, int) { received = rx; }, false);
        int expected = 0;
        for (auto _ : state) {
            sendByte(fd, peer, "agent", 1);
            ++expected;
            while (received != expected)
                loop.processEvent(true);
        }
    }
    stopPeer(peer);
    close(fd);
}
BENCHMARK(BM_BareSignalPublishToCallback)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv(kRoleVariable)) {
        const char* peer = std::getenv(kPeerVariable);
        const pid_t parent = peer != nullptr ? static_cast<pid_t>(std::atoi(peer)) : 0;
        if (std::strcmp(role, "datagram") == 0)
            return runDatagramEcho(parent);
        const int code = runAgent(parent);
        shm_unlink(
            ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
        return code;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlinkDomain(benchDomain(getpid()));
    shm_unlink(ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())).c_str());
    return 0;
}
