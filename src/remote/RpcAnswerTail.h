#pragma once

#include "ipc/PayloadTail.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcRequestDigest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ka::ipc {

// What a server writes after an answer's last field and its caller reads there: the
// answerer's stamp (RpcAnswerStamp), then the digest of the request answered
// (RpcRequestDigest). A digest counts only after a stamp, as servers write both or none.
struct RpcAnswerTail {
    static constexpr std::size_t kSize = RpcAnswerStamp::kSize + RpcRequestDigest::kSize;

    std::optional<RpcAnswerStamp> stamp;
    std::optional<std::uint64_t> requestDigest;

    static std::array<unsigned char, kSize> encode(const RpcAnswerStamp& stamp, std::uint64_t requestDigest);
    // What an answer's tail says; nothing of a part it does not hold.
    static RpcAnswerTail decode(detail::PayloadTail tail);

    bool operator==(const RpcAnswerTail&) const = default;
};

} // namespace ka::ipc
