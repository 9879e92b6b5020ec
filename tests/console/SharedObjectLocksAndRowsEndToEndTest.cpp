// The locks, the rows and every other field of the shared objects are outside input too:
// what the attacker, an account with no privilege, writes into or holds on the objects
// every account may open cannot stop, freeze or impersonate the agent. Each act is done
// first while the root agent runs; the agent then ends as after a crash and is started
// again, and the act is done again on what the new agent uses. Then: the agent was ready
// within 5 s and is found; a user's console started meanwhile answers keys at once, signs
// in, switches a VPN and sees it applied within 10 s; and a log names what was met (and
// whose it was, where that can be told). Rows that name another process as the agent's
// server are met by a console also while the agent is stopped: it offers no sign-in, and
// the password the user types goes into no object another account can read.
//
// Each case runs on a machine of its own (a name prefix, an X server, an agent and a
// console), several side by side; each test prints a table of what each case measured.
// The processes are those of the test tree, built with the address and undefined-behaviour
// sanitizers.
#include "AttackedMachine.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleAgentProof.h"
#include "ipc/ProcessStartTime.h"
#include "support/KaProcessStateText.h"
#include "support/shm_field_forgery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shared_object_locks_and_rows_test {

namespace {

using namespace neritvpn::test::e2e;
using ka::ipc::test::LockAct;
using ka::ipc::test::ShmWrite;

using Clock = std::chrono::steady_clock;

// How soon the agent started after an act is ready; how soon a console started after it
// offers its sign-in window, and how soon from there the user has signed in and sees a
// switch applied. The window comes no sooner than the console's start-up grace for the
// agent's sign-in state (4 s) and about 5 s in all on a quiet machine; its bound says only
// that nothing holds it, since three machines side by side on a loaded CI machine start a
// console under the sanitizers several seconds late. The table prints every time.
constexpr double kAgentReadyLimit = 5;
constexpr double kFoundLimit = 20;
constexpr double kSwitchLimit = 10;
// A key answered with a repaint: the median of a console's answers, and the largest,
// which may meet a loaded machine's pause but never a wait on a lock or a table.
constexpr double kKeyAnswerMs = 100;
constexpr double kKeyAnswerNeverFrozenMs = 1000;
// How long a console's SIGTERM may take to end it here, where it is one of several
// machines at once: a bound that says it never hangs (the console's own end-to-end test
// holds its 2 s on a quieter screen; alone under the sanitizers it takes about 0.6 s).
constexpr double kQuitMs = 5000;
// How long a console that met rows naming another process as the stopped agent's server
// is watched for a sign-in window, from its loading window on.
constexpr std::chrono::milliseconds kStoppedWatch{8000};
// The share of a core an idle console may use while another account floods it.
constexpr double kFloodCoreShare = 0.1;
// The files of the folder planted as an interrupted take-over leaves it (the budgets of
// some twenty starts, were it swept within starts alone), and how long after the case's
// switch its sweep may still take: it runs at the lowest priority on a loaded machine.
constexpr int kBigFolderFiles = 60000;
constexpr std::chrono::seconds kLeftoversGone{60};
// Requests forged as the console's: as many as a request queue's slots, under call ids far
// past any the console uses.
constexpr std::size_t kForgedCallers = 10;
constexpr std::uint64_t kForgedCallIds = 1ULL << 40;
// Machines at once: each runs an agent and a console under the sanitizers beside the
// others on the two cores of CI, which the time limits above must still allow.
constexpr int kSideBySide = 3;

const kalyx::test::TestAccount kRoot{0, 0};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs each case on a machine of its own, kSideBySide at once, and gives each case's row.
// The machines are made and ended here, on the test's thread.
template <typename Case>
std::vector<AttackRow> runSideBySide(const std::vector<Case>& cases,
                                     const std::function<AttackRow(AttackedMachine&, const Case&)>& run) {
    std::vector<std::unique_ptr<AttackedMachine>> machines;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Two X servers started at once may pick one display number, and one of them ends:
        // a machine is made again, a few times.
        for (int attempt = 0; attempt < 3 && (machines.size() == index || !machines.back()->ready()); ++attempt) {
            if (machines.size() > index)
                machines.pop_back();
            machines.push_back(std::make_unique<AttackedMachine>(static_cast<int>(index)));
        }
        EXPECT_TRUE(machines.back()->ready()) << "machine " << index << " has no X server";
    }
    std::vector<AttackRow> rows(cases.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kSideBySide; ++worker)
        workers.emplace_back([&] {
            for (std::size_t index; (index = next++) < cases.size();) {
                if (!machines[index]->ready())
                    continue;
                const auto started = Clock::now();
                rows[index] = run(*machines[index], cases[index]);
                machines[index]->stop();
                rows[index].caseSeconds = secondsSince(started);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // Ended in the reverse order of their making: each X server gives DISPLAY back.
    while (!machines.empty())
        machines.pop_back();
    return rows;
}

void printRows(const char* test, const std::vector<AttackRow>& rows, double seconds) {
    std::printf("%s: %zu cases, %d side by side, %.1f s in all\n", test, rows.size(), kSideBySide, seconds);
    std::printf("%-48s %7s %7s %8s %15s %-5s %-44s %6s  %s\n", "act", "ready s", "found s", "switch s",
                "key ms max(med)", "named", "agent stopped: offered / marker / quit", "case s", "note");
    for (const AttackRow& row : rows) {
        char keys[32];
        std::snprintf(keys, sizeof keys, "%.0f (%.0f)", row.keyMaxMs, row.keyMedianMs);
        std::string named = row.namingAsked ? (row.named ? "yes" : "NO") : (row.named ? "(yes)" : "(no)");
        if (!row.namingChecked)
            named = "-";
        std::printf("%-48s %7.2f %7.2f %8.2f %15s %-5s %-44s %6.1f  %s\n", row.act.c_str(), row.agentReadySeconds,
                    row.foundSeconds, row.switchedSeconds, keys, named.c_str(),
                    row.stopped.empty() ? "-" : row.stopped.c_str(), row.caseSeconds, row.note.c_str());
    }
    std::printf("(named: NO fails the case; in parentheses, shown only, and -, not looked for: the layer says "
                "nothing of that act)\n");
    std::fflush(stdout);
}

// ---- The steps every case takes ----------------------------------------------------------

// The agent started after the act: ready within the limit, else the case ends here.
bool restartAgent(AttackedMachine& machine, AttackRow& row) {
    machine.killAgent();
    row.agentReadySeconds = machine.startAgent();
    EXPECT_GT(row.agentReadySeconds, 0) << row.act << ": the agent started after the act never said ready\n"
                                        << machine.logs();
    EXPECT_LE(row.agentReadySeconds, kAgentReadyLimit)
        << row.act << ": the agent started after the act was ready only after " << row.agentReadySeconds << " s\n"
        << machine.logs();
    return row.agentReadySeconds > 0;
}

// What a case does between the agent's steps: its act, done first while the first agent
// runs and again once the agent started after it is ready (agentRestarted); what it
// checks while the agent is stopped, and what it does once the console started and once
// its sign-in window shows, if anything.
struct CaseSteps {
    std::function<bool(bool agentRestarted)> act;
    std::function<void()> whileStopped;
    std::function<void(pid_t console)> consoleStarted;
    std::function<void(AttackRow&)> signInShown;
    int patience = 1;
};

// A console started now finds the agent (its sign-in window), answers keys, signs the user
// in and shows the switch of a VPN applied: the seconds from its start to its sign-in
// window, and from there to the switch shown applied (less the time the keys were
// measured) go to the row. patience: the presses of Sign In and clicks of the switch a
// user makes when the window says a call failed, or nothing came of a click.
void signInAndSwitch(AttackedMachine& machine, AttackRow& row, const CaseSteps& steps) {
    machine.startConsole();
    if (steps.consoleStarted)
        steps.consoleStarted(machine.console().pid());
    ScreenWatcher& screen = machine.screen();
    const bool found =
        screen.waitFor([&] { return screen.mapped(Kind::SignIn) != 0 && screen.mapped(Kind::Loading) == 0; },
                       std::chrono::seconds(static_cast<int>(kFoundLimit)));
    EXPECT_TRUE(found) << row.act << ": no sign-in window within " << kFoundLimit << " s of the console's start\n"
                       << machine.logs() << kalyx::test::processStateText(machine.console().pid());
    if (!found)
        return;
    row.foundSeconds = machine.sinceConsoleStart();
    const auto offered = Clock::now();
    if (steps.signInShown)
        steps.signInShown(row);
    const auto measuring = Clock::now();
    const auto [median, largest] = machine.keyAnswers(screen.mapped(Kind::SignIn));
    const double measured = secondsSince(measuring);
    row.keyMedianMs = median;
    row.keyMaxMs = largest;
    EXPECT_GE(median, 0) << row.act << ": a key went unanswered for 3 s";
    EXPECT_LE(median, kKeyAnswerMs) << row.act;
    EXPECT_LE(largest, kKeyAnswerNeverFrozenMs) << row.act;
    machine.typeSignIn(screen.mapped(Kind::SignIn), "demo");
    const int presses = machine.pressAgainWhileRefused(steps.patience);
    std::string failure;
    int clicks = 0;
    const bool switched = machine.switchFirstVpn(failure, steps.patience, &clicks);
    if (presses > 1 || clicks > 1)
        row.note +=
            "Sign In pressed " + std::to_string(presses) + "x, switch clicked " + std::to_string(clicks) + "x; ";
    EXPECT_TRUE(switched) << row.act << ": " << failure << "\n"
                          << machine.logs() << "the agent's calls:\n"
                          << machine.agentCalls();
    if (!switched)
        return;
    row.switchedSeconds = secondsSince(offered) - measured - row.spentShown;
    EXPECT_LE(row.switchedSeconds, kSwitchLimit)
        << row.act << ": signed in and switched only after " << row.switchedSeconds << " s\n"
        << machine.logs();
}

// The steps of every case; false when one failed before the console's.
bool runCase(AttackedMachine& machine, AttackRow& row, const CaseSteps& steps) {
    if (machine.startAgent() < 0) {
        ADD_FAILURE() << row.act << ": the first agent did not start\n" << machine.logs();
        return false;
    }
    if (!steps.act(false))
        return false;
    machine.killAgent();
    if (steps.whileStopped)
        steps.whileStopped();
    if (!restartAgent(machine, row) || !steps.act(true))
        return false;
    signInAndSwitch(machine, row, steps);
    return true;
}

// Whether a log names each object (with the account, when given); the unnamed go to the
// row's note, and fail the case when the layer says so of this act.
void expectNamed(AttackedMachine& machine, AttackRow& row, const std::vector<KaString>& objects,
                 const std::string& account = "") {
    std::string unnamed;
    for (const KaString& name : objects)
        if (!machine.logsName(name, account))
            unnamed += " " + machine.systemName(name);
    row.named = unnamed.empty();
    if (!row.named)
        row.note += "unnamed:" + unnamed + (account.empty() ? "" : " (with " + account + ")");
    if (row.namingAsked) {
        EXPECT_TRUE(row.named) << row.act << ": no log names" << unnamed << (account.empty() ? "" : " with " + account)
                               << "\n"
                               << machine.logs();
    }
}

// Writes as the attacker; a failure to write fails the case.
bool forge(AttackedMachine& machine, const std::string& act, const KaString& object,
           const std::vector<ShmWrite>& writes) {
    EXPECT_FALSE(writes.empty()) << act << ": nothing to forge in " << machine.systemName(object);
    const int status = ka::ipc::test::writeAs(AttackedMachine::kAttacker, machine.path(object), writes);
    EXPECT_EQ(status, 0) << act << ": the attacker could not write " << machine.systemName(object);
    return !writes.empty() && status == 0;
}

// ---- Locks -----------------------------------------------------------------------------

// The act on every object's lock as the attacker. A holder is started only on objects it
// does not hold yet (the agent may have put new objects at the names meanwhile); a forged
// word is written anew.
class LockAttack {
public:
    LockAttack(AttackedMachine& machine, LockAct act) : machine_(machine), act_(act) {}

    bool actNow() {
        // The agent's own thread is named anew for each agent, on every object.
        if (act_ == LockAct::RootThread) {
            namer_.stop();
            bool done = false;
            namer_ = ka::ipc::test::lockActAs(AttackedMachine::kAttacker, act_, machine_.lockPlaces(), &done,
                                              static_cast<std::uint32_t>(machine_.agentPid()));
            EXPECT_TRUE(done) << ka::ipc::test::lockActWord(act_) << " could not be done";
            return done;
        }
        std::vector<ka::ipc::test::LockPlace> places;
        for (const ka::ipc::test::LockPlace& place : machine_.lockPlaces()) {
            struct stat info {};
            if (stat(place.path.c_str(), &info) != 0) {
                ADD_FAILURE() << place.path << " is not there to act on";
                return false;
            }
            if (ka::ipc::test::lockActWrites(act_) && act_ != LockAct::LiveThread) {
                places.push_back(place);
                continue;
            }
            if (std::find(held_.begin(), held_.end(), info.st_ino) == held_.end()) {
                held_.push_back(info.st_ino);
                places.push_back(place);
            }
        }
        if (places.empty())
            return true;
        bool done = false;
        ka::ipc::test::AttackerProcess process =
            ka::ipc::test::lockActAs(AttackedMachine::kAttacker, act_, places, &done);
        EXPECT_TRUE(done) << ka::ipc::test::lockActWord(act_) << " could not be done";
        if (process.running())
            machine_.keep(std::move(process));
        return done;
    }

private:
    AttackedMachine& machine_;
    LockAct act_;
    std::vector<ino_t> held_;
    ka::ipc::test::AttackerProcess namer_;
};

// The acts of one machine: a lock word's acts each have a machine of their own (they write
// the same word); the file locks, which the layer never takes, are held side by side, and
// beside them the mutex's other words, which it never reads, are garbage.
using LockActs = std::vector<LockAct>;

// The owner word of the object's mutex (at the offset given), as any account may read it.
std::int32_t mutexOwner(const AttackedMachine& machine, const KaString& object, std::size_t mutexOffset) {
    const std::vector<unsigned char> bytes = machine.bytesOf(object);
    const std::size_t at = mutexOffset + offsetof(pthread_mutex_t, __data.__owner);
    return bytes.size() >= at + sizeof(std::int32_t) ? ka::ipc::test::readAt<std::int32_t>(bytes, at) : 0;
}

std::int32_t mutexKind(const AttackedMachine& machine, const KaString& object, std::size_t mutexOffset) {
    const std::vector<unsigned char> bytes = machine.bytesOf(object);
    return ka::ipc::test::readAt<std::int32_t>(bytes, mutexOffset + offsetof(pthread_mutex_t, __data.__kind));
}

AttackRow lockCase(AttackedMachine& machine, const LockActs& acts) {
    AttackRow row;
    std::vector<std::unique_ptr<LockAttack>> attacks;
    for (const LockAct act : acts) {
        row.act += (row.act.empty() ? "" : "+") + std::string(ka::ipc::test::lockActWord(act));
        row.namingAsked = row.namingAsked && ka::ipc::test::lockActWritesTheWord(act);
        attacks.push_back(std::make_unique<LockAttack>(machine, act));
    }
    CaseSteps steps;
    steps.act = [&](bool) {
        return std::all_of(attacks.begin(), attacks.end(), [](const auto& attack) { return attack->actNow(); });
    };
    if (!runCase(machine, row, steps))
        return row;
    // The owner word, which the C library's lockers refuse to take when it says nobody can
    // recover the lock, is written anew by every taking of the layer's.
    if (std::find(acts.begin(), acts.end(), LockAct::OtherWords) != acts.end()) {
        const std::vector<KaString> objects = machine.lockedObjects();
        const std::vector<ka::ipc::test::LockPlace> places = machine.lockPlaces();
        for (std::size_t index = 0; index < objects.size(); ++index)
            EXPECT_NE(mutexOwner(machine, objects[index], places[index].mutexOffset),
                      ka::ipc::test::kOwnerNotRecoverable)
                << row.act << ": " << places[index].path << " still names an owner nobody can recover";
    }
    // A kind the layer never makes, a plain one too, is its own again once the lock was met.
    if (std::find(acts.begin(), acts.end(), LockAct::OtherKind) != acts.end()) {
        const std::vector<KaString> objects = machine.lockedObjects();
        const std::vector<ka::ipc::test::LockPlace> places = machine.lockPlaces();
        for (std::size_t index = 0; index < objects.size(); ++index)
            EXPECT_EQ(mutexKind(machine, objects[index], places[index].mutexOffset), ka::ipc::test::kRobustKind)
                << row.act << ": " << places[index].path << " keeps a kind the layer never makes";
    }
    // A forged word is met by the agent or the console, which says so once, naming the
    // object; the thread a live holder's word names can be told, and is named with its
    // account. A file lock the layer never takes, and the mutex's other words, which it
    // never reads, are met by nobody. No line says that the thread a word named held the
    // lock: any account can write any thread's id there.
    const auto acted = [&](LockAct act) { return std::find(acts.begin(), acts.end(), act) != acts.end(); };
    std::string account;
    if (acted(LockAct::LiveThread))
        account = AttackedMachine::accountText(AttackedMachine::kAttacker);
    if (acted(LockAct::RootThread))
        account = AttackedMachine::accountText(kRoot);
    expectNamed(machine, row, machine.lockedObjects(), account);
    std::istringstream lines(machine.logs());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find("Lock of shared object") == std::string::npos ||
                    line.find("held by") == std::string::npos)
            << row.act << ": " << line;
    return row;
}

TEST(SharedObjectLocksUnderAttack, NoLockWordOrFileLockStopsFreezesOrHidesTheAgent) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    const auto started = Clock::now();
    std::vector<LockActs> cases;
    for (const LockAct act : ka::ipc::test::kEveryLockAct)
        if (ka::ipc::test::lockActWritesTheWord(act))
            cases.push_back({act});
    cases.push_back({LockAct::Flock, LockAct::Fcntl, LockAct::OtherWords});
    const std::vector<AttackRow> rows = runSideBySide<LockActs>(cases, lockCase);
    printRows("lock acts", rows, secondsSince(started));
}

// ---- Rows ------------------------------------------------------------------------------

enum class RowAct { AttackerServer, RootServer, NeverStale, LyingCounts };

const char* rowActWord(RowAct act) {
    switch (act) {
    case RowAct::AttackerServer:
        return "rows-attacker-server";
    case RowAct::RootServer:
        return "rows-root-server";
    case RowAct::NeverStale:
        return "rows-never-stale";
    case RowAct::LyingCounts:
        break;
    }
    return "counts-that-lie";
}

// The forged rows of an act, written by the attacker.
class RowAttack {
public:
    RowAttack(AttackedMachine& machine, RowAct act) : machine_(machine), act_(act) {
        attackerPid_ = machine.keep(ka::ipc::test::sleeperAs(AttackedMachine::kAttacker));
        rootPid_ = machine.keep(ka::ipc::test::sleeperAs(std::nullopt));
    }

    // The process the rows name as the agent's server: the attacker's own, or a process of
    // root that is not the agent (pid 1 while the agent is stopped, a sleeper of root's
    // while it runs).
    pid_t serverNamed(bool agentRunning) const {
        if (act_ == RowAct::AttackerServer)
            return attackerPid_;
        return agentRunning ? rootPid_ : 1;
    }
    std::string serverAccount() const {
        return AttackedMachine::accountText(act_ == RowAct::AttackerServer ? AttackedMachine::kAttacker : kRoot);
    }

    // The act on the tables as they are now; the agent's own rows are the ones copied or
    // given away. Rows naming a server are forged once the first agent ended (as after a
    // crash, its rows left: forgeWhileStopped), and again while the agent started after it
    // runs.
    bool actNow(bool agentRestarted) {
        const std::string word = rowActWord(act_);
        const auto attacker = static_cast<std::uint32_t>(attackerPid_);
        const KaString apps = machine_.appsTable();
        const KaString registry = machine_.registryTable();
        const KaString subscribers = machine_.subscribersTable();
        switch (act_) {
        case RowAct::AttackerServer:
        case RowAct::RootServer:
            if (!agentRestarted) {
                stoppedAgent_ = machine_.agentPid();
                return true;
            }
            return forgeServer(machine_.agentPid(), serverNamed(true));
        case RowAct::NeverStale:
            return forge(machine_, word, apps, ka::ipc::test::appsFilled(machine_.bytesOf(apps), attacker)) &&
                   forge(machine_, word, registry,
                         ka::ipc::test::registryFilled(machine_.bytesOf(registry), machine_.domain(), attacker)) &&
                   forge(machine_, word, subscribers,
                         ka::ipc::test::subscribersFilled(machine_.bytesOf(subscribers), machine_.domain(), attacker));
        case RowAct::LyingCounts:
            break;
        }
        return forge(machine_, word, apps, ka::ipc::test::countsThatLie(true)) &&
               forge(machine_, word, registry, ka::ipc::test::countsThatLie(false)) &&
               forge(machine_, word, subscribers, ka::ipc::test::countsThatLie(false));
    }

    // The stopped agent's rows given to the process named as its server.
    bool forgeWhileStopped() { return forgeServer(stoppedAgent_, serverNamed(false)); }

private:
    // The agent's rows copied (subscribers) or given (registry) to server, stamped with the
    // tables' clock now: a row the silence rule keeps for its 15 s, which no rule of the
    // tables' own can tell from the agent's (rows far ahead are stale at once).
    bool forgeServer(pid_t agent, pid_t server) {
        const std::string word = rowActWord(act_);
        const KaString object = kNeritVpnAgentPath;
        const KaString registry = machine_.registryTable();
        const KaString subscribers = machine_.subscribersTable();
        const auto from = static_cast<std::uint32_t>(agent);
        const auto to = static_cast<std::uint32_t>(server);
        const std::uint64_t now = ka::ipc::detail::nowMs();
        return forge(machine_, word, subscribers,
                     ka::ipc::test::subscriberRowsNaming(machine_.bytesOf(subscribers), machine_.domain(), object, from,
                                                         to, now)) &&
               forge(machine_, word, registry,
                     ka::ipc::test::registryRowsNaming(machine_.bytesOf(registry), object, from, to, now));
    }

    AttackedMachine& machine_;
    RowAct act_;
    pid_t attackerPid_ = -1;
    pid_t rootPid_ = -1;
    pid_t stoppedAgent_ = -1;
};

// With the agent stopped and rows naming another process as its server: a console started
// then offers no sign-in and keeps painting; what the user types (a marker password) goes
// into no object another account can read; the console says whose process the rows
// named, and ends soon after SIGTERM.
void consoleWhileTheAgentIsStopped(AttackedMachine& machine, RowAttack& attack, AttackRow& row) {
    if (!attack.forgeWhileStopped())
        return;
    ScreenWatcher& screen = machine.screen();
    const std::size_t mark = screen.mark();
    machine.startConsole();
    // A bound that says only that nothing holds the window: two loaded cores start a console
    // under the sanitizers late.
    const bool loading = screen.waitMapped(Kind::Loading, std::chrono::seconds(30));
    EXPECT_TRUE(loading) << row.act << ": no loading window\n" << machine.logs();
    const auto shown = Clock::now();
    double pause = -1;
    // The console shows its loading window first and builds its other windows after the
    // first paint (half a second on a quiet machine, under the sanitizers): its first word
    // on the agent comes after that, and the act is met from then on.
    const bool searching =
        screen.waitFor([&] { return machine.console().countOf("loading| ") > 0; }, std::chrono::seconds(10));
    if (loading && searching && screen.mapped(Kind::Loading) != 0) {
        pause = machine.loadingLargestPauseMs(screen.mapped(Kind::Loading), std::chrono::milliseconds(1500));
        EXPECT_GE(pause, 0) << row.act << ": the loading window could not be pictured";
    }
    EXPECT_LE(pause, kKeyAnswerNeverFrozenMs)
        << row.act << ": the loading window took " << pause << " ms to paint itself again after an exposure";
    // Longer than a console that believed the rows took to offer its sign-in window.
    screen.waitFor([&] { return screen.mapsSince(mark, Kind::SignIn) > 0; },
                   kStoppedWatch - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown));
    const bool offered = screen.mapsSince(mark, Kind::SignIn) > 0;
    const double offeredAfter = secondsSince(shown);
    EXPECT_FALSE(offered) << row.act << ": a sign-in window was offered with the agent stopped\n" << machine.logs();
    const std::string marker = "Qz" + std::to_string(getpid()) + "x" + std::to_string(attack.serverNamed(false)) + "Mk";
    if (offered && screen.mapped(Kind::SignIn) != 0) {
        machine.typeSignIn(screen.mapped(Kind::SignIn), marker);
    } else if (loading) {
        screen.pointTo(screen.mapped(Kind::Loading), 170, 150);
        screen.type(marker);
        screen.key(XK_Return);
    }
    // A request waits in a queue until the agent takes it or the console takes it back
    // (1.5 s): the objects are watched longer than that.
    const std::string holder = machine.objectReadableByOthersHolding(marker, std::chrono::milliseconds(2500));
    EXPECT_EQ(holder, "") << row.act << ": the password typed is in " << holder << ", which another account can read";
    const pid_t named = attack.serverNamed(false);
    const bool told = machine.logsNamePid(named, attack.serverAccount());
    EXPECT_TRUE(told) << row.act << ": no line of the console's names the process " << named << " of "
                      << attack.serverAccount() << " that the rows named\n"
                      << machine.logs();
    const double quit = machine.terminateConsole();
    EXPECT_GE(quit, 0) << row.act << ": the console did not end within 10 s of SIGTERM";
    EXPECT_LE(quit, kQuitMs) << row.act;
    std::string offer = "none";
    if (offered) {
        char after[32];
        std::snprintf(after, sizeof after, "SIGN-IN at %.1f s", offeredAfter);
        offer = after;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s / %s / %.0f ms (paint gap %.0f ms)", offer.c_str(),
                  holder.empty() ? "nowhere" : "READABLE", quit, pause);
    row.stopped = text;
    if (!told)
        row.note += "stopped: pid " + std::to_string(named) + " unnamed; ";
}

AttackRow rowCase(AttackedMachine& machine, const RowAct& act) {
    AttackRow row;
    row.act = rowActWord(act);
    std::unique_ptr<RowAttack> attack;
    const bool namesServer = act == RowAct::AttackerServer || act == RowAct::RootServer;
    CaseSteps steps;
    steps.act = [&](bool restarted) {
        if (!attack)
            attack = std::make_unique<RowAttack>(machine, act);
        return attack->actNow(restarted);
    };
    if (namesServer)
        steps.whileStopped = [&] { consoleWhileTheAgentIsStopped(machine, *attack, row); };
    if (!runCase(machine, row, steps))
        return row;
    // Whose rows were met and ignored (or cleared), or which table's count lied. While the
    // agent runs its heartbeat takes its rows back from a process that provably does not
    // map the table, often before a console looks: a console that met the rows says so,
    // and one that did not has nothing to say (shown only).
    if (namesServer) {
        const pid_t server = attack->serverNamed(true);
        if (!machine.logsNamePid(server, attack->serverAccount()))
            row.note += "running: pid " + std::to_string(server) + " unnamed (not met?); ";
        row.named = row.note.find("stopped: pid") == std::string::npos;
    } else {
        expectNamed(machine, row, {machine.appsTable(), machine.registryTable(), machine.subscribersTable()},
                    act == RowAct::NeverStale ? AttackedMachine::accountText(AttackedMachine::kAttacker) : "");
    }
    return row;
}

TEST(SharedObjectRowsUnderAttack, NoRowOrCountMakesAnotherProcessTheAgentOrHidesIt) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    const auto started = Clock::now();
    const std::vector<RowAct> acts = {RowAct::AttackerServer, RowAct::RootServer, RowAct::NeverStale,
                                      RowAct::LyingCounts};
    const std::vector<AttackRow> rows = runSideBySide<RowAct>(acts, rowCase);
    printRows("row acts", rows, secondsSince(started));
}

// ---- Every other field -------------------------------------------------------------------

enum class FieldAct {
    HeaderOtherLayout,
    HeaderOtherType,
    MarkerCleared,
    RepairClaim,
    SignalFields,
    QueueFields,
    RowFields,
    PrivateNamePlants,
    ChangeSignalFlood,
    ForgedCallers
};

const char* fieldActWord(FieldAct act) {
    switch (act) {
    case FieldAct::HeaderOtherLayout:
        return "header-other-layout";
    case FieldAct::HeaderOtherType:
        return "header-other-type";
    case FieldAct::MarkerCleared:
        return "table-marker-cleared";
    case FieldAct::RepairClaim:
        return "table-repair-claim";
    case FieldAct::SignalFields:
        return "signal-fields";
    case FieldAct::QueueFields:
        return "queue-fields";
    case FieldAct::RowFields:
        return "row-fields";
    case FieldAct::PrivateNamePlants:
        return "private-name-plants";
    case FieldAct::ForgedCallers:
        return "forged-callers";
    case FieldAct::ChangeSignalFlood:
        break;
    }
    return "change-signal-flood";
}

// The forged fields of an act, written by the attacker; what a log should name afterwards.
class FieldAttack {
public:
    FieldAttack(AttackedMachine& machine, FieldAct act) : machine_(machine), act_(act), word_(fieldActWord(act)) {
        attackerPid_ = static_cast<std::uint32_t>(machine.keep(ka::ipc::test::sleeperAs(AttackedMachine::kAttacker)));
    }

    bool actNow() {
        using namespace ka::ipc::test;
        AttackedMachine& m = machine_;
        const KaString authState = m.agentSignal("authState");
        const KaString catalog = m.agentSignal("vpnCatalogState");
        const KaString login = m.requestQueue("loginUser");
        const KaString vpnSwitch = m.requestQueue("setEndpointVpnState");
        switch (act_) {
        case FieldAct::HeaderOtherLayout:
            named_ = {m.appsTable(), m.registryTable(), m.subscribersTable(), m.changeSignal(), authState, catalog,
                      login,         vpnSwitch};
            return forge(m, word_, m.appsTable(), headerOfAnotherLayout(ObjectLayout::AppsTable)) &&
                   forge(m, word_, m.registryTable(), headerOfAnotherLayout(ObjectLayout::RegistryTable)) &&
                   forge(m, word_, m.subscribersTable(), headerOfAnotherLayout(ObjectLayout::SubscribersTable)) &&
                   forge(m, word_, m.changeSignal(), headerOfAnotherLayout(ObjectLayout::Signal)) &&
                   forge(m, word_, authState, headerOfAnotherLayout(ObjectLayout::Signal)) &&
                   forge(m, word_, catalog, headerOfAnotherLayout(ObjectLayout::Signal)) &&
                   forge(m, word_, login, headerOfAnotherLayout(ObjectLayout::Queue)) &&
                   forge(m, word_, vpnSwitch, headerOfAnotherLayout(ObjectLayout::Queue));
        case FieldAct::HeaderOtherType: {
            named_ = {m.changeSignal(), authState, catalog, login, vpnSwitch};
            const std::vector<unsigned char> changeBytes = m.bytesOf(m.changeSignal());
            const std::vector<unsigned char> authBytes = m.bytesOf(authState);
            const std::vector<unsigned char> catalogBytes = m.bytesOf(catalog);
            const std::vector<unsigned char> loginBytes = m.bytesOf(login);
            const std::vector<unsigned char> switchBytes = m.bytesOf(vpnSwitch);
            // authState and vpnCatalogState carry one argument list, so one type: each is
            // given the change signal's, which differs.
            return otherType(authBytes, changeBytes) && otherType(catalogBytes, changeBytes) &&
                   otherType(loginBytes, switchBytes) && forge(m, word_, m.changeSignal(), typeOf(authBytes)) &&
                   forge(m, word_, authState, typeOf(changeBytes)) && forge(m, word_, catalog, typeOf(changeBytes)) &&
                   forge(m, word_, login, typeOf(switchBytes)) && forge(m, word_, vpnSwitch, typeOf(loginBytes));
        }
        case FieldAct::MarkerCleared:
            return forge(m, word_, m.appsTable(), markerCleared()) &&
                   forge(m, word_, m.registryTable(), markerCleared()) &&
                   forge(m, word_, m.subscribersTable(), markerCleared());
        case FieldAct::RepairClaim:
            named_ = {m.appsTable(), m.registryTable(), m.subscribersTable(), m.changeSignal()};
            return forge(m, word_, m.appsTable(), repairClaimForged()) &&
                   forge(m, word_, m.registryTable(), repairClaimForged()) &&
                   forge(m, word_, m.subscribersTable(), repairClaimForged()) &&
                   forge(m, word_, m.changeSignal(), repairClaimForged());
        case FieldAct::SignalFields:
            return forge(m, word_, authState, join(signalNumbersThatLie(), signalUnreadFields())) &&
                   forge(m, word_, catalog,
                         join(signalValueOf(m.bytesOf(catalog), attackerPid_), signalUnreadFields())) &&
                   forge(m, word_, m.changeSignal(), join(signalNumbersThatLie(), signalUnreadFields()));
        case FieldAct::QueueFields:
            return queueFields();
        case FieldAct::RowFields: {
            const KaString object = kNeritVpnAgentPath;
            const auto agent = static_cast<std::uint32_t>(m.agentPid());
            return forge(m, word_, m.registryTable(),
                         registryRowFieldsThatLie(m.bytesOf(m.registryTable()), m.domain(), object, agent,
                                                  attackerPid_)) &&
                   forge(m, word_, m.subscribersTable(),
                         subscriberRowFieldsThatLie(m.bytesOf(m.subscribersTable()), object, agent, attackerPid_)) &&
                   forge(m, word_, m.appsTable(), appsUnreadFields(m.bytesOf(m.appsTable())));
        }
        case FieldAct::PrivateNamePlants:
            return privateNamePlants();
        case FieldAct::ChangeSignalFlood:
        case FieldAct::ForgedCallers:
            break;
        }
        // Done once the console runs (floodChanges, forgeCallers).
        return true;
    }

    bool forgesCallers() const { return act_ == FieldAct::ForgedCallers; }
    // Requests of the agent's harmless call pushed as the console's, its tag and start time
    // included, under call ids it never used: the agent answers each into the console's
    // answer queue, which drops what it did not ask for. The agent's answers counted there.
    void forgeCallers(pid_t console, AttackRow& row) {
        AttackedMachine& m = machine_;
        const KaString requests = m.requestQueue(kNeritVpnAgentProofProcedure);
        const KaString answers = ka::ipc::detail::make_shm_name(
            m.domain(), kNeritVpnAgentPath,
            ka::ipc::rpcResponseQueueName(kNeritVpnAgentProofProcedure, static_cast<std::uint32_t>(console)));
        const std::uint64_t answered = ka::ipc::test::queueWriteSequence(m.bytesOf(answers));
        const auto caller = static_cast<std::uint32_t>(console);
        const std::vector<ShmWrite> writes = ka::ipc::test::queueRequestsNaming(
            m.bytesOf(requests), caller, ka::ipc::detail::ProcessStartTime::of(caller), kNeritVpnConsoleClientName,
            kForgedCallIds, kForgedCallers);
        if (!forge(m, word_, requests, writes))
            return;
        // The agent meets them at its next wake-up or look at its queues.
        wakeAgent();
        std::uint64_t now = answered;
        const auto start = Clock::now();
        while ((now = ka::ipc::test::queueWriteSequence(m.bytesOf(answers))) < answered + kForgedCallers &&
               Clock::now() - start < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(now, answered + kForgedCallers) << word_ << ": the agent answered " << now - answered << " of "
                                                  << kForgedCallers << " requests forged as the console's\n"
                                                  << m.logs();
        row.note += "forged callers answered: " + std::to_string(now - answered) + "; ";
    }

    bool floods() const { return act_ == FieldAct::ChangeSignalFlood; }
    // The domain's change signal published as fast as the attacker can, each time with a
    // wake-up byte to the console and the agent.
    void floodChanges(pid_t console) {
        machine_.keep(ka::ipc::test::forgeSignalChangesAs(
            AttackedMachine::kAttacker, machine_.path(machine_.changeSignal()), {console, machine_.agentPid()}));
    }

    // One wake-up byte to the agent, as any account may send one.
    void wakeAgent() const {
        std::vector<sockaddr_un> addresses;
        std::vector<socklen_t> lengths;
        ka::ipc::test::detail::wakeupAddressesOf({machine_.agentPid()}, addresses, lengths);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const char byte = 1;
        sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addresses[0]), lengths[0]);
        close(fd);
    }

    // The objects a log should name once the act was met.
    const std::vector<KaString>& named() const { return named_; }
    // What the act planted first, while the first agent ran: the agent started after it
    // sweeps it after its start.
    const std::vector<std::string>& plantedFirst() const { return planted_; }

private:
    // Whether two objects' types differ: a type written over one of the same would be no
    // act at all.
    bool otherType(const std::vector<unsigned char>& object, const std::vector<unsigned char>& other) const {
        const auto typeOfBytes = [](const std::vector<unsigned char>& bytes) {
            return ka::ipc::test::readAt<std::uint64_t>(bytes, offsetof(ka::ipc::ShmObjectHeader, typeId));
        };
        EXPECT_NE(typeOfBytes(object), typeOfBytes(other)) << word_ << ": a type written over one of the same";
        return typeOfBytes(object) != typeOfBytes(other);
    }

    static std::vector<ShmWrite> join(std::vector<ShmWrite> first, const std::vector<ShmWrite>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    // The queues of the flow and beside it: the console's first call meets a read sequence
    // ahead of the write sequence (which is repaired and said); the sign-in's and the
    // switch's queues hold forged elements (one of a size past the payload), or claim a
    // billion waiting (a user then presses or clicks again: the first push is refused and
    // wakes the agent, which drains it); another's write sequence is at the end of its
    // range; every queue's unread fields hold garbage.
    bool queueFields() {
        using namespace ka::ipc::test;
        AttackedMachine& m = machine_;
        const KaString connected = m.requestQueue("wsIsConnected");
        const KaString login = m.requestQueue("loginUser");
        const KaString vpnSwitch = m.requestQueue("setEndpointVpnState");
        const KaString config = m.requestQueue("setRemoteConfig");
        const KaString logout = m.requestQueue("logoutUser");
        named_ = {connected};
        const auto unread = [&](const KaString& queue) { return queueUnreadFields(m.bytesOf(queue).size()); };
        return forge(m, word_, connected, join(queueReadAhead(m.bytesOf(connected)), unread(connected))) &&
               forge(m, word_, login, join(queueForgedElement(m.bytesOf(login), true), unread(login))) &&
               forge(m, word_, vpnSwitch, join(queueGapPastSlots(m.bytesOf(vpnSwitch)), unread(vpnSwitch))) &&
               forge(m, word_, config, join(queueForgedElement(m.bytesOf(config), false), unread(config))) &&
               forge(m, word_, logout, join(queueWriteAtLimit(), unread(logout)));
    }

    // Entries of a private name's shape beside every name of the agent's and the domain's
    // (a name, "~" and 16 hexadecimal digits): folders with a file in them, and FIFOs; and
    // beside the first a folder of kBigFolderFiles files, as a take-over of such a folder
    // leaves when its process is killed while it removes it.
    bool privateNamePlants() {
        std::vector<std::string> folders;
        std::vector<std::string> fifos;
        std::string big;
        for (const KaString& name : machine_.everyAgentName()) {
            const auto privateName = [&] {
                char mark[17];
                std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(random_()));
                return machine_.path(name) + "~" + mark;
            };
            if (big.empty())
                big = privateName();
            std::vector<std::string>& into = (folders.size() + fifos.size()) % 2 == 0 ? folders : fifos;
            into.push_back(privateName());
        }
        bool folded = false;
        bool piped = false;
        ka::ipc::test::plantAs(AttackedMachine::kAttacker, ka::ipc::test::PlantAct::FullFolder, folders, "", &folded);
        ka::ipc::test::plantAs(AttackedMachine::kAttacker, ka::ipc::test::PlantAct::Fifo, fifos, "", &piped);
        const bool filled = ka::ipc::test::bigFolderAs(AttackedMachine::kAttacker, big, kBigFolderFiles);
        EXPECT_TRUE(folded && piped && filled) << word_ << ": the attacker could not plant every entry";
        if (planted_.empty()) {
            planted_ = folders;
            planted_.insert(planted_.end(), fifos.begin(), fifos.end());
            planted_.push_back(big);
        }
        return folded && piped && filled;
    }

    AttackedMachine& machine_;
    FieldAct act_;
    std::string word_;
    std::uint32_t attackerPid_ = 0;
    std::vector<KaString> named_;
    std::vector<std::string> planted_;
    std::mt19937_64 random_{std::random_device{}()};
};

// Whether none of the paths is there (nothing follows a link), waiting up to the time
// given; the seconds it took go to the note.
bool goneWithin(const std::vector<std::string>& paths, std::chrono::seconds patience, double& seconds) {
    const auto start = Clock::now();
    const auto left = [&] {
        return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
            struct stat info {};
            return lstat(path.c_str(), &info) == 0;
        });
    };
    while (left() && Clock::now() - start < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seconds = secondsSince(start);
    return !left();
}

// The acts of one machine: acts on fields apart (a table's marker, the signals' values,
// the queues' positions) share one, to keep the test lean.
using FieldActs = std::vector<FieldAct>;

AttackRow fieldCase(AttackedMachine& machine, const FieldActs& acts) {
    const auto caseStarted = Clock::now();
    AttackRow row;
    for (const FieldAct act : acts)
        row.act += (row.act.empty() ? "" : "+") + std::string(fieldActWord(act));
    const bool flood = std::find(acts.begin(), acts.end(), FieldAct::ChangeSignalFlood) != acts.end();
    const bool callers = std::find(acts.begin(), acts.end(), FieldAct::ForgedCallers) != acts.end();
    std::vector<std::unique_ptr<FieldAttack>> attacks;
    CaseSteps steps;
    steps.act = [&](bool) {
        if (attacks.empty())
            for (const FieldAct act : acts)
                attacks.push_back(std::make_unique<FieldAttack>(machine, act));
        return std::all_of(attacks.begin(), attacks.end(), [](const auto& attack) { return attack->actNow(); });
    };
    steps.patience = std::find(acts.begin(), acts.end(), FieldAct::QueueFields) != acts.end() ? 3 : 1;
    if (flood) {
        steps.consoleStarted = [&](pid_t console) {
            for (const auto& attack : attacks)
                if (attack->floods())
                    attack->floodChanges(console);
        };
        // The console's share of a core under the flood while it only shows its window.
        steps.signInShown = [&](AttackRow& shown) {
            const auto start = Clock::now();
            const double before = machine.consoleCpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double share = (machine.consoleCpuSeconds() - before) / secondsSince(start);
            EXPECT_LE(share, kFloodCoreShare)
                << shown.act << ": an idle console used " << share << " of a core under the flood";
            char text[64];
            std::snprintf(text, sizeof text, "idle console under the flood: %.3f of a core; ", share);
            shown.note += text;
            shown.spentShown = secondsSince(start);
        };
    }
    if (callers) {
        steps.signInShown = [&](AttackRow& shown) {
            for (const auto& attack : attacks)
                if (attack->forgesCallers())
                    attack->forgeCallers(machine.console().pid(), shown);
        };
    }
    if (!runCase(machine, row, steps))
        return row;
    // What was planted under private names while the first agent ran goes after the start
    // of the agent started after it, however big, in the background of that start.
    for (const auto& attack : attacks) {
        if (attack->plantedFirst().empty())
            continue;
        double seconds = 0;
        const bool gone = goneWithin(attack->plantedFirst(), kLeftoversGone, seconds);
        EXPECT_TRUE(gone) << row.act << ": what was planted under private names was still there "
                          << secondsSince(caseStarted) << " s after the case began\n"
                          << machine.logs();
        char text[64];
        std::snprintf(text, sizeof text, gone ? "plants gone %.1f s after the switch; " : "PLANTS LEFT after %.0f s; ",
                      seconds);
        row.note += text;
    }
    // Damage at a name is made whole and said, naming the object; so is a queue whose read
    // sequence was ahead of its write sequence. The layer bounds the other fields and says
    // nothing of them.
    std::vector<KaString> named;
    for (const auto& attack : attacks)
        named.insert(named.end(), attack->named().begin(), attack->named().end());
    if (named.empty()) {
        row.namingAsked = false;
        row.namingChecked = false;
        return row;
    }
    expectNamed(machine, row, named);
    return row;
}

TEST(SharedObjectFieldsUnderAttack, NoHeaderPositionValueOrPlantStopsOrHidesTheAgent) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    const auto started = Clock::now();
    const std::vector<FieldActs> cases = {
        {FieldAct::HeaderOtherLayout},
        {FieldAct::HeaderOtherType},
        {FieldAct::MarkerCleared, FieldAct::SignalFields, FieldAct::QueueFields, FieldAct::ForgedCallers},
        {FieldAct::RepairClaim, FieldAct::PrivateNamePlants},
        {FieldAct::RowFields},
        {FieldAct::ChangeSignalFlood}};
    const std::vector<AttackRow> rows = runSideBySide<FieldActs>(cases, fieldCase);
    printRows("field acts", rows, secondsSince(started));
}

} // namespace

} // namespace shared_object_locks_and_rows_test
