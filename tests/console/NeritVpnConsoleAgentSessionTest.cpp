#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleBackendBinding.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "core/platform/KaAccountLookup.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"

#include "ipc/RpcQueueNames.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNaming.h"
#include "remote/RpcClientCore.h"

#include "support/KaIoTestSupport.h"
#include "support/KaTestAccount.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_forged_rows.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ka::ipc::test::pumpFor;
using ka::ipc::test::pumpUntil;
using neritvpn::test::TestAgentProcess;

// An agent whose sign-in takes this base URL, address and password.
constexpr const char* kCredentialsScript =
    R"({"credentials":{"baseUrl":"https://w.example","email":"me@x.y","password":"s3cret"}})";

// The session with every hook counted and the log kept.
class NeritVpnConsoleAgentSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        neritvpn::test::trackAgentObject(domain_, kNeritVpnAgentPath, "NeritVpnAgent", ka::ipc::test::selfPid());
        ka::ipc::test::trackObject(domain_, "hollin/gui", "__config__|gui");
        for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
            ka::ipc::test::trackRpc(domain_, "hollin/gui", method, {ka::ipc::test::selfPid()});
        NeritVpnConsoleSessionHooks hooks;
        hooks.centralRefresh = counter("central");
        hooks.monitorRefresh = counter("monitor");
        hooks.catalogListUpdate = counter("catalog");
        hooks.deviceListUpdate = counter("device");
        hooks.filterPush = counter("push");
        hooks.filterFormEnabling = counter("enable");
        hooks.clearLogView = counter("clearView");
        hooks.emptyPassword = [this] {
            ++counts_["emptyPassword"];
            passwordEmptiedAt_ = std::chrono::steady_clock::now();
        };
        hooks.signInFocus = [this](bool password) { ++counts_[password ? "focusPassword" : "focusEmail"]; };
        hooks.rememberIdentity = [this](const KaString& url, const KaString& email) {
            remembered_.push_back(url + " " + email);
        };
        hooks.markPendingVpn = [this](const KaString& id) { pendingMarks_.push_back(id); };
        hooks.appendLog = [this](const KaString& line) { log_.push_back(line); };
        hooks.storePendingSignIn = [this](const KaString& url, const KaString& email) {
            storedPending_.push_back(url + " " + email);
        };
        hooks.dropPendingSignIn = counter("dropPending");
        hooks.holdFilterPushes = counter("hold");
        hooks.releaseFilterPushes = counter("release");
        session_ = std::make_unique<NeritVpnConsoleAgentSession>(state_, hooks, domain_.name());
    }
    // As the controller's teardown does: calls still waiting end, and finish before the loop
    // goes.
    void TearDown() override {
        if (session_) {
            session_->close();
            pump([&] { return session_->parkedCalls() == 0; }, 5s);
        }
        session_.reset();
    }

    std::function<void()> counter(const char* name) {
        return [this, name] { ++counts_[name]; };
    }
    bool logged(const KaString& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return pumpUntil(loop_, done, limit);
    }
    // Probes until the agent is bound.
    bool connect() {
        return pump([&] {
            session_->probe();
            return state_.agentConnected;
        });
    }
    // Sends a command to the agent and gives its answer, past the lines of calls it
    // printed meanwhile.
    static std::string commandTo(TestAgentProcess& agent, const std::string& json) {
        std::string answer = agent.command(json);
        while (answer.rfind("call ", 0) == 0)
            answer = agent.nextLine();
        return answer;
    }
    // The agent publishes this console's identity, the VPN "Office" (v1) and its one device
    // "laptop" (d1); the session shows them.
    void showOneVpnWithOneDevice(TestAgentProcess& agent) {
        for (
            const char* command : {
                R"(["publish","clientConfigState","me",true])",
                R"(["publish","vpnCatalogState","{\"status\":\"ready\",\"hotspots\":[{\"id\":\"v1\",\"name\":\"Office\"}]}"])",
                R"(["publish","vpnEndpointsState","{\"status\":\"ready\",\"hotspotId\":\"v1\",\"devices\":[{\"id\":\"d1\",\"machineName\":\"laptop\"}]}"])",
            })
            ASSERT_EQ(commandTo(agent, command), "ok") << command;
        ASSERT_TRUE(pump([&] { return state_.localClientId == "me" && state_.endpointRows.size() == 1; }));
    }
    // The agent's next record of a call of that procedure.
    std::string nextCall(TestAgentProcess& agent, const std::string& procedure) {
        for (int i = 0; i < 50; ++i) {
            std::string line;
            pump([&] { return !(line = agent.nextLine(5ms)).empty(); }, 10s);
            if (line.rfind("call " + procedure + " ", 0) == 0)
                return line.substr(6 + procedure.size());
            if (line.empty())
                break;
        }
        return {};
    }

    ka::ipc::test::IpcTestDomain domain_;
    KaCoreApplication loop_;
    NeritVpnConsoleState state_;
    std::unique_ptr<NeritVpnConsoleAgentSession> session_;
    std::map<std::string, int> counts_;
    std::vector<KaString> log_;
    std::vector<KaString> remembered_;
    std::vector<KaString> storedPending_;
    std::vector<KaString> pendingMarks_;
    std::chrono::steady_clock::time_point passwordEmptiedAt_{};
};

} // namespace

TEST(NeritVpnConsoleAgentTrust, OwnUserAndRootAreTrustedOthersAndTheDeadAreNot) {
    EXPECT_TRUE(neritVpnConsoleAgentTrusted(static_cast<std::uint32_t>(getpid())));
    EXPECT_TRUE(neritVpnConsoleAgentTrusted(1)); // init runs as root
    EXPECT_FALSE(neritVpnConsoleAgentTrusted(0));
    if (getuid() != 0)
        return;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(neritVpnConsoleAgentTrusted(static_cast<std::uint32_t>(other)));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// Rows any account can write name processes as the server of the agent's queues that a
// stopped agent left: init (root's), two sleeping processes of this account and, as root,
// one of another account. None answers as the agent: each is ignored, though asked again
// now and then, and said in the log at most once (the pid and its account), at the pace of
// lines another account can cause: of lines that differ only in the process they name (its
// account the same), the first of a minute is said and the rest counted. Nothing is bound,
// and the stopped agent's queues get nothing but the harmless question, no sign-in included.
TEST_F(NeritVpnConsoleAgentSessionTest, RowsNamingProcessesThatDoNotAnswerAsTheAgentAreIgnoredAndSaidOnce) {
    {
        TestAgentProcess stopped(domain_);
        ASSERT_TRUE(stopped.ready());
        stopped.kill(SIGKILL);
        stopped.wait();
    }
    neritvpn::test::SleepingProcess own;
    neritvpn::test::SleepingProcess ownToo;
    std::optional<neritvpn::test::SleepingProcess> foreign;
    if (kalyx::test::canSwitchAccounts())
        foreign.emplace(kalyx::test::kOtherAccount);
    const neritvpn::test::ForgedAgentServerRows initRows(domain_.name(), 1);
    const neritvpn::test::ForgedAgentServerRows ownRows(domain_.name(), own.pid());
    const neritvpn::test::ForgedAgentServerRows ownTooRows(domain_.name(), ownToo.pid());
    std::optional<neritvpn::test::ForgedAgentServerRows> foreignRows;
    if (foreign)
        foreignRows.emplace(domain_.name(), foreign->pid());
    session_->agentPingMs = 300; // a refused candidate is asked again after this
    const auto countOf = [&](const KaString& line) { return std::count(log_.begin(), log_.end(), line); };
    const auto uid = static_cast<std::uint32_t>(getuid());
    const KaString initLine = neritVpnConsoleForgedAgentText({1, 0, 0u});
    const KaString ownLine = neritVpnConsoleForgedAgentText({own.pid(), 0, uid});
    const KaString ownTooLine = neritVpnConsoleForgedAgentText({ownToo.pid(), 0, uid});
    (void)pump(
        [&] {
            session_->probe();
            return neritvpn::test::agentRequestsPushed(domain_.name(), "wsIsConnected") >= 3;
        },
        30s);
    session_->signIn("u", "e", "p");
    pumpFor(loop_, 300ms);
    EXPECT_FALSE(state_.agentConnected);
    EXPECT_EQ(state_.agentProxy, nullptr);
    EXPECT_FALSE(logged("Connected to the VPN agent"));
    EXPECT_LE(countOf(initLine), 1);
    EXPECT_LE(countOf(ownLine), 1);
    EXPECT_LE(countOf(ownTooLine), 1);
    // Root's line is of this account's form only when the test runs as root.
    const auto ofThisAccount = countOf(ownLine) + countOf(ownTooLine) + (uid == 0 ? countOf(initLine) : 0);
    EXPECT_EQ(ofThisAccount, 1) << "the second such line within the minute is counted";
    if (uid != 0) {
        EXPECT_EQ(countOf(initLine), 1) << "a line naming another account's process is a form of its own";
    }
    if (foreign) {
        EXPECT_EQ(countOf(neritVpnConsoleForeignAgentLogLine(foreign->pid())), 1);
    }
    // The harmless question was asked again, and nothing else was sent.
    EXPECT_GE(neritvpn::test::agentRequestsPushed(domain_.name(), "wsIsConnected"), 3u);
    for (const char* procedure : neritvpn::test::agentProcedures())
        if (std::string(procedure) != "wsIsConnected") {
            EXPECT_EQ(neritvpn::test::agentRequestsPushed(domain_.name(), procedure), 0u) << procedure;
        }
    EXPECT_TRUE(state_.agentUnusableText.empty()) << "the window looks on for the agent";
}

// A genuine agent beside rows that name init as the agent's server: the process whose
// answer comes is bound, whatever the rows say. Once it ends, nothing more goes to it (a
// sign-in pressed before the console noticed is not sent) and the rows are ignored again.
TEST_F(NeritVpnConsoleAgentSessionTest, TheAgentThatAnswersIsBoundBesideForgedRowsAndItsProofEndsWithIt) {
    const neritvpn::test::ForgedAgentServerRows initRows(domain_.name(), 1);
    auto agent = std::make_unique<TestAgentProcess>(domain_, kCredentialsScript);
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    EXPECT_EQ(state_.agentPid, static_cast<std::uint32_t>(agent->pid()));
    const KaString initLine = neritVpnConsoleForgedAgentText({1, 0, 0u});
    EXPECT_FALSE(logged(initLine));

    const std::uint64_t signIns = neritvpn::test::agentRequestsPushed(domain_.name(), "loginUser");
    agent->kill(SIGKILL);
    agent->wait();
    session_->signIn("https://w.example", "me@x.y", "s3cret");
    pumpFor(loop_, 500ms);
    EXPECT_EQ(neritvpn::test::agentRequestsPushed(domain_.name(), "loginUser"), signIns);
    session_->agentPingMs = 300;
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentConnected && logged(initLine);
    }));
    pumpFor(loop_, 1s);
    EXPECT_FALSE(state_.agentConnected);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), initLine), 1);
}

// Lines that differ only in the processes or counts they name are one form.
TEST(NeritVpnConsoleLineForm, NumbersAreOneMarkWhateverTheirLength) {
    const struct {
        const char* line;
        const char* form;
    } cases[] = {
        {"Ignored the rows that name process 1 of root (uid 0)",
         "Ignored the rows that name process # of root (uid #)"},
        {"Ignored the rows that name process 40213 of root (uid 0)",
         "Ignored the rows that name process # of root (uid #)"},
        {"no numbers", "no numbers"},
        {"12a34", "#a#"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleLineForm(c.line), c.form) << c.line;
}

TEST_F(NeritVpnConsoleAgentSessionTest, WithoutAnAgentTheProbeStaysQuietAndOtherPathsAreRefused) {
    session_->probe();
    session_->connect("hollin/SomethingElse");
    EXPECT_FALSE(state_.agentConnected);
    EXPECT_TRUE(log_.empty());

    TestAgentProcess impostor(domain_, "{}", "SomethingElse");
    ASSERT_TRUE(impostor.ready());
    session_->connect("hollin/SomethingElse");
    EXPECT_FALSE(state_.agentConnected);
    EXPECT_EQ(state_.agentProxy, nullptr);
}

TEST_F(NeritVpnConsoleAgentSessionTest, ConnectsOnceBindsSignalsAndDropsWhenKilled) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    EXPECT_TRUE(logged("Connected to the VPN agent"));
    EXPECT_EQ(counts_["push"], 1);
    // Published on a thread of its own, once the agent is bound.
    EXPECT_TRUE(pump([&] { return state_.consoleClient != nullptr; }));
    session_->remoteAppeared(kNeritVpnAgentPath); // a second road to the same agent binds nothing new
    pumpFor(loop_, 100ms);
    EXPECT_EQ(counts_["push"], 1);

    const std::vector<std::string> commands = {
        R"(["publish","stats",5,6,7])",
        R"(["publish","tunState",true,"tun0"])",
        R"(["publish","wsState",1,"VPN ok"])",
        R"(["publish","clientConfigState"," client-1 ",true])",
        R"(["publish","authState","{\"status\":\"ready\",\"email\":\"a@b.c\",\"error\":\"bad\"}"])",
        R"(["publish","vpnCatalogState","{\"status\":\"ready\",\"hotspots\":[{\"id\":\"v1\"}]}"])",
        R"(["publish","vpnEndpointsState","{\"status\":\"ready\",\"hotspotId\":\"v1\",\"devices\":[{},{}]}"])",
        R"(["publish","logLine","agent says hi"])",
    };
    for (const auto& command : commands)
        ASSERT_EQ(commandTo(agent, command), "ok") << command;
    // Each signal is delivered on its own, in no set order: wait for every one asserted.
    ASSERT_TRUE(pump([&] {
        return state_.endpointRows.size() == 2 && logged("agent says hi") && state_.rxCount == 5 &&
               state_.localClientId == "client-1" && state_.tunOpen && state_.wsStateDetail == "VPN ok" &&
               state_.authStatus == "ready";
    })) << "rows "
        << state_.endpointRows.size() << ", rx " << state_.rxCount << ", client '" << state_.localClientId << "', tun "
        << state_.tunOpen << ", link '" << state_.wsStateDetail << "', auth '" << state_.authStatus << "'";
    EXPECT_EQ(state_.txCount, 6);
    EXPECT_EQ(state_.dropCount, 7);
    EXPECT_EQ(state_.inspectedHotspotId, "v1");
    // No sign-in of this window's: the address is said, never remembered.
    EXPECT_TRUE(remembered_.empty());
    EXPECT_TRUE(logged("Now signed in as a@b.c by the VPN agent"));
    EXPECT_EQ(counts_["focusPassword"], 1);

    agent.kill(SIGKILL);
    agent.wait();
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentConnected;
    }));
    EXPECT_TRUE(logged("Backend lost"));
    EXPECT_EQ(state_.wsStateDetail, "Disconnected");
    EXPECT_EQ(state_.wsStateCode, 2);
    EXPECT_FALSE(state_.tunOpen);
    EXPECT_EQ(state_.rxCount + state_.txCount + state_.dropCount, 0);
    EXPECT_EQ(state_.authStatus, "ready"); // the session fields stay until the next payloads
    EXPECT_EQ(state_.agentProxy, nullptr);
    EXPECT_EQ(state_.consoleClient, nullptr);
    // The rows stay, but they are the lost agent's until a new agent publishes its own.
    EXPECT_EQ(state_.catalogRows.size(), 1u);
    EXPECT_TRUE(state_.catalogAwaitsAgent);
    EXPECT_TRUE(state_.endpointsAwaitAgent);

    TestAgentProcess next(domain_);
    ASSERT_TRUE(next.ready());
    ASSERT_TRUE(connect());
    pumpFor(loop_, 300ms);
    EXPECT_TRUE(state_.catalogAwaitsAgent) << "the new agent published nothing yet";
    ASSERT_EQ(commandTo(next, R"(["publish","vpnCatalogState","{\"status\":\"loading\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return !state_.catalogAwaitsAgent; }));
    EXPECT_TRUE(state_.endpointsAwaitAgent);
    EXPECT_FALSE(session_->showsUsersOf("v1")) << "a click on the row asks the new agent";
}

// A session the agent reports without this window's sign-in, or for another address than
// the one signed in here, is said once and never remembered; the window's own is.
TEST_F(NeritVpnConsoleAgentSessionTest, AnotherUsersSessionIsSaidAndNotRemembered) {
    TestAgentProcess agent(domain_, kCredentialsScript);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    const auto publishAuth = [&](const std::string& status, const std::string& email) {
        return commandTo(agent, R"(["publish","authState","{\"status\":\")" + status + R"(\",\"email\":\")" + email +
                                    R"(\"}"])");
    };
    ASSERT_EQ(publishAuth("ready", "bob@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.email == "bob@x.y"; }));
    ASSERT_EQ(publishAuth("ready", "BOB@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.email == "BOB@x.y"; }));
    EXPECT_TRUE(remembered_.empty());
    const auto said = [&] {
        return std::count_if(log_.begin(), log_.end(),
                             [](const KaString& line) { return line.startsWith("Now signed in"); });
    };
    EXPECT_TRUE(logged("Now signed in as bob@x.y by the VPN agent"));
    EXPECT_EQ(said(), 1) << "said once, whatever the case of the address";
    EXPECT_EQ(state_.foreignSignInEmail, "bob@x.y");

    // This window's sign-in: the agent's state for it is remembered, and nothing more is said.
    session_->signIn("https://w.example", " me@x.y ", "s3cret");
    ASSERT_TRUE(pump([&] { return !remembered_.empty(); }));
    EXPECT_EQ(remembered_, std::vector<KaString>{"https://w.example me@x.y"});
    EXPECT_TRUE(state_.foreignSignInEmail.empty());

    ASSERT_EQ(publishAuth("ready", "eve@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.email == "eve@x.y"; }));
    EXPECT_TRUE(logged("Now signed in as eve@x.y by the VPN agent, not as me@x.y"));
    EXPECT_EQ(said(), 2);
    EXPECT_EQ(remembered_.size(), 1u);
}

// A switch the agent takes and does not answer within the call's limit is no failure: the
// agent may still apply it. The badge stays pending and the card says the agent has not
// answered yet, until the agent's state shows the switch made; a device's switch is said so
// on the users card until the agent's next list of the users.
TEST_F(NeritVpnConsoleAgentSessionTest, ASwitchTheAgentHoldsUnansweredStaysPendingUntilItsStateShowsIt) {
    TestAgentProcess agent(domain_, R"({"answers":{"setEndpointVpnState":null}})");
    ASSERT_TRUE(agent.ready());
    std::vector<KaString> ended;
    // The session's hooks are its own copy: the test's session is made anew with one more.
    session_.reset();
    NeritVpnConsoleSessionHooks hooks;
    hooks.appendLog = [this](const KaString& line) { log_.push_back(line); };
    hooks.markPendingVpn = [this](const KaString& id) { pendingMarks_.push_back(id); };
    hooks.endPendingVpn = [&ended](const KaString& id) { ended.push_back(id); };
    session_ = std::make_unique<NeritVpnConsoleAgentSession>(state_, hooks, domain_.name());
    ASSERT_TRUE(connect());
    ASSERT_NO_FATAL_FAILURE(showOneVpnWithOneDevice(agent));

    session_->switchClient("v1", true);
    EXPECT_EQ(state_.pendingHotspotId, "v1");
    EXPECT_EQ(pendingMarks_, std::vector<KaString>{"v1"});
    ASSERT_TRUE(pump([&] { return state_.vpnSwitch.unanswered; }));
    EXPECT_TRUE(state_.vpnSwitch.pending()) << "the badge stops spinning for a switch that may still be applied";
    EXPECT_TRUE(state_.catalogSwitchError.empty()) << state_.catalogSwitchError.c_str();
    EXPECT_EQ(neritVpnConsoleCatalogLine(state_), kNeritVpnSwitchUnansweredLine);
    EXPECT_EQ(neritVpnConsoleCatalogTone(state_), kNeritVpnToneNeutral);
    EXPECT_TRUE(logged("The VPN agent has not answered switching Office on within 2 s; it may still apply it."));
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(state_.pendingHotspotId, "v1");

    session_->switchDevice("d1", false);
    EXPECT_EQ(state_.endpointStatus, "refreshing");
    ASSERT_TRUE(pump([&] { return state_.endpointSwitchUnanswered; }));
    EXPECT_TRUE(state_.endpointSwitchError.empty()) << state_.endpointSwitchError.c_str();
    EXPECT_EQ(neritVpnConsoleUsersLine(state_), kNeritVpnSwitchUnansweredLine);
    EXPECT_TRUE(logged("The VPN agent has not answered switching laptop off within 2 s; it may still apply it."));
    ASSERT_EQ(commandTo(agent, R"(["publish","vpnEndpointsState","{\"status\":\"ready\",\"hotspotId\":\"v1\"}"])"),
              "ok");
    ASSERT_TRUE(pump([&] { return !state_.endpointSwitchUnanswered; }));
    EXPECT_EQ(neritVpnConsoleUsersLine(state_), "VPN users ready") << "the agent's list says what became of it";

    // A catalog that does not show it made leaves it pending; the one that does ends it.
    ASSERT_EQ(commandTo(agent, R"(["publish","vpnCatalogState","{\"status\":\"ready\"}"])"), "ok");
    pumpFor(loop_, 200ms);
    EXPECT_TRUE(state_.vpnSwitch.pending());
    ASSERT_EQ(commandTo(agent, R"(["publish","vpnCatalogState","{\"status\":\"ready\",\"activeHotspotId\":\"v1\"}"])"),
              "ok");
    ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }));
    EXPECT_EQ(ended, std::vector<KaString>{"v1"});
    EXPECT_EQ(neritVpnConsoleCatalogLine(state_), "VPN catalog ready");
    for (const KaString& line : log_)
        EXPECT_EQ(line.find("failed"), KaString::npos) << line.c_str();
}

// The agent's late answer says what became of a switch past its call's limit: false is said
// refused, true waits for the agent's state (here bounded at 300 ms, as the agent publishes
// nothing); a device's refusal is said on the users card. The agent's loss ends a switch
// that awaits its answer, and says so.
TEST_F(NeritVpnConsoleAgentSessionTest, ALateAnswerSaysWhatBecameOfTheSwitch) {
    const struct {
        const char* name;
        bool answer;
        bool device;
        const char* logLine;
        const char* cardLine;
    } cases[] = {
        {"refused", false, false, "Switching Office on was refused by the VPN agent.", kNeritVpnSwitchRefusedLine},
        {"taken", true, false,
         "The VPN agent took switching Office on, but its state did not show it made within 300 ms.",
         kNeritVpnSwitchUnshownLine},
        {"device refused", false, true, "Switching laptop off was refused by the VPN agent.",
         kNeritVpnSwitchRefusedLine},
    };
    // A session of its own for each case, as for a console started anew.
    const auto freshSession = [this] {
        session_->close();
        pump([&] { return session_->parkedCalls() == 0; }, 5s);
        log_.clear();
        state_ = NeritVpnConsoleState();
        NeritVpnConsoleSessionHooks hooks;
        hooks.appendLog = [this](const KaString& line) { log_.push_back(line); };
        session_ = std::make_unique<NeritVpnConsoleAgentSession>(state_, hooks, domain_.name());
        session_->switchStateWaitMs = 300;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSession();
        TestAgentProcess agent(domain_, std::string(R"({"answerDelayMs":2600,"answers":{"setEndpointVpnState":)") +
                                            (c.answer ? "true" : "false") + "}}");
        ASSERT_TRUE(agent.ready());
        ASSERT_TRUE(connect());
        ASSERT_NO_FATAL_FAILURE(showOneVpnWithOneDevice(agent));
        if (c.device) {
            session_->switchDevice("d1", false);
            ASSERT_TRUE(pump([&] { return state_.endpointSwitchUnanswered; }));
            ASSERT_TRUE(pump([&] { return !state_.endpointSwitchError.empty(); }, 10s));
            EXPECT_EQ(state_.endpointSwitchError, c.cardLine);
            EXPECT_FALSE(state_.endpointSwitchUnanswered);
            EXPECT_EQ(state_.endpointStatus, "ready") << "no list of the users will end the refresh";
        } else {
            session_->switchClient("v1", true);
            ASSERT_TRUE(pump([&] { return state_.vpnSwitch.unanswered; }));
            ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }, 10s));
            EXPECT_EQ(state_.catalogSwitchError, c.cardLine);
        }
        EXPECT_TRUE(logged(c.logLine));
        session_->close();
        pump([&] { return session_->parkedCalls() == 0; }, 5s);
    }

    // Lost before it answers: the switch ends and the log says so.
    freshSession();
    auto agent = std::make_unique<TestAgentProcess>(domain_, R"({"answers":{"setEndpointVpnState":null}})");
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    ASSERT_EQ(commandTo(*agent, R"(["publish","clientConfigState","me",true])"), "ok");
    ASSERT_TRUE(pump([&] { return state_.localClientId == "me"; }));
    session_->switchClient("v1", true);
    ASSERT_TRUE(pump([&] { return state_.vpnSwitch.unanswered; }));
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentConnected;
    }));
    EXPECT_FALSE(state_.vpnSwitch.pending());
    EXPECT_TRUE(logged("The VPN agent was lost before it answered switching v1 on.")) << log_.size();
}

// A press while a switch call is in flight is kept, not sent beside it: the card says it comes
// next. The agent that held the call is lost before it answers: the kept press is never sent,
// and the card and the log say so.
TEST_F(NeritVpnConsoleAgentSessionTest, APressKeptBehindASwitchTheAgentHoldsIsSaidNotSentWhenTheAgentIsLost) {
    auto agent = std::make_unique<TestAgentProcess>(domain_, R"({"answers":{"setEndpointVpnState":null}})");
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    ASSERT_NO_FATAL_FAILURE(showOneVpnWithOneDevice(*agent));
    session_->pressClientSwitch("v1");
    EXPECT_EQ(nextCall(*agent, "setEndpointVpnState"), R"(["me","v1",true])");
    session_->pressClientSwitch("v2");
    EXPECT_EQ(neritVpnConsoleCatalogLine(state_), "Next: v2 on, once the VPN agent answers.");
    EXPECT_EQ(state_.vpnSwitch.vpnId, "v2") << "the badge of the latest press spins";
    ASSERT_TRUE(pump([&] {
        return logged("The VPN agent has not answered switching Office on within 2 s; it may "
                      "still apply it.");
    }));
    EXPECT_EQ(neritVpnConsoleCatalogLine(state_), "Next: v2 on, once the VPN agent answers.");
    std::string later;
    for (std::string line; !(line = agent->nextLine(5ms)).empty();)
        later += line + "\n";
    EXPECT_EQ(later.find("setEndpointVpnState"), std::string::npos) << later;

    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentConnected;
    }));
    EXPECT_EQ(state_.catalogSwitchError, kNeritVpnSwitchNotSentLine);
    EXPECT_EQ(neritVpnConsoleCatalogLine(state_), kNeritVpnSwitchNotSentLine);
    EXPECT_TRUE(logged("The VPN agent was lost before switching v2 on could be sent; it was not sent."));
    EXPECT_TRUE(logged("The VPN agent was lost before it answered switching Office on."));
    EXPECT_FALSE(state_.vpnSwitch.pending());
    EXPECT_FALSE(state_.switchChoices.inFlight().has_value());
}

// A switch that waits in the agent's queue behind a call the agent takes seconds over is
// taken back unread at its limit: the agent never runs it, so it is said failed.
TEST_F(NeritVpnConsoleAgentSessionTest, ASwitchTakenBackUnreadIsSaidFailed) {
    TestAgentProcess agent(domain_, R"({"answerDelayMs":3000})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_EQ(commandTo(agent, R"(["publish","clientConfigState","me",true])"), "ok");
    ASSERT_TRUE(pump([&] { return state_.localClientId == "me"; }));
    // The agent works 3 s on the inspection; the switch waits behind it.
    session_->inspect("v2");
    EXPECT_EQ(nextCall(agent, "setInspectedHotspot"), R"(["v2"])");
    session_->switchClient("v1", true);
    ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }, 10s));
    EXPECT_FALSE(state_.vpnSwitch.unanswered);
    EXPECT_EQ(state_.catalogSwitchError, "Switch failed: the agent did not take it.");
    EXPECT_TRUE(logged("Switching v1 on failed: the VPN agent did not take it in time."));
    // Nothing reaches the agent of it: its next call is none of the switch's.
    pumpFor(loop_, 1500ms);
    std::string line;
    for (std::string next; !(next = agent.nextLine(5ms)).empty();)
        line += next + "\n";
    EXPECT_EQ(line.find("setEndpointVpnState"), std::string::npos) << line;
}

// A switch of this machine's client is pending (its badge spins) until the agent's state
// shows it made, switching on as switching off: the badge never shows made what the
// agent does not. A switch the agent refuses ends pending and says so on the card and in
// the log; so does one it takes whose state never comes to show it.
TEST_F(NeritVpnConsoleAgentSessionTest, ASwitchIsPendingUntilTheAgentsStateShowsItAndARefusalIsSaid) {
    // The agent takes each call and changes its state only 300 ms later.
    TestAgentProcess agent(domain_, R"({"signedIn":true,"credentials":{"email":"me@x.y"},"localClientId":"me",)"
                                    R"("catalog":[{"id":"v1","name":"Office"}],"answerDelayMs":300})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pump([&] {
        return state_.localClientId == "me" && state_.catalogRows.size() == 1 && state_.authStatus == "ready";
    }));

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switching on" : "switching off");
        session_->switchClient("v1", on);
        EXPECT_TRUE(state_.vpnSwitch.pending());
        EXPECT_EQ(state_.vpnSwitch.vpnId, "v1");
        EXPECT_EQ(state_.vpnSwitch.on, on);
        EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), on ? R"(["me","v1",true])" : R"(["me","v1",false])");
        // Taken, not yet made: still pending, and the agent's state unchanged.
        pumpFor(loop_, 100ms);
        EXPECT_TRUE(state_.vpnSwitch.pending());
        EXPECT_EQ(state_.activeHotspotId, on ? "" : "v1");
        ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }));
        EXPECT_EQ(state_.activeHotspotId, on ? "v1" : "");
        EXPECT_TRUE(state_.catalogSwitchError.empty()) << state_.catalogSwitchError.c_str();
    }
    EXPECT_EQ(pendingMarks_, (std::vector<KaString>{"v1", "v1"}));

    // A VPN the agent does not know: it answers false and changes nothing.
    session_->switchClient("v9", true);
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["me","v9",true])");
    ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }));
    EXPECT_EQ(state_.catalogSwitchError, kNeritVpnSwitchRefusedLine);
    EXPECT_TRUE(logged("Switching v9 on was refused by the VPN agent."));
    EXPECT_TRUE(state_.activeHotspotId.empty());
}

// A switch queue that only looks full (its write sequence forged a billion past its read
// sequence, and the agent not woken since) refuses the first push; the refused push wakes
// the agent, which passes over the gap, and the switch goes through within its call: the
// press is not lost, nor said failed.
TEST_F(NeritVpnConsoleAgentSessionTest, ASwitchGoesThroughAQueueThatOnlyLooksFull) {
    TestAgentProcess agent(domain_, R"({"signedIn":true,"credentials":{"email":"me@x.y"},"localClientId":"me",)"
                                    R"("catalog":[{"id":"v1","name":"Office"}]})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pump([&] { return state_.localClientId == "me" && state_.authStatus == "ready"; }));
    const KaString queue = ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath,
                                                          ka::ipc::rpcRequestQueueName("setEndpointVpnState"));
    const std::vector<unsigned char> bytes = ka::ipc::test::shmBytes(queue);
    ASSERT_GE(bytes.size(), 120u);
    const auto forged = ka::ipc::test::readAt<std::uint64_t>(bytes, 112) + 1000000000ULL;
    const int fd = ka::ipc::test::shmOpen(queue, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &forged, sizeof forged, 104), static_cast<ssize_t>(sizeof forged));
    close(fd);

    session_->switchClient("v1", true);
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["me","v1",true])");
    ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }));
    EXPECT_EQ(state_.activeHotspotId, "v1");
    EXPECT_TRUE(state_.catalogSwitchError.empty()) << state_.catalogSwitchError.c_str();
    EXPECT_FALSE(logged("Switching Office on failed: it could not be sent to the VPN agent."));
}

TEST_F(NeritVpnConsoleAgentSessionTest, ASwitchTakenWithoutTheAgentsStateShowingItEndsPendingAfterTheWait) {
    // Answers true and publishes nothing: it plays no session.
    TestAgentProcess agent(domain_, R"({"answers":{"setEndpointVpnState":true}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_EQ(commandTo(agent, R"(["publish","clientConfigState","me",true])"), "ok");
    ASSERT_TRUE(pump([&] { return state_.localClientId == "me"; }));
    session_->switchStateWaitMs = 300;
    session_->switchClient("v1", true);
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["me","v1",true])");
    ASSERT_TRUE(pump([&] { return !state_.vpnSwitch.pending(); }));
    EXPECT_EQ(state_.catalogSwitchError, kNeritVpnSwitchUnshownLine);
    EXPECT_TRUE(logged("The VPN agent took switching v1 on, but its state did not show it made within 300 ms."));
}

TEST_F(NeritVpnConsoleAgentSessionTest, SignInSendsTheTextsThenEmptiesThePassword) {
    TestAgentProcess agent(domain_, kCredentialsScript);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->signIn("https://w.example", "me@x.y", "s3cret");
    // State and refresh come first, the call later as a task of its own.
    EXPECT_EQ(state_.authStatus, "authenticating");
    EXPECT_TRUE(state_.initialDelayElapsed);
    EXPECT_EQ(counts_["emptyPassword"], 0);
    const std::string call = nextCall(agent, "loginUser");
    EXPECT_EQ(call, R"(["<base URL matches>","<e-mail matches>","<password matches>"])");
    EXPECT_EQ(call.find("s3cret"), std::string::npos);
    ASSERT_TRUE(pump([&] { return counts_["emptyPassword"] == 1; }));
    for (const KaString& line : log_)
        EXPECT_EQ(line.find("s3cret"), KaString::npos) << line;
}

// Root's object open to its group (read and write), which this account is not in, is said
// as that group's, with the way in; one the group may only read, one closed to every other
// account, one of a group this account is in, and another account's are not.
TEST(NeritVpnConsoleOutsideGroup, AnObjectOpenToAnotherGroupNamesThatGroup) {
    const std::string name = "/kalyx_outside_group_" + std::to_string(getpid());
    const std::string path = "/dev/shm" + name;
    const gid_t other = 61190;
    const struct {
        unsigned mode;
        gid_t group;
        uid_t owner;
        bool named;
    } cases[] = {
        {0660, other, 0, true},      {0640, other, 0, false},     {0600, other, 0, false},
        {0660, getegid(), 0, false}, {0660, other, 61002, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner) + ":" + std::to_string(c.group));
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        const bool chowned = fchown(fd, c.owner, c.group) == 0 && fchmod(fd, c.mode) == 0;
        close(fd);
        if (!chowned) {
            unlink(path.c_str());
            GTEST_SKIP() << "needs root: giving the object another group";
        }
        const std::optional<std::uint32_t> group = neritVpnConsoleGroupKeptOutOf(KaString(name));
        EXPECT_EQ(group.has_value(), c.named);
        if (c.named) {
            EXPECT_EQ(*group, other);
            EXPECT_EQ(neritVpnConsoleForeignObjectText(ka::ipc::detail::ShmForeignObject(
                          KaString(name), 0, ka::ipc::detail::ShmForeignObject::Reason::Closed)),
                      neritVpnConsoleOutsideGroupText(other));
        }
        unlink(path.c_str());
    }
    EXPECT_FALSE(neritVpnConsoleGroupKeptOutOf(KaString(name)).has_value()) << "no object, no group";
    // A group without a name in the machine's database is named by its gid.
    if (!KaAccountLookup::group(other)) {
        EXPECT_EQ(neritVpnConsoleOutsideGroupText(other),
                  "The VPN agent serves only the members of the group gid 61190; this account is not one. An "
                  "administrator adds it to the group, and the user then signs in to the desktop anew.");
    }
}

TEST(NeritVpnConsoleSwitchFailure, LogLineNamesWhatFailedAndTheCardsLineStaysShort) {
    struct Case {
        const char* error;
        const char* logLine;
        const char* cardLine;
    } cases[] = {
        {"rpc: timeout", "Switching Office on failed: the VPN agent did not take it in time.",
         "Switch failed: the agent did not take it."},
        {"rpc: request queue full (or payload too large)",
         "Switching Office on failed: it could not be sent to the VPN agent.", "Switch failed; see the Monitor log."},
        {ka::ipc::RpcClientCore::kNoServerText, "Switching Office on failed: it could not be sent to the VPN agent.",
         "Switch failed; see the Monitor log."},
        {"no such device", "Switching Office on failed: no such device.", "Switch failed; see the Monitor log."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neritVpnConsoleSwitchFailureText("Office", true, c.error), c.logLine);
        EXPECT_EQ(neritVpnConsoleSwitchFailureLine(c.error), c.cardLine);
    }
    EXPECT_EQ(neritVpnConsoleSwitchFailureText("laptop", false, "rpc: timeout"),
              "Switching laptop off failed: the VPN agent did not take it in time.");
}

// The console's own calls hold from a sign-in until its outcome, not only while it may wait
// in the agent's queue: a busy agent would work through them all before it said the
// outcome. Taken and answered, with the agent saying "authenticating" for a while, the
// sign-in still holds the filter pushes; the agent's acceptance ends the hold, and so does a
// refusal.
TEST_F(NeritVpnConsoleAgentSessionTest, TheConsolesOwnCallsHoldFromASignInUntilItsOutcome) {
    TestAgentProcess agent(domain_, R"({"credentials":{"baseUrl":"https://w.example","email":"me@x.y",)"
                                    R"("password":"s3cret"},"stepDelayMs":1000})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    // As a user would, on the form the agent's first state brought: that state, delivered
    // after the sign-in, would end the hold and the agent's "authenticating" make it again.
    ASSERT_TRUE(pump([&] { return state_.authStateCount > 0; }));
    const struct {
        const char* password;
        const char* outcome;
    } cases[] = {{"s3cret", "ready"}, {"wrong", "logged_out"}};
    int signIns = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        session_->signIn("https://w.example", "me@x.y", c.password);
        ++signIns;
        EXPECT_EQ(counts_["hold"], signIns);
        EXPECT_FALSE(nextCall(agent, "loginUser").empty());
        ASSERT_TRUE(pump([&] { return session_->parkedCalls() == 0; })) << "the sign-in's call did not end";
        pumpFor(loop_, 200ms);
        ASSERT_EQ(state_.authStatus, "authenticating") << "the outcome came before the test could look";
        EXPECT_EQ(counts_["release"], signIns - 1) << "the console's own calls went before the outcome";
        ASSERT_TRUE(pump([&] { return state_.authStatus == c.outcome; }));
        EXPECT_EQ(counts_["release"], signIns);
    }
}

// A sign-in that would fit its request only without the caller's stamp, or with an e-mail
// address longer than one can be or a base URL past its share, is not sent: the sign-in
// window names the field that does not fit and how many of its characters would (counted
// in characters, not bytes, as typed); one that fits goes out.
TEST_F(NeritVpnConsoleAgentSessionTest, SignInTooLongForTheStampIsRefusedWithItsLimit) {
    TestAgentProcess agent(domain_, R"({"password":"s3cret"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    const auto repeated = [](const char* piece, int times) {
        KaString text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    struct Case {
        const char* what;
        KaString baseUrl;
        KaString email;
        KaString password;
        const char* said;
    };
    // 4,096 less the id, pid, tag "NeritVpnConsole", three lengths and the stamp leave
    // 4,010 bytes of password beside these 23 bytes of URL and address.
    const Case cases[] = {
        {"a long password", "https://w.example", "me@x.y", KaString(4015, 'p'),
         "Password too long: at most 4010 characters."},
        {"a password of two-byte letters", "https://w.example", "me@x.y", repeated("\xC3\xA9", 2100),
         "Password too long: at most 2005 characters."},
        {"4,000 bytes pasted into the e-mail field", "https://w.example", KaString(4000, 'e'), "s3cret",
         "E-mail address too long: at most 254 characters."},
        {"no address can be so long, even where it would fit", "https://w.example", KaString(255, 'e'), "",
         "E-mail address too long: at most 254 characters."},
        {"an e-mail address of two-byte letters", "https://w.example", repeated("\xD0\xB6", 200) + "@x.y", "s3cret",
         "E-mail address too long: at most 127 characters."},
        {"a long base URL", KaString(4100, 'u'), "me@x.y", "s3cret", "Base URL too long: at most 2048 characters."},
        {"a base URL past its share", KaString(2049, 'u'), "me@x.y", "s3cret",
         "Base URL too long: at most 2048 characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int focusBefore = counts_["focusPassword"];
        session_->signIn(c.baseUrl, c.email, c.password);
        EXPECT_EQ(state_.authError, c.said);
        EXPECT_NE(state_.authStatus, "authenticating");
        EXPECT_EQ(counts_["focusPassword"], focusBefore + 1);
    }

    session_->signIn("https://w.example", "me@x.y", KaString(4010, 'p'));
    EXPECT_EQ(state_.authStatus, "authenticating");
    EXPECT_EQ(nextCall(agent, "loginUser"), R"(["<base URL differs>","<e-mail differs>","<password differs>"])")
        << "the longest password that fits is the first one sent";
}

// Only a sign-in the agent reports done is remembered: a state on the way to it, or one
// that refuses it, names the address this window sent and is not remembered; "ready" with
// it is. A sign-in refused before it is sent sends nothing and remembers nothing.
TEST_F(NeritVpnConsoleAgentSessionTest, OnlyASignInTheAgentReportsDoneIsRemembered) {
    TestAgentProcess agent(domain_, kCredentialsScript);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->signIn("https://w.example", "me@x.y", KaString(4100, 'p'));
    ASSERT_FALSE(state_.authError.empty());

    // Refused by the agent: its state carries no address and the error.
    session_->signIn("https://w.example", "me@x.y", "wrong");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out" && !state_.authError.empty(); }));
    EXPECT_TRUE(remembered_.empty());

    for (const char* status : {"authenticating", "logged_out", "error", "restoring", ""}) {
        SCOPED_TRACE(status);
        ASSERT_EQ(commandTo(agent, R"(["publish","authState","{\"status\":\")" + std::string(status) +
                                       R"(\",\"email\":\"me@x.y\",\"baseUrl\":\"https://w.example\"}"])"),
                  "ok");
        ASSERT_TRUE(pump([&] { return state_.authStatus == status && state_.email == "me@x.y"; }));
        EXPECT_TRUE(remembered_.empty());
    }
    ASSERT_EQ(commandTo(agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\"ME@x.y\",)"
                               R"(\"baseUrl\":\"https://v.example\"}"])"),
              "ok");
    ASSERT_TRUE(pump([&] { return !remembered_.empty(); }));
    EXPECT_EQ(remembered_, std::vector<KaString>{"https://v.example ME@x.y"}) << "the URL the agent signed in with";
}

// The agent's word on the base URL is kept only as the sign-in form could have sent it: one
// with a control character or a line break, or longer than 2,048 bytes, gives way to the
// URL this window sent, and the log says so (the agent's text never reaches the log).
TEST_F(NeritVpnConsoleAgentSessionTest, TheAgentsBaseUrlIsKeptOnlyAsTheSignInFormWouldTakeIt) {
    TestAgentProcess agent(domain_, kCredentialsScript);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->signIn(" https://typed.example ", "me@x.y", "wrong");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out" && !state_.authError.empty(); }));
    const std::string longest = "https://v.example/" + std::string(kNeritVpnBaseUrlLimit - 18, 'a');
    const struct {
        std::string reported;
        std::string kept;
    } cases[] = {
        {"https://v.example/path", "https://v.example/path"},
        {longest, longest},
        {"https://v.example/\abell", "https://typed.example"},
        {"https://v.example/\nSet-Cookie: session=1", "https://typed.example"},
        {"https://v.example/\x7f", "https://typed.example"},
        {"https://v.example/" + std::string(2998, 'a'), "https://typed.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported.substr(0, 40));
        KaJsonObject payload;
        payload["status"] = KaJsonValue(KaString("ready"));
        payload["email"] = KaJsonValue(KaString("me@x.y"));
        payload["baseUrl"] = KaJsonValue(KaString(c.reported));
        KaJsonArray command;
        command.push_back(KaJsonValue(KaString("publish")));
        command.push_back(KaJsonValue(KaString("authState")));
        command.push_back(KaJsonValue(KaJsonDocument(KaJsonValue(payload)).toJson()));
        const std::size_t before = remembered_.size();
        ASSERT_EQ(commandTo(agent, KaJsonDocument(KaJsonValue(command)).toJson()), "ok");
        ASSERT_TRUE(pump([&] { return remembered_.size() > before; }));
        EXPECT_EQ(remembered_.back(), KaString(c.kept) + " me@x.y");
        const bool refused = c.kept != c.reported;
        EXPECT_EQ(logged("The base URL the VPN agent reported is not one the sign-in form takes; the one sent is kept"),
                  refused);
        log_.clear();
    }
}

// Reads the shared object in a process of its own until told to stop (or 20 s have
// passed) and exits 1 when it ever found the needle in it, else 0.
class ShmThief {
public:
    ShmThief(const std::string& shmName, const std::string& needle) {
        int stop[2];
        if (pipe2(stop, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            _exit(watch(ka::ipc::test::shmPath(shmName).c_str(), needle.data(), needle.size(), stop[0]));
        }
        close(stop[0]);
        stop_ = stop[1];
    }
    ~ShmThief() { foundIt(); }
    ShmThief(const ShmThief&) = delete;
    ShmThief& operator=(const ShmThief&) = delete;

    bool foundIt() {
        if (pid_ <= 0)
            return false;
        close(stop_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        found_ = WIFEXITED(status) && WEXITSTATUS(status) == 1;
        return found_;
    }

private:
    // Only system calls after the fork: the parent has threads.
    static int watch(const char* path, const char* needle, std::size_t size, int stop) {
        static char bytes[4 << 20];
        for (int round = 0; round < 20000; ++round) {
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                const ssize_t got = read(fd, bytes, sizeof(bytes));
                close(fd);
                if (got > 0 && memmem(bytes, static_cast<std::size_t>(got), needle, size) != nullptr)
                    return 1;
            }
            pollfd wait{stop, POLLIN, 0};
            if (poll(&wait, 1, 1) != 0)
                return 0;
        }
        return 0;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    bool found_ = false;
};

// The password goes by the owner of the request queue, never its mode: into the agent's
// queue of this account or root, also when it is open to every account as the contract
// makes it (what stays there afterwards is wiped); never into a queue another account
// owns, and then nothing is sent (giving the queue to another account needs root).
TEST_F(NeritVpnConsoleAgentSessionTest, SignInOnlyThroughAQueueOfThisAccountOrRoot) {
    ka::ipc::detail::ShmAccess::creationMode(); // this process keeps its own mode
    for (const bool foreign : {false, true}) {
        if (foreign && !kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: giving the queue to another account";
        SCOPED_TRACE(foreign ? "queue of another account" : "queue open to every account");
        counts_.clear();
        state_ = NeritVpnConsoleState();
        session_ = std::make_unique<NeritVpnConsoleAgentSession>(state_, NeritVpnConsoleSessionHooks(), domain_.name());
        std::unique_ptr<TestAgentProcess> agent;
        {
            const kalyx::test::ScopedEnv contractMode("KA_IPC_SHM_MODE", "0666");
            agent = std::make_unique<TestAgentProcess>(
                domain_, R"({"credentials":{"baseUrl":"u","email":"e","password":"s3cret"}})");
        }
        ASSERT_TRUE(agent->ready());
        ASSERT_TRUE(connect());
        const KaString requestQueue = ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath,
                                                                     ka::ipc::rpcRequestQueueName("loginUser"));
        ASSERT_TRUE(ka::ipc::test::shmStat(requestQueue));
        ASSERT_EQ(ka::ipc::test::shmStat(requestQueue)->st_mode & 0777, 0666u);
        if (foreign) {
            const kalyx::test::TestAccount other = kalyx::test::kOtherAccount;
            ASSERT_EQ(chown(ka::ipc::test::shmPath(requestQueue).c_str(), other.uid, other.gid), 0);
        }
        ShmThief thief(requestQueue, "s3cret");
        session_->signIn("u", "e", "s3cret");
        if (foreign) {
            EXPECT_EQ(state_.authError, kNeritVpnSignInChannelForeignText);
            EXPECT_NE(state_.authStatus, "authenticating");
            EXPECT_EQ(session_->parkedCalls(), 0) << "no call was made";
            EXPECT_EQ(neritVpnConsoleAuthStatusText(true, state_.authStatus, state_.authError),
                      kNeritVpnSignInChannelForeignText);
            EXPECT_FALSE(thief.foundIt());
        } else {
            EXPECT_EQ(state_.authStatus, "authenticating");
            EXPECT_EQ(nextCall(*agent, "loginUser"),
                      R"(["<base URL matches>","<e-mail matches>","<password matches>"])");
            ASSERT_TRUE(pump([&] { return session_->parkedCalls() == 0; }));
            thief.foundIt(); // readable while it waits: the trust boundary the README names
            const std::string left = kalyx::test::readFile(ka::ipc::test::shmPath(requestQueue));
            EXPECT_EQ(left.find("s3cret"), std::string::npos) << "the taken request is wiped";
        }
        session_.reset();
        agent.reset();
        state_ = NeritVpnConsoleState();
        // The objects outlive the agent: the next one must make its queue anew.
        ka::ipc::test::shmUnlink(requestQueue);
    }
}

// A sign-in to a stopped agent, which takes no request, is taken back once the agent has
// shown no work for 1.5 s and said unanswered; the agent, continued, never runs it, and the
// request queue holds no byte of the password once it was taken back.
TEST_F(NeritVpnConsoleAgentSessionTest, SignInThatTimedOutAtAStoppedAgentNeverRunsLater) {
    TestAgentProcess agent(domain_, R"({"credentials":{"baseUrl":"u","email":"e","password":"s3cret"}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pump([&] { return state_.authStateCount > 0; }));
    agent.kill(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    session_->signIn("u", "e", "s3cret");
    ASSERT_TRUE(pump([&] { return counts_["emptyPassword"] == 1; })) << "the call gave up";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 8s) << "taken back at the stall, not at the queue's limit";
    EXPECT_EQ(state_.authError, kNeritVpnAgentSilentText);
    EXPECT_TRUE(logged("WARNING: The VPN agent did not take the sign-in from its queue; it was taken back unread"));
    const KaString requestQueue =
        ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName("loginUser"));
    EXPECT_EQ(kalyx::test::readFile(ka::ipc::test::shmPath(requestQueue)).find("s3cret"), std::string::npos);
    agent.kill(SIGCONT);
    session_->logout();
    for (;;) {
        std::string line;
        pump([&] { return !(line = agent.nextLine(5ms)).empty(); }, 10s);
        ASSERT_FALSE(line.empty()) << "the agent runs the next call";
        EXPECT_NE(line.rfind("call loginUser", 0), 0u) << line;
        if (line.rfind("call logoutUser", 0) == 0)
            break;
    }
}

TEST_F(NeritVpnConsoleAgentSessionTest, SwitchesSendDeviceThenVpn) {
    TestAgentProcess agent(domain_, R"({"devices":["client-1","dev-9"],"vpns":["v1"]})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_EQ(commandTo(agent, R"(["publish","clientConfigState","client-1",true])"), "ok");
    ASSERT_TRUE(pump([&] { return state_.localClientId == "client-1"; }));

    session_->switchClient("v1", true);
    EXPECT_EQ(state_.pendingHotspotId, "v1");
    EXPECT_EQ(pendingMarks_, std::vector<KaString>{"v1"});
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["client-1","v1",true])");

    state_.inspectedHotspotId = "v1";
    session_->switchDevice("dev-9", false);
    EXPECT_EQ(state_.endpointStatus, "loading");
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["dev-9","v1",false])");

    // Nothing is sent before the agent named this machine's client, or without a VPN.
    state_.localClientId = " ";
    session_->switchClient("v1", true);
    session_->switchClient("", true);
    state_.inspectedHotspotId.clear();
    session_->switchDevice("dev-9", true);
    session_->inspect("v1");
    EXPECT_EQ(nextCall(agent, "setInspectedHotspot"), R"(["v1"])");
    session_->inspect("v1"); // the same VPN again: no state change, no call
    session_->logout();
    EXPECT_EQ(state_.authStatus, "logging_out");
    EXPECT_EQ(nextCall(agent, "logoutUser"), "[]");
}

// An agent's flood fills the loop's pool of posted work: the user's sign-in, switch and
// sign-out still reach the agent, and a drop announced then still drops it.
TEST_F(NeritVpnConsoleAgentSessionTest, UserActionsAndDropsGoThroughASaturatedPool) {
    TestAgentProcess agent(domain_, R"({"credentials":{"baseUrl":"u","email":"e","password":"p"},)"
                                    R"("devices":["client-1"],"vpns":["v1"]})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    ASSERT_EQ(commandTo(agent, R"(["publish","clientConfigState","client-1",true])"), "ok");
    ASSERT_TRUE(pump([&] { return state_.localClientId == "client-1"; }));
    const auto saturate = [&] {
        while (loop_.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true)) {
        }
    };

    saturate();
    session_->signIn("u", "e", "p");
    EXPECT_EQ(nextCall(agent, "loginUser"), R"(["<base URL matches>","<e-mail matches>","<password matches>"])");
    saturate();
    session_->switchClient("v1", true);
    EXPECT_EQ(nextCall(agent, "setEndpointVpnState"), R"(["client-1","v1",true])");
    saturate();
    session_->logout();
    EXPECT_EQ(nextCall(agent, "logoutUser"), "[]");
    // The browser's word that the agent is gone is taken once its process has ended.
    agent.kill(SIGKILL);
    agent.wait();
    saturate();
    session_->remoteDisappeared();
    EXPECT_TRUE(pump([&] { return !state_.agentConnected; }));
}

// The registry lists a process only while its loop beats: an agent held up in a slow call
// goes unlisted. While its process runs it stays the console's agent, said not to answer;
// once the process ends it is lost.
TEST_F(NeritVpnConsoleAgentSessionTest, AnAgentTheRegistryNoLongerListsIsKeptWhileItsProcessRuns) {
    auto agent = std::make_unique<TestAgentProcess>(domain_);
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    EXPECT_EQ(state_.agentPid, static_cast<std::uint32_t>(agent->pid()));
    const std::size_t linesBefore = log_.size();
    session_->remoteDisappeared();
    ASSERT_TRUE(pump([&] { return state_.agentNotAnswering; }));
    EXPECT_TRUE(state_.agentConnected);
    EXPECT_NE(state_.agentProxy, nullptr);
    EXPECT_FALSE(logged("Backend lost"));
    EXPECT_TRUE(
        logged("WARNING: The VPN agent is running but not answering: it no longer tells the registry it lives"));
    session_->remoteDisappeared();
    pumpFor(loop_, 200ms);
    EXPECT_EQ(log_.size(), linesBefore + 1) << "said once";

    agent->kill(SIGKILL);
    agent->wait();
    session_->remoteDisappeared();
    ASSERT_TRUE(pump([&] { return !state_.agentConnected; }));
    EXPECT_TRUE(logged("Backend lost"));
    EXPECT_FALSE(state_.agentNotAnswering);
    EXPECT_EQ(state_.agentPid, 0u);
}

// An agent killed while a sign-in waits on it is lost as soon as its process has ended,
// with no probe and no registry look: never said busy nor left waiting on.
TEST_F(NeritVpnConsoleAgentSessionTest, AKilledAgentIsLostAtItsEndWithoutAProbe) {
    auto agent = std::make_unique<TestAgentProcess>(domain_, R"({"answers":{"loginUser":null}})");
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    session_->signIn("https://w.example", "me@x.y", "pw");
    ASSERT_FALSE(nextCall(*agent, "loginUser").empty());
    agent->kill(SIGKILL);
    agent->wait();
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] { return !state_.agentConnected; }, 5s));
    const auto lostAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    std::printf("killed agent lost after %lld ms\n", static_cast<long long>(lostAfter.count()));
    EXPECT_LT(lostAfter, 500ms);
    EXPECT_TRUE(logged("Backend lost"));
    EXPECT_EQ(state_.agentPid, 0u);
    EXPECT_FALSE(state_.signInWaitsOnAgent);
    EXPECT_FALSE(logged("The VPN agent is busy with other requests; the sign-in waits its turn in the agent's queue"));
}

// A call the agent takes and leaves unanswered makes the window say it does not answer;
// the question asked meanwhile (whether its link is up) is answered, and that ends it.
TEST_F(NeritVpnConsoleAgentSessionTest, AnUnansweredCallIsSaidUntilTheAgentAnswersAQuestion) {
    TestAgentProcess agent(domain_, R"({"answers":{"setEndpointVpnState":null}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->agentPingMs = 50;
    session_->probe();
    EXPECT_FALSE(state_.agentNotAnswering) << "no call has ended yet";
    state_.inspectedHotspotId = "v1";
    session_->switchDevice("dev-1", true);
    ASSERT_TRUE(pump([&] { return state_.agentNotAnswering; }));
    EXPECT_TRUE(logged("WARNING: The VPN agent is running but not answering: a call to it went unanswered"));
    const int refreshes = counts_["central"];
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentNotAnswering;
    }));
    EXPECT_FALSE(nextCall(agent, "wsIsConnected").empty());
    EXPECT_TRUE(logged("The VPN agent answers again"));
    EXPECT_GT(counts_["central"], refreshes);
}

// The session an agent restores for the last address signed in from this window, in an
// earlier run, is the user's own: nothing is warned nor remembered anew. Another address
// is warned, naming the user's.
TEST_F(NeritVpnConsoleAgentSessionTest, ARestoredSessionOfTheLastAddressSignedInHereIsTheUsersOwn) {
    state_.rememberedEmail = "Ann@Example.org";
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    const auto publishReady = [&](const std::string& email) {
        return commandTo(agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\")" + email + R"(\"}"])");
    };
    ASSERT_EQ(publishReady("ann@example.org"), "ok");
    ASSERT_TRUE(pump([&] { return state_.email == "ann@example.org"; }));
    EXPECT_TRUE(state_.foreignSignInEmail.empty());
    EXPECT_TRUE(remembered_.empty());
    EXPECT_TRUE(std::none_of(log_.begin(), log_.end(), [](const KaString& line) { return line.startsWith("Now"); }));

    ASSERT_EQ(publishReady("bob@example.org"), "ok");
    ASSERT_TRUE(pump([&] { return state_.email == "bob@example.org"; }));
    EXPECT_EQ(state_.foreignSignInEmail, "bob@example.org");
    EXPECT_TRUE(logged("Now signed in as bob@example.org by the VPN agent, not as Ann@Example.org"));
    EXPECT_TRUE(remembered_.empty());
}

// The signed-in session a lost agent reported is not the next agent's: it is restored
// while the new agent may still tell its own, and once that wait is over without a word it
// is no session at all (the sign-in window), never the lost agent's shown again; the
// state the agent tells later decides.
TEST_F(NeritVpnConsoleAgentSessionTest, ALostAgentsSessionIsNeverShownAsTheNextAgents) {
    state_.authStatus = "ready";
    state_.email = "ann@example.org";
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    EXPECT_EQ(state_.authStatus, "restoring");
    EXPECT_TRUE(state_.sessionUnconfirmed);
    ASSERT_TRUE(pump([&] { return state_.authStatus != "restoring"; }, 15s));
    EXPECT_EQ(state_.authStatus, "logged_out");
    EXPECT_TRUE(state_.email.empty());
    EXPECT_FALSE(state_.sessionUnconfirmed);
    EXPECT_TRUE(logged(kNeritVpnAgentToldNoSessionText));
    ASSERT_EQ(commandTo(agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\"ann@example.org\"}"])"),
              "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready" && state_.email == "ann@example.org"; }));
}

TEST_F(NeritVpnConsoleAgentSessionTest, WithoutAnAgentActionsStayLocal) {
    state_.rxCount = 9;
    session_->clearLog();
    EXPECT_EQ(counts_["clearView"], 1);
    EXPECT_EQ(state_.rxCount, 0);
    session_->logout();
    session_->signIn("u", "e", "p");
    EXPECT_EQ(state_.authStatus, "logged_out");
    bool stopped = false;
    session_->quit([&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(session_->parkedCalls(), 0);
}

TEST_F(NeritVpnConsoleAgentSessionTest, AgentKilledDuringAWaitingSignInTimesOutAndReconnects) {
    auto agent = std::make_unique<TestAgentProcess>(domain_, R"({"answers":{"loginUser":null}})");
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    const auto start = std::chrono::steady_clock::now();
    session_->signIn("u", "e", "pw");
    ASSERT_FALSE(nextCall(*agent, "loginUser").empty());
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(pump([&] {
        session_->probe();
        return !state_.agentConnected && counts_["emptyPassword"] == 1;
    }));
    EXPECT_GE(passwordEmptiedAt_ - start, 1900ms);
    EXPECT_EQ(session_->parkedCalls(), 0);

    agent = std::make_unique<TestAgentProcess>(domain_);
    ASSERT_TRUE(agent->ready());
    ASSERT_TRUE(connect());
    EXPECT_EQ(state_.connectionGeneration, 2u);
}

TEST_F(NeritVpnConsoleAgentSessionTest, QuitWithASilentAgentWarnsAfterTheLimitAndStops) {
    // An agent of this account's that serves no one else: the only one a quit may stop.
    neritvpn::test::AgentRunAs own;
    own.environment = {{"KA_IPC_SHM_MODE", "0600"}};
    TestAgentProcess agent(domain_,
                           neritvpn::test::AgentArguments{{"--script", R"({"answers":{"requestShutdown":null}})"}},
                           "NeritVpnAgent", own);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    bool stopped = false;
    const auto start = std::chrono::steady_clock::now();
    session_->quit([&] { stopped = true; });
    EXPECT_TRUE(logged("Requesting backend shutdown..."));
    ASSERT_TRUE(pump([&] { return stopped; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_TRUE(logged("WARNING: Backend shutdown request failed: rpc: timeout"));
}

TEST_F(NeritVpnConsoleAgentSessionTest, ASessionGoneWithACallParkedLeavesTheCallHarmless) {
    TestAgentProcess agent(domain_, R"({"answers":{"logoutUser":null}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->logout();
    ASSERT_FALSE(nextCall(agent, "logoutUser").empty());
    ASSERT_EQ(session_->parkedCalls(), 1);
    session_.reset();
    EXPECT_EQ(state_.agentProxy, nullptr);
    EXPECT_FALSE(state_.agentConnected);
    const int refreshes = counts_["central"];
    pumpFor(loop_, 2500ms);
    EXPECT_EQ(counts_["central"], refreshes);
}

namespace {

// The agent's catalog state as a publish command: the status and that many rows.
std::string catalogCommand(const std::string& status, int rows) {
    std::string hotspots;
    for (int i = 0; i < rows; ++i)
        hotspots += std::string(i == 0 ? "" : ",") + R"({\"id\":\"vpn-)" + std::to_string(i) +
                    R"(\",\"name\":\"A VPN of the workspace with a long name\",\"subnet\":\"10.)" + std::to_string(i) +
                    R"(.0.0/24\",\"ownerLabel\":\"Demo User\"})";
    return R"(["publish","vpnCatalogState","{\"status\":\")" + status + R"(\",\"error\":\"\",\"hotspots\":[)" +
           hotspots + R"(]}"])";
}

} // namespace

// A list too large for the agent's signal is dropped on its way: the catalog that said
// "loading" says, after the wait, that the list could not be received. A list that comes
// later, or in time, is shown as ever.
TEST_F(NeritVpnConsoleAgentSessionTest, ACatalogListThatNeverComesAfterLoadingIsSaidNotReceived) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->catalogWaitMs = 600;

    ASSERT_EQ(commandTo(agent, catalogCommand("loading", 0)), "ok");
    ASSERT_TRUE(pump([&] { return state_.catalogStatus == "loading"; }));
    // The wait runs from "loading" on, not from the agent's answer to the next command,
    // which a busy machine can delay past most of the wait.
    const auto loading = std::chrono::steady_clock::now();
    const std::string tooLarge = agent.command(catalogCommand("ready", 40));
    ASSERT_EQ(tooLarge.rfind("error too large", 0), 0u) << tooLarge;
    ASSERT_TRUE(pump([&] { return !state_.catalogError.empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - loading, 400ms) << "said before the wait was over";
    EXPECT_EQ(state_.catalogError, kNeritVpnCatalogNotReceivedText);
    EXPECT_EQ(neritVpnConsoleCatalogStatusText(state_.catalogStatus, state_.catalogError),
              "The agent's VPN list could not be received.");
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const KaString& line) {
                                return line.startsWith("ERROR: The agent's VPN list could not be received");
                            }),
              1);

    // The list that fits comes after all: shown, the error gone.
    ASSERT_EQ(agent.command(catalogCommand("ready", 2)), "ok");
    ASSERT_TRUE(pump([&] { return state_.catalogStatus == "ready"; }));
    EXPECT_TRUE(state_.catalogError.empty());
    EXPECT_EQ(state_.catalogRows.size(), 2u);

    // Loading, then the list within the wait: nothing is said.
    const std::size_t logged = log_.size();
    ASSERT_EQ(agent.command(catalogCommand("loading", 0)), "ok");
    ASSERT_TRUE(pump([&] { return state_.catalogStatus == "loading"; }));
    ASSERT_EQ(agent.command(catalogCommand("ready", 3)), "ok");
    ASSERT_TRUE(pump([&] { return state_.catalogRows.size() == 3; }));
    pumpFor(loop_, 1200ms);
    EXPECT_TRUE(state_.catalogError.empty());
    EXPECT_EQ(log_.size(), logged);
}

// A sign-in whose request the agent takes but answers only seconds later is still under
// way: never said unanswered, it is said slow and follows the agent's outcome. One that
// waits while the agent is busy with a call before it waits its turn (the window says so)
// and goes through. The address goes to the settings as pending before the request is sent.
TEST_F(NeritVpnConsoleAgentSessionTest, ASignInTheAgentHoldsPastTheLimitIsFollowedToItsOutcome) {
    TestAgentProcess agent(
        domain_,
        R"({"answerDelayMs":3000,"credentials":{"baseUrl":"https://w.example","email":"me@x.y","password":"s3cret"}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    // As a user would, on the form the agent's first state brought.
    ASSERT_TRUE(pump([&] { return state_.authStateCount > 0; }));
    session_->signIn("https://w.example", "me@x.y", "s3cret");
    EXPECT_EQ(storedPending_, std::vector<KaString>{"https://w.example me@x.y"});
    EXPECT_EQ(state_.pendingSignInEmail, "me@x.y");
    ASSERT_FALSE(nextCall(agent, "loginUser").empty());
    ASSERT_TRUE(pump([&] { return counts_["emptyPassword"] == 1; }));
    EXPECT_TRUE(state_.signInSlow);
    EXPECT_EQ(state_.authStatus, "authenticating");
    EXPECT_TRUE(state_.authError.empty());
    EXPECT_TRUE(logged("The VPN agent took the sign-in and is slow to answer; its outcome is awaited"));
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready"; }));
    EXPECT_FALSE(state_.signInSlow);
    EXPECT_FALSE(state_.signInAwaited);
    EXPECT_EQ(remembered_, std::vector<KaString>{"https://w.example me@x.y"});
    EXPECT_TRUE(logged("Sign-in accepted: signed in as me@x.y"));
    EXPECT_TRUE(state_.pendingSignInEmail.empty()) << "remembering ends the record";
    EXPECT_EQ(counts_["dropPending"], 0);

    // Busy with another call for 3 s (past that call's own 2 s), the agent leaves the next
    // sign-in in its queue: it waits its turn, said so, and the agent signs the user in.
    session_->logout();
    ASSERT_FALSE(nextCall(agent, "logoutUser").empty());
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out"; }));
    log_.clear();
    session_->clearLog();
    ASSERT_FALSE(nextCall(agent, "clearLog").empty());
    session_->signIn("https://w.example", "me@x.y", "s3cret");
    ASSERT_TRUE(pump([&] { return state_.signInWaitsOnAgent; }));
    EXPECT_TRUE(logged("The VPN agent is busy with other requests; the sign-in waits its turn in the agent's queue"));
    EXPECT_EQ(state_.authStatus, "authenticating");
    ASSERT_FALSE(nextCall(agent, "loginUser").empty());
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready"; }));
    EXPECT_FALSE(state_.signInWaitsOnAgent);
    EXPECT_TRUE(state_.authError.empty());
    EXPECT_TRUE(logged("Sign-in accepted: signed in as me@x.y"));
}

// When a sign-in waiting in the agent's queue is taken back: only once the agent shows no
// work for 1.5 s, whatever stands before the sign-in, and at the latest after 10 s, however
// busy the agent. A request of this console's before the agent counts as work.
TEST(NeritVpnConsoleSignInLookTest, TakenBackOnlyWhenTheAgentShowsNoWorkOrAtTheQueueLimit) {
    using Look = NeritVpnSignInLook;
    const struct {
        int sincePush;
        int sinceWork;
        bool ownOpen;
        Look look;
    } cases[] = {
        {250, 250, false, Look::Wait},
        {1499, 1499, false, Look::Wait},
        {1500, 1500, false, Look::TakeBack},
        {1500, 200, false, Look::WaitOnBusyAgent},
        {1500, 1500, true, Look::WaitOnBusyAgent},
        {6000, 1499, false, Look::WaitOnBusyAgent},
        {6000, 1500, false, Look::TakeBack},
        {9999, 9999, true, Look::WaitOnBusyAgent},
        {10000, 0, true, Look::TakeBack},
        {10000, 0, false, Look::TakeBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sincePush) + " ms after the push, " + std::to_string(c.sinceWork) +
                     " ms after the agent's last work" + (c.ownOpen ? ", a request of this console's open" : ""));
        EXPECT_EQ(neritVpnConsoleSignInLook(c.sincePush, c.sinceWork, c.ownOpen), c.look);
    }
}

// What a console of this account sent before it ended is its own once the agent reports it
// signed in: remembered, said accepted, never another user's. Another address signed in
// meanwhile ends the record; a session that merely ended keeps it.
TEST_F(NeritVpnConsoleAgentSessionTest, ASignInSentBeforeTheConsoleLastEndedIsTheUsersOwnOnceAccepted) {
    const struct {
        const char* name;
        const char* status;
        const char* email;
        bool remembered;
        bool recordEnds;
    } cases[] = {
        {"accepted", "ready", "ME@x.y", true, true},
        {"another address", "ready", "bob@x.y", false, true},
        {"refused", "logged_out", "", false, true},
        {"signed out", "logged_out", "", false, false},
        {"still signing in", "authenticating", "", false, false},
    };
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remembered_.clear();
        log_.clear();
        counts_["dropPending"] = 0;
        state_.pendingSignInEmail = "me@x.y";
        state_.pendingSignInBaseUrl = "https://w.example";
        state_.signInEmail.clear();
        state_.authStatus = "logged_out";
        const std::string error = std::string(c.name) == "refused" ? "bad password" : "";
        ASSERT_EQ(commandTo(agent, R"(["publish","authState","{\"status\":\")" + std::string(c.status) +
                                       R"(\",\"email\":\")" + c.email + R"(\",\"error\":\")" + error +
                                       R"(\",\"baseUrl\":\"https://w.example\"}"])"),
                  "ok");
        ASSERT_TRUE(pump([&] { return state_.authStatus == c.status && state_.email == c.email; }));
        EXPECT_EQ(remembered_.size(), c.remembered ? 1u : 0u);
        EXPECT_EQ(logged("Sign-in accepted: signed in as ME@x.y"), c.remembered);
        EXPECT_EQ(state_.pendingSignInEmail.empty(), c.recordEnds);
        EXPECT_EQ(counts_["dropPending"], c.recordEnds && !c.remembered ? 1 : 0);
        EXPECT_EQ(state_.foreignSignInEmail, std::string(c.name) == "another address" ? "bob@x.y" : "");
        if (!error.empty()) {
            EXPECT_EQ(state_.authError, "bad password") << "a refusal of what this account sent is its own";
        }
    }
}

// The session changes at the agent without this console asking: a sign-in under way
// elsewhere, another's refusal and a session ended elsewhere are each said, in plain words,
// never as this console's own; a sign-out this console asked for is not "elsewhere".
TEST_F(NeritVpnConsoleAgentSessionTest, ASessionChangedElsewhereIsSaidAndNeverTakenForThisConsoles) {
    state_.rememberedEmail = "me@x.y";
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    const auto publish = [&](const std::string& status, const std::string& email, const std::string& error = "") {
        return commandTo(agent, R"(["publish","authState","{\"status\":\")" + status + R"(\",\"email\":\")" + email +
                                    R"(\",\"error\":\")" + error + R"(\"}"])");
    };
    ASSERT_EQ(publish("ready", "me@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready"; }));
    ASSERT_EQ(publish("authenticating", "me@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "authenticating"; }));
    EXPECT_TRUE(logged("A sign-in from another console or account is under way at the VPN agent"));
    ASSERT_EQ(publish("logged_out", "", "bad password"), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out"; }));
    EXPECT_EQ(state_.authError, "Sign-in elsewhere failed: bad password");
    EXPECT_FALSE(logged("Sign-in refused: bad password"));

    ASSERT_EQ(publish("ready", "me@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready"; }));
    EXPECT_TRUE(state_.sessionEndedText.empty());
    ASSERT_EQ(publish("logged_out", ""), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out"; }));
    EXPECT_EQ(state_.sessionEndedText, kNeritVpnSignedOutElsewhereText);
    EXPECT_TRUE(logged(kNeritVpnSignedOutElsewhereText));
    EXPECT_TRUE(remembered_.empty());

    // Signed in and out from here: nothing is said to have happened elsewhere.
    log_.clear();
    ASSERT_EQ(publish("ready", "me@x.y"), "ok");
    ASSERT_TRUE(pump([&] { return state_.authStatus == "ready"; }));
    session_->logout();
    EXPECT_TRUE(state_.sessionEndedText.empty());
    ASSERT_FALSE(nextCall(agent, "logoutUser").empty());
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out"; }));
    EXPECT_TRUE(state_.sessionEndedText.empty());
    EXPECT_FALSE(logged(kNeritVpnSignedOutElsewhereText));
}

// A sign-in the agent takes and never speaks of (no answer, no sign-in state) is not waited
// for without end: once the wait for the agent's word is over, the form comes back, saying
// so. The agent has the request: the pending record stays.
TEST_F(NeritVpnConsoleAgentSessionTest, ASignInTheAgentTookAndNeverSpeaksOfGivesTheFormBack) {
    // An agent that plays no session: it publishes no sign-in state at all.
    TestAgentProcess agent(domain_, R"({"answers":{"loginUser":null}})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(connect());
    session_->signInWordWaitMs = 500;
    session_->signIn("https://w.example", "me@x.y", "s3cret");
    ASSERT_FALSE(nextCall(agent, "loginUser").empty());
    ASSERT_TRUE(pump([&] { return state_.signInSlow; }));
    EXPECT_TRUE(state_.authError.empty());
    ASSERT_TRUE(pump([&] { return state_.authStatus == "logged_out"; }));
    EXPECT_EQ(state_.authError, kNeritVpnSignInUnheardText);
    EXPECT_FALSE(state_.signInAwaited);
    EXPECT_EQ(state_.pendingSignInEmail, "me@x.y");
    EXPECT_EQ(counts_["dropPending"], 0);
    EXPECT_GE(counts_["focusPassword"], 1);
}
