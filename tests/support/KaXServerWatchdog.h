#pragma once

// Bounds how long a program (a benchmark) waits on its private X server. Xlib waits for a
// reply without a limit, and a process whose core application caught SIGTERM only stops
// its loops, so a program blocked in an X call ignores the signal. From a thread of its
// own the watchdog asks the server for a reply once a second on a connection of its own,
// every wait bounded; when none comes within the limit it says so on standard error and
// ends the process with status 1. Once SIGINT or SIGTERM has reached the process it ends
// it with status 143 unless the process ends by itself within two seconds. Either way it
// first runs what it was given to run before the end (ending the server, whose files
// would outlive a server killed with the process).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kalyx::test {

class KaXServerWatchdog {
public:
    static constexpr int kStopSignalStatus = 143;

    // display: ":N" of a local server that needs no authorisation (as KaXvfbServer starts).
    // beforeEnd runs on the watchdog's thread just before it ends the process.
    KaXServerWatchdog(std::string display, std::chrono::milliseconds limit, std::function<void()> beforeEnd = {})
        : display_(std::move(display)), limit_(limit), beforeEnd_(std::move(beforeEnd)), thread_([this] { run_(); }) {}

    ~KaXServerWatchdog() {
        stop_.store(true);
        thread_.join();
    }

    KaXServerWatchdog(const KaXServerWatchdog&) = delete;
    KaXServerWatchdog& operator=(const KaXServerWatchdog&) = delete;

private:
    // Whether the server answers within the limit, on a connection of its own. A server that
    // refuses the connection has answered too.
    bool ping() {
        const int fd = connect_();
        if (fd < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        // Connection set-up, little-endian, protocol 11.0, no authorisation.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char head[8] = {};
        bool answered = send_(fd, setup, sizeof setup) && receive_(fd, head, sizeof head, deadline);
        if (answered && head[0] == 1) {
            // The rest of the set-up reply, then GetInputFocus (opcode 43), whose reply is 32 bytes.
            std::string rest(static_cast<std::size_t>(head[6] | (head[7] << 8)) * 4, '\0');
            const unsigned char request[4] = {43, 0, 1, 0};
            unsigned char reply[32] = {};
            answered = receive_(fd, reinterpret_cast<unsigned char*>(rest.data()), rest.size(), deadline) &&
                       send_(fd, request, sizeof request) && receive_(fd, reply, sizeof reply, deadline) &&
                       reply[0] == 1;
        }
        ::close(fd);
        return answered;
    }

    void run_() {
        auto nextPing = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            const auto now = std::chrono::steady_clock::now();
            checkStopSignal_(now);
            if (now >= nextPing) {
                if (!ping() && !stop_.load())
                    end_("the X server " + display_ + " did not answer within " + std::to_string(limit_.count()) +
                             " ms; giving up",
                         1);
                nextPing = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void checkStopSignal_(std::chrono::steady_clock::time_point now) {
        if (!stopSignalReached_())
            return;
        if (stopSignalSeen_ == std::chrono::steady_clock::time_point{})
            stopSignalSeen_ = now;
        else if (now - stopSignalSeen_ > std::chrono::seconds(2))
            end_("stopped by a signal while waiting", kStopSignalStatus);
    }

    // Whether SIGINT or SIGTERM reached the process, as the core application records it.
    // Defined in KaXServerWatchdog.cpp, so that this header needs no framework header and
    // may follow Xlib's, whose macros break them.
    static bool stopSignalReached_();

    // From here on a thread whose connection to an X server is lost waits for the watchdog
    // to end the process. In KaXServerWatchdog.cpp, which may include Xlib.
    static void holdLostConnections_();

    [[noreturn]] void end_(const std::string& why, int status) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        // Ending the server fails the X call another thread is blocked in, whose lost
        // connection would otherwise end the process first, with its own status, while
        // the server's files are still there.
        holdLostConnections_();
        if (beforeEnd_)
            beforeEnd_();
        ::_exit(status);
    }

    // The server's abstract socket first, then its socket file, as Xlib connects: another
    // server that starts with -displayfd and tries this display number removes the file of
    // the server that holds it, which still answers on the abstract socket.
    int connect_() const {
        if (display_.size() < 2 || display_[0] != ':')
            return -1;
        const std::string path = "/tmp/.X11-unix/X" + display_.substr(1);
        for (const bool abstract : {true, false}) {
            const int fd = connectTo_(path, abstract);
            if (fd >= 0)
                return fd;
        }
        return -1;
    }

    static int connectTo_(const std::string& path, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0; // an abstract name starts with a NUL byte
        if (offset + path.size() >= sizeof address.sun_path)
            return -1;
        path.copy(address.sun_path + offset, path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool send_(int fd, const unsigned char* bytes, std::size_t size) {
        return transfer_(fd, POLLOUT, size, std::chrono::steady_clock::now() + limit_,
                         [&](std::size_t done) { return ::send(fd, bytes + done, size - done, MSG_NOSIGNAL); });
    }

    bool receive_(int fd, unsigned char* bytes, std::size_t size, std::chrono::steady_clock::time_point deadline) {
        return transfer_(fd, POLLIN, size, deadline,
                         [&](std::size_t done) { return ::recv(fd, bytes + done, size - done, 0); });
    }

    // Moves size bytes one way, a step at a time once the socket is ready for it; false
    // when the deadline passes or the peer fails or closes first.
    template <typename Step>
    bool transfer_(int fd, short events, std::size_t size, std::chrono::steady_clock::time_point deadline, Step step) {
        std::size_t done = 0;
        while (done < size) {
            if (!waitFor_(fd, events, deadline))
                return false;
            const ssize_t count = step(done);
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count <= 0)
                return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Waits in short slices, so that a stop signal is still seen while the server is silent.
    bool waitFor_(int fd, short events, std::chrono::steady_clock::time_point deadline) {
        while (!stop_.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            checkStopSignal_(now);
            pollfd descriptor{fd, events, 0};
            const int ready = ::poll(&descriptor, 1, 50);
            if (ready > 0)
                return (descriptor.revents & events) != 0;
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    const std::string display_;
    const std::chrono::milliseconds limit_;
    const std::function<void()> beforeEnd_;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point stopSignalSeen_{};
    std::thread thread_;
};

} // namespace kalyx::test
