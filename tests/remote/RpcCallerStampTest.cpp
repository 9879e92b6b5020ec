/*
 * Checks the stamp a caller appends to its request: that it survives encoding and decoding, and
 * that the verdict on whether a request is still wanted follows from the caller's pid, start time
 * and deadline.
 */
#include "remote/RpcCallerStamp.h"

#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryUtil.h"
#include "support/KaReapedPid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ka::ipc::RpcCallerStamp;
using ka::ipc::detail::PayloadTail;

std::uint32_t ownPid() {
    return static_cast<std::uint32_t>(getpid());
}

} // namespace

TEST(RpcCallerStamp, EncodedStampDecodesAndOtherTailsDoNot) {
    const RpcCallerStamp stamp = RpcCallerStamp::forCall(2000);
    EXPECT_EQ(stamp.startTicks, ka::ipc::detail::ProcessStartTime::ofThisProcess());
    // The clock is read again after the stamp was made, so only 1000 of the 2000 ms are demanded;
    // a slow machine may lose the rest.
    EXPECT_GE(stamp.deadlineMs, ka::ipc::detail::nowMs() + 1000);
    EXPECT_EQ(RpcCallerStamp::forCall(0).deadlineMs, 0u) << "no limit, no deadline";

    unsigned char bytes[RpcCallerStamp::kSize + 3] = {};
    const auto encoded = stamp.encode();
    std::memcpy(bytes, encoded.data(), encoded.size());
    const auto decoded = RpcCallerStamp::decode({bytes, sizeof(bytes)});
    ASSERT_TRUE(decoded) << "later bytes after the stamp are ignored";
    EXPECT_EQ(decoded->startTicks, stamp.startTicks);
    EXPECT_EQ(decoded->deadlineMs, stamp.deadlineMs);

    EXPECT_FALSE(RpcCallerStamp::decode({}));
    // The marker is still intact here, so the missing byte alone must cause the refusal.
    EXPECT_FALSE(RpcCallerStamp::decode({bytes, RpcCallerStamp::kSize - 1}));
    bytes[0] ^= 0xff;
    EXPECT_FALSE(RpcCallerStamp::decode({bytes, sizeof(bytes)})) << "another marker";
}

TEST(RpcCallerStamp, RequestIsAbandonedOnceItsCallerIsGoneOrItsDeadlinePassed) {
    const std::uint64_t ownStart = ka::ipc::detail::ProcessStartTime::ofThisProcess();
    const std::uint64_t now = ka::ipc::detail::nowMs();
    const std::uint32_t gone = kalyx::test::kaReapedChildPid();
    // Each abandoned row with a stamp has a single cause: start time ownStart + 1 plays a reused
    // pid, and its deadline 0 rules out expiry.
    const struct {
        const char* what;
        std::uint32_t pid;
        // Without a stamp the pid alone decides, so a reused pid would pass as living.
        std::optional<RpcCallerStamp> stamp;
        bool abandoned;
    } cases[] = {
        {"living caller, deadline ahead", ownPid(), RpcCallerStamp{ownStart, now + 60000}, false},
        {"living caller, no deadline", ownPid(), RpcCallerStamp{ownStart, 0}, false},
        {"deadline passed", ownPid(), RpcCallerStamp{ownStart, now - 1}, true},
        {"pid of a later process", ownPid(), RpcCallerStamp{ownStart + 1, 0}, true},
        {"pid names no process", gone, RpcCallerStamp{ownStart, 0}, true},
        {"no stamp, living pid", ownPid(), std::nullopt, false},
        {"no stamp, pid names no process", gone, std::nullopt, true},
        {"no stamp, pid 0", 0, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RpcCallerStamp::requestAbandoned(c.pid, c.stamp), c.abandoned) << c.what;
}
