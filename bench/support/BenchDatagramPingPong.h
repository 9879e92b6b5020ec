#pragma once

// The baseline of the IPC benchmarks: one byte there and back between two processes
// blocked in recv on AF_UNIX datagram sockets.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ka::bench {

// Abstract socket names "<prefix><side>_<pid>": one per process and side, and nothing left
// in the file system. Each program has its own prefix, apart from the library's addresses.
class BenchDatagramNames {
public:
    constexpr explicit BenchDatagramNames(const char* prefix) : prefix_(prefix) {}

    socklen_t address(pid_t pid, const char* side, sockaddr_un& address) const {
        std::memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        const std::string name = std::string(prefix_) + side + "_" + std::to_string(pid);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }

    // A socket bound to the name; -1 if it cannot be had.
    int bind(pid_t pid, const char* side) const {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un named;
        const socklen_t length = address(pid, side, named);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&named), length) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void sendByte(int fd, pid_t pid, const char* side, unsigned char byte) const {
        sockaddr_un named;
        const socklen_t length = address(pid, side, named);
        sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&named), length);
    }

private:
    const char* prefix_;
};

// The baseline's peer, bound as "echo": says it is ready with a 1, then answers every byte
// to the parent's "main" until it gets a 0.
inline int runDatagramEcho(const BenchDatagramNames& names, pid_t parent) {
    const int fd = names.bind(getpid(), "echo");
    if (fd < 0)
        return 2;
    names.sendByte(fd, parent, "main", 1); // ready
    unsigned char byte = 0;
    while (recv(fd, &byte, 1, 0) == 1 && byte != 0)
        names.sendByte(fd, parent, "main", byte);
    close(fd);
    return 0;
}

// The baseline's body: spawnEcho starts the peer running runDatagramEcho; one iteration is
// one round trip.
inline void runDatagramPingPong(benchmark::State& state, const BenchDatagramNames& names,
                                const std::function<pid_t()>& spawnEcho) {
    const int fd = names.bind(getpid(), "main");
    const pid_t peer = spawnEcho();
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("peer did not start");
        return;
    }
    for (auto _ : state) {
        names.sendByte(fd, peer, "echo", 1);
        recv(fd, &byte, 1, 0);
    }
    names.sendByte(fd, peer, "echo", 0);
    int status = 0;
    waitpid(peer, &status, 0);
    close(fd);
}

} // namespace ka::bench
