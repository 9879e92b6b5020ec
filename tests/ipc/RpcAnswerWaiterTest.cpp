// A root server makes a caller's answer queue only for a process that waits for answers
// in the domain: one that maps the domain's subscribers table, as every process of the
// layer that waits lists its answer queues there. A live process that maps nothing of the
// layer's (a sleep, a shell) is no such process, whatever a row or a request names.

#include "ipc/RpcAnswerWaiter.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaReapedPid.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_answer_waiter_test {

namespace {

using ka::ipc::detail::RpcAnswerWaiter;
using ka::ipc::detail::SubscribersRegistryTable;
using ka::ipc::test::ChildProcess;

// Child: maps the subscribers table of the domain (its argument) when asked to, says
// "ready" and runs until the parent's line.
KA_IPC_CHILD_ROLE(waiterOrNot) {
    const auto blank = argument.find(' ');
    std::shared_ptr<SubscribersRegistryTable::Mapping> table;
    if (argument.substr(0, blank) == "maps")
        table = SubscribersRegistryTable::openOrCreate_(KaString(argument.substr(blank + 1)));
    ka::ipc::test::childSay(table || argument.substr(0, blank) != "maps" ? "ready" : "no table");
    std::string line;
    ka::ipc::test::childHear(line);
    return 0;
}

TEST(RpcAnswerWaiterTest, OnlyAProcessThatMapsTheDomainsSubscribersTableWaits) {
    ka::ipc::test::IpcTestDomain domain;
    const KaString table = domain.track(SubscribersRegistryTable::tableName(domain.name()));
    const std::string name(domain.name());
    ChildProcess waiter({"waiterOrNot", "maps " + name, {}, false});
    ChildProcess bystander({"waiterOrNot", "idle " + name, {}, false});
    ASSERT_EQ(waiter.nextLine(), "ready");
    ASSERT_EQ(bystander.nextLine(), "ready");
    EXPECT_TRUE(RpcAnswerWaiter::waitsIn(static_cast<std::uint32_t>(waiter.pid()), domain.name()));
    EXPECT_FALSE(RpcAnswerWaiter::waitsIn(static_cast<std::uint32_t>(bystander.pid()), domain.name()));
    EXPECT_FALSE(RpcAnswerWaiter::waitsIn(kalyx::test::kaReapedChildPid(), domain.name()));
    EXPECT_FALSE(RpcAnswerWaiter::waitsIn(1, domain.name())) << "init maps nothing of the layer's";

    // The table made anew under its name while this process still maps the one before: a
    // process that maps the new one waits too.
    ASSERT_EQ(ka::ipc::test::shmUnlink(table), 0);
    ChildProcess later({"waiterOrNot", "maps " + name, {}, false});
    ASSERT_EQ(later.nextLine(), "ready");
    EXPECT_TRUE(RpcAnswerWaiter::waitsIn(static_cast<std::uint32_t>(later.pid()), domain.name()));
    for (ChildProcess* child : {&waiter, &bystander, &later}) {
        ASSERT_TRUE(child->writeLine("end"));
        EXPECT_EQ(child->wait(), 0);
    }
}

} // namespace

} // namespace rpc_answer_waiter_test
