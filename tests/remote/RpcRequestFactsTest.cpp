// What a server reads after a request's arguments: the caller's stamp, and the digest it
// answers with, which must be the one the caller kept of what it sent.
#include "remote/RpcRequestFacts.h"

#include "core/types/KaString.h"
#include "ipc/LoopPoller.h"
#include "ipc/PayloadTail.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RingQueuePush.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectHeader.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcMethodClient.h"
#include "remote/RpcRequestDigest.h"

#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_request_facts_test {

namespace {

using namespace ka::ipc;
using Client = RpcMethodClient<bool, KaString>;
using Requests = RingQueue<100, std::uint64_t, std::uint32_t, KaString, KaString>;
using Bytes = std::vector<unsigned char>;

constexpr RpcCallerStamp kStamp{123456789, 987654321};
const KaString kTag = "caller";

detail::PayloadTail tailOf(const Bytes& bytes) {
    return {bytes.empty() ? nullptr : bytes.data(), bytes.size()};
}

Bytes stampBytes(const RpcCallerStamp& stamp) {
    const auto encoded = stamp.encode();
    return Bytes(encoded.begin(), encoded.end());
}

} // namespace

// Only a whole stamp at the tail's start counts, into the stamp and the digest; bytes
// after it count for neither.
TEST(RpcRequestFacts, OnlyAWholeStampAtTheStartCounts) {
    const Bytes stamp = stampBytes(kStamp);
    Bytes later = stamp;
    later.insert(later.end(), {1, 2, 3});
    Bytes otherMarker = stamp;
    otherMarker[0] ^= 0xff;
    const KaString argument = "vpn-7";
    const std::uint64_t kept = Client::requestDigest(kTag, kStamp, argument);
    const std::uint64_t unstamped = RpcRequestDigest::of(nullptr, 0, argument);
    ASSERT_NE(kept, unstamped);
    const struct {
        const char* what;
        Bytes tail;
        bool stamped;
    } cases[] = {
        {"no tail", {}, false},
        {"the stamp", stamp, true},
        {"the stamp, then a later writer's bytes", later, true},
        {"a stamp cut short", Bytes(stamp.begin(), stamp.end() - 1), false},
        {"another marker", otherMarker, false},
    };
    for (const auto& c : cases) {
        const RpcRequestFacts facts = RpcRequestFacts::read(tailOf(c.tail), argument);
        ASSERT_EQ(facts.stamp.has_value(), c.stamped) << c.what;
        if (c.stamped) {
            EXPECT_EQ(facts.stamp->startTicks, kStamp.startTicks) << c.what;
            EXPECT_EQ(facts.stamp->deadlineMs, kStamp.deadlineMs) << c.what;
        }
        EXPECT_EQ(facts.digest, c.stamped ? kept : unstamped) << c.what;
    }
}

// Another argument or another stamp is another request.
TEST(RpcRequestFacts, DigestTellsRequestsApart) {
    const Bytes stamp = stampBytes(kStamp);
    const std::uint64_t digest = RpcRequestFacts::read(tailOf(stamp), KaString("vpn-7")).digest;
    EXPECT_EQ(RpcRequestFacts::read(tailOf(stamp), KaString("vpn-7")).digest, digest);
    EXPECT_NE(RpcRequestFacts::read(tailOf(stamp), KaString("vpn-8")).digest, digest);
    const Bytes later = stampBytes(RpcCallerStamp{kStamp.startTicks, kStamp.deadlineMs + 1});
    EXPECT_NE(RpcRequestFacts::read(tailOf(later), KaString("vpn-7")).digest, digest);
    const Bytes restarted = stampBytes(RpcCallerStamp{kStamp.startTicks + 1, kStamp.deadlineMs});
    EXPECT_NE(RpcRequestFacts::read(tailOf(restarted), KaString("vpn-7")).digest, digest);
}

class RpcRequestFactsQueueTest : public ::testing::Test {
protected:
    test::IpcTestDomain domain_;
    Registry registry_{domain_.name(), "obj"};
};

// Through a real queue, pushed as a client pushes (the stamp after the arguments where
// it fits): the server reads the digest the client kept, also when the arguments leave
// no room for the stamp and the request goes without it.
TEST_F(RpcRequestFactsQueueTest, ServerReadsTheDigestItsCallerKept) {
    domain_.track(detail::make_shm_name(domain_.name(), "obj", "requests"));
    Requests queue(registry_, "requests");
    std::vector<RpcRequestFacts> taken;
    auto subscription =
        queue.connect([&taken](std::uint64_t, std::uint32_t, const KaString&, const KaString& argument,
                               detail::PayloadTail tail) { taken.push_back(RpcRequestFacts::read(tail, argument)); });
    // Call id, pid, the tag and the argument, each text after its length: 26 bytes and
    // the argument's; the stamp fits after an argument of 4050 bytes at most.
    const std::size_t roomForTheStamp = kShmPayloadCapacity - RpcCallerStamp::kSize - 26;
    const struct {
        std::size_t argumentSize;
        bool stamped;
    } cases[] = {{5, true}, {roomForTheStamp, true}, {roomForTheStamp + 1, false}};
    for (const auto& c : cases) {
        const KaString argument(c.argumentSize, 'a');
        const Bytes stamp = stampBytes(kStamp);
        ASSERT_EQ(queue.pushTelling(stamp.data(), stamp.size(), 1, 2, kTag, argument), RingQueuePush::Pushed);
        taken.clear();
        detail::LoopPoller::instance().tick_();
        ASSERT_EQ(taken.size(), 1u) << c.argumentSize;
        EXPECT_EQ(taken.front().stamp.has_value(), c.stamped) << c.argumentSize;
        EXPECT_EQ(taken.front().digest, Client::requestDigest(kTag, kStamp, argument)) << c.argumentSize;
    }
}

} // namespace rpc_request_facts_test
