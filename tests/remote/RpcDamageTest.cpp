// The queues of a remote procedure damaged by another process while a server (a real
// child) and a caller (this process) use them: the server's request queue and the
// caller's response queue, each shrunk, grown or with its header zeroed or garbled.
// Calls fail cleanly while the damage lasts and are answered again once the queue is
// opened anew; the server lives; each process that met the damage names the queue in its
// log once.

#include "core/runtime/KaCoreApplication.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcMethodClient.h"

#include "support/KaAnyLogCapture.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"
#include "support/shm_damage_act.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_damage_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Echo = RpcMethodClient<bool, KaString>;

constexpr const char* kPath = "ns/obj";
constexpr const char* kMethod = "test/echo";
constexpr std::chrono::seconds kRecoveryLimit{15};

KA_IPC_CHILD_ROLE(rpcDamageActor) {
    return doShmAct(argument);
}

// Child: serves KaTestRemote(domain, "ns", "obj") on its loop; "log <name>" tells how
// many of its log lines name the object.
KA_IPC_CHILD_ROLE(rpcDamageServer) {
    KaCoreApplication loop;
    KaAnyLogCapture log;
    KaTestRemote object(KaString(argument), "ns", "obj");
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        const auto words = splitWords(line);
        if (words.size() != 2 || words[0] != "log")
            return false;
        childSay("log " + std::to_string(reportsNaming(log, words[1])));
        return true;
    });
}

class RpcDamageTest : public ::testing::Test {
protected:
    enum class Queue { Request, Response };

    void damageEveryWay(Queue queue) {
        for (const ShmAct act : kEveryShmAct) {
            SCOPED_TRACE(shmActWord(act));
            damage(queue, act);
        }
    }

private:
    void damage(Queue queue, ShmAct act) {
        IpcTestDomain domain;
        trackTestRemote(domain, kPath);
        KaAnyLogCapture log;
        ChildProcess server({"rpcDamageServer", std::string(domain.name()), {}, false});
        ASSERT_TRUE(server.started());
        domain.trackDispatchTable(server.pid());
        ASSERT_EQ(server.nextLine(), "ready");
        Echo echo(domain.name(), kPath, kMethod, "t");
        ASSERT_TRUE(echo.call("yes", 10000)) << echo.lastError();

        const KaString name = queue == Queue::Request ? rpcRequestShm(domain.name(), kPath, kMethod)
                                                      : rpcResponseShm(domain.name(), kPath, kMethod, selfPid());
        ASSERT_EQ(actOnShm("rpcDamageActor", name, sizeof(RpcResponse::Layout), act), 0);

        // Calls fail cleanly until the queue is opened anew, then are answered; one of the
        // two processes has met the damage by then (a grown queue is cut back by whichever
        // looks at its size first, once a second).
        const std::set<std::string> cleanFailures = {RpcClientCore::kTimeoutText, RpcClientCore::kQueueDamagedText,
                                                     RpcClientCore::kNoServerText};
        const auto deadline = std::chrono::steady_clock::now() + kRecoveryLimit;
        bool answered = false;
        int serverReports = 0;
        do {
            answered = echo.call("yes", 2000);
            if (!answered) {
                EXPECT_TRUE(cleanFailures.count(std::string(echo.lastError()))) << echo.lastError();
            }
            server.writeLine("log " + std::string(name));
            serverReports = std::stoi(server.nextLine().substr(4));
            if (answered && serverReports + reportsNaming(log, std::string(name)) > 0)
                break;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(answered) << echo.lastError();
        for (int more = 0; more < 3; ++more)
            EXPECT_TRUE(echo.call("yes", 10000)) << echo.lastError();
        server.writeLine("log " + std::string(name));
        serverReports = std::stoi(server.nextLine().substr(4));
        const int ownReports = reportsNaming(log, std::string(name));
        EXPECT_GE(serverReports + ownReports, 1);
        EXPECT_LE(serverReports, 1) << "the server names the queue at most once";
        EXPECT_LE(ownReports, 1) << "the caller names the queue at most once";
        EXPECT_EQ(static_cast<std::size_t>(shmStat(name)->st_size), sizeof(RpcResponse::Layout));

        server.writeLine("exit");
        EXPECT_EQ(server.wait(), 0) << "the server lives to exit";
    }
};

TEST_F(RpcDamageTest, RequestQueue) {
    damageEveryWay(Queue::Request);
}

TEST_F(RpcDamageTest, ResponseQueue) {
    damageEveryWay(Queue::Response);
}

} // namespace

} // namespace rpc_damage_test
