#pragma once

// The baseline of the IPC benchmarks: one byte there and back between two processes
// blocked in recv on AF_UNIX datagram sockets (or waiting as a loop does, DatagramWait).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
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

// How each side waits for its byte: blocked in recv, or as an event loop waits for a
// wake-up datagram: poll on its post and terminate eventfds, its watch set and the socket,
// then every pending datagram taken with one recvmmsg (which meets the empty socket once).
// The second is what the IPC layer's round trip cannot do without.
enum class DatagramWait { Receive, LoopPoll };

// The loop's descriptors beside the socket; a LoopPoll side receives through wait().
class DatagramWaiter {
public:
    DatagramWaiter(int fd, DatagramWait how)
        : fd_(fd), how_(how), eventFds_{eventfd(0, EFD_CLOEXEC), eventfd(0, EFD_CLOEXEC)},
          watchSet_(epoll_create1(EPOLL_CLOEXEC)) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors_[i] = iovec{buffers_[i], sizeof(buffers_[i])};
            messages_[i] = mmsghdr{};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    ~DatagramWaiter() {
        close(eventFds_[0]);
        close(eventFds_[1]);
        close(watchSet_);
    }
    DatagramWaiter(const DatagramWaiter&) = delete;
    DatagramWaiter& operator=(const DatagramWaiter&) = delete;

    // The first byte that came, or -1.
    int wait() {
        unsigned char byte = 0;
        if (how_ == DatagramWait::Receive)
            return recv(fd_, &byte, 1, 0) == 1 ? byte : -1;
        pollfd descriptors[4] = {
            {eventFds_[0], POLLIN, 0}, {eventFds_[1], POLLIN, 0}, {watchSet_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(descriptors, 4, -1) <= 0)
            return -1;
        const int count = recvmmsg(fd_, messages_, kBatch, MSG_DONTWAIT, nullptr);
        return count > 0 && messages_[0].msg_len == 1 ? buffers_[0][0] : -1;
    }

private:
    static constexpr std::size_t kBatch = 64;
    int fd_;
    DatagramWait how_;
    int eventFds_[2];
    int watchSet_;
    unsigned char buffers_[kBatch][64];
    iovec vectors_[kBatch];
    mmsghdr messages_[kBatch];
};

// The baseline's peer, bound as "echo": says it is ready with a 1, then answers every byte
// to the parent's "main" until it gets a 0.
inline int runDatagramEcho(const BenchDatagramNames& names, pid_t parent, DatagramWait how = DatagramWait::Receive) {
    const int fd = names.bind(getpid(), "echo");
    if (fd < 0)
        return 2;
    DatagramWaiter waiter(fd, how);
    names.sendByte(fd, parent, "main", 1); // ready
    for (int byte = waiter.wait(); byte > 0; byte = waiter.wait())
        names.sendByte(fd, parent, "main", static_cast<unsigned char>(byte));
    close(fd);
    return 0;
}

// The baseline's body: spawnEcho starts the peer running runDatagramEcho (waiting the same
// way); one iteration is one round trip.
inline void runDatagramPingPong(benchmark::State& state, const BenchDatagramNames& names,
                                const std::function<pid_t()>& spawnEcho, DatagramWait how = DatagramWait::Receive) {
    const int fd = names.bind(getpid(), "main");
    const pid_t peer = spawnEcho();
    unsigned char byte = 0;
    if (fd < 0 || peer <= 0 || recv(fd, &byte, 1, 0) != 1) {
        state.SkipWithError("peer did not start");
        return;
    }
    DatagramWaiter waiter(fd, how);
    for (auto _ : state) {
        names.sendByte(fd, peer, "echo", 1);
        waiter.wait();
    }
    names.sendByte(fd, peer, "echo", 0);
    int status = 0;
    waitpid(peer, &status, 0);
    close(fd);
}

} // namespace ka::bench
