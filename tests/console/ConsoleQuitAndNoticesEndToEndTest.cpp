// The real console's ways out and its notices, end to end on the private Xvfb with the
// stand-in agent: Ctrl+Q from any window and the Session menu's Quit end the console alone,
// the tray's Quit stops an agent that serves this account alone; a home the console cannot
// write into says where the settings went; an agent whose sign-in channel every account
// can read is said under the sign-in form, in a line that blocks nothing; and the Monitor
// log shows a long line whole, scrolled to sideways.
#include "console/NeritVpnConsoleDefaults.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"

#include "ConsoleEndToEnd.h"
#include "support/KaIoTestSupport.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace console_quit_and_notices_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::kUserAccount;

// The Session menu's title and its rows (Logout, then Quit) in the 1260 x 820 console window.
constexpr int kSessionX = 1167, kSessionY = 14, kQuitX = 1150, kQuitY = 73;
const KaRect kMenuRows{900, 28, 360, 80};
// Where the Quit row's key is drawn, right-aligned, and its ink.
const KaRect kQuitKeyText{1180, 62, 70, 22};
const KaColor kMenuKeyInk{71, 85, 105};
// The Monitor tab and its log, past the line numbers.
constexpr int kMonitorTabX = 185, kTabY = 50;
const KaRect kLogText{170, 140, 1050, 560};
// The sign-in window's line under the form, and its colour.
const KaRect kChannelLine{28, 480, 384, 50};
const KaColor kChannelInk{212, 168, 93};

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The log's text ink: light grey on the dark log.
bool textInk(const KaColor& colour) {
    return colour.red >= 150 && colour.green >= 150 && colour.blue >= 150;
}

// The rows of the region that hold text ink, each as its first and last pixel row.
std::vector<std::pair<int, int>> inkRows(const ConsoleScreenshot& picture, const KaRect& region) {
    std::vector<std::pair<int, int>> rows;
    for (int y = region.y; y < region.y + region.height; ++y) {
        bool ink = false;
        for (int x = region.x; x < region.x + region.width && !ink; ++x)
            ink = textInk(picture.at(x, y));
        if (!ink)
            continue;
        if (!rows.empty() && rows.back().second >= y - 2)
            rows.back().second = y;
        else
            rows.emplace_back(y, y);
    }
    return rows;
}

class ConsoleQuitAndNoticesEndToEnd : public ConsoleOnScreen {
protected:
    // The console window once it is up, or 0.
    Window consoleWindow() { return screen_.waitMapped(Kind::Console) ? screen_.mapped(Kind::Console) : 0; }
};

// Ctrl+Q in each of the three windows (the sign-in window with the e-mail field focused)
// and Quit in the Session menu end this console only, with status 0: the agent, here one of
// this account's own that serves no one else, is not asked to shut down and serves the next
// console. The tray's Quit asks such an agent to shut down, and it ends.
TEST_F(ConsoleQuitAndNoticesEndToEnd, EveryQuitEndsThisConsoleOnlyAndTheTraysStopsAnAgentOfItsOwn) {
    ConsoleHome home;
    {
        SCOPED_TRACE("Ctrl+Q, loading window");
        auto console = startProbeConsole(home);
        ASSERT_FALSE(waitPrintedText(*console, "loading| ", "Looking for the local VPN agent").empty())
            << console->output();
        ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
        screen_.pointTo(screen_.mapped(Kind::Loading), 170, 60);
        screen_.key(XK_q, true);
        ASSERT_TRUE(waitExit(*console)) << console->output();
        EXPECT_EQ(console->exitCode(), 0) << console->output();
    }
    AgentRunAs own;
    own.environment = {{"KA_IPC_SHM_MODE", "0600"}};
    auto agent =
        std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}}, "NeritVpnAgent", own);
    ASSERT_TRUE(agent->ready());
    AgentLines calls(*agent);
    enum class Way { SignInKey, ConsoleKey, ConsoleMenu };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"Ctrl+Q, sign-in window", Way::SignInKey},
                 {"Ctrl+Q, console window", Way::ConsoleKey},
                 {"Session, Quit", Way::ConsoleMenu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto console = startProbeConsole(home);
        if (c.way == Way::SignInKey) {
            ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
            const Window signIn = screen_.mapped(Kind::SignIn);
            screen_.pointTo(signIn, 220, 40);
            screen_.key(XK_q, true);
        } else {
            // The second case signs in; the agent keeps the session for the third.
            const Window window = c.way == Way::ConsoleKey ? consoleSignedInByPointer(*console) : consoleWindow();
            ASSERT_NE(window, 0u) << console->output();
            screen_.pointTo(window, 700, 812);
            if (c.way == Way::ConsoleKey) {
                screen_.key(XK_q, true);
            } else {
                const ConsoleScreenshot closed = screen_.settledShot(window, kMenuRows);
                screen_.click(window, kSessionX, kSessionY);
                ASSERT_TRUE(waitChanged(window, closed, kMenuRows)) << "the Session menu did not open";
                const ConsoleScreenshot open = screen_.save(window, "quit-session-menu");
                // The Quit row shows its key at its right end.
                EXPECT_TRUE(open.contains(kQuitKeyText, kMenuKeyInk)) << "no Ctrl+Q on the Quit row";
                screen_.click(window, kQuitX, kQuitY);
            }
        }
        ASSERT_TRUE(waitExit(*console)) << console->output();
        EXPECT_EQ(console->exitCode(), 0) << console->output();
        EXPECT_EQ(calls.count(0, "call requestShutdown"), 0) << calls.text();
        EXPECT_EQ(::waitpid(agent->pid(), nullptr, WNOHANG), 0) << "the agent ended";
        for (const std::string& email : printedTexts(*console, "email| "))
            EXPECT_EQ(email.find('q'), std::string::npos) << "Ctrl+Q typed into the field: " << email;
    }
    SCOPED_TRACE("the tray's Quit");
    auto console = std::make_unique<ConsoleProcess>(
        home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
        std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1", "--tray-quit", "1"});
    ASSERT_TRUE(waitExit(*console)) << console->output();
    EXPECT_EQ(console->exitCode(), 0) << console->output();
    EXPECT_EQ(calls.count(0, "call requestShutdown"), 1) << calls.text();
    int status = -1;
    EXPECT_TRUE(screen_.waitFor([&] { return ::waitpid(agent->pid(), &status, WNOHANG) == agent->pid(); }))
        << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A home the user cannot write into: the settings go to the session's runtime folder, and
// the Monitor log and the status bar say where, and that the end of the session empties it.
TEST_F(ConsoleQuitAndNoticesEndToEnd, AHomeThatCannotHoldTheSettingsSaysWhereTheyWent) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "a home its user cannot write into needs an account other than root, which writes anywhere";
    ConsoleHome home;
    ConsoleHome runtime;
    home.runtime = runtime.path;
    runtime.giveTo(kUserAccount);
    fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
    home.giveTo(kUserAccount);
    fs::permissions(home.path,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    AgentRunAs root;
    root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
    auto agent =
        std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}}, "NeritVpnAgent", root);
    ASSERT_TRUE(agent->ready());
    auto console = startProbeConsole(home, ConsoleAccount{kUserAccount, {}});
    const std::string settings = (runtime.path / "NERIT" / "NeritVpnConsole" / "settings.json").string();
    EXPECT_EQ(waitPrintedText(*console, "log| ", "WARNING: Settings are kept in "),
              "WARNING: Settings are kept in " + settings +
                  ", the session's runtime folder, emptied when the session ends: the home cannot hold them")
        << console->output();
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(waitPrintedText(*console, "status| ",
                                 "Settings kept in " + settings +
                                     " (the home cannot hold them; emptied when the session ends)  |  Signed in as")
                     .empty())
        << console->output();
    screen_.save(window, "notices-settings-in-the-runtime-folder");
    closeConsole(*console, window);
    EXPECT_NE(kalyx::test::readFile(settings).find("demo@nerit.example"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.settingsFile()));
    fs::permissions(home.path, fs::perms::owner_all, fs::perm_options::replace);
}

// The agent's sign-in request queue as the agent's mode makes it: open to every account
// (0666), the sign-in window says so in one line under the form, which blocks nothing (the
// sign-in goes through); limited to a group (0660) or to the agent's account, it says
// nothing.
TEST_F(ConsoleQuitAndNoticesEndToEnd, ASignInChannelEveryAccountCanReadIsSaidUnderTheForm) {
    const struct {
        const char* mode;
        bool said;
    } cases[] = {{"0666", true}, {"0660", false}, {"0600", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AgentRunAs own;
        own.environment = {{"KA_IPC_SHM_MODE", c.mode}};
        auto agent = std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}},
                                                        "NeritVpnAgent", own);
        ASSERT_TRUE(agent->ready());
        ConsoleHome home;
        auto console = startProbeConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        const Window signIn = screen_.mapped(Kind::SignIn);
        if (c.said) {
            EXPECT_EQ(waitPrintedText(*console, "channel| ", "Other"), kNeritVpnSignInChannelOpenText)
                << console->output();
            EXPECT_FALSE(
                waitPrintedText(*console, "log| ",
                                "WARNING: Every account of this machine can read sign-ins sent to the VPN agent (its "
                                "sign-in channel has mode 0666)")
                    .empty())
                << console->output();
        }
        const ConsoleScreenshot shown = screen_.save(signIn, std::string("notices-sign-in-channel-") + c.mode);
        EXPECT_EQ(shown.contains(kChannelLine, kChannelInk), c.said);
        if (!c.said) {
            EXPECT_TRUE(printedTexts(*console, "channel| ").empty()) << console->output();
        }
        signInByPointer(signIn, "demo@nerit.example", "demo");
        ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
        closeConsole(*console, screen_.mapped(Kind::Console));
        console.reset();
        agent.reset();
        // The next agent makes its objects anew, in its own mode.
        for (const char* procedure : agentProcedures())
            ka::ipc::test::shmUnlink(ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath,
                                                                    ka::ipc::rpcRequestQueueName(procedure)));
    }
}

// A log line far wider than the Monitor is not cut: the log scrolls sideways to its end
// (End on the line), where the short lines above it are out of view.
TEST_F(ConsoleQuitAndNoticesEndToEnd, TheMonitorShowsALongLineWholeByScrollingSideways) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startProbeConsole(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    std::string wide;
    for (int word = 0; wide.size() < 600; ++word)
        wide += "word" + std::to_string(word) + " ";
    wide += "END";
    ASSERT_TRUE(publish(*agent, R"(["publish","logLine",")" + wide + R"("])"));
    ASSERT_FALSE(waitPrintedText(*console, "log| ", "word0 word1").empty()) << console->output();
    screen_.click(window, kMonitorTabX, kTabY);
    // Ctrl+Home: the start of every line in view; Ctrl+End: the end of the last, the long one.
    screen_.click(window, 600, 400);
    screen_.key(XK_Home, true);
    screen_.settledShot(window, kLogText);
    const ConsoleScreenshot before = screen_.save(window, "notices-monitor-long-line-start");
    const std::vector<std::pair<int, int>> rowsBefore = inkRows(before, kLogText);
    ASSERT_GE(rowsBefore.size(), 2u) << "the log shows its lines";
    // The sideways scroll bar's thumb, under the lines.
    EXPECT_TRUE(before.contains(KaRect{60, 750, 1180, 20}, KaColor{60, 87, 97}));
    screen_.key(XK_End, true);
    ASSERT_TRUE(waitChanged(window, before, kLogText)) << "the log did not scroll sideways";
    const ConsoleScreenshot after = screen_.save(window, "notices-monitor-long-line-end");
    // Only the long line reaches so far right: the others' rows are empty now.
    EXPECT_EQ(inkRows(after, kLogText).size(), 1u);
    EXPECT_TRUE(startsWith(printedTexts(*console, "log| ").back(), "word0")) << console->output();
    closeConsole(*console, window);
}

} // namespace

} // namespace console_quit_and_notices_end_to_end_test
