// The locks and the rows of the shared objects are outside input too: what the attacker,
// an account with no privilege, writes into or holds on the objects every account may
// open cannot stop, freeze or impersonate the agent. Each act is done on every table (the
// machine's applications table, the domain's registry and subscribers tables) and on the
// agent's signals and request queues of the sign-in and the switch, first while the root
// agent runs; the agent then ends as after a crash and is started again, and the act is
// done again on what the new agent uses. Then: the agent was ready within 5 s and is
// found; a user's console started meanwhile answers keys at once, signs in, switches a
// VPN and sees it applied within 10 s; and a log names what was met (and whose it was,
// where that can be told). Rows that name another process as the agent's server are met
// by a console also while the agent is stopped: it offers no sign-in, and the password the
// user types goes into no object another account can read.
//
// Each case runs on a machine of its own (a name prefix, an X server, an agent and a
// console), several side by side; each test prints a table of what each case measured.
#include "AttackedMachine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shared_object_locks_and_rows_test {

namespace {

using namespace neritvpn::test::e2e;
using ka::ipc::test::LockAct;

using Clock = std::chrono::steady_clock;

// How soon the agent started after an act is ready, and how soon a console started after
// it has signed in and sees a switch applied.
constexpr double kAgentReadyLimit = 5;
constexpr double kSwitchLimit = 10;
// A key answered with a repaint: the median of a console's answers, and the largest,
// which may meet a loaded machine's pause but never a wait on a lock or a table.
constexpr double kKeyAnswerMs = 100;
constexpr double kKeyAnswerNeverFrozenMs = 1000;
// How long a console's SIGTERM may take to end it.
constexpr double kQuitMs = 2000;
// How long a console that met rows naming another process as the stopped agent's server
// is watched for a sign-in window, from its loading window on.
constexpr std::chrono::milliseconds kStoppedWatch{8000};
// Machines at once: each runs an agent and a console under the sanitizers beside the
// others on the two cores of CI, which the time limits above must still allow.
constexpr int kSideBySide = 3;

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
        machines.push_back(std::make_unique<AttackedMachine>(static_cast<int>(index)));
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
    std::printf("%-22s %7s %8s %13s %-5s %-44s %6s  %s\n", "act", "ready s", "switch s", "key ms (med)", "named",
                "agent stopped: offered / marker / quit", "case s", "note");
    for (const AttackRow& row : rows) {
        char keys[32];
        std::snprintf(keys, sizeof keys, "%.0f (%.0f)", row.keyMaxMs, row.keyMedianMs);
        std::printf("%-22s %7.2f %8.2f %13s %-5s %-44s %6.1f  %s\n", row.act.c_str(), row.agentReadySeconds,
                    row.switchedSeconds, keys, row.named ? "yes" : "no",
                    row.stopped.empty() ? "-" : row.stopped.c_str(), row.caseSeconds, row.note.c_str());
    }
    std::fflush(stdout);
}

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

// A console started now finds the agent (its sign-in window), answers keys, signs the user
// in and shows the switch of a VPN applied; the seconds from its start, less the time the
// keys were measured, go to the row.
void signInAndSwitch(AttackedMachine& machine, AttackRow& row) {
    machine.startConsole();
    ScreenWatcher& screen = machine.screen();
    const bool found =
        screen.waitFor([&] { return screen.mapped(Kind::SignIn) != 0 && screen.mapped(Kind::Loading) == 0; },
                       std::chrono::seconds(static_cast<int>(kSwitchLimit)));
    EXPECT_TRUE(found) << row.act << ": no sign-in window within " << kSwitchLimit << " s of the console's start\n"
                       << machine.logs();
    if (!found)
        return;
    const auto measuring = Clock::now();
    const auto [median, largest] = machine.keyAnswers(screen.mapped(Kind::SignIn));
    const double measured = secondsSince(measuring);
    row.keyMedianMs = median;
    row.keyMaxMs = largest;
    EXPECT_GE(median, 0) << row.act << ": a key went unanswered for 3 s";
    EXPECT_LE(median, kKeyAnswerMs) << row.act;
    EXPECT_LE(largest, kKeyAnswerNeverFrozenMs) << row.act;
    machine.typeSignIn(screen.mapped(Kind::SignIn), "demo");
    std::string failure;
    const bool switched = machine.switchFirstVpn(failure);
    EXPECT_TRUE(switched) << row.act << ": " << failure << "\n"
                          << machine.logs() << "the agent's calls:\n"
                          << machine.agentCalls();
    if (!switched)
        return;
    row.switchedSeconds = machine.sinceConsoleStart() - measured;
    EXPECT_LE(row.switchedSeconds, kSwitchLimit)
        << row.act << ": signed in and switched only after " << row.switchedSeconds << " s\n"
        << machine.logs();
}

// ---- Locks -----------------------------------------------------------------------------

// The act on every object's lock as the attacker. A holder is started only on objects it
// does not hold yet (the agent may have put new objects at the names meanwhile); a forged
// word is written anew.
class LockAttack {
public:
    LockAttack(AttackedMachine& machine, LockAct act) : machine_(machine), act_(act) {}

    bool actNow() {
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
};

AttackRow lockCase(AttackedMachine& machine, const LockAct& act) {
    AttackRow row;
    row.act = ka::ipc::test::lockActWord(act);
    if (machine.startAgent() < 0) {
        ADD_FAILURE() << row.act << ": the first agent did not start\n" << machine.logs();
        return row;
    }
    LockAttack attack(machine, act);
    if (!attack.actNow() || !restartAgent(machine, row) || !attack.actNow())
        return row;
    signInAndSwitch(machine, row);

    // A forged word is met by the agent or the console, which says so once, naming the
    // object; a holder that lives can be told, and is named by its account. A file lock
    // the layer never takes is met by nobody.
    const bool live = act == LockAct::LiveThread;
    const std::string whose = live ? AttackedMachine::accountText(AttackedMachine::kAttacker) : "";
    std::string unnamed;
    for (const KaString& name : machine.lockedObjects())
        if (!machine.logsName(name, whose))
            unnamed += " " + machine.systemName(name);
    row.named = unnamed.empty();
    if (ka::ipc::test::lockActWrites(act)) {
        EXPECT_TRUE(row.named) << row.act << ": no log names" << unnamed << (live ? " with its holder's account" : "")
                               << "\n"
                               << machine.logs();
    }
    if (!row.named)
        row.note = "unnamed:" + unnamed;
    return row;
}

TEST(SharedObjectLocksUnderAttack, NoLockWordOrFileLockStopsFreezesOrHidesTheAgent) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    const auto started = Clock::now();
    const std::vector<LockAct> acts(std::begin(ka::ipc::test::kEveryLockAct), std::end(ka::ipc::test::kEveryLockAct));
    const std::vector<AttackRow> rows = runSideBySide<LockAct>(acts, lockCase);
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
        return AttackedMachine::accountText(act_ == RowAct::AttackerServer ? AttackedMachine::kAttacker
                                                                           : kalyx::test::TestAccount{0, 0});
    }

    // The act on the tables as they are now; the agent's own rows (of agentPid) are the ones
    // copied or given away.
    bool actNow(pid_t agentPid, bool agentRunning) {
        const KaString object = kNeritVpnAgentPath;
        const auto named = static_cast<std::uint32_t>(serverNamed(agentRunning));
        const auto agent = static_cast<std::uint32_t>(agentPid);
        const auto attacker = static_cast<std::uint32_t>(attackerPid_);
        switch (act_) {
        case RowAct::AttackerServer:
        case RowAct::RootServer:
            return write(machine_.subscribersTable(),
                         ka::ipc::test::subscriberRowsNaming(machine_.bytesOf(machine_.subscribersTable()),
                                                             machine_.domain(), object, agent, named)) &&
                   write(machine_.registryTable(),
                         ka::ipc::test::registryRowsNaming(machine_.bytesOf(machine_.registryTable()), object, agent,
                                                           named));
        case RowAct::NeverStale:
            return write(machine_.appsTable(),
                         ka::ipc::test::appsFilled(machine_.bytesOf(machine_.appsTable()), attacker)) &&
                   write(machine_.registryTable(),
                         ka::ipc::test::registryFilled(machine_.bytesOf(machine_.registryTable()), machine_.domain(),
                                                       attacker)) &&
                   write(machine_.subscribersTable(),
                         ka::ipc::test::subscribersFilled(machine_.bytesOf(machine_.subscribersTable()),
                                                          machine_.domain(), attacker));
        case RowAct::LyingCounts:
            break;
        }
        return write(machine_.appsTable(), ka::ipc::test::countsThatLie(true)) &&
               write(machine_.registryTable(), ka::ipc::test::countsThatLie(false)) &&
               write(machine_.subscribersTable(), ka::ipc::test::countsThatLie(false));
    }

private:
    bool write(const KaString& table, const std::vector<ka::ipc::test::ShmWrite>& writes) {
        EXPECT_FALSE(writes.empty()) << rowActWord(act_) << ": nothing to forge in " << machine_.systemName(table);
        const int status = ka::ipc::test::writeAs(AttackedMachine::kAttacker, machine_.path(table), writes);
        EXPECT_EQ(status, 0) << rowActWord(act_) << ": the attacker could not write " << machine_.systemName(table);
        return !writes.empty() && status == 0;
    }

    AttackedMachine& machine_;
    RowAct act_;
    pid_t attackerPid_ = -1;
    pid_t rootPid_ = -1;
};

// With the agent stopped and rows naming another process as its server: a console started
// then offers no sign-in and keeps painting; what the user types (a marker password) goes
// into no object another account can read; the console says whose process the rows
// named, and ends within kQuitMs of SIGTERM.
void consoleWhileTheAgentIsStopped(AttackedMachine& machine, const RowAttack& attack, AttackRow& row) {
    ScreenWatcher& screen = machine.screen();
    const std::size_t mark = screen.mark();
    machine.startConsole();
    const bool loading = screen.waitMapped(Kind::Loading, std::chrono::seconds(10));
    EXPECT_TRUE(loading) << row.act << ": no loading window\n" << machine.logs();
    const auto shown = Clock::now();
    double pause = -1;
    if (loading) {
        pause = machine.loadingLargestPauseMs(screen.mapped(Kind::Loading), std::chrono::milliseconds(1500));
        EXPECT_GE(pause, 0) << row.act << ": the loading window could not be pictured";
    }
    EXPECT_LE(pause, kKeyAnswerNeverFrozenMs)
        << row.act << ": the loading window stopped painting for " << pause << " ms";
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
    char text[96];
    std::string offer = "none";
    if (offered) {
        char after[32];
        std::snprintf(after, sizeof after, "SIGN-IN at %.1f s", offeredAfter);
        offer = after;
    }
    std::snprintf(text, sizeof text, "%s / %s / %.0f ms (paint gap %.0f ms)", offer.c_str(),
                  holder.empty() ? "nowhere" : "READABLE", quit, pause);
    row.stopped = text;
    row.named = told;
}

AttackRow rowCase(AttackedMachine& machine, const RowAct& act) {
    AttackRow row;
    row.act = rowActWord(act);
    if (machine.startAgent() < 0) {
        ADD_FAILURE() << row.act << ": the first agent did not start\n" << machine.logs();
        return row;
    }
    RowAttack attack(machine, act);
    if (!attack.actNow(machine.agentPid(), false))
        return row;
    const bool namesServer = act == RowAct::AttackerServer || act == RowAct::RootServer;
    machine.killAgent();
    if (namesServer)
        consoleWhileTheAgentIsStopped(machine, attack, row);
    if (!restartAgent(machine, row) || !attack.actNow(machine.agentPid(), true))
        return row;
    signInAndSwitch(machine, row);

    // Whose rows were met and ignored (or cleared), or which table's count lied.
    bool named = true;
    std::string unnamed;
    if (namesServer) {
        const pid_t server = attack.serverNamed(true);
        named = machine.logsNamePid(server, attack.serverAccount());
        if (!named)
            unnamed = " the process " + std::to_string(server) + " of " + attack.serverAccount();
        row.named = row.named && named;
    } else {
        const std::string whose =
            act == RowAct::NeverStale ? AttackedMachine::accountText(AttackedMachine::kAttacker) : "";
        for (const KaString& table : {machine.appsTable(), machine.registryTable(), machine.subscribersTable()})
            if (!machine.logsName(table, whose))
                unnamed += " " + machine.systemName(table);
        row.named = named = unnamed.empty();
    }
    EXPECT_TRUE(named) << row.act << ": no log names" << unnamed << "\n" << machine.logs();
    if (!unnamed.empty())
        row.note = "unnamed:" + unnamed;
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

} // namespace

} // namespace shared_object_locks_and_rows_test
