#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ka::ipc::detail {

// The name of a process's wake-up address: an abstract unix datagram address, so the
// socket's name is a NUL followed by this text. Publishers send to it and the tables'
// forgery checks look for it in /proc/net/unix (listed there with "@" for the NUL).
class IpcWakeupAddress {
public:
    static constexpr std::string_view kPrefix = "ka_ipc_notify_";
    // The longest name: the prefix and ten digits.
    static constexpr std::size_t kMaxLength = kPrefix.size() + 10;

    static std::string name(std::uint32_t pid) {
        char text[kMaxLength];
        return std::string(text, write(pid, text));
    }

    // Writes the name into out (room for kMaxLength) and returns its length: the form a
    // publisher builds at every wake-up, without an allocation.
    static std::size_t write(std::uint32_t pid, char* out) {
        std::memcpy(out, kPrefix.data(), kPrefix.size());
        char* const end = std::to_chars(out + kPrefix.size(), out + kMaxLength, pid).ptr;
        return static_cast<std::size_t>(end - out);
    }
};

} // namespace ka::ipc::detail
