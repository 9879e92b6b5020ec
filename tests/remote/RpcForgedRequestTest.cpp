// A request's call id, caller pid, tag and stamp are written by whoever pushes it, and
// every account that may write a server's request queue can name any caller there. The
// server answers such a request into the named caller's own queue; the answer carries the
// digest of the request it answers, and a call takes only an answer to its own request.
#include "core/runtime/KaCoreApplication.h"
#include "remote/KaRemoteObject.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcMethodClient.h"
#include "remote/RpcRequestDigest.h"
#include "remote/RpcResponseRoute.h"

#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_forged_request_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client1 = RpcMethodClient<bool, KaString>;

constexpr const char* kPath = "ns/obj";

class RpcForgedRequestTest : public ::testing::Test {
protected:
    void SetUp() override { trackTestRemote(domain_, kPath); }

    IpcTestDomain domain_;
    Registry target_{domain_.name(), kPath};
};

// Another account's request naming this process, with the id this client's call gets and
// this process's true stamp, stands before the call's own in the queue: its answer (false)
// comes first and is dropped; the call gets its own (true).
TEST_F(RpcForgedRequestTest, ARequestPushedInTheCallersNameDoesNotAnswerItsCall) {
    KaCoreApplication loop;
    RpcRequest1 requests(target_, rpcRequestQueueName("test/echo"));
    Client1 echo(domain_.name(), kPath, "test/echo", "caller");
    const auto stamp = RpcCallerStamp::forCall(60000).encode();
    ASSERT_TRUE(requests.pushWithTail(stamp.data(), stamp.size(), 1, selfPid(), "caller", "no"));
    std::atomic<int> result{-1};
    std::unique_ptr<KaTestRemote> object;
    loop.postEvent([&] { result = echo.call("yes", 10000) ? 1 : 0; });
    loop.postEvent([&] { object = std::make_unique<KaTestRemote>(domain_.name(), "ns", "obj"); });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
    EXPECT_EQ(result, 1) << echo.lastError();
    EXPECT_TRUE(echo.lastOutcome().answered);
    EXPECT_EQ(echo.route()->foreignAnswerCount(), 1u);
    // The client's next call is its own as ever.
    std::atomic<int> again{-1};
    loop.postEvent([&] { again = echo.call("no", 10000) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return again >= 0; }));
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(echo.lastOutcome().answered);
}

// Given-up calls are remembered with their digest: a late answer to another request
// neither settles the id nor reaches the late-answer handler; the call's own does.
TEST(RpcForgedAnswerRoute, AnswersToOtherRequestsSettleNothing) {
    auto membership = RpcResponseRoute::join("d", "o", "forged-route", {});
    RpcResponseRoute& route = *membership.route;
    int late = 0;
    route.onLateAnswer(membership.token, [&late](std::uint64_t, bool, const KaString&, bool) { ++late; });
    const struct {
        std::optional<std::uint64_t> sent;
        std::optional<std::uint64_t> answered;
        bool taken;
    } cases[] = {
        {7, 8, false},           // another request's answer
        {7, 7, true},            // its own
        {7, std::nullopt, true}, // a server that names no request
        {std::nullopt, 8, true}, // a caller that kept no digest
    };
    for (const auto& c : cases) {
        auto waiting = std::make_shared<RpcCallState>();
        waiting->requestDigest = c.sent;
        const std::uint64_t id = route.open(membership.token, waiting);
        route.deliver(id, true, "", true, std::nullopt, c.answered);
        EXPECT_EQ(!waiting->waiting, c.taken) << id;
        EXPECT_EQ(route.conclude(id), c.taken) << id;

        // The same answer after the call gave up (conclude remembered it, or it was taken).
        const int before = late;
        route.deliver(id, true, "", true, std::nullopt, c.answered);
        EXPECT_EQ(late, before) << "neither another request's answer nor one to a taken call is a late answer";
        if (!c.taken) {
            route.deliver(id, true, "", true, std::nullopt, c.sent);
            EXPECT_EQ(late, before + 1) << "its own late answer reaches the handler";
        }
    }
    EXPECT_EQ(route.foreignAnswerCount(), 2u);
    route.leave(membership.token);
}

} // namespace

} // namespace rpc_forged_request_test
