// What a server writes after an answer's fields and its caller reads there: the answerer's
// stamp, then the digest of the request answered.
#include "remote/RpcAnswerTail.h"

#include "remote/RpcAnswerStamp.h"
#include "remote/RpcRequestDigest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_answer_tail_test {

namespace {

using ka::ipc::RpcAnswerStamp;
using ka::ipc::RpcAnswerTail;
using ka::ipc::RpcRequestDigest;
using Bytes = std::vector<unsigned char>;

constexpr RpcAnswerStamp kStamp{4242, 99};
constexpr std::uint64_t kDigest = 0x0123456789abcdefULL;

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

template <typename Array>
Bytes bytesOf(const Array& array) {
    return Bytes(array.begin(), array.end());
}

} // namespace

// A digest counts only after a stamp: a server writes both or neither, and a reader that
// knows only the stamp still finds it at the start.
TEST(RpcAnswerTail, DigestCountsOnlyAfterAStamp) {
    const Bytes written = bytesOf(RpcAnswerTail::encode(kStamp, kDigest));
    const Bytes stamp = bytesOf(kStamp.encode());
    const Bytes digest = bytesOf(RpcRequestDigest::encode(kDigest));
    ASSERT_EQ(written, joined({stamp, digest})) << "the stamp first, where older readers look for it";
    Bytes otherMarker = written;
    otherMarker[0] ^= 0xff;
    const struct {
        const char* what;
        Bytes tail;
        bool stamped;
        bool digested;
    } cases[] = {
        {"nothing", {}, false, false},
        {"as a server writes it", written, true, true},
        {"then a later writer's bytes", joined({written, {7, 7, 7}}), true, true},
        {"a stamp alone (a server that names no request)", stamp, true, false},
        {"a digest cut short", Bytes(written.begin(), written.end() - 1), true, false},
        {"a digest where the stamp belongs", joined({digest, Bytes(RpcAnswerStamp::kSize, 0)}), false, false},
        {"a digest after bytes that are no stamp", joined({Bytes(RpcAnswerStamp::kSize, 0), digest}), false, false},
        {"another stamp's marker", otherMarker, false, false},
    };
    for (const auto& c : cases) {
        const RpcAnswerTail read = RpcAnswerTail::decode({c.tail.empty() ? nullptr : c.tail.data(), c.tail.size()});
        EXPECT_EQ(read.stamp, c.stamped ? std::optional(kStamp) : std::nullopt) << c.what;
        EXPECT_EQ(read.requestDigest, c.digested ? std::optional(kDigest) : std::nullopt) << c.what;
    }
}

} // namespace rpc_answer_tail_test
