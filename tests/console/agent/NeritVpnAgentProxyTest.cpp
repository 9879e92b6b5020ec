/*
 * Checks the console's proxy of the VPN agent against agent processes started by the tests, from
 * the compiled list of procedure specs through discovery and liveness to calls and their failures.
 * Tests on the shared fixture each get a domain of their own, in which the agent's object is
 * listed before the body runs. A started agent must report ready before a proxy is expected to
 * find or call it. It then writes one line for each request it takes, so a test can compare what
 * was sent with what arrived, apart from the answer that came back.
 */
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleClient.h"
#include "remote/KaProxyObjectBrowser.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/RpcDiscovery.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/TypeId.h"
#include "remote/RpcClientCore.h"

#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using ka::ipc::RpcRequestSpec;
using ka::ipc::detail::type_id;
using neritvpn::test::TestAgentProcess;

constexpr const char* kAgentPath = "hollin/NeritVpnAgent";

// The template argument is the index of the first procedure to append, so 0 yields the whole
// contract. Discovery below uses the same list to decide whether an object is an agent.
KaList<RpcRequestSpec> allSpecs() {
    KaList<RpcRequestSpec> specs;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_<0>(specs);
    return specs;
}

// The cast drops the fraction of a millisecond: 1999.9 ms gives 1999, so a check for at least 2000
// ms cannot pass early.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(NeritVpnAgentProxySpecsTest, SeventeenSpecsInMemberOrderWithFiveTypeIds) {
    const auto specs = allSpecs();
    // Member order is under test here, not just membership: a procedure moved or inserted in the
    // proxy shifts the entries after it and fails by index.
    const std::vector<std::string> names = {"createTun",
                                            "closeTun",
                                            "connectWs",
                                            "disconnectWs",
                                            "clearLog",
                                            "tunIsOpen",
                                            "wsIsConnected",
                                            "setRemoteConfig",
                                            "loginUser",
                                            "logoutUser",
                                            "refreshVpnCatalog",
                                            "refreshVpnEndpoints",
                                            "setInspectedHotspot",
                                            "setEndpointVpnState",
                                            "connectHotspot",
                                            "disconnectHotspot",
                                            "requestShutdown"};
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(specs.size(), names.size());
    // Each id covers the same three leading types followed by the argument types of the procedure.
    // Two procedures with equal argument lists therefore share an id, and only the method name
    // tells them apart.
    const auto none = type_id<std::uint64_t, std::uint32_t, KaString>();
    const auto one = type_id<std::uint64_t, std::uint32_t, KaString, KaString>();
    const auto two = type_id<std::uint64_t, std::uint32_t, KaString, KaString, KaString>();
    const auto three = type_id<std::uint64_t, std::uint32_t, KaString, KaString, KaString, KaString>();
    const auto flag = type_id<std::uint64_t, std::uint32_t, KaString, KaString, KaString, bool>();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].method, names[i]) << i;
        // Procedures not named in the chain below take no arguments, so a new one with arguments
        // needs its own branch here.
        std::uint64_t expected = none;
        if (names[i] == "refreshVpnEndpoints" || names[i] == "setInspectedHotspot" || names[i] == "connectHotspot")
            expected = one;
        else if (names[i] == "setRemoteConfig")
            expected = two;
        else if (names[i] == "loginUser")
            expected = three;
        else if (names[i] == "setEndpointVpnState")
            expected = flag;
        EXPECT_EQ(specs[i].typeId, expected) << names[i];
    }
    // Entries 9 and 14, counted from 1.
    EXPECT_EQ(specs[8].typeId, three);
    EXPECT_EQ(specs[13].typeId, flag);
    // The per-entry checks would still pass if two different signatures hashed to one id, since
    // both sides use type_id. Counting distinct values rules that out: none, one, two, three and
    // flag make five.
    std::set<std::uint64_t> distinct;
    for (const auto& spec : specs)
        distinct.insert(spec.typeId);
    EXPECT_EQ(distinct.size(), 5u);

    // A later start appends the tail only, after what the list held.
    KaList<RpcRequestSpec> tail{RpcRequestSpec{"mine", 1}};
    // Of the 17 entries, indexes 15 and 16 remain; with the one already held that makes three.
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_<15>(tail);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[1].method, "disconnectHotspot");
    EXPECT_EQ(tail[2].method, "requestShutdown");
}

TEST(NeritVpnAgentAliveTest, LivenessRule) {
    // On POSIX, kill with pid 0 addresses the caller's own process group and would succeed, so 0,
    // which the proxy gives when it finds no agent, has to count as dead.
    EXPECT_FALSE(neritVpnConsoleAgentAlive(0));
    EXPECT_TRUE(neritVpnConsoleAgentAlive(static_cast<std::uint32_t>(getpid())));
    // Past pid_t's range: never a process-group probe.
    EXPECT_FALSE(neritVpnConsoleAgentAlive(0xFFFFFFFFu));
    // With a 32-bit pid_t this is the first value that turns negative, while 0xFFFFFFFF above
    // turns into -1, which kill takes as every process it may signal.
    EXPECT_FALSE(neritVpnConsoleAgentAlive(0x80000000u));

    // A reaped child is gone.
    const pid_t gone = fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test runner,
    // which would otherwise run or print twice.
    if (gone == 0)
        _exit(0);
    int status = 0;
    // The child has to be reaped before the check: as a zombie it still has a pid, and a signal
    // probe on it would succeed.
    waitpid(gone, &status, 0);
    EXPECT_FALSE(neritVpnConsoleAgentAlive(static_cast<std::uint32_t>(gone)));

    // A process we may not signal (EPERM) still counts: a child that drops to an
    // unprivileged user probes pid 1.
    const pid_t prober = fork();
    if (prober == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. A run that is not root skips both calls and relies on being refused pid 1 already.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        errno = 0;
        // Confirms the premise before the rule is tested: if pid 1 could be signalled, a result of
        // alive would say nothing about EPERM.
        const bool denied = kill(1, 0) != 0 && errno == EPERM;
        // A failed expectation in the forked child would be recorded in its own copy of the runner
        // and lost, so the outcome travels back as the exit status.
        _exit(!denied ? 2 : (neritVpnConsoleAgentAlive(1) ? 0 : 1));
    }
    waitpid(prober, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so a prober ended by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: cannot drop privileges, 2: pid 1 not denied, 1: counted dead";
}

// Lists the agent's object with this process's own pid before each test. Tests can then show that
// a listing alone does not make its process the agent.
class NeritVpnAgentProxyTest : public ::testing::Test {
protected:
    void SetUp() override { neritvpn::test::trackAgentObject(domain_, kAgentPath, "NeritVpnAgent", selfPid()); }
    static std::uint32_t selfPid() { return ka::ipc::test::selfPid(); }

    ka::ipc::test::IpcTestDomain domain_;
};

// Without an agent the proxy builds, makes nothing under the agent's names (a later agent,
// of any account, finds them free), and a call fails at once, unsent.
TEST_F(NeritVpnAgentProxyTest, WithoutAnAgentTheProxyBuildsMakesNoAgentObjectAndACallFailsUnsent) {
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "probe");
    EXPECT_EQ(proxy.domain, domain_.name());
    EXPECT_EQ(proxy.objectPath, kAgentPath);
    EXPECT_EQ(proxy.callerTag, "probe");
    // SetUp gave this process's pid for the object, yet the proxy reports 0 and not that pid.
    EXPECT_EQ(proxy.remotePid_(), 0u);
    EXPECT_FALSE(neritVpnConsoleAgentAlive(proxy.remotePid_()));
    EXPECT_FALSE(proxy.clearLog.call(300));
    EXPECT_EQ(proxy.clearLog.lastError(), ka::ipc::RpcClientCore::kNoServerText);
    // Checked after the failed call, so that a queue made by the constructor or by the call would
    // both be noticed.
    for (const char* procedure : neritvpn::test::agentProcedures())
        EXPECT_FALSE(ka::ipc::test::shmExists(
            ka::ipc::detail::make_shm_name(domain_.name(), kAgentPath, ka::ipc::rpcRequestQueueName(procedure))))
            << procedure;
    EXPECT_FALSE(proxy.loginUser.requestQueueOwnerTrusted()) << "no queue to take a password";
}

TEST_F(NeritVpnAgentProxyTest, DiscoveryFindsOnlyTheAgentOfTheRightShape) {
    TestAgentProcess agent(domain_);
    // SetUp lists only the regular agent path, so the two odd objects need listings of their own
    // before their processes start.
    neritvpn::test::trackAgentObject(domain_, "hollin/Lacking", "Lacking", selfPid());
    neritvpn::test::trackAgentObject(domain_, "hollin/Retyped", "Retyped", selfPid());
    TestAgentProcess lacking(domain_, R"({"omit":["connectHotspot"]})", "Lacking");
    TestAgentProcess retyped(domain_, R"({"retype":["setEndpointVpnState"]})", "Retyped");
    ASSERT_TRUE(agent.ready() && lacking.ready() && retyped.ready());

    // The last argument turns on the comparison of type ids. Only the complete agent passes: one
    // neighbour lacks a method, the other has every name but one different signature.
    const auto found = ka::ipc::discoverRpcTargets(domain_.name(), allSpecs(), true);
    EXPECT_EQ(found, KaList<KaString>{domain_.name() + "/" + kAgentPath});
    // Without the type check the retyped object passes; the lacking one never does.
    const auto byName = ka::ipc::discoverRpcTargets(domain_.name(), allSpecs(), false);
    // The two are the regular agent and the retyped one.
    EXPECT_EQ(byName.size(), 2u);
    EXPECT_EQ(std::count(byName.begin(), byName.end(), domain_.name() + "/hollin/Lacking"), 0);

    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    EXPECT_EQ(proxy.remotePid_(), static_cast<std::uint32_t>(agent.pid()));

    // The object browser over the real proxy lists the same one object, by its path.
    KaProxyObjectBrowser<NeritVpnAgentProxy> browser(nullptr, domain_.name(), "*", "NeritVpnConsole", true, true,
                                                     false);
    const auto instances = browser.instances();
    // Must stop the test on an empty result, because the next lines dereference begin().
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances.begin()->first, kAgentPath);
    EXPECT_EQ(instances.begin()->second->proxy().remotePid_(), static_cast<std::uint32_t>(agent.pid()));
}

// A process that only calls the agent: its proxy lists answer queues under the agent's name,
// as every console's does.
KA_IPC_CHILD_ROLE(agentCallerOnly) {
    // The argument is the domain name handed over by the parent. The proxy has to stay alive while
    // the parent checks, so the process reports that it is built and then blocks until a line
    // arrives.
    NeritVpnAgentProxy caller(KaString(argument), kAgentPath, "probe");
    ka::ipc::test::childSay("made");
    std::string line;
    ka::ipc::test::childHear(line);
    return 0;
}

// Which process serves the agent's object is the one that takes the requests of every
// procedure: never a caller listed under the object's name, never this process, and the
// agent once it runs (also with a caller beside it).
TEST_F(NeritVpnAgentProxyTest, OnlyTheProcessThatTakesEveryProcedureServesTheAgentsObject) {
    ka::ipc::test::ChildProcess caller({"agentCallerOnly", domain_.name().toStdString(), {}, false});
    // Waiting for this line ensures the caller's proxy exists before the first check of
    // servingPid.
    ASSERT_EQ(caller.nextLine(), "made");
    neritvpn::test::trackAgentObject(domain_, kAgentPath, "NeritVpnAgent", static_cast<std::uint32_t>(caller.pid()));
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    EXPECT_EQ(proxy.servingPid(), 0u) << "a caller is no agent";

    TestAgentProcess lacking(domain_, R"({"omit":["connectHotspot"]})");
    ASSERT_TRUE(lacking.ready());
    EXPECT_EQ(proxy.servingPid(), 0u) << "an object without every procedure of the contract is no agent";
    // Killed and reaped before the complete agent starts, so the later answer cannot come from two
    // servers under one path.
    lacking.kill(SIGKILL);
    lacking.wait();

    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    // The proxy was built before this agent existed, so the serving process is looked up anew and
    // not fixed at construction.
    EXPECT_EQ(proxy.servingPid(), static_cast<std::uint32_t>(agent.pid()));
    caller.writeLine("exit");
    EXPECT_EQ(caller.wait(), 0);
}

TEST_F(NeritVpnAgentProxyTest, EveryProcedureCarriesItsArgumentsInOrderAndItsAnswerBack) {
    // The configured password lets the agent report match or mismatch instead of printing the
    // secret. The device and VPN ids are the pair it accepts for setEndpointVpnState.
    TestAgentProcess agent(
        domain_,
        R"({"password":"s3cret pass","answers":{"loginUser":false,"logoutUser":false},"devices":["device-1"],"vpns":["vpn-9"]})");
    ASSERT_TRUE(agent.ready());
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    ASSERT_TRUE(neritVpnConsoleAgentAlive(proxy.remotePid_()));

    struct Step {
        std::function<bool()> call;
        bool answer;
        // The exact line the agent writes on taking the request. It proves the arguments and their
        // order even where the answer is false either way, as for the right and the wrong
        // password.
        std::string record;
    };
    const int limit = 10000;
    // Order matters: the tunnel and the link are closed before their state is asked, and the
    // shutdown request comes last because the steps before it need a running agent.
    const std::vector<Step> steps = {
        {[&] { return proxy.createTun.call(limit); }, true, "call createTun []"},
        {[&] { return proxy.closeTun.call(limit); }, true, "call closeTun []"},
        {[&] { return proxy.connectWs.call(limit); }, true, "call connectWs []"},
        {[&] { return proxy.disconnectWs.call(limit); }, true, "call disconnectWs []"},
        {[&] { return proxy.clearLog.call(limit); }, true, "call clearLog []"},
        // The agent answers what it holds: the tunnel and the link were closed above.
        {[&] { return proxy.tunIsOpen.call(limit); }, false, "call tunIsOpen []"},
        {[&] { return proxy.wsIsConnected.call(limit); }, false, "call wsIsConnected []"},
        {[&] { return proxy.setRemoteConfig.call("filter.mode", "strict", limit); }, true,
         R"(call setRemoteConfig ["filter.mode","strict"])"},
        {[&] { return proxy.loginUser.call("https://ws.example", "ann@example.org", "s3cret pass", limit); }, false,
         R"(call loginUser ["<base URL differs>","<e-mail differs>","<password matches>"])"},
        {[&] { return proxy.loginUser.call("https://ws.example", "ann@example.org", "wrong", limit); }, false,
         R"(call loginUser ["<base URL differs>","<e-mail differs>","<password differs>"])"},
        {[&] { return proxy.logoutUser.call(limit); }, false, "call logoutUser []"},
        {[&] { return proxy.refreshVpnCatalog.call(limit); }, true, "call refreshVpnCatalog []"},
        {[&] { return proxy.refreshVpnEndpoints.call("vpn-7", limit); }, true, R"(call refreshVpnEndpoints ["vpn-7"])"},
        {[&] { return proxy.setInspectedHotspot.call("vpn-8", limit); }, true, R"(call setInspectedHotspot ["vpn-8"])"},
        {[&] { return proxy.setEndpointVpnState.call("device-1", "vpn-9", false, limit); }, true,
         R"(call setEndpointVpnState ["device-1","vpn-9",false])"},
        // Swapped ids reach the agent as given and are refused by it.
        {[&] { return proxy.setEndpointVpnState.call("vpn-9", "device-1", true, limit); }, false,
         R"(call setEndpointVpnState ["vpn-9","device-1",true])"},
        {[&] { return proxy.connectHotspot.call("vpn-10", limit); }, true, R"(call connectHotspot ["vpn-10"])"},
        {[&] { return proxy.disconnectHotspot.call(limit); }, true, "call disconnectHotspot []"},
        {[&] { return proxy.requestShutdown.call(limit); }, true, "call requestShutdown []"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.call(), step.answer) << step.record;
        // Reading one line after each call keeps the two sides in step; a request sent twice would
        // show up as a wrong record in the next step.
        EXPECT_EQ(agent.nextLine(), step.record);
    }
    // The last login was answered false, yet no error is set: a refusal by the agent is an answer,
    // not a failed call.
    EXPECT_EQ(proxy.loginUser.lastError(), "");
}

TEST_F(NeritVpnAgentProxyTest, LimitsOfZeroNegativeOrPastTheTimerRangeStillGetTheAnswer) {
    TestAgentProcess agent(domain_, R"({"answers":{"logoutUser":false}})");
    ASSERT_TRUE(agent.ready());
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    // 2147484 is the smallest count of milliseconds whose microseconds, 2147484000, exceed the
    // 32-bit limit of 2147483647; 2147483 would still fit.
    for (const int limit : {0, -1, 2147484, 2147483647}) {
        EXPECT_TRUE(proxy.clearLog.call(limit)) << limit;
        // A false answer alone looks like a failure, so the empty error text below is what shows
        // that the agent did reply.
        EXPECT_FALSE(proxy.logoutUser.call(limit)) << limit;
        EXPECT_EQ(proxy.logoutUser.lastError(), "") << limit;
    }
}

TEST_F(NeritVpnAgentProxyTest, AKilledAgentCostsOneFullLimitAndIsReportedGone) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    // Kept aside because the proxy reports 0 once the agent is dead, and the liveness rule is to
    // be tested with the old number.
    const std::uint32_t pid = proxy.remotePid_();
    ASSERT_EQ(pid, static_cast<std::uint32_t>(agent.pid()));
    EXPECT_TRUE(proxy.clearLog.call(10000));

    // SIGKILL leaves the agent no chance to clean up. That is why the calls below run into their
    // time limit instead of failing at once with the no-server text.
    agent.kill(SIGKILL);
    // A death by signal is returned as the negative signal number. The wait also reaps the
    // process, without which its pid would still exist.
    EXPECT_EQ(agent.wait(), -SIGKILL);
    EXPECT_FALSE(neritVpnConsoleAgentAlive(pid));
    EXPECT_EQ(proxy.remotePid_(), 0u);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(proxy.clearLog.call(2000));
    EXPECT_GE(since(start), 2000ms);
    EXPECT_EQ(proxy.clearLog.lastError(), "rpc: timeout");
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(proxy.requestShutdown.call(1500));
    EXPECT_GE(since(start), 1500ms);
    EXPECT_EQ(proxy.requestShutdown.lastError(), "rpc: timeout");
}

TEST_F(NeritVpnAgentProxyTest, DestroyingTheProxyWhileACallWaitsFailsTheCallSafely) {
    // With null in place of an answer the login stays pending, which leaves time to destroy the
    // proxy under it.
    TestAgentProcess agent(domain_, R"({"answers":{"loginUser":null}})");
    ASSERT_TRUE(agent.ready());
    KaCoreApplication loop;
    auto proxy = std::make_unique<NeritVpnAgentProxy>(domain_.name(), kAgentPath, "NeritVpnConsole");
    // Three states: -1 while the call has not returned, then 0 for failed or 1 for true.
    int result = -1;
    // The call has to run inside the loop, and the inner job is posted before it, so that job can
    // run only while the waiting call keeps processing events.
    loop.postEvent([&] {
        // Other posted work drops the agent while the call waits.
        loop.postEvent([&] {
            // Reading the agent's record first ensures the request has really arrived before the
            // proxy goes. Searching from position 0 only makes this a prefix test.
            EXPECT_TRUE(agent.nextLine().rfind("call loginUser", 0) == 0);
            proxy.reset();
        });
        // The proxy may be gone when call returns, so only the local result is touched afterwards.
        result = proxy->loginUser.call("https://ws.example", "ann@example.org", "pw", 2000) ? 1 : 0;
    });
    ASSERT_TRUE(ka::ipc::test::pumpUntil(loop, [&] { return result >= 0; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(proxy, nullptr);
}

TEST_F(NeritVpnAgentProxyTest, ConsoleClientIsARemoteObjectNamedGui) {
    ka::ipc::test::trackObject(domain_, "hollin/gui", "__config__|gui");
    // Discovery matches an object by its procedures, so both methods in the spec list below need a
    // listing too.
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        ka::ipc::test::trackRpc(domain_, "hollin/gui", method, {selfPid()});
    const KaList<RpcRequestSpec> system = {ka::ipc::rpcRequestSpec<>("system/saveAsFactory"),
                                           ka::ipc::rpcRequestSpec<>("system/resetFactory")};
    const KaString expected = domain_.name() + "/hollin/gui";
    {
        NeritVpnConsoleClient client(domain_.name(), "hollin", "gui");
        EXPECT_EQ(client.className(), "NeritVpnConsoleClient");
        // The hierarchy runs from the most derived class to the base.
        EXPECT_EQ(client.classHierarchy(), (KaList<KaString>{"NeritVpnConsoleClient", "KaRemoteObject", "KaObject"}));
        EXPECT_EQ(client.objectPath(), "hollin/gui");
        EXPECT_EQ(ka::ipc::discoverRpcTargets(domain_.name(), system, true), KaList<KaString>{expected});
    }
}

} // namespace

namespace {

// Does without the fixture, whose SetUp would list the regular agent path in the domain.
TEST(NeritVpnAgentProxyPathTest, AnEmptyPathNamesNoAgent) {
    ka::ipc::test::IpcTestDomain domain;
    neritvpn::test::trackAgentObject(domain, "", "", ka::ipc::test::selfPid());
    NeritVpnAgentProxy proxy(domain.name(), "", "probe");
    EXPECT_EQ(proxy.remotePid_(), 0u);
    // The error text tells the two failures apart: this call was refused for want of a server, not
    // timed out after 50 ms.
    EXPECT_FALSE(proxy.requestShutdown.call(50));
    EXPECT_EQ(proxy.requestShutdown.lastError(), ka::ipc::RpcClientCore::kNoServerText);
}

} // namespace
