/*
 * Tests the poller that runs a process's registered tasks on its event loop when a datagram
 * reaches a socket named after the pid. Most of the path is checked from outside: a task is added,
 * the socket shows up in /proc/net/unix, a slot is set in a shared-memory table, a datagram queues
 * urgent work, and running the loop runs the tasks. The poller and the table belong to the process
 * and outlast a test, so each test has to take its tasks and slot values away again. Cases that
 * need fresh ids, another pid, another account or a process's end run in child processes that
 * report in lines of text.
 */
#include "ipc/LoopPoller.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPollerDispatchRegistry.h"

#include "support/KaLoopTestSupport.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace loop_poller_test {

namespace {

using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using namespace std::chrono_literals;

// One instance serves the whole test process, so a task left behind by one test would still be
// there in the next.
LoopPoller& poller() {
    return LoopPoller::instance();
}

// Runs the loop in short slices until the condition holds or the time is up.
bool pumpUntil(KaCoreApplication& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that already holds succeeds whatever
    // the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        loop.exec(2000);
    }
    return true;
}

// Unlike pumpUntil, this only sleeps and never runs the loop. Work queued meanwhile stays queued,
// which lets a test look at a lane before anything on it has run.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// True while some socket is bound to the pid's wake-up address.
bool wakeupBound(pid_t pid) {
    std::ifstream table("/proc/net/unix");
    const std::string address = "@ka_ipc_notify_" + std::to_string(pid);
    for (std::string line; std::getline(table, line);) {
        // Compares the end of the line, where the kernel prints the socket's name, with "@"
        // standing for the leading null byte of an abstract address. As the "@" is part of the
        // comparison, pid 42 does not match a line ending in 142.
        if (line.size() >= address.size() && line.compare(line.size() - address.size(), address.size(), address) == 0)
            return true;
    }
    return false;
}

std::vector<std::uint64_t> slotsOf(const std::vector<unsigned char>& bytes) {
    std::vector<std::uint64_t> slots;
    // The 64 slots of 8 bytes follow an 8-byte header, so the last one starts at 8 + 63 * 8 = 512
    // and ends with the 520-byte table.
    for (std::size_t i = 0; i < 64; ++i)
        slots.push_back(readAt<std::uint64_t>(bytes, 8 + i * 8));
    return slots;
}

std::size_t nonZero(const std::vector<std::uint64_t>& slots) {
    return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](auto v) { return v != 0; }));
}

class LoopPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Wake-ups here run at once: full credit for fruitless passes, whatever earlier
        // tests of this process spent.
        poller().setWakeupPacing_(LoopPollerPassPacer::kDefaultSettings);
        loop_ = std::make_unique<KaCoreApplication>();
    }
    void TearDown() override {
        // Tasks go before the loop and the fixture, since their closures hold a pointer to the
        // fixture. An id the test has already removed may come up again here; ids are not reused,
        // so that cannot hit another task.
        for (auto id : ids_)
            poller().remove(id);
        loop_.reset();
    }
    // Adds a task counting its runs.
    std::uint64_t addCounter(std::function<void()> also = {}) {
        // The run is counted before the extra action is called, so the count is right even if that
        // action throws.
        const auto id = poller().add([this, also] {
            ++runs_;
            if (also)
                also();
        });
        ids_.push_back(id);
        return id;
    }
    // The count is shared by all counter tasks of the test: with two tasks, one pass adds 2.
    bool pumpUntilRuns(int runs) {
        return pumpUntil(*loop_, [&] { return runs_ >= runs; });
    }

    std::unique_ptr<KaCoreApplication> loop_;
    std::vector<std::uint64_t> ids_;
    int runs_ = 0;
    IpcTestDomain domain_;
};

TEST(LoopPollerAddress, AbstractAddressOfAPid) {
    sockaddr_un address;
    // Filled with a non-zero pattern first, so that the zeros expected after the name prove that
    // fillAddr_ wrote them.
    std::memset(&address, 0x7f, sizeof(address));
    socklen_t length = 0;
    LoopPoller::IpcWakeup::fillAddr_(4242, address, length);
    EXPECT_EQ(address.sun_family, AF_UNIX);
    // 2 bytes of family, 1 leading null byte and the 18 characters of "ka_ipc_notify_4242" make
    // 21. The length matters because an abstract name is all the bytes it covers, not a
    // null-terminated string.
    EXPECT_EQ(length, 21u);
    // The explicit length 19 is needed: without it the string would end at its leading null byte.
    EXPECT_EQ(std::string(address.sun_path, 19), std::string("\0ka_ipc_notify_4242", 19));
    for (std::size_t i = 19; i < sizeof(address.sun_path); ++i)
        ASSERT_EQ(address.sun_path[i], 0) << i;
}

KA_IPC_CHILD_ROLE(pollerIds) {
    KaCoreApplication loop;
    LoopPoller& p = LoopPoller::instance();
    const auto first = p.add([] {});
    const auto second = p.add([] {});
    p.remove(first);
    // Removing an id twice, or one never given out such as 77, must leave the other tasks alone.
    p.remove(first);
    p.remove(77);
    const auto third = p.add([] {});
    childSay(std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third) + " " +
             std::to_string(p.taskCount()));
    p.remove(second);
    p.remove(third);
    return 0;
}

TEST_F(LoopPollerTest, IdsAreNeverReused) {
    // A fresh process is needed for ids that start at 1. The third add gets 3 although 1 is free
    // again, and the last number is the 2 tasks left, the second and third.
    ChildProcess child({"pollerIds", "", {}, false});
    domain_.trackDispatchTable(child.pid());
    EXPECT_EQ(child.nextLine(), "1 2 3 2");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(LoopPollerTest, SocketAndDispatchSlotLiveWhileTasksExist) {
    // Holds only if no earlier test in this process left a task behind.
    ASSERT_FALSE(wakeupBound(getpid()));
    const auto id = addCounter();
    EXPECT_TRUE(wakeupBound(getpid()));

    const KaString table = LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid()));
    auto bytes = shmBytes(table);
    // An 8-byte header and 64 slots of 8 bytes: 8 + 512 = 520.
    ASSERT_EQ(bytes.size(), 520u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x50, 0x53, 0x44}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(slotsOf(bytes)[0], LoopPoller::dispatchSlotValue());
    EXPECT_EQ(nonZero(slotsOf(bytes)), 1u);
    EXPECT_EQ(shmStat(table)->st_mode & 0777, 0600u);

    // A second task shares the slot and the socket.
    const auto second = addCounter();
    EXPECT_EQ(nonZero(slotsOf(shmBytes(table))), 1u);

    // With one of two tasks gone the socket has to stay; only removing the last one unbinds it and
    // clears the slot. The table itself remains and can still be read.
    poller().remove(id);
    EXPECT_TRUE(wakeupBound(getpid()));
    poller().remove(second);
    EXPECT_FALSE(wakeupBound(getpid()));
    EXPECT_EQ(nonZero(slotsOf(shmBytes(table))), 0u);

    addCounter();
    EXPECT_TRUE(wakeupBound(getpid()));
    EXPECT_EQ(nonZero(slotsOf(shmBytes(table))), 1u);
}

KA_IPC_CHILD_ROLE(notifyPid) {
    const auto parts = std::stoul(argument);
    LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(parts));
    return 0;
}

TEST_F(LoopPollerTest, DatagramFromAnotherProcessRunsTasksAsLaneZeroWork) {
    std::vector<std::string> order;
    std::thread::id ranOn;
    addCounter([&] {
        order.push_back("tasks");
        ranOn = std::this_thread::get_id();
    });
    // The first pass after an add catches up with what is already there.
    ASSERT_TRUE(pumpUntilRuns(1));
    order.clear();

    // Posted before the datagram is sent, so only the lane's priority can put the tasks ahead of
    // it.
    loop_->postEventOnLane([&] { order.push_back("normal work"); }, KaFiberLane::Normal);
    ChildProcess child({"notifyPid", std::to_string(getpid()), {}, false});
    ASSERT_EQ(child.wait(), 0);
    // The loop must not run until the wake-up is queued, or the normal work could go first simply
    // because nothing else was there yet.
    ASSERT_TRUE(waitFor([&] { return loop_->fiberPool().hasWorkOnLane(KaFiberLane::Urgent); }));
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"tasks", "normal work"}));
    // The tasks run on the thread that runs the loop, so they need no locking against other work
    // there.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(LoopPollerTest, PendingDatagramsCollapseIntoOnePass) {
    addCounter();
    addCounter();
    // Each add brings one first pass of both tasks.
    ASSERT_TRUE(pumpUntilRuns(4));
    // All ten are sent while the loop stands still, so they are pending together when the pass
    // comes.
    for (int i = 0; i < 10; ++i)
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(waitFor([&] { return loop_->fiberPool().hasWorkOnLane(KaFiberLane::Urgent); }));
    // The 4 runs of the first passes plus one pass over two tasks make 6.
    ASSERT_TRUE(pumpUntilRuns(6));
    // Runs the loop on for a while, so that a surplus pass would show up in the count.
    loop_->exec(200000);
    EXPECT_EQ(runs_, 6); // each task once more, not ten times
}

TEST_F(LoopPollerTest, WakeUpsAfterTheLastTaskIsGoneRunNothing) {
    const auto id = addCounter();
    ASSERT_TRUE(pumpUntilRuns(1));
    poller().remove(id);
    ids_.clear();
    LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
    LoopPoller::IpcWakeup::notifyPid(999999999); // nobody there: no error
    // Gives a stray wake-up time to arrive and run before the count is checked.
    loop_->exec(100000);
    EXPECT_EQ(runs_, 1);
    EXPECT_FALSE(loop_->fiberPool().hasWorkOnLane(KaFiberLane::Urgent));
}

// Child: starts a poller and reports how its dispatch table looks.
KA_IPC_CHILD_ROLE(pollerTable) {
    KaCoreApplication loop;
    LoopPoller& p = LoopPoller::instance();
    const auto id = p.add([] {});
    DispatchTableLayout* table = LoopPollerDispatchRegistry::table();
    int used = 0;
    for (auto slot : table->slots)
        used += slot != 0 ? 1 : 0;
    const bool own = table->slots[0] == LoopPoller::dispatchSlotValue();
    childSay(std::to_string(used) + (own ? " own" : " foreign"));
    p.remove(id);
    return 0;
}

TEST_F(LoopPollerTest, TableLeftByADeadProcessOfTheSamePidIsReplaced) {
    // The child is held until release(), because its pid must be known and the leftover table in
    // place before its poller starts.
    ChildProcess child({"pollerTable", "", {}, true});
    ASSERT_TRUE(child.started());
    const KaString table =
        domain_.track(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(child.pid())));
    // The right size but the wrong content: a check of the size alone would accept this table.
    ASSERT_TRUE(writeShm(table, std::vector<unsigned char>(520, 0xab)));
    chmod(shmPath(table).c_str(), 0666);
    child.release();
    // One used slot means that none of the 0xab bytes survived, as they would have made all 64
    // slots non-zero.
    EXPECT_EQ(child.nextLine(), "1 own");
    EXPECT_EQ(child.wait(), 0);
    const auto bytes = shmBytes(table);
    ASSERT_EQ(bytes.size(), 520u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), DispatchTableLayout::kMagic);
    EXPECT_EQ(nonZero(slotsOf(bytes)), 0u);
    EXPECT_EQ(shmStat(table)->st_mode & 0777, 0600u);
}

// Child: a task of its own; says "ready" after the first pass and "woken" once a
// datagram brought another.
KA_IPC_CHILD_ROLE(wokenTask) {
    KaCoreApplication loop;
    int runs = 0;
    const auto id = LoopPoller::instance().add([&runs] { ++runs; });
    if (!pumpUntil(
            loop, [&] { return runs >= 1; }, std::chrono::seconds(10)))
        return 3;
    childSay("ready");
    childSay(pumpUntil(
                 loop, [&] { return runs >= 2; }, std::chrono::seconds(10))
                 ? "woken"
                 : "not woken");
    LoopPoller::instance().remove(id);
    return 0;
}

// Another account's process of an earlier pid left its dispatch table, which this account
// may not remove: the process's own tasks still run on its first pass and on wake-ups.
TEST_F(LoopPollerTest, TableNameHeldByAnotherAccountStillRunsTheTasks) {
    // Giving a file to another user with chown takes privileges an ordinary account lacks.
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: switching accounts";
    ChildProcess child({"wokenTask", "", {}, true}, kalyx::test::kUserAccount);
    ASSERT_TRUE(child.started());
    const KaString table =
        domain_.track(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(child.pid())));
    ASSERT_TRUE(writeShm(table, std::vector<unsigned char>(520, 0)));
    ASSERT_EQ(chown(shmPath(table).c_str(), kalyx::test::kOtherAccount.uid, kalyx::test::kOtherAccount.gid), 0);
    // With mode 0600 and another owner, the child's account can neither read nor write the table.
    ASSERT_EQ(chmod(shmPath(table).c_str(), 0600), 0);
    child.release();
    ASSERT_EQ(child.nextLine(), "ready");
    // Sent only after "ready", so the second run the child waits for is not its first pass.
    LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(child.pid()));
    EXPECT_EQ(child.nextLine(), "woken");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(shmStat(table)->st_uid, kalyx::test::kOtherAccount.uid) << "the other account's object stays";
}

TEST_F(LoopPollerTest, GarbageInTheDispatchTableIsNeverCalled) {
    addCounter();
    ASSERT_TRUE(pumpUntilRuns(1));
    DispatchTableLayout* table = LoopPollerDispatchRegistry::table();
    ASSERT_NE(table, nullptr);
    // Slot 0 holds this process's own value and is left alone. The others get distinct non-zero
    // values that would crash the process if they were called as addresses.
    for (std::size_t i = 1; i < DispatchTableLayout::kSlots; ++i)
        table->slots[i] = 0x4141414141414141ULL + i;
    LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
    EXPECT_TRUE(pumpUntilRuns(2));
    loop_->exec(100000);
    EXPECT_EQ(runs_, 2);
    // The table lives on after this test, and other tests count its non-zero slots, so the values
    // are cleared again.
    for (std::size_t i = 1; i < DispatchTableLayout::kSlots; ++i)
        table->slots[i] = 0;
}

TEST_F(LoopPollerTest, DestroyedLoopTakesTheSocketAlong) {
    addCounter();
    EXPECT_TRUE(wakeupBound(getpid()));
    // The loop goes while its task is still registered, so it is the loop's end, not a removal,
    // that has to close the socket.
    loop_.reset();
    EXPECT_FALSE(wakeupBound(getpid()));

    // The next add on a thread with a loop binds again and is served by that loop.
    loop_ = std::make_unique<KaCoreApplication>();
    addCounter();
    EXPECT_TRUE(wakeupBound(getpid()));
    runs_ = 0;
    LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
    EXPECT_TRUE(pumpUntilRuns(2));
}

// There is no loop here: tick_() is called directly, so each call is exactly one pass and
// exceptions arrive in the test itself.
TEST(LoopPollerPass, TasksRunInIdOrderAndExceptionsReachTheCallerOnceThePassIsThrough) {
    LoopPoller& p = poller();
    std::vector<int> ran;
    std::uint64_t third = 0;
    std::uint64_t added = 0;
    const auto first = p.add([&] {
        ran.push_back(1);
        // Runs before the third task's turn in the same pass. In later passes the id is already
        // gone and the call has no effect.
        p.remove(third);
        // Adds only once; otherwise every pass would bring another task.
        if (added == 0)
            added = p.add([&] { ran.push_back(4); });
    });
    const auto second = p.add([&] { ran.push_back(2); });
    third = p.add([&] { ran.push_back(3); });
    p.tick_();
    EXPECT_EQ(ran, (std::vector<int>{1, 2})); // removed in the pass: skipped; added: next pass
    ran.clear();
    p.tick_();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));

    // A task after one that throws still runs: the pass was its wake-up too. The first
    // exception reaches the caller.
    const auto thrower = p.add([] { throw std::runtime_error("task failed"); });
    const auto after = p.add([&] { ran.push_back(5); });
    const auto secondThrower = p.add([] { throw std::logic_error("later failure"); });
    ran.clear();
    // std::logic_error is not a std::runtime_error, so the check would fail if the later exception
    // came through instead of the first.
    EXPECT_THROW(p.tick_(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5}));
    // The closures refer to local variables, so no task may outlive this function. The third was
    // already removed during the first pass.
    for (auto id : {first, second, added, thrower, after, secondThrower})
        p.remove(id);
    EXPECT_EQ(p.taskCount(), 0u);
}

} // namespace

namespace {

// Child: makes its dispatch table, says so, and ends as the argument asks: "exit"
// through the exit handlers as at a normal end, "kill" killed.
KA_IPC_CHILD_ROLE(tableThenEnd) {
    if (ka::ipc::detail::LoopPollerDispatchRegistry::table() == nullptr)
        return 3;
    childSay("made");
    // SIGKILL cannot be caught, so no exit handler runs and the table stays behind.
    if (std::string(argument) == "kill")
        raise(SIGKILL);
    std::exit(0);
}

// Child: cannot make its table (a file-size limit below the table's size), is let make
// it again, and says what the table calls give after that: a failure is kept until a task
// claims a slot, which makes the table.
KA_IPC_CHILD_ROLE(tableUnmadeThenAllowed) {
    using ka::ipc::detail::LoopPollerDispatchRegistry;
    // Writing past the file-size limit raises this signal, which ends the process by default.
    // Ignored, it lets the call fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // 100 bytes are too few for the 520-byte table. Only the soft limit is lowered, so the process
    // may raise it again without privileges.
    rlimit tight{100, previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool unmade = LoopPollerDispatchRegistry::table() == nullptr;
    setrlimit(RLIMIT_FSIZE, &previous);
    // The limit is lifted by now, yet table() does not try again, and anySlotSet() gives no value
    // rather than false: without a table the answer is unknown.
    const bool failureKept =
        LoopPollerDispatchRegistry::table() == nullptr && !LoopPollerDispatchRegistry::anySlotSet().has_value();
    const bool claimed = LoopPollerDispatchRegistry::claimSlot(1);
    const bool made = LoopPollerDispatchRegistry::table() != nullptr;
    LoopPollerDispatchRegistry::releaseSlots(1);
    childSay(std::string(unmade ? "unmade" : "made at once") + ", " + (failureKept ? "failure kept" : "made again") +
             ", " + (claimed ? "claimed" : "not claimed") + ", " + (made ? "made" : "not made"));
    return 0;
}

TEST(LoopPollerDispatchTable, FailureIsKeptUntilATaskClaimsASlot) {
    ChildProcess child({"tableUnmadeThenAllowed", "", {}, false});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.nextLine(), "unmade, failure kept, claimed, made");
    EXPECT_EQ(child.wait(), 0);
}

bool tableExists(pid_t pid) {
    const KaString name = ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid));
    return access(ka::ipc::test::shmPath(name).c_str(), F_OK) == 0;
}

TEST(LoopPollerDispatchTable, NoTableOfAnExitedProcessStays) {
    ChildProcess normal({"tableThenEnd", "exit", {}, false});
    ASSERT_TRUE(normal.started());
    EXPECT_EQ(normal.nextLine(), "made");
    EXPECT_EQ(normal.wait(), 0);
    EXPECT_FALSE(tableExists(normal.pid())) << "unlinked at a normal exit";

    ChildProcess killed({"tableThenEnd", "kill", {}, false});
    ASSERT_TRUE(killed.started());
    EXPECT_EQ(killed.nextLine(), "made");
    // A child ended by a signal is reported as the negative signal number.
    EXPECT_EQ(killed.wait(), -SIGKILL);
    // The leftover must be there first, or the purge below would prove nothing.
    ASSERT_TRUE(tableExists(killed.pid()));
    // However many other entries stand before it in the listing.
    std::vector<KaString> others;
    for (int i = 0; i < 300; ++i) {
        // The pid in the name keeps test processes running side by side from colliding.
        others.push_back(KaString("/ka_test_listing_") + KaString::number(static_cast<int>(getpid())) + "_" +
                         KaString::number(i));
        const int fd = ka::ipc::test::shmOpen(others.back(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            close(fd);
    }
    // At least one, not exactly one: tables of other dead processes may be lying around on the
    // same machine.
    EXPECT_GE(ka::ipc::detail::LoopPollerDispatchRegistry::purgeDeadTables(std::chrono::seconds(5)), 1u);
    EXPECT_FALSE(tableExists(killed.pid()));
    ka::ipc::detail::LoopPollerDispatchRegistry::table();
    EXPECT_TRUE(tableExists(getpid())) << "a live process's table stays";
    for (const KaString& name : others)
        ka::ipc::test::shmUnlink(name);
}

} // namespace

} // namespace loop_poller_test
