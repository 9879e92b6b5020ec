/*
 * Builds the stamp a caller puts on its request, packs it into 20 bytes, and judges from a decoded
 * stamp whether the caller still waits. Deadlines are absolute, so both sides must read the same
 * clock.
 */
#include "remote/RpcCallerStamp.h"

#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryUtil.h"

#include <cstring>

namespace ka::ipc {

RpcCallerStamp RpcCallerStamp::forCall(int timeoutMs) {
    RpcCallerStamp stamp;
    stamp.startTicks = detail::ProcessStartTime::ofThisProcess();
    const std::uint64_t now = detail::nowMs();
    // A clock reading of 0 leaves the deadline at 0, which means no limit. With now at 100000, a
    // timeout of 5000 gives 105000.
    if (timeoutMs > 0 && now != 0)
        stamp.deadlineMs = now + static_cast<std::uint64_t>(timeoutMs);
    return stamp;
}

std::array<unsigned char, RpcCallerStamp::kSize> RpcCallerStamp::encode() const {
    std::array<unsigned char, kSize> bytes{};
    std::memcpy(bytes.data(), &kMarker, sizeof(kMarker));
    std::memcpy(bytes.data() + 4, &startTicks, sizeof(startTicks));
    // The fields are packed without padding, so the deadline starts at 4 + 8 = 12, which need not
    // be aligned for a u64; hence memcpy.
    std::memcpy(bytes.data() + 12, &deadlineMs, sizeof(deadlineMs));
    return bytes;
}

std::optional<RpcCallerStamp> RpcCallerStamp::decode(detail::PayloadTail tail) {
    std::uint32_t marker = 0;
    if (tail.data == nullptr || tail.size < kSize)
        return std::nullopt;
    std::memcpy(&marker, tail.data, sizeof(marker));
    if (marker != kMarker)
        return std::nullopt;
    RpcCallerStamp stamp;
    std::memcpy(&stamp.startTicks, tail.data + 4, sizeof(stamp.startTicks));
    std::memcpy(&stamp.deadlineMs, tail.data + 12, sizeof(stamp.deadlineMs));
    return stamp;
}

bool RpcCallerStamp::requestAbandoned(std::uint32_t callerPid, const std::optional<RpcCallerStamp>& stamp) {
    if (!stamp)
        return detail::pidStateBestEffort_(callerPid) == 1;
    if (stamp->deadlineMs != 0) {
        const std::uint64_t now = detail::nowMs();
        // A deadline of 105000 has not passed at 105000, only from 105001 on. Without a clock
        // reading the process check below decides alone.
        if (now != 0 && now > stamp->deadlineMs)
            return true;
    }
    return detail::ProcessStartTime::ended(callerPid, stamp->startTicks);
}

} // namespace ka::ipc
