#pragma once

#include "ipc/PayloadTail.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ka::ipc {

// What a request carries, after its last field, so that a server can tell a request
// nobody waits for any more: the calling process's start time (a pid names one process
// only together with it) and the moment the caller stops waiting. Readers that know
// nothing of it ignore it, and the queue's slots and element types stay as they are.
//
// Bytes: u32 marker, u64 start time of the caller in clock ticks since boot, u64 deadline
// in milliseconds of CLOCK_MONOTONIC (0: the caller waits without a limit).
class RpcCallerStamp {
public:
    static constexpr std::uint32_t kMarker = 0x3153434bu; // "KCS1"
    static constexpr std::size_t kSize = 20;

    std::uint64_t startTicks = 0;
    std::uint64_t deadlineMs = 0;

    // This process's stamp for a call that waits timeoutMs (0 or less: no limit).
    static RpcCallerStamp forCall(int timeoutMs);

    std::array<unsigned char, kSize> encode() const;
    // The stamp at the start of an element's tail; none when the tail holds no stamp.
    static std::optional<RpcCallerStamp> decode(detail::PayloadTail tail);

    // True when nobody waits for the request any more: its deadline has passed, or the
    // caller's pid names no process or a process that began at another time. Without a
    // stamp (a peer that writes none) only a pid that names no process counts.
    static bool requestAbandoned(std::uint32_t callerPid, const std::optional<RpcCallerStamp>& stamp);
};

} // namespace ka::ipc
