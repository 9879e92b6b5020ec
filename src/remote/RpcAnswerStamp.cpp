/*
 * Turns the identity of an answering process into 16 bytes and back, copying each field in the
 * host's byte order, so both ends must share it.
 */
#include "remote/RpcAnswerStamp.h"

#include "ipc/ProcessStartTime.h"

#include <cstring>
#include <unistd.h>

namespace ka::ipc {

RpcAnswerStamp RpcAnswerStamp::ofThisProcess() {
    return {static_cast<std::uint32_t>(::getpid()), detail::ProcessStartTime::ofThisProcess()};
}

std::array<unsigned char, RpcAnswerStamp::kSize> RpcAnswerStamp::encode() const {
    std::array<unsigned char, kSize> bytes{};
    std::memcpy(bytes.data(), &kMarker, sizeof(kMarker));
    std::memcpy(bytes.data() + 4, &pid, sizeof(pid));
    std::memcpy(bytes.data() + 8, &startTicks, sizeof(startTicks));
    return bytes;
}

std::optional<RpcAnswerStamp> RpcAnswerStamp::decode(detail::PayloadTail tail) {
    std::uint32_t marker = 0;
    // The size is checked before the marker is read. A tail longer than 16 bytes passes, which
    // lets RpcAnswerTail put a digest behind the stamp.
    if (tail.data == nullptr || tail.size < kSize)
        return std::nullopt;
    std::memcpy(&marker, tail.data, sizeof(marker));
    if (marker != kMarker)
        return std::nullopt;
    RpcAnswerStamp stamp;
    std::memcpy(&stamp.pid, tail.data + 4, sizeof(stamp.pid));
    std::memcpy(&stamp.startTicks, tail.data + 8, sizeof(stamp.startTicks));
    return stamp;
}

} // namespace ka::ipc
