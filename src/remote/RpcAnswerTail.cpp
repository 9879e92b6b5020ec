/*
 * Joins the answerer's stamp and the request digest into one block of bytes, and splits such a
 * block again by handing each part to its own decoder.
 */
#include "remote/RpcAnswerTail.h"

#include <cstring>

namespace ka::ipc {

std::array<unsigned char, RpcAnswerTail::kSize> RpcAnswerTail::encode(const RpcAnswerStamp& stamp,
                                                                      std::uint64_t requestDigest) {
    std::array<unsigned char, kSize> bytes{};
    const auto stampBytes = stamp.encode();
    const auto digestBytes = RpcRequestDigest::encode(requestDigest);
    std::memcpy(bytes.data(), stampBytes.data(), stampBytes.size());
    std::memcpy(bytes.data() + stampBytes.size(), digestBytes.data(), digestBytes.size());
    return bytes;
}

RpcAnswerTail RpcAnswerTail::decode(detail::PayloadTail tail) {
    RpcAnswerTail read;
    read.stamp = RpcAnswerStamp::decode(tail);
    // A decoded stamp proves the tail holds at least 16 bytes, so the subtraction cannot wrap; a
    // 16-byte tail passes on a size of 0.
    if (read.stamp)
        read.requestDigest =
            RpcRequestDigest::decode({tail.data + RpcAnswerStamp::kSize, tail.size - RpcAnswerStamp::kSize});
    return read;
}

} // namespace ka::ipc
