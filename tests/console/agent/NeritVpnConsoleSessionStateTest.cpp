/*
 * Pins down the functions that turn the session's state into what the console shows: status texts,
 * the loading window, the choice of window, remote readiness and the monitor line. Nearly all of
 * it is tables of inputs with the expected result, run through one loop per table. Several of the
 * functions check their conditions in a fixed order and let the first match win, so many rows set
 * two conditions at once to show which one counts. The tests share no state and can run in any
 * order.
 */
#include "console/agent/NeritVpnConsoleSessionState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of inputs with the text expected for them; an empty error means there is none.
struct AuthCase {
    bool connected;
    const char* status;
    const char* error;
    const char* text;
};

TEST(NeritVpnConsoleSessionStateTest, AuthStatusTextFirstMatchingRowWins) {
    // The order is connection, then error, then status. With "ready" and "token expired", a lost
    // connection gives the disconnected text, a live one gives the error, and only an empty error
    // lets "Signed in" through. A status that matches none of the known words falls back to the
    // sign-in text.
    const std::vector<AuthCase> cases = {
        {false, "ready", "token expired", "Client agent disconnected"}, // disconnection beats the error
        {true, "ready", "token expired", "token expired"},
        {true, "authenticating", "bad password", "bad password"},
        {true, "authenticating", "", "Signing in..."},
        {true, "restoring", "", "Restoring session..."},
        {true, "reconnecting", "", "Reconnecting saved session..."},
        {true, "logging_out", "", "Signing out..."},
        {true, "ready", "", "Signed in"},
        {true, "logged_out", "", "Sign in with your user account"},
        {true, "Ready", "", "Sign in with your user account"}, // case-sensitive
        {true, "", "", "Sign in with your user account"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleAuthStatusText(c.connected, c.status, c.error), c.text) << c.status;
}

TEST(NeritVpnConsoleSessionStateTest, CatalogAndEndpointLines) {
    // Columns are status, error and expected text. The error wins over the status, and
    // "refreshing" has no text of its own here, so it reads like a catalog that was not loaded.
    const std::vector<std::vector<const char*>> catalog = {
        {"ready", "catalog failed", "catalog failed"},
        {"loading", "", "Loading VPN catalog..."},
        {"ready", "", "VPN catalog ready"},
        {"idle", "", "No VPN catalog loaded"},
        {"refreshing", "", "No VPN catalog loaded"},
    };
    for (const auto& c : catalog)
        EXPECT_EQ(neritVpnConsoleCatalogStatusText(c[0], c[1]), c[2]) << c[0];

    // Columns are the inspected VPN, status, error and expected text. An empty first column is
    // decided before anything else, and unlike the catalog this one has a text for "refreshing".
    const std::vector<std::vector<const char*>> endpoints = {
        {"", "ready", "users failed", "Select a VPN to inspect its users"}, // error ignored while none inspected
        {"vpn-1", "ready", "users failed", "users failed"},
        {"vpn-1", "loading", "", "Loading VPN users..."},
        {"vpn-1", "refreshing", "", "Refreshing VPN users..."},
        {"vpn-1", "ready", "", "VPN users ready"},
        {"vpn-1", "idle", "", "VPN user inventory not loaded"},
    };
    for (const auto& c : endpoints)
        EXPECT_EQ(neritVpnConsoleEndpointStatusText(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1];
}

// One state with the three texts of the loading window.
struct LoadingCase {
    bool connected;
    const char* status;
    const char* title;
    const char* detail;
    // The status line without its dots, which is what tick 0 gives.
    const char* base;
};

TEST(NeritVpnConsoleSessionStateTest, LoadingWindowTexts) {
    // The connection is looked at first: "restoring" while disconnected gives the texts about
    // reaching the local agent, and the same status once connected gives those about the session.
    // In the last row "logged_out" gets the general checking texts.
    const std::vector<LoadingCase> cases = {
        {false, "restoring", "Opening native console",
         "Please wait while the console reaches NeritVpnAgent on the local machine.",
         "Looking for the local VPN agent"},
        {true, "restoring", "Restoring secure session",
         "Your previous user session is being restored before the main console opens.", "Restoring your last session"},
        {true, "reconnecting", "Reconnecting secure session",
         "Your saved session is being retried automatically. You only need to sign in again after a deliberate "
         "logout or an invalidated token.",
         "Reconnecting your last session"},
        {true, "authenticating", "Signing in",
         "Please wait while the console contacts the workspace service and loads the VPN inventory.",
         "Validating your credentials"},
        {true, "logged_out", "Checking secure session",
         "Please wait while the console checks the saved session and decides whether to reopen the VPN dashboard "
         "or show sign-in.",
         "Querying the VPN server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(neritVpnConsoleLoadingTitleText(c.connected, c.status), c.title) << c.status;
        EXPECT_EQ(neritVpnConsoleLoadingDetailText(c.connected, c.status), c.detail) << c.status;
        EXPECT_EQ(neritVpnConsoleLoadingStatusText(c.connected, c.status, 0), c.base) << c.status;
    }
}

TEST(NeritVpnConsoleSessionStateTest, LoadingDotsFollowTheLowTwoBitsOfTheTick) {
    // Only the tick's remainder within four counts, so the dots run 0, 1, 2, 3 and start again: 4
    // gives none and 7 gives three. Negative ticks keep the cycle, as -1 ends in the bits 11 and
    // gives three dots. A plain % 4 would yield -1 there.
    const std::vector<std::pair<int, const char*>> ticks = {
        {0, ""}, {1, "."}, {2, ".."}, {3, "..."}, {4, ""}, {7, "..."}, {-1, "..."}, {-2, ".."}, {-4, ""},
    };
    for (const auto& [tick, dots] : ticks)
        EXPECT_EQ(neritVpnConsoleLoadingStatusText(true, "authenticating", tick),
                  std::string("Validating your credentials") + dots)
            << tick;
}

TEST(NeritVpnConsoleSessionStateTest, ReadinessToneAndLoadingDecision) {
    EXPECT_TRUE(neritVpnConsoleIsSessionReady(true, "ready"));
    EXPECT_FALSE(neritVpnConsoleIsSessionReady(false, "ready"));
    EXPECT_FALSE(neritVpnConsoleIsSessionReady(true, "authenticating"));

    // With neither flag the tone is 0, the second alone gives 2, and both together give 3.
    EXPECT_EQ(neritVpnConsoleStatusTone(true, true), 3);
    EXPECT_EQ(neritVpnConsoleStatusTone(false, true), 2);
    EXPECT_EQ(neritVpnConsoleStatusTone(false, false), 0);

    struct Case {
        bool connected;
        const char* status;
        // True once the grace period is over.
        bool grace;
        bool loading;
    };
    // A connected "ready" session needs no loading window, and a lost connection shows it whatever
    // the status. "logged_out" while connected depends on the grace period: loading until it is
    // over, then no longer. "logging_out" after it does not show loading either.
    const std::vector<Case> cases = {
        {true, "ready", false, false},        {false, "ready", true, true},
        {true, "restoring", true, true},      {false, "reconnecting", true, true},
        {true, "authenticating", true, true}, {true, "logged_out", false, true}, // grace not over yet
        {true, "logged_out", true, false},    {false, "logged_out", true, true},
        {true, "logging_out", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleShouldShowLoading(c.connected, c.status, c.grace), c.loading)
            << c.connected << " " << c.status << " " << c.grace;
}

TEST(NeritVpnConsoleSessionStateTest, WindowChoiceRunsExactlyOneAction) {
    struct Case {
        bool ready;
        bool loading;
        const char* chosen;
    };
    // Readiness is decided before loading, so the row with both flags set opens the console.
    const std::vector<Case> cases = {
        {true, true, "console"}, {true, false, "console"}, {false, true, "loading"}, {false, false, "sign-in"}};
    for (const auto& c : cases) {
        // Each action adds its name, so the comparison catches a second action as well as a
        // missing one.
        std::vector<std::string> ran;
        neritVpnConsoleOpenRelevantWindow(
            c.ready, c.loading, [&] { ran.push_back("console"); }, [&] { ran.push_back("loading"); },
            [&] { ran.push_back("sign-in"); });
        EXPECT_EQ(ran, std::vector<std::string>{c.chosen});
    }
    // An empty chosen action runs nothing, not the next one.
    std::vector<std::string> ran;
    // Both flags are set, so the console action is chosen, and that is the empty one here.
    neritVpnConsoleOpenRelevantWindow(
        true, true, {}, [&] { ran.push_back("loading"); }, [&] { ran.push_back("x"); });
    EXPECT_TRUE(ran.empty());
}

TEST(NeritVpnConsoleSessionStateTest, RemoteReadiness) {
    struct Case {
        int state;
        const char* detail;
        bool ready;
    };
    // Ready needs state 1 and a detail that starts with VPN or CONTROL in capitals once leading
    // white space is skipped. So a tab and line breaks before CONTROL do no harm, while " X VPN"
    // fails because the word does not come first, and state 2 fails whatever the detail says.
    const std::vector<Case> cases = {
        {1, "VPN link up", true},
        {1, "  VPN link up", true},
        {1, "\t\r\nCONTROL\n", true},
        {1, "vpn link up", false},
        {1, "control", false},
        {2, "CONTROL", false},
        {0, "VPN", false},
        {1, "", false},
        {1, " X VPN", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleRemoteReady(c.state, c.detail), c.ready) << c.state << " '" << c.detail << "'";
}

TEST(NeritVpnConsoleSessionStateTest, MonitorSummary) {
    struct Case {
        bool agent;
        bool tun;
        int state;
        const char* detail;
        const char* name;
        // The counters are passed as text and may carry white space around the number.
        const char* rx;
        const char* tx;
        const char* drop;
        const char* line;
    };
    // Without the agent the other inputs are ignored: counters 5, 6 and 7 are shown as 0. An empty
    // name gives "No local VPN" and drops the remote part. Otherwise state 0 reads as connecting
    // even with the detail "VPN", state 1 with a fitting detail as up, and state 1 with a
    // lower-case detail or state 2 as down. Counters are trimmed, so " 12 " becomes 12.
    const std::vector<Case> cases = {
        {false, true, 1, "VPN", "office", "5", "6", "7", "Agent disconnected  |  RX 0  |  TX 0  |  DROP 0"},
        {true, false, 0, "", "", "0", "0", "0", "No local VPN  |  TUN down  |  RX 0  |  TX 0  |  DROP 0"},
        {true, true, 1, "  VPN connected", "office", " 12 ", "\t34\n", "0",
         "VPN office  |  Remote up  |  TUN up  |  RX 12  |  TX 34  |  DROP 0"},
        {true, true, 1, "  vpn connected", "office", "1", "2", "3",
         "VPN office  |  Remote down  |  TUN up  |  RX 1  |  TX 2  |  DROP 3"},
        {true, false, 0, "VPN", "office", "1", "2", "3",
         "VPN office  |  Remote connecting  |  TUN down  |  RX 1  |  TX 2  |  DROP 3"},
        {true, false, 2, "CONTROL", " office ", "1", "2", "3",
         "VPN  office   |  Remote down  |  TUN down  |  RX 1  |  TX 2  |  DROP 3"}, // the name is not trimmed
        {true, true, 1, "VPN", "", "1", "2", "3", "No local VPN  |  TUN up  |  RX 1  |  TX 2  |  DROP 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleMonitorSummary(c.agent, c.tun, c.state, c.detail, c.name, c.rx, c.tx, c.drop), c.line);
}

} // namespace
