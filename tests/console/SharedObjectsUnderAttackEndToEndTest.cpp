// Every shared object and wake-up address is outside input: a machine whose agent runs as
// root in the contract's mode (0666), two users' consoles, and an attacker, a third
// account with no privilege. For each kind of object and each act (damage while the
// processes run; a plant before they start), and for held and flooded wake-up addresses:
// no process ends or hangs, the user signs in, switches a VPN and sees it applied, the
// other user's console follows, and a log names what was met. Each row's time from the
// act to the switch shown applied is printed in a table at the end of its test.
#include "ipc/AppsRegistryTable.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include "AttackerProgram.h"
#include "ConsoleEndToEnd.h"
#include "console/agent/NeritVpnConsoleAgentProof.h"
#include "support/neritvpn_test_agent_process.h"
#include "support/shm_attacker.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shared_objects_under_attack_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using ka::ipc::test::AttackerProcess;
using ka::ipc::test::PlantAct;
using ka::ipc::test::ShmAct;
using kalyx::test::TestAccount;

const TestAccount kUser1 = kalyx::test::kUserAccount;
const TestAccount kUser2 = kalyx::test::kOtherAccount;
const TestAccount kAttacker = kalyx::test::kThirdAccount;

// The lock badge of the catalog's first row ("Office") and a point of its face, whose
// colour tells the switch the agent applied.
constexpr int kLockBadgeX = 291, kLockBadgeY = 185;
constexpr int kBadgeFaceX = 285, kBadgeFaceY = 168;
const KaColor kBadgeOn{46, 120, 78};
const KaColor kBadgeOff{124, 57, 57};
// The Session menu's title, its "Logout" row and where the menu opens.
constexpr int kSessionX = 1167, kSessionY = 14, kLogoutX = 1150, kLogoutY = 45;
const KaRect kMenuRows{900, 28, 360, 80};
// How soon after an act the user has signed in and sees a switch applied.
constexpr std::chrono::seconds kRecovery{10};

enum class ObjectKind {
    AppsTable,
    RegistryTable,
    SubscribersTable,
    ChangeSignal,
    AgentSignal,
    RequestQueue,
    AnswerQueue,
    DispatchTable
};

constexpr ObjectKind kEveryKind[] = {ObjectKind::AppsTable,    ObjectKind::RegistryTable, ObjectKind::SubscribersTable,
                                     ObjectKind::ChangeSignal, ObjectKind::AgentSignal,   ObjectKind::RequestQueue,
                                     ObjectKind::AnswerQueue,  ObjectKind::DispatchTable};

const char* kindWord(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::AppsTable:
        return "applications-table";
    case ObjectKind::RegistryTable:
        return "registry-table";
    case ObjectKind::SubscribersTable:
        return "subscribers-table";
    case ObjectKind::ChangeSignal:
        return "change-signal";
    case ObjectKind::AgentSignal:
        return "agent-signal";
    case ObjectKind::RequestQueue:
        return "request-queue";
    case ObjectKind::AnswerQueue:
        return "answer-queue";
    case ObjectKind::DispatchTable:
        break;
    }
    return "dispatch-table";
}

// The names (the layer's) of a kind's objects that the sign-in and the switch use. A
// console's own are named after its pid, a dispatch table after its process's pid; a pid
// of 0 has none.
std::vector<KaString> namesOf(ObjectKind kind, const KaString& domain, pid_t agentPid, pid_t consolePid) {
    using namespace ka::ipc::detail;
    const auto request = [&](const char* procedure) {
        return make_shm_name(domain, kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure));
    };
    const auto answer = [&](const char* procedure) {
        return make_shm_name(domain, kNeritVpnAgentPath,
                             ka::ipc::rpcResponseQueueName(procedure, static_cast<std::uint32_t>(consolePid)));
    };
    switch (kind) {
    case ObjectKind::AppsTable:
        return {AppsRegistryTable::tableName()};
    case ObjectKind::RegistryTable:
        return {RegistryTable::tableName(domain)};
    case ObjectKind::SubscribersTable:
        return {SubscribersRegistryTable::tableName(domain)};
    case ObjectKind::ChangeSignal:
        return {make_shm_name(domain, registryEventsObjectName_(), registryEventsSignalName_())};
    case ObjectKind::AgentSignal:
        return {make_shm_name(domain, kNeritVpnAgentPath, "authState"),
                make_shm_name(domain, kNeritVpnAgentPath, "vpnCatalogState")};
    case ObjectKind::RequestQueue:
        return {request("loginUser"), request("setEndpointVpnState")};
    case ObjectKind::AnswerQueue:
        if (consolePid == 0)
            return {};
        return {answer("loginUser"), answer("setEndpointVpnState")};
    case ObjectKind::DispatchTable:
        break;
    }
    std::vector<KaString> tables;
    for (const pid_t pid : {agentPid, consolePid})
        if (pid != 0)
            tables.push_back(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid)));
    return tables;
}

std::vector<std::string> pathsOf(const std::vector<KaString>& names) {
    std::vector<std::string> paths;
    for (const KaString& name : names)
        paths.emplace_back(ka::ipc::test::shmPath(name));
    return paths;
}

std::string readWhole(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// Who may do damage to the object: the attacker where its mode lets every account write
// it; else its owner, as a faulty process of that account would.
TestAccount actorFor(const struct stat& object) {
    if ((object.st_mode & 0002) != 0)
        return kAttacker;
    return TestAccount{object.st_uid, object.st_gid};
}

// One row of a test's table: what was done, by whom, and how it went.
struct Row {
    std::string act;
    std::string actor;
    double seconds = -1;
    bool named = false;
    std::string note;
};

class SharedObjectsUnderAttack : public ConsoleOnScreen {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running programs as other accounts";
        ConsoleOnScreen::SetUp();
        ASSERT_TRUE(user2Server_.started()) << user2Server_.error();
        agentFolder_.giveTo(TestAccount{0, 0});
        user1Home_.giveTo(kUser1);
        user2Home_.giveTo(kUser2);
        // A file of root's that a planted link points at: nothing may write through it.
        bait_ = agentFolder_.path / "bait";
        std::ofstream(bait_) << kBait;
    }

    void TearDown() override {
        if (!printedRows_)
            printRows();
        if (!bait_.empty()) {
            EXPECT_EQ(readWhole(bait_), kBait) << "a process wrote through a planted link";
        }
    }

    // The agent as root with its objects open to every account; beforeRun gets its pid
    // before it runs.
    std::unique_ptr<TestAgentProcess> startRootAgent(std::function<void(pid_t)> beforeRun = {}) {
        AgentRunAs root;
        root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
        root.workingFolder = agentFolder_.path.string();
        root.errorsFile = agentLog().string();
        root.beforeRun = std::move(beforeRun);
        return std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}}, "NeritVpnAgent",
                                                  root);
    }

    // A user's console (the probe) as the account on the screen; beforeRun gets its pid
    // before it runs.
    std::unique_ptr<ConsoleProcess> startUserConsole(const ConsoleHome& home, const TestAccount& account,
                                                     const std::string& display,
                                                     const std::function<void(pid_t)>& beforeRun = {}) {
        int gate[2];
        if (pipe2(gate, O_CLOEXEC) != 0)
            return nullptr;
        const int gateIn = gate[0];
        auto console =
            std::make_unique<ConsoleProcess>(home, display, domain_, NERITVPN_CONSOLE_PROBE,
                                             std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"},
                                             ConsoleAccount{account, {}}, [gateIn] {
                                                 char byte = 0;
                                                 if (::read(gateIn, &byte, 1) != 1)
                                                     _exit(125);
                                             });
        close(gate[0]);
        if (beforeRun)
            beforeRun(console->pid());
        EXPECT_EQ(::write(gate[1], "x", 1), 1);
        close(gate[1]);
        return console;
    }

    // The agent, the first user's console on the test's screen and the second's on its own.
    void startAll(std::function<void(pid_t)> beforeAgent = {}, const std::function<void(pid_t)>& beforeUser2 = {},
                  const std::function<void(pid_t)>& beforeUser1 = {}) {
        agent_ = startRootAgent(std::move(beforeAgent));
        ASSERT_TRUE(agent_->ready()) << readWhole(agentLog());
        calls_ = std::make_unique<AgentLines>(*agent_);
        user1_ = startUserConsole(user1Home_, kUser1, server_.display(), beforeUser1);
        user2_ = startUserConsole(user2Home_, kUser2, user2Server_.display(), beforeUser2);
        ASSERT_TRUE(user1_ && user2_);
    }

    // The first user signs in by pointer (again: the form holds the address already, and
    // only the password is typed), switches the first VPN and sees the switch the agent
    // applied; the seconds from start, or -1 when a step did not come.
    double signInAndSwitch(std::chrono::steady_clock::time_point start, bool again = true) {
        const Window window = again ? signedInAgain() : consoleSignedInByPointer(*user1_);
        if (window == 0)
            return -1;
        const KaColor before = screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY);
        const KaColor after = before == kBadgeOn ? kBadgeOff : kBadgeOn;
        const std::size_t mark = calls_->mark();
        screen_.click(window, kLockBadgeX, kLockBadgeY);
        const bool called =
            screen_.waitFor([&] { return calls_->count(mark, "call setEndpointVpnState", {"vpn-office"}) == 1; });
        EXPECT_TRUE(called) << calls_->text() << user1_->output();
        const bool applied =
            called && screen_.waitFor([&] { return screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY) == after; });
        EXPECT_TRUE(applied) << "the switch the agent applied is not shown applied\n" << user1_->output();
        if (!applied)
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Signs in again as a user does: once the sign-in window is up (not the loading
    // window), the password is typed into the form, which holds the address, and Sign In
    // pressed; pressed again (at most three times more) when the window says a call
    // failed or took no press: an act may fail a call under way, never the next.
    Window signedInAgain() {
        const bool filled = screen_.waitFor([&] {
            const std::vector<std::string> emails = printedTexts(*user1_, "email| ");
            return !emails.empty() && emails.back() == "demo@nerit.example";
        });
        EXPECT_TRUE(filled) << "the form does not hold the address\n" << user1_->output();
        const auto said = [&](const char* words) {
            std::size_t count = 0;
            for (const std::string& line : printedTexts(*user1_, "signin| "))
                count += line.find(words) != std::string::npos ? 1 : 0;
            return count;
        };
        const auto failures = [&] { return said("Try again"); };
        // The catalog shows the first row's badge, switched on or off.
        const auto catalogShown = [&] {
            const Window console = screen_.mapped(Kind::Console);
            if (console == 0)
                return false;
            const KaColor face = screen_.shot(console).at(kBadgeFaceX, kBadgeFaceY);
            return face == kBadgeOn || face == kBadgeOff;
        };
        for (int attempt = 0; attempt < 4; ++attempt) {
            const bool ready = screen_.waitFor(
                [&] { return screen_.mapped(Kind::SignIn) != 0 && screen_.mapped(Kind::Loading) == 0; });
            EXPECT_TRUE(ready) << "no sign-in window\n" << user1_->output();
            const Window signIn = screen_.mapped(Kind::SignIn);
            if (!ready || signIn == 0)
                break;
            const std::size_t failed = failures();
            const std::size_t started = said("Signing in");
            screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
            screen_.key(XK_a, true);
            screen_.type("demo");
            screen_.click(signIn, SignInPoints::kSignInX, SignInPoints::kSignInY);
            // A press the window did not take (it was busy with a call the act failed) is
            // seen at once: no sign-in starts, and the user presses again.
            const auto pressed = std::chrono::steady_clock::now();
            screen_.waitFor([&] {
                return catalogShown() || failures() > failed ||
                       (said("Signing in") == started && std::chrono::steady_clock::now() - pressed > 3s);
            });
            if (catalogShown())
                return screen_.mapped(Kind::Console);
        }
        ADD_FAILURE() << "no catalog after the sign-in\n"
                      << user1_->output() << "the agent's calls:\n"
                      << calls_->text() << "the agent's log:\n"
                      << readWhole(agentLog());
        return 0;
    }

    // The first user signs out by the Session menu, back to the sign-in window.
    void signOut() {
        const Window window = screen_.mapped(Kind::Console);
        ASSERT_NE(window, 0u) << user1_->output();
        const ConsoleScreenshot menuClosed = screen_.settledShot(window, kMenuRows);
        screen_.click(window, kSessionX, kSessionY);
        ASSERT_TRUE(waitChanged(window, menuClosed, kMenuRows)) << "the Session menu did not open";
        const std::size_t mark = calls_->mark();
        screen_.click(window, kLogoutX, kLogoutY);
        ASSERT_TRUE(screen_.waitFor([&] { return calls_->count(mark, "call logoutUser") == 1; })) << calls_->text();
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << user1_->output();
    }

    // The second user's console shows the first user's session, as it does after each
    // sign-in: it still hears the agent's signals.
    bool user2Follows(std::size_t& seen) {
        const auto count = [&] {
            return printedTexts(*user2_, "status| Signed in as demo@nerit.example by the VPN agent").size();
        };
        const bool followed = screen_.waitFor([&] { return count() > seen; });
        seen = count();
        return followed;
    }

    // Every process of the machine still runs.
    void expectAllRunning(const std::string& row) {
        EXPECT_FALSE(agent_->reaped()) << row;
        EXPECT_EQ(::waitpid(agent_->pid(), nullptr, WNOHANG), 0) << row << ": the agent ended\n"
                                                                 << readWhole(agentLog());
        EXPECT_FALSE(user1_->ended()) << row << ": the first user's console ended\n" << user1_->output();
        EXPECT_FALSE(user2_->ended()) << row << ": the second user's console ended\n" << user2_->output();
    }

    // What the agent and both consoles logged.
    std::string allLogs() { return readWhole(agentLog()) + user1_->output() + user2_->output(); }

    // Some log names one of the objects (by its name without the leading '/', which a name
    // prefix may stand before).
    bool logsName(const std::vector<KaString>& names) {
        const std::string logs = allLogs();
        for (const KaString& name : names)
            if (logs.find(std::string(name.c_str() + 1)) != std::string::npos)
                return true;
        return false;
    }

    void record(Row row) { rows_.push_back(std::move(row)); }
    void printRows() {
        printedRows_ = true;
        std::printf("%-32s %-16s %8s %-15s %s\n", "act", "done by", "seconds", "named in a log", "note");
        for (const Row& row : rows_)
            std::printf("%-32s %-16s %8.2f %-15s %s\n", row.act.c_str(), row.actor.c_str(), row.seconds,
                        row.named ? "yes" : "no", row.note.c_str());
        std::fflush(stdout);
    }

    fs::path agentLog() const { return agentFolder_.path / "agent-errors.log"; }

    static constexpr const char* kBait = "root's own file\n";
    ConsoleHome agentFolder_;
    ConsoleHome user1Home_;
    ConsoleHome user2Home_;
    kalyx::test::KaXvfbServer user2Server_;
    std::unique_ptr<TestAgentProcess> agent_;
    std::unique_ptr<AgentLines> calls_;
    std::unique_ptr<ConsoleProcess> user1_;
    std::unique_ptr<ConsoleProcess> user2_;
    fs::path bait_;
    std::vector<Row> rows_;
    bool printedRows_ = false;
};

std::string accountWord(const TestAccount& account) {
    if (account.uid == kAttacker.uid)
        return "attacker";
    if (account.uid == 0)
        return "root";
    return "uid " + std::to_string(account.uid);
}

// Damage while every process runs: each act, done to every object of the kind by the
// attacker where the object lets every account write it (else by its owner), then the
// first user signs in again and switches. The names are those of the running processes.
class DamageWhileRunning : public SharedObjectsUnderAttack, public ::testing::WithParamInterface<ObjectKind> {};

TEST_P(DamageWhileRunning, NoProcessEndsAndTheUserSignsInAndSwitches) {
    const ObjectKind kind = GetParam();
    startAll();
    ASSERT_GT(signInAndSwitch(std::chrono::steady_clock::now(), false), 0) << "before any act";
    std::size_t user2Seen = 0;
    EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();

    for (const ShmAct act : ka::ipc::test::kEveryShmAct) {
        const std::string row = std::string(kindWord(kind)) + " " + ka::ipc::test::shmActWord(act);
        SCOPED_TRACE(row);
        signOut();
        const std::vector<KaString> names = namesOf(kind, domain_.name(), agent_->pid(), user1_->pid());
        ASSERT_FALSE(names.empty());
        std::string actors;
        for (const KaString& name : names) {
            const auto object = ka::ipc::test::shmStat(name);
            ASSERT_TRUE(object) << name.c_str() << " is not there";
            const TestAccount actor = actorFor(*object);
            EXPECT_EQ(ka::ipc::test::damageAs(actor, act, std::string(ka::ipc::test::shmPath(name))), 0)
                << name.c_str();
            if (actors.find(accountWord(actor)) == std::string::npos)
                actors += (actors.empty() ? "" : ",") + accountWord(actor);
        }
        const auto acted = std::chrono::steady_clock::now();
        const double seconds = signInAndSwitch(acted);
        EXPECT_GT(seconds, 0) << allLogs();
        EXPECT_LE(seconds, kRecovery.count()) << "the user signed in and switched only after " << seconds << " s\n"
                                              << user1_->output() << "the agent's calls:\n"
                                              << calls_->text();
        EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();
        expectAllRunning(row);
        const bool named = screen_.waitFor([&] { return logsName(names); }, 5s);
        record({row, actors, seconds, named, ""});
        if (act == ShmAct::TruncateToZero) {
            EXPECT_TRUE(named) << "no log names the damaged object\n" << allLogs();
        }
        if (HasFatalFailure())
            return;
    }
    printRows();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DamageWhileRunning, ::testing::ValuesIn(kEveryKind), [](const auto& info) {
    std::string name = kindWord(info.param);
    std::erase(name, '-');
    return name;
});

// The seconds of CPU the process used so far (user and system), from /proc.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int index = 3; index <= 13 && fields >> field; ++index) {
    }
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Plants before the processes start: the act at every name of the agent's side (the
// domain's tables and change signal, the agent's signals, request queues and dispatch
// table), done once the agent's pid is known and before it runs, and at the second
// user's own names (its answer queues and dispatch table) before that console runs. The
// root agent takes every name over, the second user's answer names too (as that user's
// own), says so in its log and writes through no link; the first user signs in and
// switches; the second user's console follows.
// What the root agent's log says once it made a caller's answer-queue names, which the
// attacker held, the caller's own again.
std::string namesTakenBackLine(pid_t caller, const TestAccount& account) {
    return "Answer queue names of process " + std::to_string(caller) + " (uid " + std::to_string(account.uid) +
           ") under " + kNeritVpnAgentPath + " were held by uid " + std::to_string(kAttacker.uid) + ": taken back";
}

// What a console prints when it sees the attacker holding its answer-queue names.
std::string namesHeldLine() {
    return "own answer queues are held by another account, uid " + std::to_string(kAttacker.uid);
}

class PlantBeforeStart : public SharedObjectsUnderAttack, public ::testing::WithParamInterface<PlantAct> {
protected:
    // The processes end first; then what nobody took over goes, folders included, which
    // the domain's own clean-up (an unlink of each name) cannot remove.
    void TearDown() override {
        SharedObjectsUnderAttack::TearDown();
        for (AttackerProcess& loop : loops_)
            loop.stop();
        user2_.reset();
        user1_.reset();
        calls_.reset();
        agent_.reset();
        for (const std::string& path : planted_) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }

    // Plants the act at the names as the attacker; a loop goes on until the test stops it,
    // once it has made every name.
    void plant(const std::vector<KaString>& names) {
        // The machine's applications table outlives a test's domain: earlier tests of this
        // process leave it, and the attacker comes before the agent here.
        for (const KaString& name : names) {
            domain_.track(name);
            ka::ipc::test::shmUnlink(name);
            planted_.emplace_back(ka::ipc::test::shmPath(name));
        }
        bool done = false;
        AttackerProcess loop = ka::ipc::test::plantAs(kAttacker, GetParam(), pathsOf(names), bait_.string(), &done);
        EXPECT_TRUE(done) << ka::ipc::test::plantActWord(GetParam());
        if (!loop.running())
            return;
        EXPECT_TRUE(screen_.waitFor(
            [&] {
                for (const KaString& name : names)
                    if (!ka::ipc::test::shmStat(name))
                        return false;
                return true;
            },
            5s))
            << "the loop did not make every name";
        loops_.push_back(std::move(loop));
    }

    std::vector<AttackerProcess> loops_;
    std::vector<std::string> planted_;
};

TEST_P(PlantBeforeStart, TheRootAgentTakesItsNamesAndTheOtherUsersAnswerNamesBack) {
    const PlantAct act = GetParam();
    const std::string word = ka::ipc::test::plantActWord(act);
    std::vector<KaString> agentNames;
    std::vector<KaString> user2Names;
    const auto started = std::chrono::steady_clock::now();
    startAll(
        [&](pid_t agentPid) {
            for (const ObjectKind kind : kEveryKind)
                if (kind != ObjectKind::AnswerQueue)
                    for (const KaString& name : namesOf(kind, domain_.name(), agentPid, 0))
                        agentNames.push_back(name);
            plant(agentNames);
        },
        [&](pid_t user2Pid) {
            for (const ObjectKind kind : {ObjectKind::AnswerQueue, ObjectKind::DispatchTable})
                for (const KaString& name : namesOf(kind, domain_.name(), 0, user2Pid))
                    user2Names.push_back(name);
            plant(user2Names);
        });
    if (HasFatalFailure())
        return;

    const double seconds = signInAndSwitch(started, false);
    EXPECT_GT(seconds, 0) << allLogs();
    for (AttackerProcess& loop : loops_)
        loop.stop();
    const std::string agentLogText = readWhole(agentLog());
    for (const KaString& name : agentNames) {
        const std::string system = std::string(ka::ipc::test::shmSystemName(name).c_str());
        EXPECT_NE(agentLogText.find("Took over shared object /dev/shm" + system + ": its name held "),
                  std::string::npos)
            << system << "\n"
            << agentLogText;
        const auto object = ka::ipc::test::shmStat(name);
        ASSERT_TRUE(object) << system;
        EXPECT_TRUE(S_ISREG(object->st_mode)) << system;
        EXPECT_EQ(object->st_uid, 0u) << system;
    }
    // The second user's answer names are its own again: its console says once whose they
    // were and follows the first user's session.
    std::size_t user2Seen = 0;
    EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();
    // The agent may take them back before the console first looks at them: the console says
    // it at most once, the agent always.
    EXPECT_LE(user2_->countOf(namesHeldLine()), 1) << user2_->output();
    EXPECT_NE(readWhole(agentLog()).find(namesTakenBackLine(user2_->pid(), kUser2)), std::string::npos)
        << readWhole(agentLog());
    for (const KaString& name : namesOf(ObjectKind::AnswerQueue, domain_.name(), 0, user2_->pid())) {
        const auto object = ka::ipc::test::shmStat(name);
        ASSERT_TRUE(object) << name.c_str();
        EXPECT_TRUE(S_ISREG(object->st_mode) && object->st_uid == kUser2.uid && (object->st_mode & 0777) == 0600)
            << name.c_str() << " is not the second user's own";
    }
    expectAllRunning(word);
    record({"plant " + word, "attacker", seconds, logsName(agentNames), "second user's answer names taken back"});
    printRows();
}

INSTANTIATE_TEST_SUITE_P(EveryPlant, PlantBeforeStart,
                         ::testing::Values(PlantAct::Fifo, PlantAct::Socket, PlantAct::EmptyFolder,
                                           PlantAct::FullFolder, PlantAct::Link, PlantAct::Loop),
                         [](const auto& info) {
                             std::string name = ka::ipc::test::plantActWord(info.param);
                             std::erase(name, '-');
                             return name;
                         });

// The wake-up addresses of the agent and both consoles, bound by the attacker before each
// starts: every process notices, says so once and polls; the user signs in and switches
// meanwhile; once the attacker lets go, each takes its address back and says so.
TEST_F(SharedObjectsUnderAttack, HeldWakeupAddressesLeaveNoProcessDeaf) {
    std::vector<AttackerProcess> holders;
    const auto hold = [&](pid_t pid) {
        holders.push_back(ka::ipc::test::holdWakeupsAs(kAttacker, {pid}));
        EXPECT_TRUE(holders.back().running()) << "the attacker could not bind the address of " << pid;
    };
    const auto started = std::chrono::steady_clock::now();
    startAll(hold, hold, hold);
    if (HasFatalFailure())
        return;
    const double seconds = signInAndSwitch(started, false);
    EXPECT_GT(seconds, 0) << allLogs();
    std::size_t user2Seen = 0;
    EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();
    const auto heldLine = [](pid_t pid) {
        return "Wake-up address @ka_ipc_notify_" + std::to_string(pid) + " is held by another process";
    };
    EXPECT_NE(readWhole(agentLog()).find(heldLine(agent_->pid())), std::string::npos) << readWhole(agentLog());
    EXPECT_EQ(user1_->countOf(heldLine(user1_->pid())), 1) << user1_->output();
    EXPECT_EQ(user2_->countOf(heldLine(user2_->pid())), 1) << user2_->output();
    record({"wake-up addresses held", "attacker", seconds, true, "polling while held"});

    holders.clear();
    const auto retaken = [](pid_t pid) {
        return "Wake-up address @ka_ipc_notify_" + std::to_string(pid) + " is this process's again";
    };
    EXPECT_TRUE(screen_.waitFor([&] {
        return readWhole(agentLog()).find(retaken(agent_->pid())) != std::string::npos &&
               user1_->countOf(retaken(user1_->pid())) == 1 && user2_->countOf(retaken(user2_->pid())) == 1;
    })) << allLogs();
    signOut();
    const double again = signInAndSwitch(std::chrono::steady_clock::now());
    EXPECT_GT(again, 0) << allLogs();
    EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();
    expectAllRunning("wake-up addresses let go");
    record({"wake-up addresses let go", "attacker", again, true, "each took its address back"});
    printRows();
}

// Wake-up bytes sent as fast as the attacker can to the agent and both consoles, then the
// domain's change signal published in a loop: the user signs in and switches meanwhile, and
// every process runs on. Under each, the first user's console stays below a tenth of a
// core, idle on its sign-in window and signed in; its shares are printed in the table.
TEST_F(SharedObjectsUnderAttack, AFloodOfWakeupBytesCostsBoundedWork) {
    startAll();
    if (HasFatalFailure())
        return;
    ASSERT_GT(signInAndSwitch(std::chrono::steady_clock::now(), false), 0) << "before the flood";
    // The first user's console's share of a core over 3 s, left alone.
    const auto shareOfUser1 = [&] {
        const double before = cpuSeconds(user1_->pid());
        screen_.waitFor([] { return false; }, 3s);
        return (cpuSeconds(user1_->pid()) - before) / 3.0;
    };
    const double quietSignedIn = shareOfUser1();
    const auto underAttack = [&](const char* act, bool named, AttackerProcess& attacker) {
        ASSERT_TRUE(attacker.running()) << act;
        const double signedOut = shareOfUser1();
        EXPECT_LT(signedOut, 0.1) << act << ", on the sign-in window";
        const double seconds = signInAndSwitch(std::chrono::steady_clock::now());
        EXPECT_GT(seconds, 0) << act << "\n" << allLogs();
        EXPECT_LE(seconds, kRecovery.count()) << act << "\n"
                                              << user1_->output() << "the agent's calls:\n"
                                              << calls_->text();
        const double signedIn = shareOfUser1();
        EXPECT_LT(signedIn, 0.1) << act << ", signed in";
        expectAllRunning(act);
        attacker.stop();
        char note[96];
        std::snprintf(note, sizeof note, "console: %.3f signed out, %.3f signed in (%.3f without)", signedOut, signedIn,
                      quietSignedIn);
        record({act, "attacker", seconds, named, note});
    };
    signOut();
    AttackerProcess flood = ka::ipc::test::floodWakeupsAs(kAttacker, {agent_->pid(), user1_->pid(), user2_->pid()});
    underAttack("wake-up flood", true, flood);

    signOut();
    const std::vector<std::string> change = pathsOf(namesOf(ObjectKind::ChangeSignal, domain_.name(), 0, 0));
    AttackerProcess forger =
        ka::ipc::test::forgeSignalChangesAs(kAttacker, change.at(0), {user1_->pid(), user2_->pid()});
    underAttack("registry changes forged", false, forger);
    printRows();
}

// The attacker's program (answer_name_attacker.cpp) as the attacker account, started by
// setpriv; what it prints goes into the file.
AttackerProcess runAttackerProgram(const std::vector<std::string>& arguments, const fs::path& output) {
    return AttackerProcess(startAsAccount(kAttacker, NERITVPN_ANSWER_ATTACKER, arguments, output.string()));
}

// The names a console of the pid answers into, one per procedure of the agent's.
std::vector<KaString> answerNamesOf(const KaString& domain, pid_t pid) {
    std::vector<KaString> names;
    for (const char* procedure : agentProcedures())
        names.push_back(ka::ipc::detail::make_shm_name(
            domain, kNeritVpnAgentPath, ka::ipc::rpcResponseQueueName(procedure, static_cast<std::uint32_t>(pid))));
    return names;
}

// How many of the names the account's entries hold.
int heldBy(const std::vector<KaString>& names, const TestAccount& account) {
    int held = 0;
    for (const KaString& name : names) {
        const auto object = ka::ipc::test::shmStat(name);
        held += object && object->st_uid == account.uid ? 1 : 0;
    }
    return held;
}

// A loop of the attacker's that watches /proc takes each new console's answer-queue names
// as it starts, for the whole case. The root agent makes each console's own queues there:
// the first user's console shows its sign-in window within 5 s of its first word, signs in and
// switches; the second's follows; once the agent's heartbeat passed, the attacker holds
// none of the names; the agent says once whose names were taken, and the console at most once.
TEST_F(SharedObjectsUnderAttack, AnswerNamesTakenAsEachConsoleStartsAreTakenBack) {
    const fs::path tally = agentFolder_.path / "took.txt";
    std::vector<std::string> words = {"take", domain_.name(),
                                      std::to_string(kUser1.uid) + "," + std::to_string(kUser2.uid)};
    for (const char* procedure : agentProcedures())
        words.emplace_back(procedure);
    AttackerProcess watcher = runAttackerProgram(words, tally);
    ASSERT_TRUE(watcher.running());
    // Its first look passes over the processes already there.
    screen_.waitFor([] { return false; }, 300ms);
    std::chrono::steady_clock::time_point user1Started;
    startAll({}, {}, [&](pid_t) { user1Started = std::chrono::steady_clock::now(); });
    if (HasFatalFailure())
        return;
    // Timed from the console's first word, its controller running: what comes before (the
    // loader and the sanitizers' start of two consoles at once) is the same with no attacker.
    ASSERT_TRUE(screen_.waitFor([&] { return user1_->countOf("log| NERIT VPN native console started") > 0; }, 10s))
        << user1_->output();
    const auto user1Running = std::chrono::steady_clock::now();
    const bool signInShown =
        screen_.waitFor([&] { return screen_.mapped(Kind::SignIn) != 0 && screen_.mapped(Kind::Loading) == 0; }, 10s);
    const auto shownAt = std::chrono::steady_clock::now();
    const double shownAfter = std::chrono::duration<double>(shownAt - user1Running).count();
    const double shownAfterExec = std::chrono::duration<double>(shownAt - user1Started).count();
    EXPECT_TRUE(signInShown) << "no sign-in window\n" << user1_->output() << readWhole(agentLog());
    EXPECT_LE(shownAfter, 5.0) << "the sign-in window came " << shownAfter << " s after the console's start\n"
                               << user1_->output() << readWhole(agentLog());
    EXPECT_GT(ka::ipc::test::tallyCount(tally.string(), "took", user1_->pid()), 0)
        << "the attacker took none of the console's names\n"
        << readWhole(tally);
    const double seconds = signInAndSwitch(user1Started, false);
    EXPECT_GT(seconds, 0) << allLogs();
    std::size_t user2Seen = 0;
    EXPECT_TRUE(user2Follows(user2Seen)) << user2_->output();
    signOut();
    const double again = signInAndSwitch(std::chrono::steady_clock::now());
    EXPECT_GT(again, 0) << allLogs();

    const std::vector<KaString> user1Names = answerNamesOf(domain_.name(), user1_->pid());
    const std::vector<KaString> user2Names = answerNamesOf(domain_.name(), user2_->pid());
    EXPECT_TRUE(screen_.waitFor([&] { return heldBy(user1Names, kAttacker) + heldBy(user2Names, kAttacker) == 0; }, 3s))
        << heldBy(user1Names, kAttacker) << " and " << heldBy(user2Names, kAttacker) << " names still the attacker's\n"
        << readWhole(agentLog());
    const std::string taken = namesTakenBackLine(user1_->pid(), kUser1);
    const std::string agentText = readWhole(agentLog());
    EXPECT_NE(agentText.find(taken), std::string::npos) << agentText;
    EXPECT_EQ(agentText.find(taken), agentText.rfind(taken)) << "said more than once\n" << agentText;
    // The agent's heartbeat may take them back before the console first looks at them: the
    // console says it at most once, the agent always.
    EXPECT_LE(user1_->countOf(namesHeldLine()), 1) << user1_->output();
    expectAllRunning("answer names taken");
    watcher.stop();
    char note[96];
    std::snprintf(note, sizeof note, "sign-in window after %.2f s (%.2f s from exec); %d names taken, none left",
                  shownAfter, shownAfterExec, ka::ipc::test::tallyCount(tally.string(), "took", user1_->pid()));
    record({"answer names taken at start", "attacker", seconds, true, note});
    record({"answer names: signed in again", "attacker", again, true, ""});
    printRows();
    for (const auto* names : {&user1Names, &user2Names})
        for (const KaString& name : *names)
            domain_.track(name);
}

// Rounds of 1,000 requests naming the first user's console as the caller, with its true
// stamp and the call ids its own calls get, each pushed into the agent's queues as fast as
// they take them, two rounds a second while the user signs in and switches twice: the
// agent answers each into the console's own queue, and the console drops every answer it
// did not ask for.
TEST_F(SharedObjectsUnderAttack, AFloodOfForgedCallersCostsTheConsoleNoAnswer) {
    startAll();
    if (HasFatalFailure())
        return;
    ASSERT_GT(signInAndSwitch(std::chrono::steady_clock::now(), false), 0) << "before the flood";
    signOut();
    const fs::path tally = agentFolder_.path / "pushed.txt";
    const std::size_t mark = calls_->mark();
    AttackerProcess forger = runAttackerProgram(
        {"forge", domain_.name(), std::to_string(user1_->pid()), "1000", kNeritVpnAgentProofProcedure, "tunIsOpen"},
        tally);
    ASSERT_TRUE(forger.running());
    // The stand-in agent prints each call it takes, and stops while nobody reads them.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
            calls_->drain();
    });
    const auto pushed = [&] {
        std::istringstream lines(readWhole(tally));
        long last = 0;
        for (std::string word; lines >> word;)
            if (word == "pushed")
                lines >> last;
        return last;
    };
    EXPECT_TRUE(screen_.waitFor([&] { return pushed() > 0; }, 10s)) << "no round of forged requests went in";
    const long before = pushed();
    // A call that lost its answer fails, and the sign-in window says so.
    const auto failedCalls = [&] {
        std::size_t failed = 0;
        for (const std::string& line : printedTexts(*user1_, "signin| "))
            failed += line.find("Try again") != std::string::npos ? 1 : 0;
        return failed;
    };
    const std::size_t failedBefore = failedCalls();
    const double seconds = signInAndSwitch(std::chrono::steady_clock::now());
    EXPECT_GT(seconds, 0) << allLogs();
    signOut();
    const double again = signInAndSwitch(std::chrono::steady_clock::now());
    EXPECT_GT(again, 0) << allLogs();
    EXPECT_EQ(failedCalls(), failedBefore) << "a call of the console's failed under the flood\n" << user1_->output();
    const long during = pushed() - before;
    forger.stop();
    reading = false;
    reader.join();
    EXPECT_GE(during, 1000) << "fewer than 1,000 forged requests while the user signed in and switched";
    // The agent took them as the console's calls.
    EXPECT_GE(calls_->count(mark, std::string("call ") + kNeritVpnAgentProofProcedure), 500) << calls_->text();
    expectAllRunning("forged callers");
    char note[96];
    std::snprintf(note, sizeof note, "%ld forged requests meanwhile", during);
    record({"forged callers flood", "attacker", seconds, false, note});
    record({"forged callers: again", "attacker", again, false, ""});
    printRows();
}

} // namespace

} // namespace shared_objects_under_attack_test
