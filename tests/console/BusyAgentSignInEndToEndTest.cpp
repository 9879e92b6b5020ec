// A sign-in against a busy agent, end to end on the private Xvfb: the stand-in agent answers
// each call only seconds later, while the console's own filter pushes at connection keep it
// busy. The user's first Sign In goes through: nothing of the console's own goes before it,
// it is not taken back while the agent works through what stands before it, and nothing of
// the console's own goes after it until its outcome has come, so the console window comes
// as soon as the agent has done the call in hand and the sign-in. A form pressed empty
// first sends nothing and says what is missing.
#include "console/NeritVpnConsoleRefreshRules.h"

#include "ConsoleEndToEnd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace busy_agent_sign_in_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

class BusyAgentSignIn : public ConsoleOnScreen {};

// The agent answers each call after 2 s, then after 5 s. The user signs in just as the
// agent has taken one of the console's filter keys: the agent's next call is the sign-in
// (no other filter key before it), the first Sign In signs the user in, and no window ever
// says the agent did not answer. While it waits behind the 5 s key the window says so. The
// console window comes within the bound: the key in hand and the sign-in, two calls of the
// agent's, and room for a loaded machine (the times are printed); a console that sends its
// other calls once the agent has taken the sign-in puts the outcome behind them. The
// sign-in window stays up all along, saying how the sign-in goes.
TEST_F(BusyAgentSignIn, TheFirstSignInGoesThroughAnAgentAnsweringSecondsLate) {
    const struct {
        int delayMs;
        bool emptyFormFirst;
        bool waitSaid;
        std::chrono::seconds windowWithin;
    } cases[] = {{2000, true, false, 6s}, {5000, false, true, 12s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.delayMs) + " ms a call");
        ConsoleHome home;
        auto agent = startAgent(demoScript(R"("answerDelayMs": )" + std::to_string(c.delayMs)));
        AgentLines calls(*agent);
        auto console = startProbeConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn, 60s)) << console->output();
        const Window signIn = screen_.mapped(Kind::SignIn);
        if (c.emptyFormFirst) {
            screen_.pointTo(signIn, 220, 40);
            screen_.key(XK_Return);
            EXPECT_FALSE(waitPrintedText(*console, "signin| ", "Enter your e-mail address and password.").empty())
                << console->output();
        }
        screen_.pointTo(signIn, 220, 40);
        screen_.type("demo@nerit.example");
        screen_.key(XK_Tab);
        screen_.type("demo");
        // Return just after the agent took a filter key of the push at connection.
        const std::size_t keys = calls.mark();
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(keys, "call setRemoteConfig") >= 1; }, 60s))
            << calls.text();
        const std::size_t mark = calls.mark();
        const std::size_t printed = printedTexts(*console, "").size();
        const std::size_t marks = screen_.mark();
        const auto pressed = std::chrono::steady_clock::now();
        screen_.key(XK_Return);
        ASSERT_TRUE(screen_.waitMapped(Kind::Console, 60s)) << console->output() << calls.text();
        const auto shownAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
        std::printf("%d ms a call: Sign In to the console window %lld ms (bound %lld s)\n", c.delayMs,
                    static_cast<long long>(shownAfter.count()), static_cast<long long>(c.windowWithin.count()));
        std::fflush(stdout);
        EXPECT_LT(shownAfter, c.windowWithin) << calls.text();
        EXPECT_FALSE(waitPrintedText(*console, "log| ", "Sign-in accepted: signed in as demo@nerit.example").empty())
            << console->output();
        const std::vector<std::string>& lines = calls.lines();
        ASSERT_GT(lines.size(), mark);
        EXPECT_EQ(lines[mark].rfind("call loginUser", 0), 0u) << "a filter key went before the sign-in\n"
                                                              << calls.text();
        EXPECT_EQ(calls.count(0, "call loginUser"), 1) << calls.text();
        // Said in the sign-in window, which stays up while its sign-in goes on.
        const std::vector<std::string> signInLines = printedSince(*console, printed, "signin| ");
        const bool waitSaid =
            std::find(signInLines.begin(), signInLines.end(), kNeritVpnSignInWaitsText) != signInLines.end();
        EXPECT_EQ(screen_.mapsSince(marks, Kind::Loading), 0) << "the sign-in window gave way to the loading window";
        if (c.waitSaid) {
            EXPECT_TRUE(waitSaid) << console->output();
        }
        for (const char* prefix : {"signin| ", "loading| ", "status| ", "log| "})
            for (const std::string& line : printedSince(*console, printed, prefix)) {
                EXPECT_EQ(line.find("did not answer"), std::string::npos) << prefix << line;
                EXPECT_EQ(line.find("Try again"), std::string::npos) << prefix << line;
            }
        if (const Window window = screen_.mapped(Kind::Console))
            screen_.save(window, "busy-agent-signed-in-" + std::to_string(c.delayMs));
        closeConsole(*console, screen_.mapped(Kind::Console));
    }
}

// The agent killed while a sign-in waits behind the call it works on, and killed once
// signed in: within half a second of its end the loading window says the agent is looked
// for, never that the sign-in waits its turn (a dead agent shows no work either), and no
// window says so either.
TEST_F(BusyAgentSignIn, AKilledAgentIsSaidLostAtOnceNeverBusy) {
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signing in");
        ConsoleHome home;
        auto agent = startAgent(signedIn ? demoScript() : demoScript(R"("answerDelayMs": 5000)"));
        AgentLines calls(*agent);
        auto console = startProbeConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn, 60s)) << console->output();
        screen_.pointTo(screen_.mapped(Kind::SignIn), 220, 40);
        screen_.type("demo@nerit.example");
        screen_.key(XK_Tab);
        screen_.type("demo");
        if (!signedIn) {
            ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call setRemoteConfig") >= 1; }, 60s))
                << calls.text();
        }
        screen_.key(XK_Return);
        if (signedIn) {
            ASSERT_TRUE(screen_.waitMapped(Kind::Console, 60s)) << console->output();
        } else {
            // The sign-in window says its sign-in goes on.
            ASSERT_FALSE(waitPrintedText(*console, "signin| ", "Signing in...").empty()) << console->output();
            screen_.waitFor([] { return false; }, 300ms);
        }
        const std::size_t printed = printedTexts(*console, "").size();
        agent->kill(SIGKILL);
        agent->wait();
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(screen_.waitFor(
            [&] {
                const std::vector<std::string> loading = printedSince(*console, printed, "loading| ");
                return std::find(loading.begin(), loading.end(), "Looking for the local VPN agent") != loading.end();
            },
            10s))
            << console->output();
        const auto saidAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        std::printf("%s: the agent's end to \"Looking for the local VPN agent\" %lld ms (bound 500 ms)\n",
                    signedIn ? "signed in" : "signing in", static_cast<long long>(saidAfter.count()));
        std::fflush(stdout);
        EXPECT_LT(saidAfter, 500ms) << console->output();
        EXPECT_TRUE(screen_.waitMapped(Kind::Loading, 2s)) << screen_.describeStack();
        // Long enough for the wait to be said, had the dead agent counted as busy.
        screen_.waitFor([] { return false; }, 2s);
        for (const char* prefix : {"loading| ", "signin| "})
            for (const std::string& line : printedSince(*console, printed, prefix))
                EXPECT_EQ(line.find("busy"), std::string::npos) << prefix << line;
        closeConsole(*console, screen_.mapped(Kind::Loading));
    }
}

} // namespace

} // namespace busy_agent_sign_in_end_to_end_test
