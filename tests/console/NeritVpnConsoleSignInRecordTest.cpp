// The word a console keeps of its sign-in request waiting at the agent: private, gone when
// the call ends, ignored when another account could have written it; the next start takes
// a killed console's request back out of the agent's queue and leaves a living one's.
#include "console/NeritVpnConsoleSignInRecord.h"

#include "console/NeritVpnConsoleAgentSession.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RpcQueueNames.h"
#include "remote/RpcCapacity.h"

#include "support/KaTestPrivateFolders.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ka::ipc::RpcCallerStamp;
using ka::ipc::RpcRequestTicket;
using LoginClient = decltype(NeritVpnAgentProxy::loginUser);

struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() { path = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_signin"); }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A pid whose process has ended.
std::uint32_t endedPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

} // namespace

TEST(NeritVpnConsoleSignInRecord, KeptBesideTheLockPrivateAndGoneWhenItsCallEnds) {
    EXPECT_EQ(NeritVpnConsoleSignInRecord::pathFor("/run/u/NeritVpnConsole-hollin.lock"),
              "/run/u/NeritVpnConsole-hollin.signin");
    EXPECT_EQ(NeritVpnConsoleSignInRecord::pathFor(""), "");
    EXPECT_EQ(NeritVpnConsoleSignInRecord::pathFor("/run/u/other"), "");

    TemporaryFolder folder;
    const KaString path = (folder.path / "NeritVpnConsole-d.signin").string();
    NeritVpnConsoleSignInRecord record(path);
    const RpcRequestTicket ticket{7, 4242, RpcCallerStamp{123456789012ull, 98765ull}};
    record.note(ticket);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = NeritVpnConsoleSignInRecord::read(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->callId, 7u);
    EXPECT_EQ(read->callerPid, 4242u);
    EXPECT_EQ(read->stamp.startTicks, 123456789012ull);
    EXPECT_EQ(read->stamp.deadlineMs, 98765ull);
    record.ended(8); // a call whose word was replaced since
    EXPECT_TRUE(fs::exists(path.c_str()));
    record.ended(7);
    EXPECT_FALSE(fs::exists(path.c_str()));

    record.note(ticket);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(NeritVpnConsoleSignInRecord::read(path)) << "open to others: not trusted";
    NeritVpnConsoleSignInRecord none{KaString()};
    none.note(ticket); // keeps nothing, anywhere
    EXPECT_FALSE(none.withdrawLeftover("d"));
}

TEST(NeritVpnConsoleSignInRecord, NextStartTakesBackTheRequestOfAKilledConsoleOnly) {
    ka::ipc::test::IpcTestDomain domain;
    ka::ipc::test::trackRpc(domain, kNeritVpnAgentPath, "loginUser", {ka::ipc::test::selfPid()});
    TemporaryFolder folder;
    const KaString path = (folder.path / "NeritVpnConsole-d.signin").string();
    // No queue yet: nothing to take back, and none is made.
    NeritVpnConsoleSignInRecord(path).note({1, endedPid(), RpcCallerStamp{1, 0}});
    EXPECT_FALSE(NeritVpnConsoleSignInRecord(path).withdrawLeftover(domain.name()));
    EXPECT_FALSE(fs::exists(path.c_str()));
    EXPECT_FALSE(
        ka::ipc::test::shmExists(ka::ipc::test::rpcRequestShm(domain.name(), kNeritVpnAgentPath, "loginUser")));

    // A request as a killed console left it: its pid ended, its stamp at the end.
    const std::uint32_t killed = endedPid();
    const RpcCallerStamp stamp{ka::ipc::detail::ProcessStartTime::ofThisProcess(), 0};
    const auto tail = stamp.encode();
    const ka::ipc::Registry agent(domain.name(), kNeritVpnAgentPath);
    ka::ipc::withRpcQueueSlots([&](auto slots) {
        using Queue = LoginClient::RequestQueue<decltype(slots)::value>;
        const Queue queue(agent, ka::ipc::rpcRequestQueueName("loginUser"));
        ASSERT_TRUE(queue.pushWithTail(tail.data(), tail.size(), std::uint64_t{3}, killed, KaString("NeritVpnConsole"),
                                       KaString("https://w.example"), KaString("me@x.y"), KaString("s3cret")));
    });
    const KaString queueName = ka::ipc::test::rpcRequestShm(domain.name(), kNeritVpnAgentPath, "loginUser");
    const auto holdsPassword = [&] {
        const std::vector<unsigned char> bytes = ka::ipc::test::shmBytes(queueName);
        return std::search(bytes.begin(), bytes.end(), "s3cret", "s3cret" + 6) != bytes.end();
    };
    ASSERT_TRUE(holdsPassword());

    // A living console's word is left, with its request.
    NeritVpnConsoleSignInRecord(path).note({3, ka::ipc::test::selfPid(), stamp});
    EXPECT_FALSE(NeritVpnConsoleSignInRecord(path).withdrawLeftover(domain.name()));
    EXPECT_TRUE(fs::exists(path.c_str()));
    EXPECT_TRUE(holdsPassword());

    NeritVpnConsoleSignInRecord(path).note({3, killed, stamp});
    EXPECT_TRUE(NeritVpnConsoleSignInRecord(path).withdrawLeftover(domain.name()));
    EXPECT_FALSE(fs::exists(path.c_str()));
    EXPECT_FALSE(holdsPassword()) << "the request is gone from the queue, password and all";
    EXPECT_FALSE(NeritVpnConsoleSignInRecord(path).withdrawLeftover(domain.name()));
}
