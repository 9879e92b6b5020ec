/*
 * Checks how the console's state turns into what it shows, working on a bare NeritVpnConsoleState
 * with no agent or window behind it. The first group of tests hands JSON text to the
 * neritVpnConsoleApply functions and looks at the fields they leave. The second sets the fields,
 * in places through a catalog payload as well, and compares the resulting texts, tones, lamp and
 * window choice. Each test starts from a state of its own, but inside a test the calls build on
 * one another, so moving a line can change what later expectations see. Where several conditions
 * hold at once, the expected text fixes which of them wins.
 */
#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets both fields because neither is enough alone: without a connected agent the texts speak of
// the missing agent even when the status is "ready". Everything else keeps its default, so a test
// has to set whatever else it relies on.
NeritVpnConsoleState readyState() {
    NeritVpnConsoleState state;
    state.agentConnected = true;
    state.authStatus = "ready";
    return state;
}

} // namespace

// An auth payload replaces the whole auth part of the state: a field it does not carry is cleared,
// not kept, and an absent base URL becomes the default one.
TEST(NeritVpnConsolePayloads, AuthStateOverwritesEveryFieldAndDefaultsTheBaseUrl) {
    NeritVpnConsoleState state;
    state.activeHotspotId = "old";
    state.authError = "old error";
    // The status loses its surrounding blanks, and values that are not strings are taken as text:
    // 5 becomes "5" and true becomes "true". The payload has no activeHotspotId, so "old" must go.
    neritVpnConsoleApplyAuthState(state, R"({"status":" ready ","email":"a@b.c","role":5,"displayName":true})");
    EXPECT_EQ(state.authStatus, "ready");
    EXPECT_EQ(state.baseUrl, kNeritVpnDefaultBaseUrl);
    EXPECT_EQ(state.email, "a@b.c");
    EXPECT_EQ(state.role, "5");
    EXPECT_EQ(state.displayName, "true");
    EXPECT_EQ(state.activeHotspotId, "");
    EXPECT_EQ(state.authError, "");

    for (const char* junk : {"not json", "[1,2]", "", "{\"status\":", "null"}) {
        neritVpnConsoleApplyAuthState(state, junk);
        EXPECT_EQ(state.authStatus, "") << junk;
        EXPECT_EQ(state.baseUrl, kNeritVpnDefaultBaseUrl) << junk;
        EXPECT_EQ(state.email, "") << junk;
    }
}

// Unlike an auth payload, a catalog payload does not clear the active VPN when its activeHotspotId
// is empty. Rows, on the other hand, are replaced by each call.
TEST(NeritVpnConsolePayloads, CatalogTakesNodesWhenHotspotsAreEmptyAndKeepsTheActiveVpn) {
    NeritVpnConsoleState state;
    // Puts "v1" in place first, so that the empty id in the next payload has something it could
    // wrongly erase.
    neritVpnConsoleApplyCatalogState(state, R"({"status":"loading","activeHotspotId":"v1"})");
    neritVpnConsoleApplyCatalogState(
        state, R"({"status":"loading","activeHotspotId":"","hotspots":[],"nodes":[{"id":"a"},{"id":"b"}]})");
    // "hotspots" is present but empty, so the two rows come from "nodes".
    EXPECT_EQ(state.catalogRows.size(), 2u);
    EXPECT_EQ(state.activeHotspotId, "v1");
    // A string and an object are not arrays, so neither yields rows, and the two rows from the
    // call before are dropped instead of lingering.
    neritVpnConsoleApplyCatalogState(state, R"({"status":"loading","hotspots":"not an array","nodes":{}})");
    EXPECT_TRUE(state.catalogRows.empty());
}

// The users card belongs to the inspected VPN, so it is reset once a ready catalog shows that this
// VPN is gone. A catalog that is still loading proves nothing, and its empty list leaves the card
// alone.
TEST(NeritVpnConsolePayloads, AReadyCatalogWithoutTheInspectedVpnResetsTheUsersCard) {
    // The second row has an empty id and is matched by its name "v". In the third, "v" appears
    // only as a bare string and inside an array; neither is an object, so neither counts as the
    // VPN.
    const struct {
        const char* payload;
        bool kept;
    } cases[] = {
        {R"({"status":"ready","hotspots":[{"id":"a"},{"id":"v"}]})", true},
        {R"({"status":"ready","hotspots":[{"id":"","name":"v"}]})", true},
        {R"({"status":"ready","hotspots":[{"id":"a"},"v",["v"]]})", false},
        {R"({"status":"loading","hotspots":[]})", true},
    };
    for (const auto& c : cases) {
        NeritVpnConsoleState state;
        state.inspectedHotspotId = state.endpointsHotspotId = "v";
        state.endpointStatus = "ready";
        // One arbitrary value is enough here: the test only asks whether the rows survive, not
        // what they contain.
        state.endpointRows = {KaJsonValue(1)};
        neritVpnConsoleApplyCatalogState(state, c.payload);
        EXPECT_EQ(state.inspectedHotspotId, c.kept ? "v" : "") << c.payload;
        EXPECT_EQ(state.endpointStatus, c.kept ? "ready" : "idle") << c.payload;
        EXPECT_EQ(state.endpointRows.empty(), !c.kept) << c.payload;
    }
}

// A users payload may say "nodeId" and "devices" where others say "hotspotId". Its id becomes both
// the VPN the rows belong to and the inspected one.
TEST(NeritVpnConsolePayloads, DevicesTakeTheNodeIdAndManyRows) {
    NeritVpnConsoleState state;
    state.activeHotspotId = "keep";
    std::string rows;
    // Puts a comma before each element except the first, giving {"id":"d0"},{"id":"d1"} and so on
    // up to d9999, so the joined text is a valid array body.
    for (int i = 0; i < 10000; ++i)
        rows += (i ? "," : "") + std::string("{\"id\":\"d") + std::to_string(i) + "\"}";
    neritVpnConsoleApplyEndpointsState(state, "{\"status\":\"ready\",\"nodeId\":\"n7\",\"devices\":[" + rows + "]}");
    EXPECT_EQ(state.endpointsHotspotId, "n7");
    EXPECT_EQ(state.inspectedHotspotId, "n7");
    // Looking at the users of n7 does not change which VPN the local client is on.
    EXPECT_EQ(state.activeHotspotId, "keep");
    EXPECT_EQ(state.endpointRows.size(), 10000u);
    // With both ids empty the inspected VPN stays n7, yet the rows are emptied because the payload
    // brings none.
    neritVpnConsoleApplyEndpointsState(state, R"({"hotspotId":"","nodeId":""})");
    EXPECT_EQ(state.inspectedHotspotId, "n7");
    EXPECT_TRUE(state.endpointRows.empty());
}

TEST(NeritVpnConsolePayloads, DisplayNameAndUsersMeta) {
    NeritVpnConsoleState state;
    // The rows differ in what they lack: v1 has an empty ownerLabel and falls back to "owner", v2
    // has no name and an empty subnet, v3 has nothing but its id, and the last has only a name.
    // The bare 7 is not an object and must be passed over without disturbing the lookup of the row
    // after it.
    neritVpnConsoleApplyCatalogState(state, R"({"status":"loading","hotspots":[
        {"id":"v1","name":"Office","subnet":"10.0.0.0/24","ownerLabel":"","owner":"ann"},
        {"id":"v2","subnet":"","ownerLabel":"Bob"},
        {"id":"v3"}, 7, {"name":"byname"}]})");
    EXPECT_EQ(neritVpnConsoleDisplayName(state.catalogRows, "v1"), "Office");
    // A row without a name is shown by its id, and an id with no row at all comes back unchanged,
    // so the caller gets a text to show in both cases.
    EXPECT_EQ(neritVpnConsoleDisplayName(state.catalogRows, "v3"), "v3");
    EXPECT_EQ(neritVpnConsoleDisplayName(state.catalogRows, "byname"), "byname");
    EXPECT_EQ(neritVpnConsoleDisplayName(state.catalogRows, "missing"), "missing");

    // Parts without a value are left out along with their separator: v2 has no subnet, so its text
    // starts at "User Bob". The active VPN reads "connected" with code 1 and "selected" with code
    // 2. The last case is active with code 1 and still gives an empty text, because the catalog
    // has no row for it.
    const struct {
        const char* inspected;
        const char* active;
        int wsCode;
        const char* meta;
    } cases[] = {
        {"v1", "", 1, "10.0.0.0/24  |  User ann"},
        {"v2", "", 1, "User Bob"},
        {"v2", "v2", 1, "User Bob  |  Local client connected"},
        {"v3", "v3", 2, "Local client selected"},
        {"missing", "missing", 1, ""},
    };
    // The catalog loaded above serves every case; the three fields a case depends on are all set
    // again each time, so nothing carries over from the previous one.
    for (const auto& c : cases) {
        state.inspectedHotspotId = c.inspected;
        state.activeHotspotId = c.active;
        state.wsStateCode = c.wsCode;
        EXPECT_EQ(neritVpnConsoleUsersMetaText(state), c.meta) << c.inspected;
    }
}

// Tones without a colour of their own, here 9 and -1, take the colour of tone 0. The whole sheet
// is compared, so a change to the font or border fails here too.
TEST(NeritVpnConsoleRefreshRules, ToneSheetsCarryTheirColours) {
    const struct {
        int tone;
        const char* rgb;
    } cases[] = {{0, "rgb(201, 216, 220)"}, {2, "rgb(207, 241, 228)"}, {3, "rgb(248, 214, 214)"},
                 {5, "rgb(245, 229, 200)"}, {9, "rgb(201, 216, 220)"}, {-1, "rgb(201, 216, 220)"}};
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleToneStyleSheet(c.tone),
                  KaString("KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: ") + c.rgb +
                      "; font-size: 12px; font-weight: 600; }");
}

TEST(NeritVpnConsoleRefreshRules, WindowChoiceAndSignInButton) {
    // own: a sign-in this window sent is awaited.
    const struct {
        // Without an agent the loading window is chosen and Sign In is off, even if the status
        // still reads "ready".
        bool connected;
        const char* status;
        // Until the initial delay has passed, "logged_out" shows the loading window instead of the
        // sign-in window. A "ready" session and this window's own sign-in do not wait for it.
        bool delayOver;
        bool own;
        int window;
        // The button follows the connection and the status, not the window on show: "logged_out"
        // enables it before and after the delay, and "reconnecting" enables it although the
        // loading window is chosen.
        bool signIn;
    } cases[] = {
        {false, "logged_out", true, false, kNeritVpnShownLoading, false},
        {true, "logged_out", false, false, kNeritVpnShownLoading, true},
        {true, "logged_out", true, false, kNeritVpnShownSignIn, true},
        // This window's own: the sign-in window stays, saying how it goes.
        {true, "authenticating", true, true, kNeritVpnShownSignIn, false},
        {true, "authenticating", false, true, kNeritVpnShownSignIn, false},
        // Another's sign-in: the sign-in window says why Sign In sends nothing.
        {true, "authenticating", true, false, kNeritVpnShownSignIn, false},
        {true, "authenticating", false, false, kNeritVpnShownLoading, false},
        {true, "restoring", true, false, kNeritVpnShownLoading, false},
        {true, "reconnecting", true, false, kNeritVpnShownLoading, true},
        {true, "logging_out", true, false, kNeritVpnShownSignIn, false},
        {true, "ready", false, false, kNeritVpnShownConsole, true},
        {false, "ready", true, false, kNeritVpnShownLoading, false},
    };
    // Status, delay and ownership are checked together because the window depends on their
    // combination: "authenticating" gives the sign-in window in three of its four cases and the
    // loading window only for another's sign-in before the delay is over.
    for (const auto& c : cases) {
        NeritVpnConsoleState state;
        state.agentConnected = c.connected;
        state.authStatus = c.status;
        state.initialDelayElapsed = c.delayOver;
        state.signInAwaited = c.own;
        EXPECT_EQ(neritVpnConsoleWindowChoice(state), c.window) << c.status << " own " << c.own;
        EXPECT_EQ(neritVpnConsoleSignInEnabled(state), c.signIn) << c.status;
    }
}

// What the sign-in and loading windows say of a sign-in, whoever sent it: this window's is
// in progress however slow the agent is; another console's or account's is said as such
// (never "Validating your credentials"); a session that ended elsewhere is said until this
// console acts; the agent's own error wins over all of it.
TEST(NeritVpnConsoleRefreshRules, SignInTextsSayWhoseSignInIsUnderWayAndWhatEndedElsewhere) {
    const struct {
        const char* name;
        const char* status;
        bool awaited;
        // For this window's sign-in, either this flag or notAnswering is enough to bring up the
        // slow texts. For another's sign-in, notAnswering changes nothing: the text still says it
        // is under way elsewhere.
        bool slow;
        bool notAnswering;
        // A pending address marks the sign-in as this console's own even though awaited is false,
        // so the texts are the same as for an awaited one.
        const char* pending;
        const char* ended;
        // An error replaces the sign-in line, including the notice that the session ended
        // elsewhere, but the loading text stays "Querying the VPN server".
        const char* error;
        const char* signInLine;
        const char* loading;
    } cases[] = {
        {"this window's", "authenticating", true, false, false, "", "", "", "Signing in...",
         "Validating your credentials"},
        {"this window's, held past the limit", "authenticating", true, true, true, "", "", "", kNeritVpnSignInSlowText,
         kNeritVpnSignInSlowLoadingText},
        {"this window's, agent slow on other calls", "authenticating", true, false, true, "", "", "",
         kNeritVpnSignInSlowText, kNeritVpnSignInSlowLoadingText},
        {"sent before this console last ended", "authenticating", false, false, false, "me@x.y", "", "",
         "Signing in...", "Validating your credentials"},
        {"another console's or account's", "authenticating", false, false, false, "", "", "",
         kNeritVpnSignInElsewhereText, kNeritVpnSignInElsewhereLoadingText},
        {"another's, agent not answering", "authenticating", false, false, true, "", "", "",
         kNeritVpnSignInElsewhereText, kNeritVpnSignInElsewhereLoadingText},
        {"signed out elsewhere", "logged_out", false, false, false, "", kNeritVpnSignedOutElsewhereText, "",
         kNeritVpnSignedOutElsewhereText, "Querying the VPN server"},
        {"signed out elsewhere, then an error", "logged_out", false, false, false, "", kNeritVpnSignedOutElsewhereText,
         "Sign-in elsewhere failed: bad password", "Sign-in elsewhere failed: bad password", "Querying the VPN server"},
        {"signed out here", "logged_out", false, false, false, "", "", "", "Sign in with your user account",
         "Querying the VPN server"},
    };
    for (const auto& c : cases) {
        NeritVpnConsoleState state;
        state.agentConnected = true;
        state.authStatus = c.status;
        state.signInAwaited = c.awaited;
        state.signInSlow = c.slow;
        state.agentNotAnswering = c.notAnswering;
        state.pendingSignInEmail = c.pending;
        state.sessionEndedText = c.ended;
        state.authError = c.error;
        EXPECT_EQ(neritVpnConsoleSignInLine(state), c.signInLine) << c.name;
        EXPECT_EQ(neritVpnConsoleLoadingText(state), c.loading) << c.name;
        // The auth line repeats the sign-in line only while the agent answers, so rows with a
        // silent agent are left out of this comparison.
        if (!c.notAnswering) {
            EXPECT_EQ(neritVpnConsoleAuthLine(state), c.signInLine) << c.name;
        }
        // The comparison above ran with the tick at its default and expected no dots; a tick of 3
        // adds three to the same text.
        state.loadingTick = 3;
        EXPECT_EQ(neritVpnConsoleLoadingText(state), std::string(c.loading) + "...") << c.name;
    }
}

// This window's sign-in waiting in the queue of an agent busy with other requests says it
// waits its turn, whether or not the agent answered the console's other calls in time; once
// the agent has it and is slow, that is said instead.
TEST(NeritVpnConsoleRefreshRules, ASignInWaitingOnABusyAgentSaysItWaitsItsTurn) {
    // Runs all four combinations. Only slow may change the result, which shows that waiting in the
    // queue wins over an agent that does not answer.
    for (const bool notAnswering : {false, true})
        for (const bool slow : {false, true}) {
            // Names the combination in a failure message, since the expectations below look the
            // same in all four rounds.
            SCOPED_TRACE(std::string(notAnswering ? "agent not answering" : "agent answering") +
                         (slow ? ", taken and slow" : ""));
            NeritVpnConsoleState state;
            state.agentConnected = true;
            state.authStatus = "authenticating";
            state.signInAwaited = true;
            // Stays set in the slow rounds as well, so the slow text has to win over the waiting
            // text and not merely appear in its absence.
            state.signInWaitsOnAgent = true;
            state.signInSlow = slow;
            state.agentNotAnswering = notAnswering;
            EXPECT_EQ(neritVpnConsoleSignInLine(state), slow ? kNeritVpnSignInSlowText : kNeritVpnSignInWaitsText);
            EXPECT_EQ(neritVpnConsoleLoadingText(state),
                      slow ? kNeritVpnSignInSlowLoadingText : kNeritVpnSignInWaitsLoadingText);
        }
}

TEST(NeritVpnConsoleRefreshRules, OwnAddressesAreThoseThisAccountSignedInWith) {
    NeritVpnConsoleState state;
    // Three different addresses are used, so each source has to be consulted: the remembered one,
    // the one of a pending sign-in and the one typed in.
    state.rememberedEmail = "ann@example.org";
    state.pendingSignInEmail = "new@example.org";
    state.signInEmail = "typed@example.org";
    for (const char* own : {"ann@example.org", " ANN@example.org", "new@example.org", "Typed@Example.org"})
        EXPECT_TRUE(neritVpnConsoleIsOwnAddress(state, own)) << own;
    // The match is on the whole address: "ann@example" is only the beginning of an own one, and an
    // empty address is nobody's.
    for (const char* other : {"bob@example.org", "", "ann@example"})
        EXPECT_FALSE(neritVpnConsoleIsOwnAddress(state, other)) << other;
}

TEST(NeritVpnConsoleRefreshRules, LampAndMonitorLine) {
    const struct {
        // With no agent the line shows zeros although the state holds 5, 6 and 7, and it leaves
        // out the VPN and TUN parts, so old counts are not shown as current.
        bool connected;
        const char* active;
        // Code 0 reads "Remote connecting" and 2 reads "Remote down". Code 1 is not enough for
        // "Remote up": the detail has to fit too, as the row with "other" shows by reading "Remote
        // down".
        int code;
        // Leading blanks do not matter: " VPN ok" gives the same lamp and line as a detail without
        // them.
        const char* detail;
        bool tun;
        // Expected values: 1 when remote and TUN are both up, 0 when no local VPN is active, 2 for
        // the "CONTROL" detail with the TUN down, and 3 when the agent is lost or the remote side
        // is not up.
        int lamp;
        const char* monitor;
    } cases[] = {
        // The catalog names "o": the line says its name.
        {true, "o", 1, "VPN ok", true, 1, "VPN Office  |  Remote up  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
        {false, "v", 1, "VPN ok", true, 3, "Agent disconnected  |  RX 0  |  TX 0  |  DROP 0"},
        {true, "", 1, "VPN ok", true, 0, "No local VPN  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
        {true, "v", 1, " VPN ok", true, 1, "VPN v  |  Remote up  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
        {true, "v", 1, "CONTROL", false, 2, "VPN v  |  Remote up  |  TUN down  |  RX 5  |  TX 6  |  DROP 7"},
        {true, "v", 0, "VPN", true, 3, "VPN v  |  Remote connecting  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
        {true, "v", 2, "VPN", true, 3, "VPN v  |  Remote down  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
        {true, "v", 1, "other", true, 3, "VPN v  |  Remote down  |  TUN up  |  RX 5  |  TX 6  |  DROP 7"},
    };
    for (const auto& c : cases) {
        NeritVpnConsoleState state;
        state.agentConnected = c.connected;
        state.activeHotspotId = c.active;
        state.wsStateCode = c.code;
        state.wsStateDetail = c.detail;
        state.tunOpen = c.tun;
        state.rxCount = 5;
        state.txCount = 6;
        state.dropCount = 7;
        // Applied after the active id is set, which works because a catalog without
        // activeHotspotId keeps it. Only "o" has a row here, so "v" is shown by its id.
        neritVpnConsoleApplyCatalogState(state, R"({"status":"ready","hotspots":[{"id":"o","name":"Office"}]})");
        EXPECT_EQ(neritVpnConsoleLampState(state), c.lamp) << c.detail;
        EXPECT_EQ(neritVpnConsoleMonitorText(state), c.monitor);
    }
}

TEST(NeritVpnConsoleRefreshRules, StatusBarMessage) {
    NeritVpnConsoleState state = readyState();
    state.catalogStatus = "ready";
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state),
              "Signed in  |  VPN catalog ready  |  Select a VPN to inspect its users");
    // The leading blank is deliberate: it must neither show up in "Local VPN v1" nor keep the id
    // from matching the catalog row "v1" further down.
    state.activeHotspotId = " v1";
    state.inspectedHotspotId = "v1";
    state.endpointError = "boom";
    // By its id only while the catalog has no row of it; by the name the lists show once it has.
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state), "Signed in  |  VPN catalog ready  |  boom  |  Local VPN v1");
    // The ready catalog has to contain v1, because one without the inspected VPN would reset the
    // users card and the expected "boom" depends on it.
    neritVpnConsoleApplyCatalogState(state, R"({"status":"ready","hotspots":[{"id":"v1","name":"Office"}]})");
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state), "Signed in  |  VPN catalog ready  |  boom  |  Local VPN Office");
}

// Rows a lost agent left say so instead of "ready" until the next agent publishes; a
// switch the agent did not take is said first, in the error tone; a session this window
// did not sign in names its user.
TEST(NeritVpnConsoleRefreshRules, ListLinesOfALostAgentAFailedSwitchAndAnotherUser) {
    NeritVpnConsoleState state = readyState();
    state.catalogStatus = "ready";
    state.endpointStatus = "ready";
    state.inspectedHotspotId = "v1";
    EXPECT_EQ(neritVpnConsoleCatalogTone(state), kNeritVpnToneSuccess);
    EXPECT_EQ(neritVpnConsoleUsersTone(state), kNeritVpnToneSuccess);

    // From here on the statuses still say "ready", but the waiting flags win over them and over
    // the catalog error set below; the tone drops to neutral because nothing is known to have
    // failed.
    state.catalogAwaitsAgent = true;
    state.endpointsAwaitAgent = true;
    state.catalogError = "the lost agent's error";
    EXPECT_EQ(neritVpnConsoleCatalogLine(state), kNeritVpnAwaitingAgentText);
    EXPECT_EQ(neritVpnConsoleUsersLine(state), kNeritVpnAwaitingAgentText);
    EXPECT_EQ(neritVpnConsoleCatalogTone(state), kNeritVpnToneNeutral);
    EXPECT_EQ(neritVpnConsoleUsersTone(state), kNeritVpnToneNeutral);
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state),
              "Signed in  |  Waiting for the VPN agent...  |  Waiting for the VPN agent...");
    // Changes only the first part of the bar; the catalog and users parts keep their own waiting
    // texts.
    state.sessionUnconfirmed = true;
    EXPECT_EQ(
        neritVpnConsoleStatusBarMessage(state),
        "Sign-in not confirmed by the VPN agent  |  Waiting for the VPN agent...  |  Waiting for the VPN agent...");
    state.sessionUnconfirmed = false;
    // With no VPN inspected there are no users to wait for, so the prompt to select one wins
    // although endpointsAwaitAgent is still set.
    state.inspectedHotspotId.clear();
    EXPECT_EQ(neritVpnConsoleUsersLine(state), "Select a VPN to inspect its users");

    // Both waiting flags are still set, so these expectations show that a failed switch outranks
    // waiting in the text as well as in the tone.
    state.catalogSwitchError = "Switch failed: the agent did not answer.";
    // Set again because the users line showed the selection prompt while it was empty.
    state.inspectedHotspotId = "v1";
    state.endpointSwitchError = "Switch failed; see the Monitor log.";
    EXPECT_EQ(neritVpnConsoleCatalogLine(state), state.catalogSwitchError);
    EXPECT_EQ(neritVpnConsoleUsersLine(state), state.endpointSwitchError);
    EXPECT_EQ(neritVpnConsoleCatalogTone(state), kNeritVpnToneError);
    EXPECT_EQ(neritVpnConsoleUsersTone(state), kNeritVpnToneError);

    state.foreignSignInEmail = "bob@example.org";
    EXPECT_EQ(neritVpnConsoleAuthLine(state), "Signed in as bob@example.org by the VPN agent");
    // The foreign address is still set, and the sign-out in progress wins over it.
    state.authStatus = "logging_out";
    EXPECT_EQ(neritVpnConsoleAuthLine(state), "Signing out...");
}

// The status bar says "Signed in as" an address only for a session an agent that answers
// reported itself, and warns "by the VPN agent" only for an address that is not the last one
// signed in from this window (foreignSignInEmail, set by the session).
TEST(NeritVpnConsoleRefreshRules, SignedInIsSaidOnlyOfAnAnsweringAgentsOwnReport) {
    const struct {
        const char* name;
        bool connected;
        const char* status;
        bool notAnswering;
        bool unconfirmed;
        const char* foreign;
        const char* expected;
    } cases[] = {
        {"own restored session", true, "ready", false, false, "", "Signed in as ann@example.org"},
        {"another user's", true, "ready", false, false, "bob@example.org",
         "Signed in as bob@example.org by the VPN agent"},
        {"a lost agent's session", true, "ready", false, true, "", kNeritVpnSessionUnconfirmedText},
        {"another user's, lost", true, "ready", false, true, "bob@example.org", kNeritVpnSessionUnconfirmedText},
        {"an agent that does not answer", true, "ready", true, false, "", kNeritVpnAgentNotAnsweringText},
        {"not answering while restoring", true, "restoring", true, true, "", kNeritVpnAgentNotAnsweringText},
        {"no agent", false, "ready", true, false, "bob@example.org", "Client agent disconnected"},
        {"signing out", true, "logging_out", false, false, "bob@example.org", "Signing out..."},
        {"restoring", true, "restoring", false, true, "", "Restoring session..."},
    };
    // Together the rows fix an order: a missing agent comes first, then one that does not answer,
    // then a sign-out or restore under way, then an unconfirmed session, then another user's
    // address, and last the plain signed-in text.
    for (const auto& c : cases) {
        NeritVpnConsoleState state = readyState();
        state.agentConnected = c.connected;
        state.authStatus = c.status;
        // The same address is used in each row, so the rows about another user can only pass if
        // the text is taken from foreignSignInEmail.
        state.email = "ann@example.org";
        state.agentNotAnswering = c.notAnswering;
        state.sessionUnconfirmed = c.unconfirmed;
        state.foreignSignInEmail = c.foreign;
        EXPECT_EQ(neritVpnConsoleAuthLine(state), c.expected) << c.name;
        const std::string bar = neritVpnConsoleStatusBarMessage(state);
        // Checks both directions: the bar begins with "Signed in" exactly when the expected auth
        // line does. "Sign-in not confirmed" does not begin that way, so a lost agent's session
        // must not pass for a signed-in one.
        EXPECT_EQ(bar.find("Signed in") == 0, std::string(c.expected).starts_with("Signed in"))
            << c.name << ": " << bar;
    }
}

// An agent that does not answer is said first in the status bar, before the notices it may
// have caused, and in the sign-in and loading windows in place of what the console waits for.
TEST(NeritVpnConsoleRefreshRules, AnAgentThatDoesNotAnswerIsSaidFirstAndInEveryWindow) {
    NeritVpnConsoleState state = readyState();
    state.email = "ann@example.org";
    state.catalogStatus = "ready";
    state.settingsSaveNoticeText = "Settings not saved: settings.json: Operation not permitted";
    state.filterNoticeText = "Filter not applied, not sent to the agent: vpn/range_mode";
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state),
              "Settings not saved: settings.json: Operation not permitted  |  Filter not applied, not sent to the "
              "agent: vpn/range_mode  |  Signed in as ann@example.org  |  VPN catalog ready  |  Select a VPN to "
              "inspect its users");
    // The text does more than move to the front: the "Signed in as" part disappears from the bar,
    // since the auth part is what now speaks of the agent.
    state.agentNotAnswering = true;
    EXPECT_EQ(neritVpnConsoleStatusBarMessage(state),
              "The VPN agent is running but not answering  |  Settings not saved: settings.json: Operation not "
              "permitted  |  Filter not applied, not sent to the agent: vpn/range_mode  |  VPN catalog ready  |  "
              "Select a VPN to inspect its users");

    state.authStatus = "restoring";
    // Five ticks cover one full round and its wrap: 0, 1, 2 and 3 dots, then none again, because 4
    // & 3 is 0.
    for (int tick = 0; tick < 5; ++tick) {
        state.loadingTick = tick;
        EXPECT_EQ(neritVpnConsoleLoadingText(state),
                  kNeritVpnAgentNotAnsweringText + std::string(static_cast<std::size_t>(tick & 3), '.'));
    }
    EXPECT_EQ(neritVpnConsoleSignInLine(state), kNeritVpnAgentNotAnsweringText);
    EXPECT_EQ(neritVpnConsoleAuthTone(state), kNeritVpnToneError);
    // A concrete error is more useful than the general state, so it wins on the sign-in line while
    // agentNotAnswering is still set.
    state.authError = "The VPN agent did not answer. Try again.";
    EXPECT_EQ(neritVpnConsoleSignInLine(state), state.authError);

    // Without an agent it is the search that is said, whatever the last agent did.
    state.agentConnected = false;
    state.loadingTick = 0;
    EXPECT_EQ(neritVpnConsoleLoadingText(state), "Looking for the local VPN agent");
    // The auth error is still set, but it only wins while an agent is connected.
    EXPECT_EQ(neritVpnConsoleSignInLine(state), "Client agent disconnected");
}

// The loading window's spinner turns while something is under way: the search for an
// agent, the wait for its state or a sign-in; not under the text that an agent runs which
// this console may not or cannot use.
TEST(NeritVpnConsoleRefreshRules, TheLoadingWindowWaitsUnlessTheAgentFoundIsUnusable) {
    // A fresh state has no agent and no text about an unusable one, which counts as still
    // searching.
    NeritVpnConsoleState state;
    EXPECT_TRUE(neritVpnConsoleLoadingWaits(state)) << "looking for the agent";
    // Set while no agent is connected: the search has found one but cannot use it, so there is
    // nothing to wait for and the text replaces the search message.
    state.agentUnusableText =
        "The VPN agent serves only the members of the group vpn (gid 4242); this account is not one.";
    EXPECT_FALSE(neritVpnConsoleLoadingWaits(state));
    EXPECT_EQ(neritVpnConsoleLoadingText(state), state.agentUnusableText);
    state.agentConnected = true; // the text is left over: a usable agent is bound
    EXPECT_TRUE(neritVpnConsoleLoadingWaits(state));
    state.agentConnected = false;
    state.agentUnusableText.clear();
    EXPECT_TRUE(neritVpnConsoleLoadingWaits(state));
}

// The notice needs an active VPN, an open TUN, code 1 and a "ready" session, with no switch to
// that same VPN still pending. Taking it changes the state, so the order of the calls below
// matters.
TEST(NeritVpnConsoleRefreshRules, ConnectedNoticeFiresOncePerVpnAndWaitsForAPendingSwitch) {
    NeritVpnConsoleState state = readyState();
    neritVpnConsoleApplyCatalogState(state, R"({"status":"ready","hotspots":[{"id":"v1","name":"Office"}]})");
    state.tunOpen = true;
    state.wsStateCode = 1;
    state.activeHotspotId = "v1";
    // Pending and active are the same VPN, so the switch is not finished: the VPN does not count
    // as up yet, and the pending id must stay for a later call.
    state.pendingHotspotId = "v1";
    KaString name;
    EXPECT_FALSE(neritVpnConsoleLocalVpnUp(state));
    EXPECT_FALSE(neritVpnConsoleTakeConnectedNotice(state, name));
    EXPECT_EQ(state.pendingHotspotId, "v1");

    state.pendingHotspotId = "v2"; // a switch to another VPN is stale once v1 is active
    EXPECT_TRUE(neritVpnConsoleTakeConnectedNotice(state, name));
    EXPECT_EQ(name, "Office");
    EXPECT_EQ(state.pendingHotspotId, "");
    // Remembering the announced id is what makes the next call return false although the VPN is
    // still up.
    EXPECT_EQ(state.lastActiveHotspotId, "v1");
    EXPECT_FALSE(neritVpnConsoleTakeConnectedNotice(state, name));

    // With no VPN active there is nothing to announce, and the pending v3 is dropped by the call
    // instead of being kept.
    state.activeHotspotId = "";
    state.pendingHotspotId = "v3";
    EXPECT_FALSE(neritVpnConsoleTakeConnectedNotice(state, name));
    EXPECT_EQ(state.pendingHotspotId, "");

    // Each row breaks exactly one condition, the TUN, the code or the session status, so none of
    // them can be dropped from the rule unnoticed.
    const struct {
        bool tun;
        int code;
        const char* status;
    } notUp[] = {{false, 1, "ready"}, {true, 0, "ready"}, {true, 1, "authenticating"}};
    for (const auto& c : notUp) {
        NeritVpnConsoleState other = readyState();
        other.activeHotspotId = "v9";
        other.tunOpen = c.tun;
        other.wsStateCode = c.code;
        other.authStatus = c.status;
        EXPECT_FALSE(neritVpnConsoleTakeConnectedNotice(other, name)) << c.status;
        // A refused notice must not record the id; otherwise v9 would count as announced and its
        // notice would be missed once it is really up.
        EXPECT_EQ(other.lastActiveHotspotId, "");
    }
}
