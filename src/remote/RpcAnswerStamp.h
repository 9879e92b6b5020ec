#pragma once

#include "ipc/PayloadTail.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ka::ipc {

// What an answer carries, after its last field: the process that answered (its pid and
// start time, for a pid names one process only together with it). Its caller can trust
// these bytes as far as it trusts whoever may write its response queue: a caller whose
// queue only its own account and root can write learns from them which process serves
// the procedure. Readers that know nothing of it ignore it.
//
// Bytes: u32 marker, u32 pid, u64 start time in clock ticks since boot.
struct RpcAnswerStamp {
    static constexpr std::uint32_t kMarker = 0x3153414bu; // "KAS1"
    static constexpr std::size_t kSize = 16;

    std::uint32_t pid = 0;
    std::uint64_t startTicks = 0;

    // This process's stamp.
    static RpcAnswerStamp ofThisProcess();

    std::array<unsigned char, kSize> encode() const;
    // The stamp at the start of an answer's tail; none when the tail holds no stamp.
    static std::optional<RpcAnswerStamp> decode(detail::PayloadTail tail);

    bool operator==(const RpcAnswerStamp&) const = default;
};

} // namespace ka::ipc
