/*
 * Plays the server side of a TCP conversation inside a test. The constructor binds and listens,
 * after which the test checks ok(), hands port() to the code under test, calls accept() and reads
 * from the peer with readBytes() or readLine(). One accepted connection is held at a time, and -1
 * marks a descriptor that is not open.
 */
#pragma once

// A TCP listener on 127.0.0.1 with a port chosen by the system, for tests that
// need a real peer. Every wait is bounded by the caller's timeout.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class KaLoopbackListener {
public:
    KaLoopbackListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) {
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the system for a free port; getsockname below writes the chosen one back
        // into address, and ntohs turns it into host byte order for port().
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            // Resetting to -1 makes ok() false and keeps the destructor from closing the
            // descriptor again.
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
    }

    ~KaLoopbackListener() {
        closeConnection();
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }

    // A copy would hold the same descriptors, and both destructors would close them.
    KaLoopbackListener(const KaLoopbackListener&) = delete;
    KaLoopbackListener& operator=(const KaLoopbackListener&) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Only looks: the connection stays queued for accept(), so asking twice gives the same answer
    // while it waits.
    bool hasPendingConnection(int timeoutMs) const { return waitReadable_(listener_, timeoutMs); }

    // Accepts the next connection, replacing any earlier one.
    bool accept(int timeoutMs) {
        // The earlier connection goes even if no new one arrives in time, so after a false result
        // there is nothing to read from.
        closeConnection();
        if (!hasPendingConnection(timeoutMs)) {
            return false;
        }
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

    // Reads until `count` bytes arrived, the peer closed or the timeout passed; returns what arrived.
    std::string readBytes(std::size_t count, int timeoutMs) {
        std::string data;
        // One deadline covers the whole call, so a peer that sends in small pieces cannot stretch
        // the wait with each piece.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (data.size() < count && connection_ >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitReadable_(connection_, static_cast<int>(left.count()))) {
                break;
            }
            char buffer[4096];
            // Never asks for more than is still missing, so later bytes stay in the socket for the
            // next read. With count 5000 the first recv takes at most 4096 bytes and, if it gets
            // them all, the next at most 904.
            const std::size_t wanted = std::min(sizeof buffer, count - data.size());
            const ssize_t received = ::recv(connection_, buffer, wanted, 0);
            // Zero means the peer closed and a negative value an error; either way the caller gets
            // what arrived before.
            if (received <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(received));
        }
        return data;
    }

    // Reads one line including its line feed (or whatever arrived before the timeout).
    std::string readLine(int timeoutMs) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.empty() || line.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Reads byte by byte so that nothing after the line feed is consumed: from "ab\ncd"
            // this returns "ab\n" and leaves "cd" for the next read.
            const std::string next = left.count() > 0 ? readBytes(1, static_cast<int>(left.count())) : std::string();
            // Empty means time ran out, the peer closed or the read failed; the partial line is
            // then returned without a line feed, which is how a caller can tell.
            if (next.empty()) {
                break;
            }
            line += next;
        }
        return line;
    }

    void closeConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            // Makes a second call harmless, as when the destructor follows an explicit close, and
            // lets readBytes() return at once.
            connection_ = -1;
        }
    }

private:
    static bool waitReadable_(int fd, int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // A hang-up or socket error also counts as ready; the recv that follows then reports it.
        return ready > 0;
    }

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};
