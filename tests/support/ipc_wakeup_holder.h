#pragma once

// Another process's hold on a pid's wake-up address, as any account can take it: a
// datagram socket bound to the address, which then gets every wake-up meant for the pid.

#include "ipc/LoopPoller.h"

#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace ka::ipc::test {

class WakeupAddressHolder {
public:
    explicit WakeupAddressHolder(pid_t pid) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        socklen_t length = 0;
        detail::LoopPoller::IpcWakeup::fillAddr_(static_cast<std::uint32_t>(pid), address, length);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            release();
    }
    ~WakeupAddressHolder() { release(); }
    WakeupAddressHolder(const WakeupAddressHolder&) = delete;
    WakeupAddressHolder& operator=(const WakeupAddressHolder&) = delete;

    bool holds() const { return fd_ >= 0; }
    // Lets the address go.
    void release() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

} // namespace ka::ipc::test
