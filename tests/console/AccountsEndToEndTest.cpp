// One machine, several accounts: the real console of a normal account against the
// stand-in agent run as root (in the contract's mode, and limited to a group as the
// README tells an administrator), beside another account's leftovers and planted names,
// and against a fake agent of another account. Each test asserts on the agent's calls,
// the files of each account and what the window says.
#include "console/NeritVpnConsoleAgentSession.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include "ConsoleEndToEnd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace accounts_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::kOtherAccount;
using kalyx::test::kThirdAccount;
using kalyx::test::kUserAccount;
using kalyx::test::kVpnUsersGroup;
using kalyx::test::TestAccount;

// The lock badge of the catalog's first row ("Office"), a point of its face, and the
// colour of that face once the switch is on.
constexpr int kLockBadgeX = 291, kLockBadgeY = 185;
constexpr int kBadgeFaceX = 285, kBadgeFaceY = 168;
const KaColor kBadgeOn{46, 120, 78};
// The catalog card's status line, and the tone it takes for an error.
const KaRect kCatalogStatusLine{10, 100, 320, 40};
const KaColor kErrorTone{248, 214, 214};
// The Session menu's title, its "Logout" row and where the menu opens.
constexpr int kSessionX = 1167, kSessionY = 14, kLogoutX = 1150, kLogoutY = 45;
const KaRect kMenuRows{900, 28, 360, 80};

const ConsoleAccount kUser{kUserAccount, {}};

std::string uidText(const TestAccount& account) {
    return "uid " + std::to_string(account.uid);
}

class AccountsEndToEnd : public ConsoleOnScreen {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running programs as other accounts";
        ConsoleOnScreen::SetUp();
    }

    // The agent's working folder, given to the account it runs as (root when none).
    void placeAgent(AgentRunAs& runAs) {
        agentFolder_.giveTo(runAs.account.value_or(TestAccount{0, 0}));
        runAs.workingFolder = agentFolder_.path.string();
    }

    // The agent as the account (root when none), in a working folder of that account's.
    std::unique_ptr<TestAgentProcess> startAgentAs(AgentRunAs runAs) {
        placeAgent(runAs);
        auto agent = std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}},
                                                        "NeritVpnAgent", runAs);
        EXPECT_TRUE(agent->ready());
        return agent;
    }

    // Every name of the domain a console and the agent use: the domain's tables and
    // change signal, the agent's queues and signals, the console's own object.
    std::vector<KaString> domainNames() {
        using namespace ka::ipc::detail;
        const KaString domain = domain_.name();
        std::vector<KaString> names = {RegistryTable::tableName(domain), SubscribersRegistryTable::tableName(domain),
                                       make_shm_name(domain, registryEventsObjectName_(), registryEventsSignalName_())};
        for (const char* procedure : agentProcedures())
            names.push_back(make_shm_name(domain, kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure)));
        for (const char* signal : agentSignals())
            names.push_back(make_shm_name(domain, kNeritVpnAgentPath, signal));
        names.push_back(make_shm_name(domain, kNeritVpnAgentPath, "__config__|NeritVpnAgent"));
        for (const char* procedure : {"system/saveAsFactory", "system/resetFactory"})
            names.push_back(make_shm_name(domain, "hollin/gui", ka::ipc::rpcRequestQueueName(procedure)));
        names.push_back(make_shm_name(domain, "hollin/gui", "__config__|gui"));
        return names;
    }

    ConsoleHome agentFolder_;

    // As `touch` run by the account: an empty file under each name not taken yet.
    void touchAs(const TestAccount& account, const std::vector<KaString>& names) {
        for (const KaString& name : names) {
            domain_.track(name);
            const int fd = ka::ipc::test::shmOpen(name, O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                continue;
            EXPECT_EQ(fchown(fd, account.uid, account.gid), 0);
            close(fd);
        }
    }

    // The console's loading window says the text (its cycling dots left out).
    bool waitLoadingText(ConsoleProcess& console, std::string text) {
        while (!text.empty() && text.back() == '.')
            text.pop_back();
        return !waitPrintedText(console, "loading| ", text).empty();
    }

    // The whole road of a user through the console: the filter pushed when the agent is
    // found, sign-in, the catalog, a switch the agent applies shown applied, sign-out and
    // quit; the user's settings are the user's own file and hold the accepted address.
    void signInSwitchSignOutQuit(const ConsoleHome& home, const ConsoleAccount& account, TestAgentProcess& agent) {
        AgentLines calls(agent);
        auto console = startProbeConsole(home, account);
        const Window window = consoleSignedInByPointer(*console);
        ASSERT_NE(window, 0u) << console->output();
        EXPECT_GE(calls.count(0, "call setRemoteConfig"), 10) << "the filter form was pushed\n" << calls.text();
        EXPECT_EQ(calls.count(0, "call loginUser", {"<password matches>", "<e-mail matches>"}), 1) << calls.text();

        const std::size_t mark = calls.mark();
        screen_.click(window, kLockBadgeX, kLockBadgeY);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState", {"vpn-office"}) == 1; }))
            << calls.text();
        EXPECT_TRUE(screen_.waitFor([&] { return screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY) == kBadgeOn; }))
            << "the switch the agent applied is not shown applied";
        const ConsoleScreenshot switched = screen_.settledShot(window, kCatalogStatusLine);
        EXPECT_FALSE(switched.contains(kCatalogStatusLine, kErrorTone)) << "a failure is said";
        screen_.save(window, "accounts-switched");

        const ConsoleScreenshot menuClosed = screen_.settledShot(window, kMenuRows);
        screen_.click(window, kSessionX, kSessionY);
        ASSERT_TRUE(waitChanged(window, menuClosed, kMenuRows)) << "the Session menu did not open";
        screen_.click(window, kLogoutX, kLogoutY);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call logoutUser") == 1; })) << calls.text();
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
        ASSERT_TRUE(waitExit(*console)) << console->output();
        EXPECT_EQ(console->exitCode(), 0) << console->output();
        const std::string output = console->output();
        EXPECT_EQ(output.find("Switch failed"), std::string::npos) << output;
        EXPECT_EQ(output.find("not answering"), std::string::npos) << output;

        // The user's own files are the user's, and hold the address the agent accepted.
        struct stat settings {};
        ASSERT_EQ(stat(home.settingsFile().c_str(), &settings), 0);
        EXPECT_EQ(settings.st_uid, account.account.uid);
        EXPECT_NE(home.settingsText().find("demo@nerit.example"), std::string::npos) << home.settingsText();
    }
};

// Two accounts' consoles on one agent run as root in the contract's mode. The second
// account's Clear Log shows in the first's Monitor, and each way the second console ends
// (Ctrl+Q, Session > Quit, its window closed, SIGTERM) ends it alone: the agent is asked
// nothing and runs on, and the first account's console stays signed in, never looking for
// a lost agent.
TEST_F(AccountsEndToEnd, OneAccountsClearLogShowsInTheOthersAndItsQuitsEndItsConsoleOnly) {
    // The Monitor tab and its Clear Log, the Session menu's Quit row.
    constexpr int kMonitorTabX = 185, kTabY = 50, kClearLogX = 1199, kClearLogY = 85;
    constexpr int kQuitX = 1150, kQuitY = 73;
    AgentRunAs root;
    root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
    auto agent = startAgentAs(root);
    AgentLines calls(*agent);
    ConsoleHome home1;
    ConsoleHome home2;
    home1.giveTo(kUserAccount);
    home2.giveTo(kOtherAccount);
    auto user1 = startProbeConsole(home1, kUser);
    ASSERT_NE(consoleSignedInByPointer(*user1), 0u) << user1->output();
    kalyx::test::KaXvfbServer server2;
    ASSERT_TRUE(server2.started()) << server2.error();
    ScreenWatcher screen2(server2.display().c_str());
    ASSERT_TRUE(screen2.open());
    const std::size_t user1Mark = printedTexts(*user1, "").size();
    enum class Way { CtrlQ, SessionQuit, CloseWindow, Sigterm };
    for (const Way way : {Way::CtrlQ, Way::SessionQuit, Way::CloseWindow, Way::Sigterm}) {
        SCOPED_TRACE(static_cast<int>(way));
        const std::size_t user2Started = calls.mark();
        auto user2 = startProbeConsole(home2, ConsoleAccount{kOtherAccount, {}}, server2.display());
        ASSERT_TRUE(screen2.waitMapped(Kind::Console)) << user2->output();
        const Window window = screen2.mapped(Kind::Console);
        ASSERT_FALSE(waitPrintedText(*user2, "status| ", "Signed in as demo@nerit.example by the VPN agent").empty())
            << user2->output();
        if (way == Way::CtrlQ) {
            // The agent's log is a signal that holds its latest line: the clear is sent once
            // the filter form this console pushes after its sign-in is through, else a line of
            // that push can come first to a console that wakes a moment late.
            ASSERT_TRUE(screen2.waitFor([&] {
                return calls.count(user2Started, "call setRemoteConfig", {"vpn/blocked_ranges"}) >= 1;
            })) << calls.text();
            screen2.click(window, kMonitorTabX, kTabY);
            const std::size_t mark = calls.mark();
            screen2.click(window, kClearLogX, kClearLogY);
            ASSERT_TRUE(screen2.waitFor([&] { return calls.count(mark, "call clearLog") == 1; })) << calls.text();
            EXPECT_FALSE(waitPrintedText(*user1, "log| ", "Agent log cleared").empty())
                << "the first account's Monitor does not show the clear\n"
                << user1->output() << "\nagent:\n"
                << calls.text();
            EXPECT_FALSE(waitPrintedText(*user2, "log| ", "Agent log cleared").empty())
                << user2->output() << "\nagent:\n"
                << calls.text();
        }
        const std::size_t mark = calls.mark();
        switch (way) {
        case Way::CtrlQ:
            screen2.pointTo(window, 700, 812);
            screen2.key(XK_q, true);
            break;
        case Way::SessionQuit: {
            const ConsoleScreenshot closed = screen2.settledShot(window, kMenuRows);
            screen2.click(window, kSessionX, kSessionY);
            ASSERT_TRUE(screen2.waitFor([&] { return !sameRegion(screen2.shot(window), closed, kMenuRows); }))
                << "the Session menu did not open";
            screen2.click(window, kQuitX, kQuitY);
            break;
        }
        case Way::CloseWindow:
            kalyx::test::sendCloseRequest(screen2.display(), window);
            break;
        case Way::Sigterm:
            ::kill(user2->pid(), SIGTERM);
            break;
        }
        ASSERT_TRUE(waitExit(*user2)) << user2->output();
        EXPECT_EQ(user2->exitCode(), 0) << user2->output();
        // Time for a lost agent to show in the other console, as it did at once.
        screen_.waitFor([] { return false; }, 1s);
        EXPECT_EQ(calls.count(mark, "call requestShutdown"), 0) << calls.text();
        EXPECT_EQ(::waitpid(agent->pid(), nullptr, WNOHANG), 0) << "the agent ended";
        EXPECT_FALSE(user1->ended()) << user1->output();
    }
    const std::vector<std::string> printed = printedTexts(*user1, "");
    for (std::size_t line = user1Mark; line < printed.size(); ++line)
        EXPECT_NE(printed[line].rfind("loading| ", 0), 0u) << printed[line];
    const std::vector<std::string> status = printedTexts(*user1, "status| ");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().rfind("Signed in as demo@nerit.example", 0), 0u) << status.back();
    EXPECT_NE(screen_.mapped(Kind::Console), 0u) << "the first account's console window is gone";
}

// A normal account's console signs in through the agent run as root with its objects open
// to every account, as a conformant agent has them; the agent answers into the console's
// own queues, so the switch it applied shows applied.
TEST_F(AccountsEndToEnd, UsersConsoleWorksThroughARootAgentInTheContractsMode) {
    AgentRunAs root;
    root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
    auto agent = startAgentAs(root);
    const KaString loginQueue =
        ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName("loginUser"));
    ASSERT_TRUE(ka::ipc::test::shmStat(loginQueue));
    EXPECT_EQ(ka::ipc::test::shmStat(loginQueue)->st_uid, 0u);
    EXPECT_EQ(ka::ipc::test::shmStat(loginQueue)->st_mode & 0777, 0666u);
    ConsoleHome home;
    home.giveTo(kUserAccount);
    signInSwitchSignOutQuit(home, kUser, *agent);
}

// The README's way for the accounts of a machine: the agent as root, its objects open to
// one group (0660), which the user's account is in. An account outside the group is told
// which group the agent serves and how to get in, and sends nothing.
TEST_F(AccountsEndToEnd, GroupMembersConsoleWorksThroughARootAgentLimitedToItsGroup) {
    AgentRunAs root;
    root.account = TestAccount{0, kVpnUsersGroup};
    root.environment = {{"KA_IPC_SHM_MODE", "0660"}};
    auto agent = startAgentAs(root);
    ConsoleHome home;
    home.giveTo(kUserAccount);
    signInSwitchSignOutQuit(home, ConsoleAccount{kUserAccount, {kVpnUsersGroup}}, *agent);

    AgentLines calls(*agent);
    const std::size_t mark = calls.mark();
    ConsoleHome outsiderHome;
    outsiderHome.giveTo(kThirdAccount);
    auto outsider = startProbeConsole(outsiderHome, ConsoleAccount{kThirdAccount, {}});
    EXPECT_TRUE(waitLoadingText(*outsider, neritVpnConsoleOutsideGroupText(kVpnUsersGroup))) << outsider->output();
    // Nothing is under way there, only an administrator can change it: no spinner turns.
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << outsider->output();
    const Window loading = screen_.mapped(Kind::Loading);
    const ConsoleScreenshot still = screen_.settledShot(loading, {0, 0, 340, 300});
    screen_.waitFor([] { return false; }, 600ms);
    EXPECT_TRUE(screen_.shot(loading).samePixels(still)) << "a spinner turns over the text";
    screen_.save(loading, "outside-the-group-no-spinner");
    EXPECT_EQ(calls.count(mark, "call "), 0) << calls.text();
}

// Another account ran a console in the domain and quit, then touched every name the
// domain uses: the agent run as root takes the names over, and the user's console works
// through it.
TEST_F(AccountsEndToEnd, AnotherAccountsLeftoversAndPlantedNamesStopNeitherARootAgentNorTheConsole) {
    {
        kalyx::test::KaXvfbServer othersScreen;
        ASSERT_TRUE(othersScreen.started()) << othersScreen.error();
        ConsoleHome othersHome;
        othersHome.giveTo(kOtherAccount);
        auto others = startProbeConsole(othersHome, ConsoleAccount{kOtherAccount, {}}, othersScreen.display());
        ASSERT_TRUE(waitLoadingText(*others, "Looking for the local VPN agent")) << others->output();
        ::kill(others->pid(), SIGTERM);
        ASSERT_TRUE(waitExit(*others)) << others->output();
        EXPECT_EQ(others->exitCode(), 0) << others->output();
    }
    const KaString registry = ka::ipc::detail::RegistryTable::tableName(domain_.name());
    ASSERT_TRUE(ka::ipc::test::shmStat(registry)) << "the other console left its tables";
    EXPECT_EQ(ka::ipc::test::shmStat(registry)->st_uid, kOtherAccount.uid);
    touchAs(kOtherAccount, domainNames());

    auto agent = startAgentAs({});
    ConsoleHome home;
    home.giveTo(kUserAccount);
    signInSwitchSignOutQuit(home, kUser, *agent);
}

// Where another account holds the names, an agent of the user's own account cannot serve
// the domain: it ends with a line that names the object and its owner, and the user's
// console says whose the objects are instead of looking for an agent.
TEST_F(AccountsEndToEnd, UsersOwnAgentWhereAnotherAccountPlantedTheNamesSaysWhoHoldsThem) {
    touchAs(kOtherAccount, domainNames());
    AgentRunAs user;
    user.account = kUserAccount;
    placeAgent(user);
    const AgentRunResult run =
        runTestAgentToEnd(AgentArguments{{"--domain", domain_.name(), "--script", demoScript(), "--no-input"}}, user);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("neritvpn_test_agent: cannot serve the domain " + std::string(domain_.name()) +
                              ": SHM object /dev/shm/"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(" of " + uidText(kOtherAccount) + " cannot be opened by this account"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("terminate"), std::string::npos) << "an uncaught exception: " << run.errors;

    ConsoleHome home;
    home.giveTo(kUserAccount);
    auto console = startProbeConsole(home, kUser);
    EXPECT_TRUE(waitLoadingText(*console, "The VPN agent's shared objects belong to " + uidText(kOtherAccount) +
                                              " and cannot be opened by this account."))
        << console->output();
    // The window may say it looks before the agent's thread has read the tables; once it
    // says whose the objects are, it never goes back to looking.
    const std::vector<std::string> texts = printedTexts(*console, "loading| ");
    const auto owned = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("The VPN agent's shared objects belong to", 0) == 0;
    });
    EXPECT_EQ(
        std::count_if(owned, texts.end(), [](const std::string& text) { return text.rfind("Looking for", 0) == 0; }), 0)
        << console->output();
}

// Two users' consoles and no agent: neither takes the other for the agent (the other's
// answer queues are listed under the agent's name, but it serves none of its procedures),
// so each loading window goes on looking for the agent and no line names the other user.
// Once the agent runs as root, both reach it; the second says that its own object "gui"
// is held by the first user's console, in one line of its own.
TEST_F(AccountsEndToEnd, TwoUsersConsolesWithoutAnAgentNeverTakeEachOtherForIt) {
    kalyx::test::KaXvfbServer othersScreen;
    ASSERT_TRUE(othersScreen.started()) << othersScreen.error();
    ConsoleHome home;
    home.giveTo(kUserAccount);
    ConsoleHome othersHome;
    othersHome.giveTo(kOtherAccount);
    auto console = startProbeConsole(home, kUser);
    ASSERT_TRUE(waitLoadingText(*console, "Looking for the local VPN agent")) << console->output();
    auto others = startProbeConsole(othersHome, ConsoleAccount{kOtherAccount, {}}, othersScreen.display());
    ASSERT_TRUE(waitLoadingText(*others, "Looking for the local VPN agent")) << others->output();
    // Each console probes every 3 s and lists its answer queues under the agent's name.
    const auto saidOf = [this](ConsoleProcess& process, const std::string& needle) {
        std::vector<std::string> said;
        for (const char* prefix : {"log| ", "loading| ", "status| ", "signin| "})
            for (const std::string& line : printedTexts(process, prefix))
                if (line.find(needle) != std::string::npos)
                    said.push_back(prefix + line);
        return said;
    };
    screen_.waitFor([] { return false; }, 10s);
    for (ConsoleProcess* process : {console.get(), others.get()}) {
        const std::vector<std::string> loading = printedTexts(*process, "loading| ");
        ASSERT_FALSE(loading.empty());
        for (const std::string& line : loading)
            EXPECT_EQ(line, "Looking for the local VPN agent") << process->output();
        EXPECT_TRUE(saidOf(*process, "another account").empty()) << process->output();
    }
    EXPECT_TRUE(saidOf(*console, uidText(kOtherAccount)).empty()) << console->output();
    EXPECT_TRUE(saidOf(*others, uidText(kUserAccount)).empty()) << others->output();

    AgentRunAs root;
    root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
    auto agent = startAgentAs(root);
    for (ConsoleProcess* process : {console.get(), others.get()})
        EXPECT_FALSE(waitPrintedText(*process, "log| ", "Connected to the VPN agent").empty()) << process->output();
    // The console that came first published "gui"; the other says its own object is held,
    // by whom, in one line of its own.
    const auto heldLine = [](const TestAccount& holder) {
        return "This console's own object \"gui\" is held by another account, " + uidText(holder) +
               "; the console goes on without it.";
    };
    ASSERT_TRUE(screen_.waitFor([&] {
        return !saidOf(*console, "own object").empty() || !saidOf(*others, "own object").empty();
    })) << console->output()
        << others->output();
    const bool firstHeld = !saidOf(*console, "own object").empty();
    ConsoleProcess& second = firstHeld ? *console : *others;
    ConsoleProcess& first = firstHeld ? *others : *console;
    EXPECT_EQ(saidOf(second, "own object"),
              std::vector<std::string>{"log| " + heldLine(firstHeld ? kOtherAccount : kUserAccount)})
        << second.output();
    EXPECT_TRUE(saidOf(first, "own object").empty()) << first.output();
    for (ConsoleProcess* process : {console.get(), others.get()}) {
        EXPECT_TRUE(saidOf(*process, "runs under another account").empty()) << process->output();
        EXPECT_TRUE(saidOf(*process, "Backend connection failed").empty()) << process->output();
    }
}

// The README's rule for a shared agent: the last to act wins, and every console says what
// became of the one session. U2's console, on a screen of its own, waits on the sign-in
// window while U1 signs in: it says that another sign-in is under way (never "Validating
// your credentials") and its Sign In sends nothing; it then shows U1's session as another
// user's, and its form keeps U2's own address. U2 chooses Session, Logout: U1's console is
// told it was signed out elsewhere. U2's log never calls U1's sign-in its own.
TEST_F(AccountsEndToEnd, AnotherAccountsSignOutIsSaidAndNoFormOrLogTakesAnotherUsersSession) {
    const std::string u2Address = "second@nerit.example";
    AgentRunAs root;
    root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
    // Slow steps: U2 has time to press Sign In while U1's sign-in is under way.
    placeAgent(root);
    auto agent = std::make_unique<TestAgentProcess>(
        domain_, AgentArguments{{"--script", demoScriptWithStepDelay(3000)}}, "NeritVpnAgent", root);
    ASSERT_TRUE(agent->ready());
    AgentLines calls(*agent);

    kalyx::test::KaXvfbServer u2Server;
    ASSERT_TRUE(u2Server.started()) << u2Server.error();
    ScreenWatcher u2Screen(u2Server.display().c_str());
    ASSERT_TRUE(u2Screen.open());
    ConsoleHome u2Home;
    u2Home.writeSettings(R"({"login": {"emailHistory": ")" + u2Address + R"(", "lastEmail": ")" + u2Address + R"("}})");
    ASSERT_EQ(::chown(u2Home.settingsFile().c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);
    for (fs::path folder = u2Home.settingsFile().parent_path(); folder != u2Home.path; folder = folder.parent_path())
        ASSERT_EQ(::chown(folder.c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);
    u2Home.giveTo(kOtherAccount);
    auto u2 = startProbeConsole(u2Home, ConsoleAccount{kOtherAccount, {}}, u2Server.display());
    ASSERT_TRUE(u2Screen.waitMapped(Kind::SignIn)) << u2->output();
    EXPECT_FALSE(waitPrintedText(*u2, "email| ", u2Address).empty()) << u2->output();

    ConsoleHome u1Home;
    u1Home.giveTo(kUserAccount);
    auto u1 = startProbeConsole(u1Home, kUser);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << u1->output();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call loginUser") == 1; })) << calls.text();

    // U2 is told that another sign-in is under way; what it sends meanwhile goes nowhere.
    EXPECT_FALSE(waitPrintedText(*u2, "signin| ", "Another console or account is signing in").empty()) << u2->output();
    const Window u2SignIn = u2Screen.mapped(Kind::SignIn);
    ASSERT_NE(u2SignIn, 0u);
    u2Screen.click(u2SignIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    u2Screen.type("demo");
    u2Screen.key(XK_Return);
    u2Screen.save(u2SignIn, "accounts-sign-in-elsewhere");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << u1->output();
    EXPECT_TRUE(screen_.waitCatalogShown(screen_.mapped(Kind::Console))) << u1->output();
    EXPECT_EQ(calls.count(0, "call loginUser"), 1) << "U2's Sign In sent nothing\n" << calls.text();
    for (const std::string& line : printedTexts(*u2, "loading| "))
        EXPECT_EQ(line.find("Validating your credentials"), std::string::npos) << line;

    // U2 shows U1's session as another user's; its form keeps U2's address.
    ASSERT_TRUE(u2Screen.waitMapped(Kind::Console)) << u2->output();
    EXPECT_FALSE(waitPrintedText(*u2, "status| ", "Signed in as demo@nerit.example by the VPN agent  |  ").empty())
        << u2->output();
    const Window u2Console = u2Screen.mapped(Kind::Console);
    const ConsoleScreenshot menuClosed = u2Screen.settledShot(u2Console, kMenuRows);
    u2Screen.click(u2Console, kSessionX, kSessionY);
    ASSERT_TRUE(u2Screen.waitFor([&] { return !sameRegion(u2Screen.shot(u2Console), menuClosed, kMenuRows); }))
        << "the Session menu did not open";
    u2Screen.click(u2Console, kLogoutX, kLogoutY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call logoutUser") == 1; })) << calls.text();

    // U1 is told, on the sign-in window's line.
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << u1->output();
    EXPECT_FALSE(waitPrintedText(*u1, "signin| ", "Signed out elsewhere: ").empty()) << u1->output();
    screen_.save(screen_.mapped(Kind::SignIn), "accounts-signed-out-elsewhere");
    ASSERT_TRUE(u2Screen.waitMapped(Kind::SignIn)) << u2->output();
    u2Screen.save(u2Screen.mapped(Kind::SignIn), "accounts-second-users-form");

    // U2's form and log are U2's own; its settings never took U1's address.
    for (const std::string& email : printedTexts(*u2, "email| "))
        EXPECT_EQ(email, u2Address);
    for (const std::string& line : printedTexts(*u2, "log| ")) {
        EXPECT_EQ(line.rfind("Sign-in accepted", 0), std::string::npos) << line;
        EXPECT_EQ(line.find("Signed out elsewhere"), std::string::npos) << "U2 signed out itself: " << line;
    }
    EXPECT_FALSE(
        waitPrintedText(*u2, "log| ", "Now signed in as demo@nerit.example by the VPN agent, not as " + u2Address)
            .empty())
        << u2->output();
    EXPECT_FALSE(waitPrintedText(*u1, "log| ", "Sign-in accepted: signed in as demo@nerit.example").empty())
        << u1->output();
    u2.reset();
    EXPECT_EQ(u2Home.settingsText().find("demo@nerit.example"), std::string::npos) << u2Home.settingsText();
    EXPECT_NE(u1Home.settingsText().find(R"("lastEmail": "demo@nerit.example")"), std::string::npos)
        << u1Home.settingsText();
}

// Another account planted the console's own answer queues, named after the pid the console
// gets, before it started, and the agent runs under the user's own account, which cannot
// remove them: the console says that its own objects are held, and by whom, never that the
// agent's objects belong to that account, and sends the agent nothing; once the names are
// gone it reaches the agent. (A root agent takes such names back: the attack table.)
TEST_F(AccountsEndToEnd, PlantedOwnAnswerQueuesAreSaidToBeTheConsolesOwnAndWhoHoldsThem) {
    AgentRunAs user;
    user.account = kUserAccount;
    auto agent = startAgentAs(user);
    AgentLines calls(*agent);
    ConsoleHome home;
    home.giveTo(kUserAccount);
    // The console waits until its names are planted: its pid is known only once it runs.
    int planted[2];
    ASSERT_EQ(pipe2(planted, O_CLOEXEC), 0);
    auto console = std::make_unique<ConsoleProcess>(
        home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
        std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"}, kUser, [&planted] {
            char byte = 0;
            if (::read(planted[0], &byte, 1) != 1)
                _exit(125);
        });
    close(planted[0]);
    std::vector<KaString> names;
    for (const char* procedure : agentProcedures())
        names.push_back(ka::ipc::detail::make_shm_name(
            domain_.name(), kNeritVpnAgentPath,
            ka::ipc::rpcResponseQueueName(procedure, static_cast<std::uint32_t>(console->pid()))));
    touchAs(kOtherAccount, names);
    ASSERT_EQ(::write(planted[1], "x", 1), 1);
    close(planted[1]);

    EXPECT_TRUE(waitLoadingText(*console, "This console's own shared objects are held by another account, " +
                                              uidText(kOtherAccount) + "; this console cannot reach the VPN agent."))
        << console->output();
    EXPECT_FALSE(
        waitPrintedText(*console, "log| ", "This console's own shared object is held by another account: ").empty())
        << console->output();
    for (const char* prefix : {"loading| ", "log| ", "status| "})
        for (const std::string& line : printedTexts(*console, prefix))
            EXPECT_EQ(line.find("The VPN agent's shared objects"), std::string::npos) << line;
    EXPECT_EQ(calls.count(0, "call "), 0) << calls.text();

    for (const KaString& name : names)
        ka::ipc::test::shmUnlink(name);
    EXPECT_FALSE(waitPrintedText(*console, "log| ", "Connected to the VPN agent").empty()) << console->output();
    EXPECT_GT(calls.count(0, "call "), 0) << calls.text();
}

// A fake agent run by another normal account is never taken for the agent: whether its
// objects are closed to the user or open to every account, the console sends it nothing
// and its window says whose the objects are.
TEST_F(AccountsEndToEnd, FakeAgentOfAnotherAccountIsSentNothingAndTheWindowSaysWhy) {
    const struct {
        const char* mode;
        std::string text;
    } cases[] = {
        {"0600", "The VPN agent's shared objects belong to " + uidText(kOtherAccount) +
                     " and cannot be opened by this account."},
        {"0666", "The VPN agent's shared objects belong to another account, " + uidText(kOtherAccount) +
                     "; this console does not use them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AgentRunAs other;
        other.account = kOtherAccount;
        other.environment = {{"KA_IPC_SHM_MODE", c.mode}};
        auto fake = startAgentAs(other);
        AgentLines calls(*fake);
        ConsoleHome home;
        home.giveTo(kUserAccount);
        auto console = startProbeConsole(home, kUser);
        EXPECT_TRUE(waitLoadingText(*console, c.text)) << console->output();
        EXPECT_EQ(calls.count(0, "call "), 0) << calls.text();
        console.reset();
        fake.reset();
        // The next fake makes its objects anew.
        for (const KaString& name : domainNames())
            ka::ipc::test::shmUnlink(name);
    }
}

} // namespace

} // namespace accounts_end_to_end_test
