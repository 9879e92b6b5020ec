#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "ipc/RpcResponseQueues.h"
#include "remote/KaRemoteObject.h"
#include "remote/RpcMethodClient.h"

#include "support/KaLoopTestSupport.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/ipc_wakeup_holder.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_cross_process_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client0 = RpcMethodClient<bool>;
using Client1 = RpcMethodClient<bool, KaString>;
using PauseClient = RpcMethodClient<bool, int>;

constexpr const char* kPath = "ns/obj";

// Child: serves KaTestRemote(domain, "ns", "obj") made on a worker thread, while its main
// loop drains the requests (so that they are posted to the worker).
KA_IPC_CHILD_ROLE(rpcServer) {
    int code = 0;
    {
        KaCoreApplication loop;
        PollerTask bindWakeUpsToThisLoop([] {});
        kalyx::test::WorkerThread worker("rpc-server-worker");
        auto* object = worker.run([&] { return new KaTestRemote(KaString(argument), "ns", "obj"); });
        childSay("ready");
        code = serveCommands(loop, [](const std::string& line) { return line != "exit"; });
        worker.run([object] {
            delete object;
            return 0;
        });
    }
    return code;
}

// Child: a client of "test/no" on "ns/obj" that calls once (no server needed), then
// either exits normally or waits to be killed.
KA_IPC_CHILD_ROLE(rpcCaller) {
    {
        Client0 client(KaString(argument), kPath, "test/no", "caller");
        client.call(1);
        childSay("called");
        std::string line;
        if (!childHear(line) || line != "exit")
            return 2;
    }
    // A normal exit runs the exit clean-up.
    std::exit(0);
}

// Child: a client of "test/no" on "ns/obj" that calls with the limit given (no server
// yet), and is killed or stopped while it waits.
KA_IPC_CHILD_ROLE(rpcWaitingCaller) {
    const auto separator = argument.find(' ');
    Client0 client(KaString(argument.substr(0, separator)), kPath, "test/no", "caller");
    childSay("calling");
    client.call(std::atoi(argument.c_str() + separator + 1));
    return 0;
}

// Child: calls "test/echo" on "ns/obj" with "yes" from a fiber of its loop, so that the
// call parks until its answer is delivered on that loop, and says what it got.
KA_IPC_CHILD_ROLE(rpcParkedCaller) {
    KaCoreApplication loop;
    Client1 echo(KaString(argument), kPath, "test/echo", "caller");
    childSay("calling");
    for (int call = 0; call < 2; ++call) {
        std::atomic<int> result{-1};
        loop.postEvent([&] { result = echo.call("yes", 10000) ? 1 : 0; });
        if (!pumpUntil(loop, [&] { return result >= 0; }))
            return 3;
        childSay("answered " + std::to_string(result.load()) + " " + std::string(echo.lastError()));
    }
    return 0;
}

// A remote object whose one procedure parks its fiber for the milliseconds asked, as a
// handler that waits for something of its own does, then answers true.
class PausingRemote : public KaRemoteObject {
    KA_CLASS(PausingRemote, KaRemoteObject)

public:
    PausingRemote(const KaString& sysName, const KaString& nameSpace, const KaString& objectName)
        : KaRemoteObject(sysName, nameSpace, objectName) {
        ipcExposeRpcT("test/pause", this, &PausingRemote::pause);
    }
    bool pause(int ms) {
        KaEventLoop::kasleep(ms);
        return true;
    }
};

// Child: serves PausingRemote(domain, "ns", "obj") on its main loop, so that a handler
// that parks parks the delivery run that took its request.
KA_IPC_CHILD_ROLE(rpcPausingServer) {
    KaCoreApplication loop;
    PausingRemote object{KaString(argument), "ns", "obj"};
    childSay("ready");
    return serveCommands(loop, [](const std::string& line) { return line != "exit"; });
}

class RpcCrossProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        trackTestRemote(domain_, kPath);
        trackRpc(domain_, kPath, "test/pause", {selfPid()});
    }

    std::unique_ptr<ChildProcess> start(const char* role, const char* firstLine) {
        auto child = std::make_unique<ChildProcess>(ChildProcess::Options{role, domain_.name(), {}, false});
        domain_.trackDispatchTable(child->pid());
        trackRpc(domain_, kPath, "test/no", {static_cast<std::uint32_t>(child->pid())});
        EXPECT_EQ(child->nextLine(), firstLine);
        return child;
    }

    IpcTestDomain domain_;
};

TEST_F(RpcCrossProcessTest, ProceduresOfAnotherProcessAreCalledAndItsRowsListed) {
    auto server = start("rpcServer", "ready");
    const auto serverPid = static_cast<std::uint32_t>(server->pid());
    Client0 save(domain_.name(), kPath, "system/saveAsFactory", "t");
    Client0 no(domain_.name(), kPath, "test/no", "t");
    Client0 flaky(domain_.name(), kPath, "test/flaky", "t");
    Client0 onOwnThread(domain_.name(), kPath, "test/onOwnThread", "t");
    Client1 echo(domain_.name(), kPath, "test/echo", "t");

    EXPECT_TRUE(save.call(10000));
    EXPECT_EQ(save.lastError(), "");
    EXPECT_FALSE(no.call(10000));
    EXPECT_EQ(no.lastError(), "");
    // The throwing handler's caller times out; its next request and other procedures' are answered.
    EXPECT_FALSE(flaky.call(500));
    EXPECT_EQ(flaky.lastError(), "rpc: timeout");
    EXPECT_TRUE(flaky.call(10000));
    EXPECT_TRUE(save.call(10000));
    EXPECT_TRUE(onOwnThread.call(10000));
    EXPECT_TRUE(echo.call("yes", 10000));

    // The exposures' subscriber rows name the object path.
    const auto mapping = detail::SubscribersRegistryTable::openOrCreate_(domain_.name());
    ASSERT_TRUE(mapping);
    int rows = 0;
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"}) {
        const auto key = detail::SubscribersRegistryTable::subscriptionHash_(
            domain_.name(), kPath, rpcRequestQueueName(method), serverPid, kPath);
        const auto& table = *mapping->layout();
        for (std::uint32_t i = 0; i < table.header.count && i < detail::SubscribersTableLayout::kRows; ++i)
            rows += table.rows[i].key == key ? 1 : 0;
    }
    EXPECT_EQ(rows, 2);

    server->writeLine("exit");
    EXPECT_EQ(server->wait(), 0);
}

TEST_F(RpcCrossProcessTest, CallParkedOnAFiberIsWokenByAnotherProcessAnswer) {
    auto server = start("rpcServer", "ready");
    KaCoreApplication loop;
    Client0 save(domain_.name(), kPath, "system/saveAsFactory", "t");
    std::atomic<int> result{-1};
    loop.postEvent([&] { result = save.call(10000) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
    EXPECT_EQ(result, 1);
    server->writeLine("exit");
    EXPECT_EQ(server->wait(), 0);
}

// A request nobody waits for any more is never served by a server that comes later (into
// the queue an earlier server left): its caller killed while it waited, or stopped past
// the call's deadline. The server's own caller after it is served.
TEST_F(RpcCrossProcessTest, RequestOfAKilledOrStoppedCallerIsNeverServed) {
    const KaString requests = rpcRequestShm(domain_.name(), kPath, "test/no");
    RpcRequest0(Registry(domain_.name(), kPath), rpcRequestQueueName("test/no"));
    const struct {
        const char* what;
        int limitMs;
        int signal;
    } cases[] = {{"killed", 60000, SIGKILL}, {"stopped past its deadline", 300, SIGSTOP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t pushedBefore = shmExists(requests) ? readAt<std::uint64_t>(shmBytes(requests), 104) : 0;
        ChildProcess::Options options;
        options.role = "rpcWaitingCaller";
        options.argument = std::string(domain_.name()) + " " + std::to_string(c.limitMs);
        ChildProcess caller(options);
        domain_.trackDispatchTable(caller.pid());
        trackRpc(domain_, kPath, "test/no", {static_cast<std::uint32_t>(caller.pid())});
        ASSERT_EQ(caller.nextLine(), "calling");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (readAt<std::uint64_t>(shmBytes(requests), 104) == pushedBefore &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        caller.kill(c.signal);
        ASSERT_NE(readAt<std::uint64_t>(shmBytes(requests), 104), pushedBefore) << "the request waits";
        if (c.signal == SIGKILL)
            EXPECT_EQ(caller.wait(), -SIGKILL);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(c.limitMs + 100));

        KaCoreApplication loop;
        KaTestRemote server(domain_.name(), "ns", "obj");
        pumpFor(loop, 200ms);
        EXPECT_EQ(server.served, 0);
        Client0 own(domain_.name(), kPath, "test/no", "t");
        std::atomic<int> result{-1};
        loop.postEvent([&] { result = own.call(10000) ? 1 : 0; });
        ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
        EXPECT_EQ(own.lastError(), "") << "the server's own caller is answered";
        EXPECT_EQ(server.served, 1);
    }
}

TEST_F(RpcCrossProcessTest, NormalExitLeavesNoResponseQueue) {
    auto caller = start("rpcCaller", "called");
    const KaString queue = rpcResponseShm(domain_.name(), kPath, "test/no", static_cast<std::uint32_t>(caller->pid()));
    EXPECT_TRUE(shmExists(queue));
    caller->writeLine("exit");
    EXPECT_EQ(caller->wait(), 0);
    EXPECT_FALSE(shmExists(queue));
}

TEST_F(RpcCrossProcessTest, QueuesOfAKilledCallerGoAtTheNextProcessFirstCall) {
    auto killed = start("rpcCaller", "called");
    const KaString queue = rpcResponseShm(domain_.name(), kPath, "test/no", static_cast<std::uint32_t>(killed->pid()));
    ASSERT_TRUE(shmExists(queue)); // its owner lives: nobody may purge it
    killed->kill(SIGKILL);
    EXPECT_EQ(killed->wait(), -SIGKILL);
    EXPECT_TRUE(detail::RpcResponseQueues::isDeadResponseQueue(queue, static_cast<std::uint32_t>(killed->pid())) ||
                !shmExists(queue));

    auto next = start("rpcCaller", "called");
    EXPECT_FALSE(shmExists(queue));
    next->writeLine("exit");
    EXPECT_EQ(next->wait(), 0);
}

// A server whose wake-up address another process holds from its start still hears of
// every call; a caller parked on a fiber whose address is held still gets its answer.
TEST_F(RpcCrossProcessTest, CallsAndAnswersReachProcessesWhoseWakeUpAddressIsHeld) {
    {
        SCOPED_TRACE("server held");
        ChildProcess server({"rpcServer", std::string(domain_.name()), {}, true});
        ASSERT_TRUE(server.started());
        domain_.trackDispatchTable(server.pid());
        WakeupAddressHolder holder(server.pid());
        ASSERT_TRUE(holder.holds());
        server.release();
        ASSERT_EQ(server.nextLine(), "ready");
        KaCoreApplication loop;
        Client1 echo(domain_.name(), kPath, "test/echo", "t");
        for (int call = 0; call < 3; ++call) {
            std::atomic<int> result{-1};
            loop.postEvent([&] { result = echo.call("yes", 10000) ? 1 : 0; });
            ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
            EXPECT_EQ(result, 1) << echo.lastError();
        }
        server.writeLine("exit");
        EXPECT_EQ(server.wait(), 0);
    }
    {
        SCOPED_TRACE("caller held");
        auto server = start("rpcServer", "ready");
        ChildProcess caller({"rpcParkedCaller", std::string(domain_.name()), {}, true});
        ASSERT_TRUE(caller.started());
        domain_.trackDispatchTable(caller.pid());
        trackRpc(domain_, kPath, "test/echo", {static_cast<std::uint32_t>(caller.pid())});
        WakeupAddressHolder holder(caller.pid());
        ASSERT_TRUE(holder.holds());
        caller.release();
        ASSERT_EQ(caller.nextLine(), "calling");
        EXPECT_EQ(caller.nextLine(), "answered 1 ");
        EXPECT_EQ(caller.nextLine(), "answered 1 ");
        EXPECT_EQ(caller.wait(), 0);
        server->writeLine("exit");
        EXPECT_EQ(server->wait(), 0);
    }
}

// Two calls in a row, the second pushed while the server's handler of the first is still
// running (parked): the second is answered as soon as the first handler is through, not
// when some later wake-up happens to reach the server; the same while another process
// holds the server's wake-up address (it polls).
TEST_F(RpcCrossProcessTest, CallMadeWhileTheHandlerOfTheOneBeforeRunsIsAnsweredWhenItIsThrough) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "server's address held" : "server's address bound");
        ChildProcess server({"rpcPausingServer", std::string(domain_.name()), {}, true});
        ASSERT_TRUE(server.started());
        domain_.trackDispatchTable(server.pid());
        std::unique_ptr<WakeupAddressHolder> holder;
        if (held) {
            holder = std::make_unique<WakeupAddressHolder>(server.pid());
            ASSERT_TRUE(holder->holds());
        }
        server.release();
        ASSERT_EQ(server.nextLine(), "ready");
        KaCoreApplication loop;
        PauseClient pause(domain_.name(), kPath, "test/pause", "t");
        // The server's first answer to this caller opens the caller's answer queue, which
        // brings every process of the domain a pass of its own: only the calls after it
        // rely on their own wake-ups alone.
        std::atomic<int> warm{-1};
        loop.postEvent([&] { warm = pause.call(0, 5000) ? 1 : 0; });
        ASSERT_TRUE(pumpUntil(loop, [&] { return warm >= 0; }));
        ASSERT_EQ(warm, 1) << pause.lastError().c_str();
        pumpFor(loop, 100ms);
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        loop.postEvent([&] { first = pause.call(500, 5000) ? 1 : 0; });
        pumpFor(loop, 150ms);
        ASSERT_EQ(first, -1) << "the first call ended before the second was made";
        const auto sent = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point answered;
        KaString secondError;
        loop.postEvent([&] {
            second = pause.call(0, 2000) ? 1 : 0;
            secondError = pause.lastError();
            answered = std::chrono::steady_clock::now();
        });
        ASSERT_TRUE(pumpUntil(loop, [&] { return first >= 0 && second >= 0; }));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1) << secondError.c_str();
        std::printf(
            "second call answered %lld ms after it was made (the first handler had 350 ms left)\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answered - sent).count()));
        server.writeLine("exit");
        EXPECT_EQ(server.wait(), 0);
    }
}

} // namespace

} // namespace rpc_cross_process_test
