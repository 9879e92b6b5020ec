// A server keeps a caller's response queue open (mapped, every page of it reserved) only
// while the caller may still wait in it: a caller that ended, by its exit or killed, and
// a queue its owner unlinked are let go at the server's heartbeat, or in part when another
// queue is kept, so that a long-lived server holds no ended console's queues in memory,
// nor registry rows for them.

#include "remote/KaRemoteResponseSinks.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonObject.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmNamePrefix.h"
#include "remote/RpcMethodClient.h"

#include "support/KaReapedPid.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_remote_response_sinks_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client1 = RpcMethodClient<bool, KaString>;

constexpr const char* kPath = "ns/obj";

// Child: calls "test/echo" on "ns/obj" once and says what it got, then at the parent's
// line ends by a normal exit (its exit clean-up unlinks its queues: "exit"), unlinks its
// queue and lives on ("unlink"), or waits (to be killed, or to the end: "wait").
KA_IPC_CHILD_ROLE(sinkCaller) {
    const KaString domain(argument);
    {
        Client1 echo(domain, kPath, "test/echo", "caller");
        childSay(echo.call("yes", 10000) ? "answered" : "not answered: " + std::string(echo.lastError()));
        std::string line;
        if (!childHear(line))
            return 2;
        if (line == "unlink") {
            const KaString queue = rpcResponseShm(domain, kPath, "test/echo", selfPid());
            childSay(::shm_unlink(detail::ShmNamePrefix::systemName(queue).c_str()) == 0 ? "unlinked" : "kept");
            childHear(line);
        } else if (line == "wait") {
            childHear(line);
        }
    }
    std::exit(0);
}

// Whether this process maps the object of the name (the kernel's list of its mappings
// names the file, " (deleted)" once it was unlinked).
bool mapped(const KaString& shmName) {
    const std::string path = "/dev/shm" + std::string(detail::ShmNamePrefix::systemName(shmName));
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

bool kept(const KaRemoteObject& server, const KaString& queueName) {
    const KaList<KaString> names = server.rpcResponseQueueNames();
    return std::find(names.begin(), names.end(), queueName) != names.end();
}

class KaRemoteResponseSinksTest : public ::testing::Test {
protected:
    void SetUp() override { trackTestRemote(domain_, kPath); }

    IpcTestDomain domain_;
};

// Each caller a process of its own, answered by this process's server; then each ends its
// own way, and one lives on with its queue: only that one's stays kept and mapped.
TEST_F(KaRemoteResponseSinksTest, QueuesOfCallersThatEndedOrUnlinkedThemAreLetGoAtTheHeartbeat) {
    KaCoreApplication loop;
    KaTestRemote server(domain_.name(), "ns", "obj");
    enum class End { Exit, Kill, Unlink, Lives };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"exited", End::Exit}, {"killed", End::Kill}, {"unlinked its queue", End::Unlink}, {"lives on", End::Lives}};
    std::vector<std::unique_ptr<ChildProcess>> callers;
    std::vector<KaString> queueNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        callers.push_back(
            std::make_unique<ChildProcess>(ChildProcess::Options{"sinkCaller", domain_.name(), {}, false}));
        ChildProcess& caller = *callers.back();
        const auto pid = static_cast<std::uint32_t>(caller.pid());
        domain_.trackDispatchTable(caller.pid());
        trackRpc(domain_, kPath, "test/echo", {pid});
        queueNames.push_back(rpcResponseQueueName("test/echo", pid));
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return kept(server, queueNames.back()); }, 10s));
        ASSERT_EQ(caller.nextLine(), "answered");
        EXPECT_TRUE(mapped(rpcResponseShm(domain_.name(), kPath, "test/echo", pid)));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ChildProcess& caller = *callers[i];
        switch (cases[i].end) {
        case End::Exit:
            ASSERT_TRUE(caller.writeLine("exit"));
            EXPECT_EQ(caller.wait(), 0);
            break;
        case End::Kill:
            caller.kill(SIGKILL);
            EXPECT_EQ(caller.wait(), -SIGKILL);
            break;
        case End::Unlink:
            ASSERT_TRUE(caller.writeLine("unlink"));
            EXPECT_EQ(caller.nextLine(), "unlinked");
            break;
        case End::Lives:
            ASSERT_TRUE(caller.writeLine("wait"));
            break;
        }
    }
    // Nothing is answered meanwhile: only the heartbeat lets them go.
    const auto gone = [&](std::size_t i) {
        return !kept(server, queueNames[i]) && !mapped(rpcResponseShm(domain_.name(), kPath, "test/echo",
                                                                      static_cast<std::uint32_t>(callers[i]->pid())));
    };
    EXPECT_TRUE(pumpUntil(
        loop, [&] { return gone(0) && gone(1) && gone(2); }, 5s));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(gone(i), cases[i].end != End::Lives) << cases[i].what;
    // Nor does the server keep writing registry rows for the queues it let go of.
    const auto serverRows = [&](std::size_t i) {
        int rows = 0;
        for (const KaJsonValue& row : detail::RegistryTable::snapshot(domain_.name())) {
            const KaJsonObject fields = row.toObject();
            rows += fields["signal"].toString() == queueNames[i] && fields["pid"].intValue() == selfPid() ? 1 : 0;
        }
        return rows;
    };
    EXPECT_TRUE(pumpUntil(
        loop, [&] { return serverRows(0) + serverRows(1) + serverRows(2) == 0; }, 3s))
        << serverRows(0) << " " << serverRows(1) << " " << serverRows(2);
    for (std::size_t i : {std::size_t{2}, std::size_t{3}}) {
        ASSERT_TRUE(callers[i]->writeLine("end"));
        EXPECT_EQ(callers[i]->wait(), 0);
    }
}

// A sink that stands for a caller's queue: the object of the name, mapped by nobody.
struct StandInSink : KaRemoteResponseSinkBase {
    explicit StandInSink(const KaString& name) {
        shmName = name;
        if (const auto info = shmStat(name)) {
            file = {info->st_dev, info->st_ino};
            inode = info->st_ino;
        }
    }
};

// Without a heartbeat: each queue kept looks at a few of the others, and lets go of those
// nobody waits in; a look of the heartbeat's takes the rest.
TEST_F(KaRemoteResponseSinksTest, KeepingAQueueLetsGoOfAFewEndedOnesAndTheHeartbeatOfTheRest) {
    KaRemoteResponseSinks sinks;
    const KaRemoteResponseSinks::Caller self{selfPid(), detail::ProcessStartTime::of(selfPid())};
    constexpr std::size_t kStale = 3 * KaRemoteResponseSinks::kLooksPerAdd;
    std::vector<KaString> names;
    for (std::size_t i = 0; i < kStale + 1; ++i) {
        names.push_back(domain_.track("/ka_sig_sinks_" + std::to_string(i)));
        const int fd = shmOpen(names.back(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        sinks.sinkFor<StandInSink>(names.back(), shmStat(names.back())->st_ino, self,
                                   [&] { return std::make_shared<StandInSink>(names.back()); });
    }
    ASSERT_EQ(sinks.names().size(), kStale + 1) << "a caller that lives, with its queue there, is kept";
    // Unlinked by their owner, or of a caller that ended: the last is kept and lives.
    for (std::size_t i = 0; i < kStale; ++i)
        ASSERT_EQ(shmUnlink(names[i]), 0);
    const KaString ended = domain_.track("/ka_sig_sinks_ended");
    const int fd = shmOpen(ended, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    sinks.sinkFor<StandInSink>(ended, shmStat(ended)->st_ino, {kalyx::test::kaReapedChildPid(), 0},
                               [&] { return std::make_shared<StandInSink>(ended); });
    const std::size_t afterAdd = sinks.names().size();
    EXPECT_LE(afterAdd, kStale + 2 - 1) << "the add let go of none";
    EXPECT_GE(afterAdd, kStale + 2 - KaRemoteResponseSinks::kLooksPerAdd) << "the add looked at more than its share";
    sinks.lookOnce();
    EXPECT_EQ(sinks.names(), (KaList<KaString>{names.back()}));
}

} // namespace

} // namespace ka_remote_response_sinks_test
