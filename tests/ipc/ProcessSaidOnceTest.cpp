// What is said once of each process is said again of a later process of its pid, and the
// set forgets the processes that ended: it holds no more than the processes that live.

#include "ipc/ProcessSaidOnce.h"
#include "ipc/ProcessStartTime.h"

#include "support/ipc_child_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace process_said_once_test {

namespace {

using ka::ipc::detail::ProcessSaidOnce;
using ka::ipc::detail::ProcessStartTime;
using ka::ipc::test::ChildProcess;

// Child: says "ready" and runs until the parent's line.
KA_IPC_CHILD_ROLE(saidOfIdle) {
    ka::ipc::test::childSay("ready");
    std::string line;
    ka::ipc::test::childHear(line);
    return 0;
}

TEST(ProcessSaidOnceTest, SaysOncePerProcessAndWordsAndForgetsTheProcessesThatEnded) {
    ProcessSaidOnce said;
    ChildProcess first({"saidOfIdle", "", {}, false});
    ChildProcess second({"saidOfIdle", "", {}, false});
    ASSERT_EQ(first.nextLine(), "ready");
    ASSERT_EQ(second.nextLine(), "ready");
    const auto firstPid = static_cast<std::uint32_t>(first.pid());
    const auto secondPid = static_cast<std::uint32_t>(second.pid());
    const std::uint64_t firstStart = ProcessStartTime::of(firstPid);
    const std::uint64_t secondStart = ProcessStartTime::of(secondPid);
    ASSERT_NE(firstStart, 0u);

    EXPECT_TRUE(said.first(firstPid, firstStart, "held by uid 61003"));
    EXPECT_FALSE(said.first(firstPid, firstStart, "held by uid 61003"));
    EXPECT_TRUE(said.first(firstPid, firstStart, "held by a link"));
    EXPECT_TRUE(said.first(secondPid, secondStart, "held by uid 61003"));
    // A process of the pid that began at another time is another process.
    EXPECT_TRUE(said.first(firstPid, firstStart + 1, "held by uid 61003"));
    EXPECT_EQ(said.processes(), 3u);

    ASSERT_TRUE(first.writeLine("end"));
    EXPECT_EQ(first.wait(), 0);
    // The next process said of makes the set forget the first (and the one of its pid that
    // never ran); the second still runs and is remembered.
    const auto self = static_cast<std::uint32_t>(getpid());
    EXPECT_TRUE(said.first(self, ProcessStartTime::of(self), "held by uid 61003"));
    EXPECT_EQ(said.processes(), 2u);
    EXPECT_FALSE(said.first(secondPid, secondStart, "held by uid 61003"));
    ASSERT_TRUE(second.writeLine("end"));
    EXPECT_EQ(second.wait(), 0);
}

// However many processes live, the set holds no more than its bound: past it, the process
// first said of goes, and may be said of again.
TEST(ProcessSaidOnceTest, PastItsBoundTheSetForgetsTheProcessFirstSaidOf) {
    ProcessSaidOnce said(2);
    ChildProcess first({"saidOfIdle", "", {}, false});
    ChildProcess second({"saidOfIdle", "", {}, false});
    ASSERT_EQ(first.nextLine(), "ready");
    ASSERT_EQ(second.nextLine(), "ready");
    const auto firstPid = static_cast<std::uint32_t>(first.pid());
    const auto secondPid = static_cast<std::uint32_t>(second.pid());
    const auto self = static_cast<std::uint32_t>(getpid());
    const std::uint64_t firstStart = ProcessStartTime::of(firstPid);
    const std::uint64_t secondStart = ProcessStartTime::of(secondPid);

    EXPECT_TRUE(said.first(firstPid, firstStart, "held"));
    EXPECT_TRUE(said.first(secondPid, secondStart, "held"));
    EXPECT_TRUE(said.first(self, ProcessStartTime::of(self), "held"));
    EXPECT_EQ(said.processes(), 2u);
    EXPECT_FALSE(said.first(secondPid, secondStart, "held")) << "the later ones are kept";
    EXPECT_TRUE(said.first(firstPid, firstStart, "held")) << "the first went";
    EXPECT_EQ(said.processes(), 2u);
    for (ChildProcess* child : {&first, &second}) {
        ASSERT_TRUE(child->writeLine("end"));
        EXPECT_EQ(child->wait(), 0);
    }
}

} // namespace

} // namespace process_said_once_test
