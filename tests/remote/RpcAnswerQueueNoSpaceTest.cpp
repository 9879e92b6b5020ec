// A client that keeps its answers to its account, made while /dev/shm is full: nothing
// holds its answer queue's name, so the making fails as any object's does then, naming
// the queue and ENOSPC, rather than counting the name as held (by this very account),
// which would have the client wait for a root server to make a queue nobody makes. Once
// there is space the client is made with its own queue. In a child whose /dev/shm is a
// small tmpfs of its own that the test fills.

#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmNoSpace.h"
#include "remote/RpcMethodClient.h"

#include "support/KaMountNamespace.h"
#include "support/KaSmallShm.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_answer_queue_no_space_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client0 = RpcMethodClient<bool>;

constexpr std::size_t kShmBytes = 4 << 20;
constexpr const char* kDomain = "nospace";
constexpr const char* kObject = "ns/obj";
constexpr const char* kProcedure = "test/no";

// In the child, on its small /dev/shm.
TEST(RpcAnswerQueueNoSpaceChild, TheClientFailsNamingItsQueueAndIsMadeOnceThereIsSpace) {
    if (!kalyx::test::inSmallShm())
        GTEST_SKIP() << "runs only as RpcAnswerQueueNoSpace's child, on a /dev/shm of its own";
    const KaString queue =
        detail::make_shm_name(kDomain, kObject, rpcResponseQueueName(kProcedure, static_cast<std::uint32_t>(getpid())));
    ASSERT_TRUE(kalyx::test::fillShm()) << "/dev/shm could not be filled";
    std::string failure = "<made>";
    try {
        Client0 client(kDomain, kObject, kProcedure, "t", RpcAnswerQueue::OwnerOnly);
        if (const auto held = client.answerQueueHeldBy())
            failure = "held by " + std::string(held->text());
    } catch (const detail::ShmNoSpace& full) {
        failure = full.what();
    }
    EXPECT_NE(failure.find(std::string(shmPath(queue))), std::string::npos) << failure;
    EXPECT_NE(failure.find("ENOSPC"), std::string::npos) << failure;
    EXPECT_FALSE(shmExists(queue)) << "something part-made was left at the name";

    ASSERT_TRUE(kalyx::test::unfillShm());
    Client0 client(kDomain, kObject, kProcedure, "t", RpcAnswerQueue::OwnerOnly);
    EXPECT_FALSE(client.answerQueueHeldBy());
    EXPECT_TRUE(client.answerQueuePrivate());
}

TEST(RpcAnswerQueueNoSpace, TheClientFailsNamingItsQueueAndIsMadeOnceThereIsSpace) {
    if (!kalyx::test::canMakeMountNamespace())
        GTEST_SKIP() << "needs root: a /dev/shm of its own";
    const kalyx::test::ChildProcessResult result = kalyx::test::runTestWithSmallShm(
        "RpcAnswerQueueNoSpaceChild.TheClientFailsNamingItsQueueAndIsMadeOnceThereIsSpace", kShmBytes, 60s);
    if (result.exited && result.exitCode == 77)
        GTEST_SKIP() << "no /dev/shm of its own could be made\n" << result.describe();
    EXPECT_TRUE(result.succeeded()) << result.describe();
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.describe();
}

} // namespace

} // namespace rpc_answer_queue_no_space_test
