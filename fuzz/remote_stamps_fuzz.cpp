// The stamps and digest a peer writes after an element's last field, decoded as their
// readers decode them: a server reads a request's tail as a caller's stamp; a caller reads
// an answer's tail as the answerer's stamp and, after it, the request's digest. Any bytes
// give a value or none; a value comes only from bytes long enough that begin with its
// marker, and encodes back to exactly those bytes.

#include "remote/RpcAnswerStamp.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcRequestDigest.h"

#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

using ka::ipc::RpcAnswerStamp;
using ka::ipc::RpcCallerStamp;
using ka::ipc::RpcRequestDigest;
using ka::ipc::detail::PayloadTail;

// Whether the bytes begin with the marker and hold at least `size` bytes.
bool marked(PayloadTail tail, std::uint32_t marker, std::size_t size) {
    std::uint32_t read = 0;
    if (tail.data == nullptr || tail.size < size)
        return false;
    std::memcpy(&read, tail.data, sizeof(read));
    return read == marker;
}

template <typename Encoded>
bool encodesTo(const Encoded& encoded, PayloadTail tail) {
    return tail.size >= encoded.size() && std::equal(encoded.begin(), encoded.end(), tail.data);
}

void checkCallerStamp(PayloadTail tail) {
    const std::optional<RpcCallerStamp> stamp = RpcCallerStamp::decode(tail);
    KALYX_FUZZ_CHECK(stamp.has_value() == marked(tail, RpcCallerStamp::kMarker, RpcCallerStamp::kSize));
    if (stamp)
        KALYX_FUZZ_CHECK(encodesTo(stamp->encode(), tail));
}

void checkAnswerTail(PayloadTail tail) {
    const std::optional<RpcAnswerStamp> stamp = RpcAnswerStamp::decode(tail);
    KALYX_FUZZ_CHECK(stamp.has_value() == marked(tail, RpcAnswerStamp::kMarker, RpcAnswerStamp::kSize));
    if (!stamp)
        return;
    KALYX_FUZZ_CHECK(encodesTo(stamp->encode(), tail));
    // The digest follows the stamp, as the answer queue's reader takes it.
    const PayloadTail rest{tail.data + RpcAnswerStamp::kSize, tail.size - RpcAnswerStamp::kSize};
    const std::optional<std::uint64_t> digest = RpcRequestDigest::decode(rest);
    KALYX_FUZZ_CHECK(digest.has_value() == marked(rest, RpcRequestDigest::kMarker, RpcRequestDigest::kSize));
    if (digest)
        KALYX_FUZZ_CHECK(encodesTo(RpcRequestDigest::encode(*digest), rest));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An element with no tail hands its reader no bytes at all.
    const PayloadTail tail{size == 0 ? nullptr : data, size};
    checkCallerStamp(tail);
    checkAnswerTail(tail);
    // The digest read on its own, as at the start of any bytes.
    const std::optional<std::uint64_t> digest = RpcRequestDigest::decode(tail);
    KALYX_FUZZ_CHECK(digest.has_value() == marked(tail, RpcRequestDigest::kMarker, RpcRequestDigest::kSize));
    return 0;
}
