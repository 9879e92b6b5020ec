// What another account writes into the domain's tables and the layer bounds without
// failing anyone is still said, once per table and kind, in the log of the process that
// met it: rows dated ahead of every writer's clock (with whose processes they named) and
// a count past the table's rows. Each case runs in a process of its own, whose log has
// said nothing yet.

#include "core/types/KaString.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_table_row_report_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using namespace std::chrono_literals;

constexpr std::uint64_t kYearMs = 365ULL * 24 * 3600 * 1000;

// Fills every row of the table as the act says: dated a year ahead naming the pid, or
// empty under a header's count of 2^32-1.
template <typename Layout, typename FillRow>
void forge(Layout& table, const std::string& act, FillRow fillRow) {
    if (act == "count") {
        // Past the rows in use, nothing: what an earlier case left there (rows not in use
        // keep their bytes) would be met too.
        std::memset(static_cast<void*>(table.rows), 0, sizeof(table.rows));
        table.header.count = 0xFFFFFFFFu;
        return;
    }
    for (std::uint32_t i = 0; i < Layout::kRows; ++i) {
        std::memset(static_cast<void*>(&table.rows[i]), 0, sizeof(table.rows[i]));
        table.rows[i].key = 0xf0f0000000000000ULL + i;
        fillRow(table.rows[i]);
    }
    table.header.count = Layout::kRows;
}

// Forges the table and has the layer's purge meet it.
template <typename Mapping, typename FillRow, typename Purge>
bool forgeAndPurge(const std::shared_ptr<Mapping>& mapping, const std::string& act, FillRow fillRow, Purge purge) {
    if (!mapping)
        return false;
    auto& table = *mapping->layout();
    RobustMutex::Guard guard(&table.header.mutex);
    if (!guard.locked())
        return false;
    forge(table, act, fillRow);
    purge(&table, nowMs());
    return true;
}

// Child: "<domain> <table> <act> <pid>": forges the table (registry, subscribers, apps) as
// the act says (ahead, count), with the pid in every row, and purges it; twice. Says each
// line its log got, then "done".
KA_IPC_CHILD_ROLE(meetForgedRows) {
    const auto words = splitWords(argument);
    if (words.size() != 4)
        return 2;
    const KaString domain(words[0].c_str());
    const std::string& act = words[2];
    const auto pid = static_cast<std::uint32_t>(std::strtoul(words[3].c_str(), nullptr, 10));
    const std::uint64_t ahead = nowMs() + kYearMs;
    KaAnyLogCapture log;
    for (int round = 0; round < 2; ++round) {
        bool met = false;
        if (words[1] == "registry") {
            met = forgeAndPurge(
                RegistryTable::openOrCreate_(domain), act,
                [&](RegistryLayout& row) {
                    row.ownerPid = pid;
                    row.lastSeenMs = ahead;
                },
                &RegistryTable::cleanupStale_locked_);
        } else if (words[1] == "subscribers") {
            met = forgeAndPurge(
                SubscribersRegistryTable::openOrCreate_(domain), act,
                [&](SubscribersLayout& row) {
                    row.pid = pid;
                    row.refCount = 1;
                    row.lastSeenMs = ahead;
                },
                &SubscribersRegistryTable::cleanupStale_locked_);
        } else {
            met = forgeAndPurge(
                AppsRegistryTable::openOrCreate_(), act,
                [&](AppLayout& row) {
                    row.pidCount = 2;
                    row.pids[0] = pid;
                    row.pids[1] = pid;
                    row.pidLastSeenMs[0] = ahead;
                    row.pidLastSeenMs[1] = ahead;
                },
                &AppsRegistryTable::cleanupStale_locked_);
        }
        if (!met)
            return 3;
    }
    for (const std::string& line : log.messages("ka.ipc.shm"))
        childSay(line);
    childSay("done");
    return 0;
}

// Child: a live process that has nothing to do with the layer.
KA_IPC_CHILD_ROLE(rowReportSleeper) {
    childSay("sleeping");
    std::string line;
    childHear(line, 60s);
    return 0;
}

class ShmTableRowReportTest : public ::testing::Test {
protected:
    // The lines the child's log got for the act on the table.
    std::vector<std::string> linesOf(const std::string& table, const std::string& act, pid_t named) {
        ChildProcess child({"meetForgedRows",
                            std::string(domain_.name()) + " " + table + " " + act + " " + std::to_string(named),
                            {},
                            false});
        std::vector<std::string> lines;
        for (std::string line = child.nextLine(); !line.empty() && line != "done"; line = child.nextLine())
            lines.push_back(line);
        EXPECT_EQ(child.wait(), 0);
        return lines;
    }

    std::string pathOf(const std::string& table) const {
        if (table == "registry")
            return shmPath(RegistryTable::tableName(domain_.name()));
        if (table == "subscribers")
            return shmPath(SubscribersRegistryTable::tableName(domain_.name()));
        return shmPath(AppsRegistryTable::tableName());
    }

    IpcTestDomain domain_;
};

struct TableCase {
    const char* table;
    std::uint32_t rows;
};
const TableCase kTables[] = {{"registry", RegistryTableLayout::kRows},
                             {"subscribers", SubscribersTableLayout::kRows},
                             {"apps", AppsTableLayout::kRows}};

// Rows dated a year ahead naming a live process (another account's where the test can
// switch): one line per table, naming it and the process's account, though met twice.
TEST_F(ShmTableRowReportTest, RowsDatedAheadAreSaidOnceWithWhoseProcessesTheyNamed) {
    std::optional<kalyx::test::TestAccount> account;
    if (kalyx::test::canSwitchAccounts())
        account = kalyx::test::kOtherAccount;
    ChildProcess sleeper({"rowReportSleeper", "", {}, false}, account);
    ASSERT_EQ(sleeper.nextLine(), "sleeping");
    const std::string whose = std::string(ShmForeignObject::accountText(account ? account->uid : geteuid()));
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.table);
        const std::vector<std::string> lines = linesOf(table.table, "ahead", sleeper.pid());
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "nothing said" : lines.back());
        EXPECT_EQ(lines[0], "Dropped rows of shared object " + pathOf(table.table) +
                                " dated ahead of every writer's clock, naming processes of " + whose);
    }
    sleeper.writeLine("go");
    sleeper.wait();
}

// A count of 2^32-1: one line per table, naming it, its count and its rows.
TEST_F(ShmTableRowReportTest, ACountPastTheRowsIsSaidOnceAndReadAsFull) {
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.table);
        const std::vector<std::string> lines = linesOf(table.table, "count", getpid());
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "nothing said" : lines.back());
        EXPECT_EQ(lines[0], "Shared object " + pathOf(table.table) + " says it holds 4294967295 rows, more than its " +
                                std::to_string(table.rows) + ": read as full");
    }
}

} // namespace

} // namespace shm_table_row_report_test
