// A caller's answer-queue names are every account's to foresee: another account may take
// them before the caller makes its queue. A root server makes the caller's own queue there
// when the live caller's stamp asks for an answer, and at each heartbeat for the callers
// the subscribers table lists; it makes none for a caller that is gone or misnamed. A
// client that keeps its answers to its account waits for such a queue instead of failing.
// And a request any account pushed in a caller's name never answers one of its calls.
#include "ipc/RpcAnswerTakeBack.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteObject.h"
#include "remote/KaRemoteResponseSink.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcMethodClient.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaReapedPid.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_answer_take_back_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client1 = RpcMethodClient<bool, KaString>;
using kalyx::test::kThirdAccount;
using kalyx::test::kUserAccount;

constexpr const char* kPath = "ns/obj";
constexpr std::size_t kQueueBytes = sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>);

// Child: a client of "test/echo" that keeps its answers to its account, made at once; it
// says whether its queue's name is held, then answers the parent's commands: "call" (one
// call of "yes" from a fiber of its loop: its value, the answering pid and whether the
// queue is its account's alone), "held" (the account holding the name, after "link " for a
// link to another object, or "none").
KA_IPC_CHILD_ROLE(heldAnswerCaller) {
    KaCoreApplication loop;
    Client1 echo(KaString(argument), kPath, "test/echo", "caller", RpcAnswerQueue::OwnerOnly);
    const auto held = [&echo] {
        const std::optional<detail::ShmEntryHolder> holder = echo.answerQueueHeldBy();
        if (!holder)
            return std::string("none");
        return (holder->link ? "link " : "") + std::to_string(holder->owner);
    };
    childSay("held " + held());
    return serveCommands(loop, [&](const std::string& line) {
        if (line == "call") {
            std::atomic<int> result{-1};
            loop.postEvent([&] { result = echo.call("yes", 10000) ? 1 : 0; });
            pumpUntil(
                loop, [&] { return result >= 0; }, 15s);
            const auto answerer = echo.lastOutcome().answerer;
            childSay("answered " + std::to_string(result.load()) + " " + std::to_string(answerer ? answerer->pid : 0) +
                     " " + (echo.answerQueuePrivate() ? "private" : "open"));
        } else if (line == "held") {
            childSay("held " + held());
        }
        return line != "exit";
    });
}

// Child: runs until told to end (a live process of its account, calling nothing, mapping
// nothing of the layer's); "listen" makes it a process of the layer that waits in the
// domain (its argument): it maps the domain's subscribers table, as every caller does.
KA_IPC_CHILD_ROLE(idleCaller) {
    KaCoreApplication loop;
    std::shared_ptr<detail::SubscribersRegistryTable::Mapping> table;
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        if (line == "listen") {
            table = detail::SubscribersRegistryTable::openOrCreate_(KaString(argument));
            childSay(table ? "listening" : "no table");
        }
        return line != "exit";
    });
}

// The object's bytes but its lock's (bytes 16 to 56 of a queue's and a table's header alike),
// which a look under the lock may leave otherwise than it found them.
std::vector<unsigned char> bytesBesideLock(const KaString& name) {
    std::vector<unsigned char> bytes = shmBytes(name);
    if (bytes.size() >= 56)
        bytes.erase(bytes.begin() + 16, bytes.begin() + 56);
    return bytes;
}

// An empty owner-only file of the account at the name, as another account's loop makes one.
void plantAs(const kalyx::test::TestAccount& account, const KaString& name) {
    const int fd = open(shmPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << shmPath(name).c_str();
    ASSERT_EQ(fchown(fd, account.uid, account.gid), 0);
    close(fd);
}

class RpcAnswerTakeBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running programs as other accounts";
        trackTestRemote(domain_, kPath);
    }

    // A child of the user's account, gated until its names are planted.
    std::unique_ptr<ChildProcess> startCaller(const char* role) {
        auto child =
            std::make_unique<ChildProcess>(ChildProcess::Options{role, domain_.name(), {}, true}, kUserAccount);
        const auto pid = static_cast<std::uint32_t>(child->pid());
        domain_.trackDispatchTable(child->pid());
        for (const char* method : KaTestRemote::kProcedures)
            trackRpc(domain_, kPath, method, {pid});
        return child;
    }

    // The child's next line, while this process's loop serves (a listen of a few
    // milliseconds: shorter ones round down to none).
    std::string lineOf(ChildProcess& child, std::chrono::milliseconds limit = 15s) {
        std::string line = "<none>";
        pumpUntil(
            *loop_, [&] { return child.readLine(line, 3ms); }, limit);
        return line;
    }

    KaString answerName(const char* method, pid_t pid) const {
        return rpcResponseShm(domain_.name(), kPath, method, static_cast<std::uint32_t>(pid));
    }

    // The name holds a whole answer queue of the user's account, kept to it, tagged with
    // the caller's pid.
    void expectCallersOwnQueue(const KaString& name, pid_t caller) const {
        const auto info = shmStat(name);
        ASSERT_TRUE(info) << name.c_str();
        EXPECT_TRUE(S_ISREG(info->st_mode));
        EXPECT_EQ(info->st_uid, kUserAccount.uid);
        EXPECT_EQ(info->st_gid, kUserAccount.gid);
        EXPECT_EQ(info->st_mode & 0777, 0600u);
        EXPECT_EQ(static_cast<std::size_t>(info->st_size), kQueueBytes);
        const auto bytes = shmBytes(name);
        ASSERT_GE(bytes.size(), 128u);
        EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), (ShmQueueLayout<kShmPayloadCapacity, 100>::kMagic));
        EXPECT_EQ(readAt<std::uint64_t>(bytes, 120), static_cast<std::uint64_t>(caller)) << "the tag";
    }

    // The domain's registry table, made if it is not there: an object of root's open to
    // every account, which any account may link.
    KaString registryTable() const {
        EXPECT_TRUE(detail::RegistryTable::openOrCreate_(domain_.name()));
        return detail::RegistryTable::tableName(domain_.name());
    }

    std::uint32_t ownerOf(const KaString& name) const {
        const auto info = shmStat(name);
        return info ? info->st_uid : 0xffffffffu;
    }

    IpcTestDomain domain_;
    Registry target_{domain_.name(), kPath};
    std::unique_ptr<KaCoreApplication> loop_ = std::make_unique<KaCoreApplication>();
};

// The third account took the caller's name before it started: the client waits instead of
// failing, its call is answered through the queue the root server made there (the user's
// own, owner-only, of the queue's layout), and the server's log says once whose it was.
TEST_F(RpcAnswerTakeBackTest, ARootServerMakesTheCallersQueueWhereAThirdAccountHeldItsName) {
    KaTestRemote object(domain_.name(), "ns", "obj");
    KaAnyLogCapture log;
    auto caller = startCaller("heldAnswerCaller");
    const KaString name = answerName("test/echo", caller->pid());
    plantAs(kThirdAccount, name);
    caller->release();
    ASSERT_EQ(lineOf(*caller), "held " + std::to_string(kThirdAccount.uid));
    ASSERT_TRUE(caller->writeLine("call"));
    EXPECT_EQ(lineOf(*caller), "answered 1 " + std::to_string(getpid()) + " private");
    expectCallersOwnQueue(name, caller->pid());
    ASSERT_TRUE(caller->writeLine("held"));
    EXPECT_EQ(lineOf(*caller), "held none");
    // Its next call goes the usual way.
    ASSERT_TRUE(caller->writeLine("call"));
    EXPECT_EQ(lineOf(*caller), "answered 1 " + std::to_string(getpid()) + " private");
    const std::vector<std::string> said = log.messages("ka.ipc.shm");
    const auto takenBack = std::count_if(said.begin(), said.end(), [&](const std::string& line) {
        return line.find("Answer queue names of process " + std::to_string(caller->pid())) == 0 &&
               line.find("were held by uid " + std::to_string(kThirdAccount.uid) + ": taken back") != std::string::npos;
    });
    EXPECT_EQ(takenBack, 1) << "said once";
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
}

// A caller that calls nothing: the server's heartbeat finds its name in the subscribers
// table and makes its queue there; the client opens it at its next pass. The third
// account's entry at a name of another procedure, one the caller does not listen on, goes.
TEST_F(RpcAnswerTakeBackTest, TheHeartbeatTakesBackTheNamesOfACallerThatDoesNotCall) {
    KaTestRemote object(domain_.name(), "ns", "obj");
    auto caller = startCaller("heldAnswerCaller");
    const KaString name = answerName("test/echo", caller->pid());
    const KaString unused = answerName("test/no", caller->pid());
    plantAs(kThirdAccount, name);
    plantAs(kThirdAccount, unused);
    caller->release();
    ASSERT_EQ(lineOf(*caller), "held " + std::to_string(kThirdAccount.uid));
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return ownerOf(name) == kUserAccount.uid && !shmStat(unused); }, 5s))
        << ownerOf(name) << " " << ownerOf(unused);
    expectCallersOwnQueue(name, caller->pid());
    // The client took it at a pass of its own.
    bool taken = false;
    for (int look = 0; look < 50 && !taken; ++look) {
        ASSERT_TRUE(caller->writeLine("held"));
        taken = lineOf(*caller) == "held none";
        if (!taken)
            pumpFor(*loop_, 100ms);
    }
    EXPECT_TRUE(taken);
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
}

// Nothing is made for a caller a request names that no longer runs, runs with another
// start time than its stamp says, or sent no stamp: the names stay as the third account
// left them. The same caller's request with its true stamp gets its queue.
TEST_F(RpcAnswerTakeBackTest, NoQueueIsMadeForACallerThatIsGoneOrMisnamed) {
    KaTestRemote object(domain_.name(), "ns", "obj");
    auto caller = startCaller("idleCaller");
    caller->release();
    ASSERT_EQ(lineOf(*caller), "ready");
    ASSERT_TRUE(caller->writeLine("listen"));
    ASSERT_EQ(lineOf(*caller), "listening");
    const auto live = static_cast<std::uint32_t>(caller->pid());
    const std::uint64_t start = detail::ProcessStartTime::of(live);
    ASSERT_NE(start, 0u);
    const std::uint32_t dead = kalyx::test::kaReapedChildPid();
    trackRpc(domain_, kPath, "test/no", {dead});
    const KaString deadName = answerName("test/no", static_cast<pid_t>(dead));
    const KaString liveName = answerName("test/no", caller->pid());
    const KaString echoName = answerName("test/echo", caller->pid());
    for (const KaString& name : {deadName, liveName, echoName})
        plantAs(kThirdAccount, name);

    const auto stampOf = [](std::uint64_t startTicks) { return RpcCallerStamp{startTicks, 0}.encode(); };
    RpcRequest0 requests(target_, rpcRequestQueueName("test/no"));
    RpcRequest1 echoes(target_, rpcRequestQueueName("test/echo"));
    const auto deadStamp = stampOf(start);
    const auto wrongStamp = stampOf(start + 1);
    ASSERT_TRUE(requests.pushWithTail(deadStamp.data(), deadStamp.size(), 1, dead, "forged"));
    ASSERT_TRUE(requests.pushWithTail(wrongStamp.data(), wrongStamp.size(), 2, live, "forged"));
    ASSERT_TRUE(requests.push(3, live, "unstamped"));
    const auto trueStamp = stampOf(start);
    ASSERT_TRUE(echoes.pushWithTail(trueStamp.data(), trueStamp.size(), 4, live, "caller", "yes"));
    // Served in order: once the last has its queue, the others were met.
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return ownerOf(echoName) == kUserAccount.uid; }, 10s));
    expectCallersOwnQueue(echoName, caller->pid());
    EXPECT_EQ(object.served, 1) << "only the unstamped request of a live caller was served";
    for (const KaString& name : {deadName, liveName}) {
        EXPECT_EQ(ownerOf(name), kThirdAccount.uid) << name.c_str();
        EXPECT_EQ(shmStat(name)->st_size, 0) << name.c_str();
    }

    // The rule itself: a caller is named by its pid and start time, and its account is its
    // real one; a queue is made only while that process runs.
    const auto named = detail::RpcAnswerTakeBack::liveCaller(live, start);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->uid, kUserAccount.uid);
    EXPECT_EQ(named->gid, kUserAccount.gid);
    EXPECT_FALSE(detail::RpcAnswerTakeBack::liveCaller(live, start + 1));
    EXPECT_FALSE(detail::RpcAnswerTakeBack::liveCaller(live, 0));
    EXPECT_FALSE(detail::RpcAnswerTakeBack::liveCaller(dead, start));
    detail::RpcAnswerTakeBack::Caller stale = *named;
    stale.startTicks = start + 1;
    EXPECT_FALSE(detail::RpcAnswerTakeBack::remake(liveName, KaRemoteResponseSink<100>::layoutFor(live), stale, kPath));
    EXPECT_EQ(ownerOf(liveName), kThirdAccount.uid);

    // What another account left at the names of a caller that is gone goes; a live
    // caller's names, and root's own objects, stay.
    EXPECT_FALSE(detail::RpcAnswerTakeBack::removeForDeadCaller(liveName, live, start));
    EXPECT_EQ(ownerOf(liveName), kThirdAccount.uid);
    EXPECT_TRUE(detail::RpcAnswerTakeBack::removeForDeadCaller(deadName, dead, 0));
    EXPECT_FALSE(shmExists(deadName));
    plantAs(kalyx::test::TestAccount{0, 0}, deadName);
    EXPECT_FALSE(detail::RpcAnswerTakeBack::removeForDeadCaller(deadName, dead, 0));
    EXPECT_TRUE(shmExists(deadName));
    // A link there goes as a name: the object it leads to keeps its own.
    ASSERT_EQ(shmUnlink(deadName), 0);
    const KaString table = registryTable();
    ASSERT_EQ(link(shmPath(table).c_str(), shmPath(deadName).c_str()), 0);
    EXPECT_TRUE(detail::RpcAnswerTakeBack::removeForDeadCaller(deadName, dead, 0));
    EXPECT_FALSE(shmExists(deadName));
    EXPECT_EQ(shmStat(table)->st_nlink, 1u);
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
    EXPECT_TRUE(detail::RpcAnswerTakeBack::removeForDeadCaller(liveName, live, start));
    EXPECT_FALSE(shmExists(liveName));
}

// What a root server makes for others is bounded, and goes with them: no queue for itself
// (a row any account may write can name it), at most kMadePerAccount for one account's
// live processes, and each let go once its caller ended, whether or not anything answered
// into it: cut to nothing, so that a descriptor or link kept of it holds no pages.
TEST_F(RpcAnswerTakeBackTest, QueuesMadeForOthersAreBoundedAndGoWhenTheirCallersEnd) {
    using detail::RpcAnswerTakeBack;
    RpcAnswerTakeBack::letGoOfEnded(RpcAnswerTakeBack::kMadeInAll);
    const std::size_t madeBefore = RpcAnswerTakeBack::madeCount();
    auto caller = startCaller("idleCaller");
    caller->release();
    ASSERT_EQ(lineOf(*caller), "ready");
    const auto pid = static_cast<std::uint32_t>(caller->pid());
    const auto named = RpcAnswerTakeBack::liveCaller(pid, detail::ProcessStartTime::of(pid));
    ASSERT_TRUE(named);
    const auto layout = KaRemoteResponseSink<100>::layoutFor(pid);

    const auto self = static_cast<std::uint32_t>(getpid());
    const auto me = RpcAnswerTakeBack::liveCaller(self, detail::ProcessStartTime::of(self));
    ASSERT_TRUE(me);
    const KaString mine = answerName("test/echo", getpid());
    domain_.track(mine);
    plantAs(kThirdAccount, mine);
    EXPECT_FALSE(RpcAnswerTakeBack::remake(mine, layout, *me, kPath)) << "a queue made for the server itself";
    EXPECT_EQ(ownerOf(mine), kThirdAccount.uid);

    std::vector<KaString> names;
    for (std::size_t i = 0; i <= RpcAnswerTakeBack::kMadePerAccount; ++i) {
        names.push_back(answerName(("test/p" + std::to_string(i)).c_str(), caller->pid()));
        domain_.track(names.back());
        plantAs(kThirdAccount, names.back());
    }
    for (std::size_t i = 0; i < RpcAnswerTakeBack::kMadePerAccount; ++i)
        ASSERT_TRUE(RpcAnswerTakeBack::remake(names[i], layout, *named, kPath)) << i;
    EXPECT_FALSE(RpcAnswerTakeBack::remake(names.back(), layout, *named, kPath)) << "past the account's bound";
    EXPECT_EQ(ownerOf(names.back()), kThirdAccount.uid);
    EXPECT_EQ(RpcAnswerTakeBack::madeCount(), madeBefore + RpcAnswerTakeBack::kMadePerAccount);
    expectCallersOwnQueue(names.front(), caller->pid());
    const int kept = shmOpen(names.front(), O_RDONLY);
    ASSERT_GE(kept, 0);

    EXPECT_EQ(RpcAnswerTakeBack::letGoOfEnded(RpcAnswerTakeBack::kMadeInAll), 0u) << "its caller still runs";
    EXPECT_TRUE(shmExists(names.front()));
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
    EXPECT_EQ(RpcAnswerTakeBack::letGoOfEnded(RpcAnswerTakeBack::kMadeInAll), RpcAnswerTakeBack::kMadePerAccount);
    EXPECT_EQ(RpcAnswerTakeBack::madeCount(), madeBefore);
    for (std::size_t i = 0; i < RpcAnswerTakeBack::kMadePerAccount; ++i)
        EXPECT_FALSE(shmExists(names[i])) << i;
    struct stat held {};
    ASSERT_EQ(fstat(kept, &held), 0);
    EXPECT_EQ(held.st_size, 0) << "a descriptor kept of a queue let go holds no pages";
    close(kept);
}

// What holds a caller's answer name against it, and what a root server's take-back leaves:
// only an object of the caller's account under that one name is its own (of whatever
// layout: the caller mends its own); anything else is held, a link as a link, and is
// replaced by the caller's own queue, the object a link led to kept whole at its own name.
TEST_F(RpcAnswerTakeBackTest, OnlyAnObjectOfTheCallersAccountUnderOneNameIsItsOwn) {
    auto caller = startCaller("idleCaller");
    caller->release();
    ASSERT_EQ(lineOf(*caller), "ready");
    const auto pid = static_cast<std::uint32_t>(caller->pid());
    const auto named = detail::RpcAnswerTakeBack::liveCaller(pid, detail::ProcessStartTime::of(pid));
    ASSERT_TRUE(named);
    const auto layout = KaRemoteResponseSink<100>::layoutFor(pid);
    const KaString table = registryTable();
    // The caller's own queue, made as a root server makes it.
    const KaString own = answerName("test/echo", caller->pid());
    ASSERT_TRUE(detail::RpcAnswerTakeBack::remake(own, layout, *named, kPath));

    enum class Entry { Nothing, OwnQueue, OwnQueueLinked, OwnOtherLayout, Root, ThirdAccount, RegistryTableLinked };
    struct Case {
        const char* what;
        Entry entry;
        bool held;
        uid_t owner;
        bool link;
    };
    const Case cases[] = {
        {"nothing", Entry::Nothing, false, 0, false},
        {"the caller's own queue, one name", Entry::OwnQueue, false, 0, false},
        {"the caller's own queue, linked at this name too", Entry::OwnQueueLinked, true, kUserAccount.uid, true},
        {"an object of the caller's account of another layout", Entry::OwnOtherLayout, false, 0, false},
        {"an object of root's", Entry::Root, true, 0, false},
        {"another account's object", Entry::ThirdAccount, true, kThirdAccount.uid, false},
        {"a link to the registry table", Entry::RegistryTableLinked, true, 0, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names of procedures the object need not serve: nothing else looks at them.
        const KaString name = rpcResponseShm(domain_.name(), kPath, ("case/" + std::to_string(index++)).c_str(), pid);
        domain_.track(name);
        KaString linked;
        switch (c.entry) {
        case Entry::Nothing:
            break;
        case Entry::OwnQueue:
            ASSERT_TRUE(detail::RpcAnswerTakeBack::remake(name, layout, *named, kPath));
            break;
        case Entry::OwnQueueLinked:
            linked = own;
            break;
        case Entry::OwnOtherLayout:
            plantAs(kUserAccount, name);
            break;
        case Entry::Root:
            plantAs(kalyx::test::TestAccount{0, 0}, name);
            break;
        case Entry::ThirdAccount:
            plantAs(kThirdAccount, name);
            break;
        case Entry::RegistryTableLinked:
            linked = table;
            break;
        }
        if (!linked.empty()) {
            ASSERT_EQ(link(shmPath(linked).c_str(), shmPath(name).c_str()), 0);
        }
        const std::vector<unsigned char> linkedBytes = bytesBesideLock(linked);
        const auto holder = detail::RpcAnswerTakeBack::heldAgainst(name, kUserAccount.uid);
        ASSERT_EQ(holder.has_value(), c.held);
        if (!holder)
            continue;
        EXPECT_EQ(holder->owner, c.owner);
        EXPECT_EQ(holder->link, c.link);
        // Root takes it back: the caller's own queue there, what a link led to untouched.
        EXPECT_TRUE(detail::RpcAnswerTakeBack::remake(name, layout, *named, kPath));
        expectCallersOwnQueue(name, caller->pid());
        EXPECT_EQ(shmStat(name)->st_nlink, 1u);
        EXPECT_FALSE(detail::RpcAnswerTakeBack::heldAgainst(name, kUserAccount.uid));
        if (!linked.empty()) {
            EXPECT_EQ(shmStat(linked)->st_nlink, 1u) << "the link is gone";
            EXPECT_TRUE(bytesBesideLock(linked) == linkedBytes) << "written through the link";
        }
    }
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
}

// A client that keeps its answers to its account meets a link to another object of root's,
// or root's object of another layout, at its name as held, whatever its open of it threw;
// says what holds it; and its call is answered through the queue the root server makes
// there. The object the link led to is neither written nor cut.
TEST_F(RpcAnswerTakeBackTest, AClientTakesEveryEntryAtItsNameForHeldAndIsAnsweredOnceRootTakesItBack) {
    KaTestRemote object(domain_.name(), "ns", "obj");
    const KaString table = registryTable();
    struct Case {
        const char* what;
        bool linkTable;
        std::string held;
    };
    const Case cases[] = {
        {"a link to the registry table", true, "held link 0"},
        {"an empty file of root's", false, "held 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> tableBytes = shmBytes(table);
        auto caller = startCaller("heldAnswerCaller");
        const KaString name = answerName("test/echo", caller->pid());
        if (c.linkTable) {
            ASSERT_EQ(link(shmPath(table).c_str(), shmPath(name).c_str()), 0);
        } else {
            plantAs(kalyx::test::TestAccount{0, 0}, name);
        }
        caller->release();
        ASSERT_EQ(lineOf(*caller), c.held);
        ASSERT_TRUE(caller->writeLine("call"));
        EXPECT_EQ(lineOf(*caller), "answered 1 " + std::to_string(getpid()) + " private");
        expectCallersOwnQueue(name, caller->pid());
        EXPECT_EQ(shmStat(table)->st_nlink, 1u);
        EXPECT_EQ(shmBytes(table).size(), tableBytes.size()) << "the registry table was cut";
        ASSERT_TRUE(caller->writeLine("exit"));
        EXPECT_EQ(caller->wait(), 0);
    }
}

// A live process that maps nothing of the layer's is named by a request with its true
// stamp and by a subscribers row another account wrote: no queue is made for it at either
// (the heartbeat still removes another account's entry from a name the row does not
// list). Once the same process maps the domain's subscribers table, as a caller that waits
// does, the heartbeat makes its queue.
TEST_F(RpcAnswerTakeBackTest, NoQueueIsMadeForALiveProcessThatWaitsForNoAnswer) {
    KaTestRemote object(domain_.name(), "ns", "obj");
    auto caller = startCaller("idleCaller");
    caller->release();
    ASSERT_EQ(lineOf(*caller), "ready");
    const auto pid = static_cast<std::uint32_t>(caller->pid());
    const KaString echoName = answerName("test/echo", caller->pid());
    const KaString noName = answerName("test/no", caller->pid());
    plantAs(kThirdAccount, echoName);
    plantAs(kThirdAccount, noName);
    detail::SubscribersRegistryTable::registerSubscription(domain_.name(), kPath,
                                                           rpcResponseQueueName("test/echo", pid), pid, "forged");
    const auto stamp = RpcCallerStamp{detail::ProcessStartTime::of(pid), 0}.encode();
    RpcRequest0 requests(target_, rpcRequestQueueName("test/no"));
    ASSERT_TRUE(requests.pushWithTail(stamp.data(), stamp.size(), 1, pid, "caller"));
    // The request is served and its answer name not made (a queue made there would be the
    // user's, which nothing removes); the heartbeat removes the other account's entry
    // there, at a name the row does not list.
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return object.served.load() == 1 && !shmExists(noName); }, 5s))
        << object.served.load() << " served; " << ownerOf(noName);
    // Two heartbeats more.
    pumpFor(*loop_, 2500ms);
    EXPECT_EQ(ownerOf(echoName), kThirdAccount.uid) << "a queue was made for a process that waits for nothing";

    ASSERT_TRUE(caller->writeLine("listen"));
    ASSERT_EQ(lineOf(*caller), "listening");
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return ownerOf(echoName) == kUserAccount.uid; }, 5s));
    expectCallersOwnQueue(echoName, caller->pid());
    ASSERT_TRUE(caller->writeLine("exit"));
    EXPECT_EQ(caller->wait(), 0);
}

} // namespace

} // namespace rpc_answer_take_back_test
