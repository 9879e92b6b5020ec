// The stand-in agent says "ready" only once a console can find it, through the domain's
// registry table: another account's folder under the table's name is taken over by an
// agent run as root, and ends an agent of a normal account with a line that names the
// table and whose the folder is. What still keeps it out of the table (a table another
// account keeps full of fresh rows of its own) is named with whose it is.

#include "ipc/RegistryTable.h"
#include "ipc/ShmForeignObject.h"
#include "remote/ProxyObjectBase.h"

#include "ipc/RegistryUtil.h"

#include "support/KaTestAccount.h"
#include "support/KaTestPrivateFolders.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_stand_in_agent_findable_test {

namespace {

using kalyx::test::kOtherAccount;
using kalyx::test::kUserAccount;
using kalyx::test::TestAccount;
using neritvpn::test::AgentArguments;
using neritvpn::test::AgentRunAs;

class StandInAgentFindable : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::string(ka::ipc::test::shmPath(table_)), ignored);
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

    // Who plants: another account when the test can switch, else the test's own.
    static TestAccount planter() {
        return kalyx::test::canSwitchAccounts() ? kOtherAccount : TestAccount{geteuid(), static_cast<gid_t>(getegid())};
    }

    // A folder with something in it under the domain's registry table, the planter's.
    void plantFolderAtTheRegistry() {
        const std::string path(ka::ipc::test::shmPath(table_));
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((path + "/held").c_str(), 0777), 0);
        if (kalyx::test::canSwitchAccounts()) {
            ASSERT_EQ(chown((path + "/held").c_str(), planter().uid, planter().gid), 0);
            ASSERT_EQ(chown(path.c_str(), planter().uid, planter().gid), 0);
        }
    }

    // A working folder the account can reach (its remote object keeps its layers there).
    std::string workingFolderFor(const TestAccount& account) {
        folder_ = kalyx::test::TestPrivateFolders::makeScratch("agent-findable");
        EXPECT_FALSE(folder_.empty());
        if (!folder_.empty() && kalyx::test::canSwitchAccounts()) {
            EXPECT_EQ(chown(folder_.c_str(), account.uid, account.gid), 0);
        }
        return folder_;
    }

    ka::ipc::test::IpcTestDomain domain_;
    KaString table_ = ka::ipc::detail::RegistryTable::tableName(domain_.name());
    std::string folder_;
};

TEST_F(StandInAgentFindable, RootAgentTakesTheRegistryTableOverAndIsFoundThere) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: a folder of another account under the table";
    plantFolderAtTheRegistry();
    neritvpn::test::TestAgentProcess agent(domain_, "{}");
    ASSERT_TRUE(agent.ready());
    // Looked at before the lookup, which would take the name over itself (this process is
    // root too).
    const auto table = ka::ipc::test::shmStat(table_);
    ASSERT_TRUE(table);
    EXPECT_TRUE(S_ISREG(table->st_mode)) << "the agent said ready without its registry table";
    EXPECT_EQ(table->st_uid, 0u);
    EXPECT_EQ(ka::ipc::remoteObjectPid(domain_.name(), "hollin/NeritVpnAgent"), static_cast<std::uint32_t>(agent.pid()))
        << "a console's lookup does not find the agent";
}

TEST_F(StandInAgentFindable, AgentOfANormalAccountEndsNamingTheTableAndWhoseItIs) {
    plantFolderAtTheRegistry();
    AgentRunAs runAs;
    if (kalyx::test::canSwitchAccounts()) {
        runAs.account = kUserAccount;
        runAs.workingFolder = workingFolderFor(kUserAccount);
    }
    const neritvpn::test::AgentRunResult run =
        neritvpn::test::runTestAgentToEnd(AgentArguments{{"--domain", domain_.name(), "--no-input"}}, runAs);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("neritvpn_test_agent: cannot serve the domain " + std::string(domain_.name()) +
                              ": SHM object " + std::string(ka::ipc::test::shmPath(table_)) + " is a folder of " +
                              std::string(ka::ipc::detail::ShmForeignObject::accountText(planter().uid)) +
                              ", not a shared-memory object"),
              std::string::npos)
        << run.errors;
}

// Child: another account that keeps the registry table at the path full of fresh rows of
// its own live process (which maps the table: nothing proves them forged), until told.
KA_IPC_CHILD_ROLE(keepRegistryFull) {
    using namespace ka::ipc::detail;
    const int fd = open(argument.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 2;
    void* address = mmap(nullptr, sizeof(RegistryTableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (address == MAP_FAILED)
        return 2;
    auto& table = *static_cast<RegistryTableLayout*>(address);
    bool said = false;
    for (;;) {
        for (std::uint32_t i = 0; i < RegistryTableLayout::kRows; ++i) {
            RegistryLayout& row = table.rows[i];
            row.key = 0xf0f0000000000000ULL + i;
            row.ownerPid = static_cast<std::uint32_t>(getpid());
            row.lastSeenMs = nowMs();
            copyTrunc(row.object, sizeof(row.object), "filler");
        }
        table.header.count = RegistryTableLayout::kRows;
        if (!said)
            said = ka::ipc::test::childSay("full");
        std::string line;
        if (ka::ipc::test::childHear(line, std::chrono::milliseconds(100)))
            return 0;
    }
}

TEST_F(StandInAgentFindable, AgentKeptOutOfAFullTableSaysWhoseRowsFillIt) {
    ASSERT_TRUE(ka::ipc::detail::RegistryTable::Mapping::open(table_));
    ka::ipc::test::ChildProcess filler({"keepRegistryFull", std::string(ka::ipc::test::shmPath(table_)), {}, false},
                                       kalyx::test::canSwitchAccounts() ? std::optional(planter()) : std::nullopt);
    ASSERT_EQ(filler.nextLine(), "full");
    const auto start = std::chrono::steady_clock::now();
    const neritvpn::test::AgentRunResult run =
        neritvpn::test::runTestAgentToEnd(AgentArguments{{"--domain", domain_.name(), "--no-input"}});
    filler.writeLine("go");
    EXPECT_EQ(filler.wait(), 0);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("neritvpn_test_agent: cannot serve the domain " + std::string(domain_.name()) +
                              ": SHM object " + std::string(ka::ipc::test::shmPath(table_)) + " of " +
                              std::string(ka::ipc::detail::ShmForeignObject::accountText(geteuid())) +
                              " is full: its rows name processes of " +
                              std::string(ka::ipc::detail::ShmForeignObject::accountText(planter().uid)) +
                              " (256 rows), so no console can find this agent"),
              std::string::npos)
        << run.errors;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it gave up in its own time";
}

} // namespace

} // namespace nerit_vpn_stand_in_agent_findable_test
