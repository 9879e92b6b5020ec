#pragma once

#include <cstdint>
#include <string>

namespace ka::ipc::detail {

// The name of a process's wake-up address: an abstract unix datagram address, so the
// socket's name is a NUL followed by this text. Publishers send to it and the tables'
// forgery checks look for it in /proc/net/unix (listed there with "@" for the NUL).
class IpcWakeupAddress {
public:
    static std::string name(std::uint32_t pid) { return "ka_ipc_notify_" + std::to_string(pid); }
};

} // namespace ka::ipc::detail
