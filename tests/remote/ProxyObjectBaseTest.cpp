/*
 * Checks which process a proxy takes for the owner of a remote object, judged from the rows in the
 * domain's registry. Rows of the test's own process do not count, so each candidate is a child
 * process that files one row and stays alive until told to exit. Children are added from the
 * weakest kind of row to the strongest and then removed in reverse, so the answer must climb and
 * fall back.
 */
#include "remote/ProxyObjectBase.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/RegistryTable.h"

#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;

constexpr const char* kObject = "hollin/NeritVpnAgent";

// Child: files one registry row "<signal>" for the agent's object in the domain given as
// "<domain> <signal>", then stays until told to exit.
KA_IPC_CHILD_ROLE(fileRow) {
    KaCoreApplication loop;
    // Splits at the first blank, so the domain may not contain one.
    const auto blank = argument.find(' ');
    const KaString domain(argument.substr(0, blank));
    const KaString signal(argument.substr(blank + 1));
    detail::RegistryTable::registerSignal(domain, kObject, signal, "/ka_unused_row_object", 1, "test");
    childSay("filed");
    // The row counts only while its owner lives, so the child stays.
    return serveCommands(loop, [](const std::string& line) { return line != "exit"; });
}

class ProxyObjectBaseTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> fileRowInChild(const std::string& signal) {
        auto child = std::make_unique<ChildProcess>(
            ChildProcess::Options{"fileRow", std::string(domain_.name()) + " " + signal, {}, false});
        domain_.trackDispatchTable(child->pid());
        // Waits until the row is filed; a lookup before that could miss it.
        EXPECT_EQ(child->nextLine(), "filed");
        return child;
    }
    static void stop(ChildProcess& child) {
        child.writeLine("exit");
        EXPECT_EQ(child.wait(), 0);
    }
    std::uint32_t remotePid(const char* object = kObject) const {
        // A new proxy for each lookup, so no earlier answer is carried over.
        return ProxyObjectBase{domain_.name(), object, "probe"}.remotePid_();
    }

    IpcTestDomain domain_;
};

TEST_F(ProxyObjectBaseTest, EmptyDomainOrPathOrNoRowsGiveNoProcess) {
    EXPECT_EQ((ProxyObjectBase{"", kObject, "probe"}.remotePid_()), 0u);
    EXPECT_EQ((ProxyObjectBase{domain_.name(), "", "probe"}.remotePid_()), 0u);
    EXPECT_EQ(remotePid(), 0u);
}

TEST_F(ProxyObjectBaseTest, ConfigurationOwnerBeatsQueueOwnerBeatsAnyOtherLivingOwner) {
    // Rows of this process never count, whatever they are.
    detail::RegistryTable::registerSignal(domain_.name(), kObject, "__config__|NeritVpnAgent", "/ka_unused_row_object",
                                          1, "test");
    EXPECT_EQ(remotePid(), 0u);

    auto plain = fileRowInChild("state");
    EXPECT_EQ(remotePid(), static_cast<std::uint32_t>(plain->pid()));
    EXPECT_EQ(remotePid("hollin/other"), 0u) << "only rows naming the object exactly count";

    auto queue = fileRowInChild("__rpc__|100|loginUser");
    EXPECT_EQ(remotePid(), static_cast<std::uint32_t>(queue->pid()));

    // The part after the bar differs from the object's name, yet the row still wins.
    auto config = fileRowInChild("__config__|agent");
    EXPECT_EQ(remotePid(), static_cast<std::uint32_t>(config->pid()));

    // A dead owner is passed over: the next kind of row answers.
    config->kill(SIGKILL);
    // Reaps the child: until then a killed process remains as a zombie whose pid still exists.
    config->wait();
    EXPECT_EQ(remotePid(), static_cast<std::uint32_t>(queue->pid()));

    stop(*queue);
    EXPECT_EQ(remotePid(), static_cast<std::uint32_t>(plain->pid()));
    stop(*plain);
    EXPECT_EQ(remotePid(), 0u);
}

} // namespace
