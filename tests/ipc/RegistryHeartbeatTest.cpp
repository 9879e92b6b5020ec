#include "core/runtime/KaCoreApplication.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/AppsTableProcessHooks.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryTableProcessHooks.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/SubscribersTableProcessHooks.h"

#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace registry_heartbeat_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using detail::AppsRegistryTable;
using detail::RegistryTable;
using detail::SubscribersRegistryTable;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// Child: registers a signal and subscribes to it in the domain, then serves its
// loop. "exit" leaves through exit(), so the exit hook runs; "quit" leaves
// without it; "stop" stops the process until SIGCONT.
KA_IPC_CHILD_ROLE(heartbeatMember) {
    {
        KaCoreApplication loop;
        Registry registry(KaString(argument), "obj");
        Signal<KaString> state(registry, "state");
        auto subscription = state.connect([](const KaString&) {});
        childSay("joined");
        bool normalExit = false;
        serveCommands(loop, [&](const std::string& line) {
            // Stopping here, between loop turns, never leaves a table locked.
            if (line == "stop")
                raise(SIGSTOP);
            normalExit = line == "exit";
            return line != "exit" && line != "quit";
        });
        if (!normalExit)
            return 0;
    }
    std::exit(0);
}

// The times and pids of one domain's rows, read under the tables' locks without
// purging.
struct DomainRows {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> registry;    // owner, lastSeenMs
    std::vector<std::pair<std::uint32_t, std::uint64_t>> subscribers; // pid, lastSeenMs
    std::vector<std::pair<std::uint32_t, std::uint64_t>> apps;        // pid slot, lastSeenMs
    bool appRow = false;

    std::uint64_t registryTimeOf(std::uint32_t pid) const { return timeOf(registry, pid); }
    std::uint64_t subscriberTimeOf(std::uint32_t pid) const { return timeOf(subscribers, pid); }
    std::uint64_t appTimeOf(std::uint32_t pid) const { return timeOf(apps, pid); }
    std::set<std::uint32_t> appPids() const {
        std::set<std::uint32_t> pids;
        for (const auto& slot : apps)
            pids.insert(slot.first);
        return pids;
    }

private:
    static std::uint64_t timeOf(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rows, std::uint32_t pid) {
        std::uint64_t latest = 0;
        for (const auto& [owner, time] : rows) {
            if (owner == pid)
                latest = std::max(latest, time);
        }
        return latest;
    }
};

void readAppRow_locked(const detail::AppsTableLayout& table, const KaString& domain, DomainRows& rows) {
    for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i) {
        const auto& row = table.rows[i];
        if (row.key != AppsRegistryTable::domainKey(domain))
            continue;
        rows.appRow = true;
        for (std::uint32_t k = 0; k < row.pidCount && k < detail::AppLayout::kPidSlots; ++k)
            rows.apps.emplace_back(row.pids[k], row.pidLastSeenMs[k]);
    }
}

DomainRows readRows(const KaString& domain) {
    DomainRows rows;
    if (auto registry = RegistryTable::openOrCreate_(domain)) {
        auto& table = *registry->layout();
        detail::RobustMutex::Guard guard(&table.header.mutex);
        for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i)
            rows.registry.emplace_back(table.rows[i].ownerPid, table.rows[i].lastSeenMs);
    }
    if (auto subscribers = SubscribersRegistryTable::openOrCreate_(domain)) {
        auto& table = *subscribers->layout();
        detail::RobustMutex::Guard guard(&table.header.mutex);
        for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i)
            rows.subscribers.emplace_back(table.rows[i].pid, table.rows[i].lastSeenMs);
    }
    if (auto apps = AppsRegistryTable::openOrCreate_()) {
        detail::RobustMutex::Guard guard(&apps->layout()->header.mutex);
        readAppRow_locked(*apps->layout(), domain, rows);
    }
    return rows;
}

// Sets every time of the pid in the domain's three tables (rows of a stopped
// process that "have been silent" that long).
void ageRowsOf(const KaString& domain, std::uint32_t pid, std::uint64_t time) {
    auto registry = RegistryTable::openOrCreate_(domain);
    auto subscribers = SubscribersRegistryTable::openOrCreate_(domain);
    auto apps = AppsRegistryTable::openOrCreate_();
    ASSERT_TRUE(registry && subscribers && apps);
    {
        auto& table = *registry->layout();
        detail::RobustMutex::Guard guard(&table.header.mutex);
        for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i) {
            if (table.rows[i].ownerPid == pid)
                table.rows[i].lastSeenMs = time;
        }
    }
    {
        auto& table = *subscribers->layout();
        detail::RobustMutex::Guard guard(&table.header.mutex);
        for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i) {
            if (table.rows[i].pid == pid)
                table.rows[i].lastSeenMs = time;
        }
    }
    auto& table = *apps->layout();
    detail::RobustMutex::Guard guard(&table.header.mutex);
    for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i) {
        auto& row = table.rows[i];
        for (std::uint32_t k = 0; k < row.pidCount && k < detail::AppLayout::kPidSlots; ++k) {
            if (row.key == AppsRegistryTable::domainKey(domain) && row.pids[k] == pid)
                row.pidLastSeenMs[k] = time;
        }
    }
}

// What another process's next purge does to the domain: registry and
// subscribers through their own operations, the machine-wide applications table
// through its purge.
void purgeAsAnotherProcessWould(const KaString& domain) {
    (void)RegistryTable::snapshot(domain);
    std::vector<std::uint32_t> pids;
    SubscribersRegistryTable::listSubscriberPids(domain, "obj", "state", pids);
    auto apps = AppsRegistryTable::openOrCreate_();
    ASSERT_TRUE(apps);
    detail::RobustMutex::Guard guard(&apps->layout()->header.mutex);
    AppsRegistryTable::cleanupStale_locked_(apps->layout(), detail::nowMs());
}

// True once the process is in the stopped state (bounded wait).
bool waitUntilStopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T')
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class RegistryHeartbeatTest : public ::testing::Test {
protected:
    void SetUp() override { trackObject(domain_, "obj", "state"); }
    void TearDown() override {
        for (auto& child : children_) {
            child->kill(SIGCONT);
            child->writeLine("quit");
            child->wait();
        }
    }
    ChildProcess& startMember() {
        children_.push_back(
            std::make_unique<ChildProcess>(ChildProcess::Options{"heartbeatMember", domain_.name(), {}, false}));
        ChildProcess& child = *children_.back();
        domain_.trackDispatchTable(child.pid());
        EXPECT_EQ(child.nextLine(), "joined");
        return child;
    }

    IpcTestDomain domain_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(RegistryHeartbeatTest, EachDomainGetsOneHeartbeatOfEachKind) {
    KaCoreApplication loop;
    IpcTestDomain second;
    trackObject(second, "obj", "state");
    const auto before = RegistryTable::ProcessHooks::heartbeats_().size();
    Registry registry(domain_.name(), "obj");
    Signal<KaString> a(registry, "state");
    Signal<KaString> b(registry, "other");
    trackObject(domain_, "obj", "other");
    auto subscriptionA = a.connect([](const KaString&) {});
    auto subscriptionB = b.connect([](const KaString&) {});
    Registry secondRegistry(second.name(), "obj");
    Signal<KaString> c(secondRegistry, "state");

    for (const KaString& domain : {domain_.name(), second.name()}) {
        EXPECT_EQ(RegistryTable::ProcessHooks::heartbeats_().count(domain), 1u) << domain;
        EXPECT_EQ(AppsRegistryTable::ProcessHooks::heartbeats_().count(domain), 1u) << domain;
        EXPECT_EQ(AppsRegistryTable::ProcessHooks::domains_().count(domain), 1u) << domain;
    }
    EXPECT_EQ(RegistryTable::ProcessHooks::heartbeats_().size(), before + 2);
    EXPECT_EQ(SubscribersRegistryTable::ProcessHooks::heartbeats_().count(domain_.name()), 1u);
    EXPECT_EQ(SubscribersRegistryTable::ProcessHooks::heartbeats_().count(second.name()), 0u);
}

TEST_F(RegistryHeartbeatTest, AThreadWithoutALoopInstallsNoHeartbeat) {
    std::thread([&] {
        Registry registry(domain_.name(), "obj");
        Signal<KaString> state(registry, "state");
    }).join();
    EXPECT_EQ(RegistryTable::ProcessHooks::heartbeats_().count(domain_.name()), 0u);
    EXPECT_EQ(AppsRegistryTable::ProcessHooks::heartbeats_().count(domain_.name()), 0u);
    // A later registration from a thread with a loop does install it.
    KaCoreApplication loop;
    Registry registry(domain_.name(), "obj");
    Signal<KaString> state(registry, "state");
    EXPECT_EQ(RegistryTable::ProcessHooks::heartbeats_().count(domain_.name()), 1u);
}

TEST_F(RegistryHeartbeatTest, RowsOfALivingMemberAreRefreshedOnceASecond) {
    ChildProcess& child = startMember();
    const auto pid = static_cast<std::uint32_t>(child.pid());
    // Registrations and the first beats happen around the join; later times are
    // beats.
    const std::uint64_t joined = detail::nowMs();
    std::set<std::uint64_t> registryTimes, subscriberTimes, appTimes;
    auto keep = [joined](std::set<std::uint64_t>& times, std::uint64_t time) {
        if (time > joined + 500)
            times.insert(time);
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((registryTimes.size() < 3 || subscriberTimes.size() < 3 || appTimes.size() < 3) &&
           std::chrono::steady_clock::now() < deadline) {
        const DomainRows rows = readRows(domain_.name());
        keep(registryTimes, rows.registryTimeOf(pid));
        keep(subscriberTimes, rows.subscriberTimeOf(pid));
        keep(appTimes, rows.appTimeOf(pid));
        std::this_thread::sleep_for(20ms);
    }
    for (const auto* times : {&registryTimes, &subscriberTimes, &appTimes}) {
        ASSERT_GE(times->size(), 3u);
        // One beat per second: consecutive refreshes are at least about a period
        // apart.
        const std::vector<std::uint64_t> sorted(times->begin(), times->end());
        for (std::size_t i = 1; i < sorted.size(); ++i)
            EXPECT_GE(sorted[i] - sorted[i - 1], 900u);
    }
}

TEST_F(RegistryHeartbeatTest, NormalExitLeavesOnlyTheExitingSlot) {
    ChildProcess& first = startMember();
    ChildProcess& second = startMember();
    const auto firstPid = static_cast<std::uint32_t>(first.pid());
    const auto secondPid = static_cast<std::uint32_t>(second.pid());
    EXPECT_EQ(readRows(domain_.name()).appPids(), (std::set<std::uint32_t>{firstPid, secondPid}));

    // The second member's heartbeat purges the rows of a process that is gone: stopped, it
    // leaves the first one's rows as its exit left them until they are read.
    second.writeLine("stop");
    ASSERT_TRUE(waitUntilStopped(second.pid()));
    first.writeLine("exit");
    ASSERT_EQ(first.wait(), 0);
    DomainRows rows = readRows(domain_.name());
    EXPECT_EQ(rows.appPids(), (std::set<std::uint32_t>{secondPid}));
    // The exit hook leaves the registry rows to go stale.
    EXPECT_NE(rows.registryTimeOf(firstPid), 0u);

    second.kill(SIGCONT);
    second.writeLine("exit");
    ASSERT_EQ(second.wait(), 0);
    EXPECT_FALSE(readRows(domain_.name()).appRow);
}

// Another process keeps the table's lock: the exit waits no longer than the bound, breaks
// the lock and still takes its slot away.
TEST_F(RegistryHeartbeatTest, ExitBreaksALockKeptOnTheApplicationsTable) {
    ChildProcess& child = startMember();
    auto apps = AppsRegistryTable::openOrCreate_();
    ASSERT_TRUE(apps);
    {
        detail::RobustMutex::Guard guard(&apps->layout()->header.mutex);
        ASSERT_TRUE(guard.locked());
        child.writeLine("exit");
        // An exit that waited for the table would never end; a generous margin over the
        // bound lets a sanitized exit on a loaded machine fit.
        EXPECT_EQ(child.wait(1900ms), 0) << "the exit waited for the table";
    }
    EXPECT_FALSE(readRows(domain_.name()).appRow) << "the exit left its slot";
}

// A peer's heartbeat holds the table for a moment; an exit that meets it waits that
// moment out and still takes its slot away.
TEST_F(RegistryHeartbeatTest, ExitWaitsOutABriefHoldOfTheApplicationsTable) {
    ChildProcess& child = startMember();
    auto apps = AppsRegistryTable::openOrCreate_();
    ASSERT_TRUE(apps);
    {
        detail::RobustMutex::Guard guard(&apps->layout()->header.mutex);
        ASSERT_TRUE(guard.locked());
        child.writeLine("exit");
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(child.wait(), 0);
    EXPECT_FALSE(readRows(domain_.name()).appRow) << "the exit left its slot";
}

TEST_F(RegistryHeartbeatTest, RowsOfAKilledMemberArePurgedOnceItIsGone) {
    ChildProcess& child = startMember();
    const auto pid = static_cast<std::uint32_t>(child.pid());
    DomainRows rows = readRows(domain_.name());
    ASSERT_NE(rows.registryTimeOf(pid), 0u);
    ASSERT_NE(rows.subscriberTimeOf(pid), 0u);
    ASSERT_NE(rows.appTimeOf(pid), 0u);

    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(), -SIGKILL);
    purgeAsAnotherProcessWould(domain_.name());
    rows = readRows(domain_.name());
    EXPECT_TRUE(rows.registry.empty());
    EXPECT_TRUE(rows.subscribers.empty());
    EXPECT_FALSE(rows.appRow);
}

TEST_F(RegistryHeartbeatTest, RowsOfAStoppedMemberArePurgedAfterFifteenSilentSecondsAndComeBackWithIt) {
    ChildProcess& child = startMember();
    const auto pid = static_cast<std::uint32_t>(child.pid());
    child.writeLine("stop");
    ASSERT_TRUE(waitUntilStopped(child.pid()));
    // Stopped, it refreshes nothing; alive, it keeps its rows through a purge.
    const DomainRows stopped = readRows(domain_.name());
    std::this_thread::sleep_for(1500ms);
    purgeAsAnotherProcessWould(domain_.name());
    DomainRows rows = readRows(domain_.name());
    EXPECT_EQ(rows.registryTimeOf(pid), stopped.registryTimeOf(pid));
    EXPECT_EQ(rows.subscriberTimeOf(pid), stopped.subscriberTimeOf(pid));
    EXPECT_EQ(rows.appTimeOf(pid), stopped.appTimeOf(pid));
    EXPECT_EQ(rows.registry.size(), 2u);

    // Instead of waiting 15 s, the member's rows are made to have last heard from
    // it 14.5 s ago (still fresh), then 15 s and 1 ms ago (stale).
    ageRowsOf(domain_.name(), pid, detail::nowMs() - 15000 + 500);
    purgeAsAnotherProcessWould(domain_.name());
    EXPECT_EQ(readRows(domain_.name()).registry.size(), 2u);
    ageRowsOf(domain_.name(), pid, detail::nowMs() - 15001);
    purgeAsAnotherProcessWould(domain_.name());
    rows = readRows(domain_.name());
    EXPECT_TRUE(rows.registry.empty());
    EXPECT_TRUE(rows.subscribers.empty());
    EXPECT_FALSE(rows.appRow);

    // Going on, its next beat writes back the rows the purge took: a process that lives
    // is listed again as soon as its loop runs, not unlisted for the rest of its life.
    // The beat writes the registry's rows back before the subscribers' table: wait for both.
    child.kill(SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto backAgain = [&] {
        const DomainRows now = readRows(domain_.name());
        return now.registry.size() >= stopped.registry.size() && now.subscriberTimeOf(pid) != 0;
    };
    while (!backAgain() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    rows = readRows(domain_.name());
    EXPECT_EQ(rows.registry.size(), stopped.registry.size());
    EXPECT_NE(rows.registryTimeOf(pid), 0u);
    EXPECT_NE(rows.subscriberTimeOf(pid), 0u);
}

// A row another process holds now is not taken back by the beat of the one that wrote it
// first: only rows missing from the table are written back.
TEST_F(RegistryHeartbeatTest, TheBeatWritesBackOnlyRowsMissingFromTheTable) {
    KaCoreApplication loop;
    Registry registry(domain_.name(), "obj");
    Signal<KaString> state(registry, "state");
    auto mapping = RegistryTable::openOrCreate_(domain_.name());
    auto& table = *mapping->layout();
    const std::uint32_t rows = detail::rowsInUse(table);
    ASSERT_GE(rows, 2u);
    // A living process of the domain, which maps the table, stopped so that its own beats
    // write nothing: the row is made its below.
    ChildProcess other({"heartbeatMember", std::string(domain_.name()), {}, false});
    ASSERT_EQ(other.nextLine(), "joined");
    other.writeLine("stop");
    int stopped = 0;
    ASSERT_EQ(waitpid(other.pid(), &stopped, WUNTRACED), other.pid());
    const auto living = static_cast<std::uint32_t>(other.pid());
    {
        detail::RobustMutex::Guard guard(&table.header.mutex);
        table.rows[0].ownerPid = living;
        table.rows[0].lastSeenMs = detail::nowMs();
        table.header.count = 1; // the others were purged
    }
    RegistryTable::ProcessHooks::heartbeat(domain_.name());
    ASSERT_EQ(detail::rowsInUse(table), rows);
    EXPECT_EQ(table.rows[0].ownerPid, living);
    for (std::uint32_t i = 1; i < rows; ++i)
        EXPECT_EQ(table.rows[i].ownerPid, kSelf);
    kill(other.pid(), SIGKILL);
}

TEST_F(RegistryHeartbeatTest, OneRunRestoresTheMarkerAndBreaksALockKeptPastItsBound) {
    KaCoreApplication loop;
    Registry registry(domain_.name(), "obj");
    Signal<KaString> state(registry, "state");
    auto mapping = RegistryTable::openOrCreate_(domain_.name());
    auto& table = *mapping->layout();
    const std::uint64_t earlier = detail::nowMs() - 5000;
    for (std::uint32_t i = 0; i < detail::rowsInUse(table); ++i)
        table.rows[i].lastSeenMs = earlier;
    table.header.marker = 0;

    // A table whose lock another thread keeps: the beat waits the lock's bound, breaks it
    // and runs, so a lock another account keeps never lets the rows go stale.
    std::promise<void> locked, release;
    std::thread holder([&] {
        detail::RobustMutex::Guard guard(&table.header.mutex);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    RegistryTable::ProcessHooks::heartbeat(domain_.name());
    const auto waited = std::chrono::steady_clock::now() - started;
    release.set_value();
    holder.join();
    EXPECT_GE(waited, detail::RobustMutex::kHostileHold);
    EXPECT_LT(waited, std::chrono::seconds(1)) << "the beat waits only the lock's bound";
    EXPECT_EQ(table.header.marker, detail::kRowFormatMarker);
    ASSERT_EQ(table.header.count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(table.rows[i].ownerPid, kSelf);
        EXPECT_GT(table.rows[i].lastSeenMs, earlier);
    }
}

} // namespace

} // namespace registry_heartbeat_test
