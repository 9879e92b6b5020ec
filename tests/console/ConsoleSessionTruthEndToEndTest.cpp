// What the console says of the session, its agent and its settings file, end to end: the
// probe (the real program, printing what the window says) with the stand-in agent, whose
// calls are read from its output, and the windows on the private Xvfb. A session the agent
// restores for the user who signed in here is said plainly and another user's is warned;
// after a kill no agent that answers nothing or tells nothing is said to have anyone signed
// in; an agent that answers each call after seconds is running but not answering, never
// looked for, and the filter keys it answers late are said not confirmed until their
// answers come; a settings file that cannot be replaced is said, and said again once it
// can; a non-address stored by an earlier version on a full disk is never called dropped
// before it is; and a sign-in the agent accepts as the console ends is remembered.
#include "console/NeritVpnConsoleRefreshRules.h"
#include "core/types/KaJsonObject.h"
#include "ipc/RegistryTable.h"

#include "ConsoleEndToEnd.h"
#include "support/KaIoTestSupport.h"
#include "support/KaMountNamespace.h"
#include "support/KaUnwritableFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace console_session_truth_end_to_end_test {

namespace {

// An agent that takes every call and answers only the proof's harmless question.
constexpr const char* kAnswersOnlyTheProof =
    R"({"answers":{"createTun":null,"closeTun":null,"connectWs":null,"disconnectWs":null,"clearLog":null,"tunIsOpen":null,"setRemoteConfig":null,"loginUser":null,"logoutUser":null,"refreshVpnCatalog":null,"refreshVpnEndpoints":null,"setInspectedHotspot":null,"setEndpointVpnState":null,"connectHotspot":null,"disconnectHotspot":null,"requestShutdown":null}})";

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::readFile;

// Points of the 1260 x 820 console window: the tabs, and "Filtering active".
constexpr int kTabY = 50, kFilteringTabX = 113, kMonitorTabX = 185;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
// The Monitor page's log.
const KaRect kMonitorLog{60, 130, 1180, 620};
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";

// The demo session as the agent restores it at its start (signed in already), for the
// address given, with more top-level keys when given.
std::string restoredSessionScript(const std::string& email, const std::string& extraKeys = "") {
    std::string script = demoScript(std::string(R"("signedIn": true)") + (extraKeys.empty() ? "" : ", " + extraKeys));
    const std::string demo = R"("email": "demo@nerit.example")";
    script.replace(script.find(demo), demo.size(), R"("email": ")" + email + "\"");
    return script;
}

// The settings a console leaves after the demo user signed in from it.
void rememberDemoUser(const ConsoleHome& home) {
    fs::create_directories(home.settingsFile().parent_path());
    std::ofstream(home.settingsFile())
        << R"({"login": {"baseUrl": "https://workspace.nerit.example", "emailHistory": "demo@nerit.example", )"
        << R"("lastEmail": "demo@nerit.example"}})";
}

// The process exists and has not ended (a zombie has).
bool runs(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The domain's registry lists a row of the agent's object written by the agent's process
// itself (its consoles list rows under that object too, for their answers).
bool listedBy(const std::string& domain, pid_t pid) {
    for (const KaJsonValue& row : ka::ipc::detail::RegistryTable::snapshot(KaString(domain))) {
        const KaJsonObject& fields = row.objectValue();
        if (fields["object"].toString() == kAgentPath && fields["pid"].intValue() == pid)
            return true;
    }
    return false;
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

constexpr int kNoNamespace = 77;

// The console's settings folder as a small disk that is full: in a mount namespace of the
// console's own, a tmpfs over the folder holding the settings text and a filler that takes
// every byte left. arrange() runs in the child before the program: system calls only.
struct FullSettingsDisk {
    std::string folder;
    std::string settings;
    std::string filler;
    std::string text;

    FullSettingsDisk(const ConsoleHome& home, std::string settingsText)
        : folder(home.settingsFile().parent_path().string()), settings(home.settingsFile().string()),
          filler(folder + "/filler"), text(std::move(settingsText)) {
        fs::create_directories(folder);
    }
    void arrange() const {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            ::_exit(kNoNamespace);
        const int file = ::open(settings.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ::_exit(kNoNamespace);
        ::close(file);
        const int fill = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        static const char block[512] = {};
        while (fill >= 0 && ::write(fill, block, sizeof block) > 0) {
        }
        ::close(fill);
    }
    // A path below the folder as the console with that pid sees it.
    static std::string seenBy(pid_t pid, const std::string& path) {
        return "/proc/" + std::to_string(pid) + "/root" + path;
    }
};

class ConsoleSessionTruthEndToEnd : public ConsoleOnScreen {
protected:
    // The status lines printed after the mark once the console had seen the agent it was
    // bound to at the mark go (the probe prints "agent| " anew, before the status read at
    // the same moment); none when it never saw that. Those printed before were made while
    // the console could not know yet.
    static std::vector<std::string> statusesOnceAgentGone(ConsoleProcess& console, std::size_t mark, bool& seen) {
        std::vector<std::string> found;
        std::istringstream lines(console.output());
        std::size_t index = 0;
        seen = false;
        for (std::string line; std::getline(lines, line); ++index) {
            if (index < mark)
                continue;
            seen = seen || startsWith(line, "agent| ");
            if (seen && startsWith(line, "status| "))
                found.push_back(line.substr(8));
        }
        return found;
    }
    // A failure for each status line saying "Signed in" that was printed once the console
    // knew the agent of the mark's time was gone.
    static void expectNoSignedInOnceAgentGone(ConsoleProcess& console, std::size_t mark) {
        bool seen = false;
        const std::vector<std::string> statuses = statusesOnceAgentGone(console, mark, seen);
        EXPECT_TRUE(seen) << "the console never saw its agent go\n" << console.output();
        for (const std::string& status : statuses)
            EXPECT_FALSE(startsWith(status, "Signed in")) << status << "\n" << console.output();
    }
    // Waits until a line with the prefix and the start given is printed after the mark.
    bool waitPrintedSince(ConsoleProcess& console, std::size_t mark, const std::string& prefix,
                          const std::string& start, std::chrono::seconds limit = 30s) {
        return screen_.waitFor(
            [&] {
                const std::vector<std::string> lines = printedSince(console, mark, prefix);
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return startsWith(line, start); });
            },
            limit);
    }
};

// The agent restores the session of the address last signed in from this console: the
// status bar says "Signed in as" it, no warning, and nothing is signed in anew. An agent
// that comes back signed in as someone else is warned, naming both addresses.
TEST_F(ConsoleSessionTruthEndToEnd, ARestoredOwnSessionIsSaidPlainlyAndAnotherUsersIsWarned) {
    ConsoleHome home;
    rememberDemoUser(home);
    auto agent = startAgent(restoredSessionScript("demo@nerit.example"));
    AgentLines calls(*agent);
    auto console = startProbeConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    Window window = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitCatalogShown(window));
    EXPECT_FALSE(waitPrintedText(*console, "status| ", "Signed in as demo@nerit.example  |  VPN catalog ready").empty())
        << console->output();
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call setRemoteConfig") == 10; })) << calls.text();
    screen_.save(window, "session-1-own-session-restored");
    for (const std::string& status : printedTexts(*console, "status| "))
        EXPECT_EQ(status.find("by the VPN agent"), std::string::npos) << status;
    for (const std::string& line : printedTexts(*console, "log| "))
        EXPECT_FALSE(startsWith(line, "Now signed in")) << line;
    EXPECT_EQ(calls.count(0, "call loginUser"), 0) << calls.text();

    const std::size_t mark = printedCount(*console);
    window = replaceAgent(*console, agent, restoredSessionScript("other@nerit.example"));
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitPrintedSince(*console, mark, "status| ", "Signed in as other@nerit.example by the VPN agent  |  "))
        << console->output();
    EXPECT_TRUE(waitPrintedSince(*console, mark, "log| ",
                                 "Now signed in as other@nerit.example by the VPN agent, not as demo@nerit.example"))
        << console->output();
    screen_.save(window, "session-2-another-users-session");
    closeConsole(*console, window);
    EXPECT_NE(home.settingsText().find(R"("lastEmail": "demo@nerit.example")"), std::string::npos)
        << home.settingsText();
}

// After a kill -9 the killed agent is said lost, never running, and the next agent tells
// no session: the session the killed one reported is not kept on screen, the sign-in
// window is shown and the Monitor says why. The next after that answers no call at all:
// the window says it is running but not answering. Neither is ever said to have anyone
// signed in; a status line the console made before it could know of a kill is not held
// against it.
TEST_F(ConsoleSessionTruthEndToEnd, AfterAKillNoAgentThatTellsOrAnswersNothingIsSaidSignedIn) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startProbeConsole(home);
    Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    ASSERT_FALSE(waitPrintedText(*console, "status| ", "Signed in as demo@nerit.example  |  ").empty())
        << console->output();

    std::size_t mark = printedCount(*console);
    window = replaceAgent(*console, agent, "{}", Kind::SignIn);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitPrintedSince(*console, mark, "log| ", kNeritVpnAgentToldNoSessionText)) << console->output();
    EXPECT_EQ(screen_.mapped(Kind::Console), 0u) << "the lost agent's session is kept on screen";
    screen_.save(window, "session-3-no-session-told");
    expectNoSignedInOnceAgentGone(*console, mark);
    // The killed agent was answering until its end: it is never said running.
    for (const std::string& status : printedSince(*console, mark, "status| "))
        EXPECT_FALSE(startsWith(status, "The VPN agent is running")) << status << "\n" << console->output();

    mark = printedCount(*console);
    // Silent but for the harmless question whose answer proves it the agent (one that
    // answers nothing at all is never taken for the agent, see ConsoleAgentTruth).
    window = replaceAgent(*console, agent, kAnswersOnlyTheProof, Kind::SignIn);
    ASSERT_NE(window, 0u);
    AgentLines calls(*agent);
    EXPECT_TRUE(waitPrintedSince(*console, mark, "status| ", "The VPN agent is running but not answering  |  "))
        << console->output();
    // The agent took the console's calls and answered none.
    EXPECT_GE(calls.count(0, "call setRemoteConfig"), 1) << calls.text();
    screen_.save(window, "session-4-silent-agent");
    expectNoSignedInOnceAgentGone(*console, mark);
    closeConsole(*console, window);
}

// An agent that answers each call only after seconds: the console's calls end unanswered
// at their limit, and held up in them the agent's loop misses its registry beats (for long
// enough, it goes unlisted until it is free again). Its process runs all along: the window
// says it is running but not answering and keeps the session on screen; the loading
// window's search for the agent never comes back.
TEST_F(ConsoleSessionTruthEndToEnd, AnAgentThatAnswersAfterSecondsIsRunningButNotAnswering) {
    const struct {
        int delayMs;
        bool unlisted; // held up past the registry's stale time in one call
    } cases[] = {{5000, false}, {30000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("answers after " + std::to_string(c.delayMs) + " ms");
        ConsoleHome home;
        rememberDemoUser(home);
        auto agent =
            startAgent(restoredSessionScript("demo@nerit.example", R"("answerDelayMs": )" + std::to_string(c.delayMs)));
        AgentLines calls(*agent);
        auto console = startProbeConsole(home);
        // Bound once its answer to the proof's question came: after its delay.
        ASSERT_TRUE(screen_.waitMapped(Kind::Console, 30s + std::chrono::seconds(c.delayMs / 1000)))
            << console->output();
        const Window window = screen_.mapped(Kind::Console);
        const std::size_t shown = screen_.mark();
        ASSERT_FALSE(waitPrintedText(*console, "log| ", "Connected to the VPN agent").empty()) << console->output();
        const std::size_t connected = printedCount(*console);

        if (c.unlisted) {
            ASSERT_TRUE(screen_.waitFor([&] { return !listedBy(domain_.name(), agent->pid()); }, 90s))
                << "the agent was never unlisted";
            EXPECT_TRUE(runs(agent->pid()));
        }
        // Every key of the push was tried, and none was answered in time: none is said
        // unsent, each is said not confirmed.
        EXPECT_FALSE(
            waitPrintedText(*console, "log| ",
                            "WARNING: Filter settings not confirmed by the agent (no answer within 2 s): ", 120s)
                .empty())
            << console->output();
        EXPECT_GE(calls.count(0, "call setRemoteConfig"), 1) << calls.text();
        if (!c.unlisted) {
            // The agent took the first key and answered it late: that one is settled, and
            // no longer said not confirmed.
            const std::string tookLate =
                waitPrintedText(*console, "log| ", "The agent took filter/protocol after its time limit", 60s);
            EXPECT_FALSE(tookLate.empty()) << console->output();
            EXPECT_TRUE(screen_.waitFor([&] {
                const std::vector<std::string> status = printedTexts(*console, "status| ");
                return !status.empty() &&
                       status.back().find("Filter not confirmed, no answer from the VPN agent: ") !=
                           std::string::npos &&
                       status.back().find("Protocol") == std::string::npos;
            })) << console->output();
        }
        for (const std::string& line : printedTexts(*console, "log| "))
            EXPECT_EQ(line.find("not sent to the agent"), std::string::npos) << line;
        for (const std::string& line : printedTexts(*console, "status| ")) {
            EXPECT_EQ(line.find("not sent to the"), std::string::npos) << line;
            // The form's fields by their labels, never the agent's keys.
            EXPECT_EQ(line.find("filter/"), std::string::npos) << line;
            EXPECT_EQ(line.find("vpn/"), std::string::npos) << line;
        }
        if (c.unlisted) {
            // Free again, the agent is listed again: a console started now finds it.
            EXPECT_TRUE(screen_.waitFor([&] { return listedBy(domain_.name(), agent->pid()); }, 120s));
        }
        EXPECT_TRUE(runs(agent->pid()));
        // Said first in the status bar (until a late answer shows the agent answers again).
        const std::vector<std::string> status = printedTexts(*console, "status| ");
        EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& line) {
            return startsWith(line, "The VPN agent is running but not answering  |  ");
        })) << console->output();
        const std::vector<std::string> log = printedTexts(*console, "log| ");
        const auto said = [&](const char* why) {
            return std::find(log.begin(), log.end(),
                             std::string("WARNING: The VPN agent is running but not answering: ") + why) != log.end();
        };
        // An agent held past the stale time in its answer to the proof's question is
        // unlisted by the time it is bound: that is said first then.
        EXPECT_TRUE(said("a call to it went unanswered") ||
                    (c.unlisted && said("it no longer tells the registry it lives")))
            << console->output();
        EXPECT_EQ(std::find(log.begin(), log.end(), "Backend lost"), log.end()) << console->output();
        for (const std::string& loading : printedSince(*console, connected, "loading| "))
            EXPECT_NE(loading, "Looking for the local VPN agent");
        EXPECT_EQ(screen_.mapsSince(shown, Kind::Loading), 0) << "the loading window came back";
        EXPECT_NE(screen_.mapped(Kind::Console), 0u);
        screen_.save(window, "session-5-agent-answers-after-" + std::to_string(c.delayMs / 1000) + "s");
        closeConsole(*console, window);
    }
}

// The settings file cannot be replaced (an immutable file; for an account other than root,
// a folder closed to writes): a change on the Filtering page reaches the agent, and the
// window says, in the Monitor log and the status bar, that it was not saved, naming the
// file and the reason. Once the file can be replaced, the next change is saved and said.
TEST_F(ConsoleSessionTruthEndToEnd, SettingsThatCannotBeSavedAreSaidAndSaidAgainOnceSaved) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startProbeConsole(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    const std::string path = home.settingsFile().string();
    ASSERT_NE(home.settingsText().find("demo@nerit.example"), std::string::npos) << "the sign-in was saved";
    kalyx::test::KaUnwritableFile unwritable(path);
    if (!unwritable.holds())
        GTEST_SKIP() << "not on this machine: a save over the settings file still works with the " << unwritable.how();
    const std::string before = home.settingsText();

    screen_.click(window, kFilteringTabX, kTabY);
    std::size_t mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig") == 10; })) << calls.text();
    const std::string said = "ERROR: Settings could not be saved to " + path + ": " + unwritable.reason() +
                             "; changes last only until the console ends";
    EXPECT_EQ(waitPrintedText(*console, "log| ", said), said) << console->output();
    EXPECT_FALSE(
        waitPrintedText(*console, "status| ", "Settings not saved: settings.json: " + unwritable.reason() + "  |  ")
            .empty())
        << console->output();
    EXPECT_EQ(home.settingsText(), before);

    // The Monitor page shows the line with its red "ERROR", the only red there.
    screen_.click(window, kMonitorTabX, kTabY);
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(screen_.waitFor([&] { return !redRows(screen_.shot(window), kMonitorLog).empty(); }))
        << "no error shows in the Monitor log";
    EXPECT_EQ(redRows(screen_.save(window, "session-6-settings-not-saved"), kMonitorLog).size(), 1u);

    unwritable.release();
    const std::size_t printed = printedCount(*console);
    screen_.click(window, kFilteringTabX, kTabY);
    mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig") == 10; })) << calls.text();
    EXPECT_TRUE(waitPrintedSince(*console, printed, "log| ", "Settings saved again to " + path)) << console->output();
    EXPECT_TRUE(screen_.waitFor([&] {
        const std::vector<std::string> status = printedSince(*console, printed, "status| ");
        return !status.empty() && !startsWith(status.back(), "Settings not saved");
    })) << console->output();
    EXPECT_NE(home.settingsText().find(R"("filter")"), std::string::npos) << home.settingsText();
    screen_.save(window, "session-7-settings-saved-again");
    const std::vector<std::string> log = printedTexts(*console, "log| ");
    EXPECT_EQ(std::count(log.begin(), log.end(), said), 1);
    closeConsole(*console, window);
}

// The user signs in and the console ends as soon as the agent has taken the sign-in, by its
// window or by SIGTERM, before the agent has said the sign-in went through: the console
// hears the agent out on its way out and saves the address, so the next start remembers it
// and says the session is the user's own, not another user's.
TEST_F(ConsoleSessionTruthEndToEnd, ASignInTheAgentAcceptsAsTheConsoleEndsIsRemembered) {
    for (const bool bySigterm : {false, true}) {
        SCOPED_TRACE(bySigterm ? "SIGTERM" : "window closed");
        ConsoleHome home;
        // The agent says the user is signed in 400 ms after it took the sign-in.
        auto agent = startAgent(demoScript(R"("stepDelayMs": 400)"));
        AgentLines calls(*agent);
        auto console = startProbeConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        const Window signIn = screen_.mapped(Kind::SignIn);
        screen_.signInByKeyboard(signIn, "demo@nerit.example", "demo");
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call loginUser") >= 1; })) << calls.text();
        if (bySigterm)
            ::kill(console->pid(), SIGTERM);
        else
            kalyx::test::sendCloseRequest(screen_.display(), signIn);
        ASSERT_TRUE(waitExit(*console)) << console->output();
        EXPECT_EQ(console->exitCode(), 0) << console->output();
        EXPECT_NE(home.settingsText().find(R"("lastEmail": "demo@nerit.example")"), std::string::npos)
            << home.settingsText();
        // What the saved address means to the next start is the same whichever way the
        // console ended: seen once.
        if (bySigterm)
            continue;

        auto again = startProbeConsole(home);
        EXPECT_FALSE(waitPrintedText(*again, "status| ", "Signed in as demo@nerit.example  |  ").empty())
            << again->output();
        for (const std::string& status : printedTexts(*again, "status| "))
            EXPECT_EQ(status.find("by the VPN agent"), std::string::npos) << status;
        ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << again->output();
        closeConsole(*again, screen_.mapped(Kind::Console));
    }
}

// An agent that takes the sign-in at once and answers every call only after 5 s: the
// window says the sign-in goes on, never that the agent did not answer, and shows the
// signed-in console once the agent's outcome comes.
TEST_F(ConsoleSessionTruthEndToEnd, ASignInAnAgentHoldsForSecondsIsSaidInProgressUntilItsOutcome) {
    ConsoleHome home;
    auto agent = startAgent(demoScript(R"("answerDelayMs": 5000)"));
    AgentLines calls(*agent);
    auto console = startProbeConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn, 60s)) << console->output();
    // The agent serves one call at a time, 5 s each: the filter push at connect, and then a
    // question about every 10 s while it does not answer. The sign-in goes in a pause.
    waitAgentIdle(calls, 120s);
    const std::size_t mark = printedCount(*console);
    const std::size_t callsMark = calls.mark();
    screen_.signInByKeyboard(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(callsMark, "call loginUser") == 1; }, 10s)) << calls.text();
    EXPECT_TRUE(waitPrintedSince(*console, mark, "signin| ", kNeritVpnSignInSlowText)) << console->output();
    if (const Window signIn = screen_.mapped(Kind::SignIn))
        screen_.save(signIn, "session-8-sign-in-held-by-a-slow-agent");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console, 60s)) << console->output();
    EXPECT_TRUE(waitPrintedSince(*console, mark, "log| ", "Sign-in accepted: signed in as demo@nerit.example"))
        << console->output();
    for (const char* prefix : {"signin| ", "loading| ", "status| ", "log| "})
        for (const std::string& line : printedSince(*console, mark, prefix))
            EXPECT_EQ(line.find("did not answer"), std::string::npos) << prefix << line;
    EXPECT_NE(home.settingsText().find(R"("lastEmail": "demo@nerit.example")"), std::string::npos)
        << home.settingsText();
    closeConsole(*console, screen_.mapped(Kind::Console));
}

// The agent takes the sign-in and says how it went seconds later; the user closes the window
// at once. The address sent was kept as pending before the request went, never the
// password: a console that ended before the outcome (as it does, at the latest, 2.5 s after
// the close while it waits for the agent's word) leaves the record, and the next start
// finds the agent signed in for it and remembers it as the user's own ("Signed in as",
// never "by the VPN agent"). A sign-in the agent refused is never remembered.
TEST_F(ConsoleSessionTruthEndToEnd, ASignInAcceptedAfterTheConsoleEndedIsRememberedAtTheNextStart) {
    const struct {
        int stepDelayMs;
        const char* password;
        bool accepted;
        bool endsFirst; // the console surely ends before the outcome
    } cases[] = {{3000, "demo", true, false}, {6000, "demo", true, true}, {6000, "wrong", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.accepted ? "accepted" : "refused") + " after " + std::to_string(c.stepDelayMs) +
                     " ms");
        ConsoleHome home;
        auto agent = startAgent(demoScriptWithStepDelay(c.stepDelayMs));
        AgentLines calls(*agent);
        auto console = startProbeConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        const Window signIn = screen_.mapped(Kind::SignIn);
        screen_.signInByKeyboard(signIn, "demo@nerit.example", c.password);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call loginUser") >= 1; })) << calls.text();
        kalyx::test::sendCloseRequest(screen_.display(), signIn);
        ASSERT_TRUE(waitExit(*console)) << console->output();
        EXPECT_EQ(console->exitCode(), 0) << console->output();
        const std::string leftBehind = home.settingsText();
        EXPECT_EQ(leftBehind.find("wrong"), std::string::npos) << leftBehind;
        if (c.endsFirst) {
            EXPECT_NE(leftBehind.find(R"("pendingEmail": "demo@nerit.example")"), std::string::npos) << leftBehind;
            EXPECT_EQ(leftBehind.find("lastEmail"), std::string::npos) << leftBehind;
        }

        auto again = startProbeConsole(home);
        if (c.accepted) {
            EXPECT_FALSE(waitPrintedText(*again, "status| ", "Signed in as demo@nerit.example  |  ").empty())
                << again->output();
            ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << again->output();
        } else {
            ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << again->output();
            EXPECT_FALSE(waitPrintedText(*again, "signin| ", "Invalid e-mail address or password.").empty())
                << again->output();
        }
        if (c.endsFirst) {
            EXPECT_FALSE(waitPrintedText(*again, "log| ",
                                         c.accepted ? "Sign-in accepted: signed in as demo@nerit.example"
                                                    : "Sign-in refused: Invalid e-mail address or password.")
                             .empty())
                << again->output();
        }
        const Window shown = screen_.mapped(c.accepted ? Kind::Console : Kind::SignIn);
        screen_.save(shown, std::string("session-9-next-start-after-") + (c.accepted ? "acceptance" : "refusal"));
        for (const std::string& status : printedTexts(*again, "status| ")) {
            EXPECT_EQ(status.find("by the VPN agent"), std::string::npos) << status;
            if (!c.accepted) {
                EXPECT_EQ(status.find("Signed in"), std::string::npos) << status;
            }
        }
        closeConsole(*again, shown);
        const std::string settings = home.settingsText();
        EXPECT_EQ(settings.find("pending"), std::string::npos) << "the outcome ended the record: " << settings;
        EXPECT_EQ(settings.find(R"("lastEmail": "demo@nerit.example")") != std::string::npos, c.accepted) << settings;
    }
}

// An earlier version's non-address in the settings file, on a disk that is full at start:
// the drop that would remove it is not written, and the window says so as it says every
// failed save, naming the file and the reason; the value is not called dropped and stays on
// disk. The first save with room (a change of the Filtering page) drops it first.
TEST_F(ConsoleSessionTruthEndToEnd, ANonAddressOnAFullDiskIsNotCalledDroppedUntilASaveWithRoomDropsIt) {
    if (!kalyx::test::canMakeMountNamespace())
        GTEST_SKIP() << "needs root: a mount namespace for a full disk";
    const std::string stray = "Zq7kW2pX";
    ConsoleHome home;
    const FullSettingsDisk disk(home,
                                R"({"login": {"emailHistory": "ann@example.com","lastEmail": ")" + stray + "\"}}");
    auto agent = startAgent(restoredSessionScript("demo@nerit.example"));
    AgentLines calls(*agent);
    auto console = startProbeConsole(home, [&disk] { disk.arrange(); });
    const std::string path = home.settingsFile().string();
    const std::string notSaved = "ERROR: Settings could not be saved to " + path +
                                 ": No space left on device; changes last only until the console ends";
    const std::string said = waitPrintedText(*console, "log| ", notSaved);
    if (console->ended() && console->exitCode() == kNoNamespace)
        GTEST_SKIP() << "needs root: no mount namespace can be made here: " << console->output();
    EXPECT_EQ(said, notSaved) << console->output();
    EXPECT_FALSE(
        waitPrintedText(*console, "status| ", "Settings not saved: settings.json: No space left on device  |  ")
            .empty())
        << console->output();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window window = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call setRemoteConfig") == 10; })) << calls.text();
    const std::string seen = FullSettingsDisk::seenBy(console->pid(), path);
    EXPECT_NE(readFile(seen).find(stray), std::string::npos) << readFile(seen);
    for (const std::string& line : printedTexts(*console, "log| "))
        EXPECT_EQ(line.find("Stored sign-in value dropped"), std::string::npos) << line;

    // Room again: the next save drops the value before it writes the form.
    ASSERT_TRUE(fs::remove(FullSettingsDisk::seenBy(console->pid(), disk.filler)));
    const std::size_t printed = printedCount(*console);
    screen_.click(window, kFilteringTabX, kTabY);
    const std::size_t mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig") == 10; })) << calls.text();
    EXPECT_TRUE(waitPrintedSince(*console, printed, "log| ", "Settings saved again to " + path)) << console->output();
    EXPECT_TRUE(
        waitPrintedSince(*console, printed, "log| ", "Stored sign-in value dropped, not an e-mail address: lastEmail"))
        << console->output();
    EXPECT_TRUE(screen_.waitFor([&] { return readFile(seen).find(R"("filter")") != std::string::npos; }))
        << readFile(seen);
    EXPECT_EQ(readFile(seen).find(stray), std::string::npos) << readFile(seen);
    EXPECT_NE(readFile(seen).find("ann@example.com"), std::string::npos) << readFile(seen);
    for (const std::string& line : printedTexts(*console, "log| "))
        EXPECT_EQ(line.find(stray), std::string::npos) << line;
    closeConsole(*console, window);
}

} // namespace

} // namespace console_session_truth_end_to_end_test
