/*
 * Derives lines, tones, window choice and notices from the session record. Most functions are a
 * ladder of early returns in which the first condition that holds decides, so the order of the
 * tests is the rule of precedence. A card's line and its tone test the same conditions in separate
 * functions and have to be changed together, or a text would appear in the colour of another
 * state. The sign-in texts share one helper for sessions that are not ready, and the status bar
 * joins the finished lines.
 */
#include "console/NeritVpnConsoleRefreshRules.h"

#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleSwitchChoices.h"
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include <cstdio>
#include <optional>

namespace {

struct ToneColour {
    int red, green, blue;
};

// Indexed by the tone number; the range test in the style sheet function counts these six entries
// and must change with them.
constexpr ToneColour kToneColours[] = {
    {201, 216, 220}, {249, 220, 185}, {207, 241, 228}, {248, 214, 214}, {214, 235, 248}, {245, 229, 200},
};

bool isReady(const NeritVpnConsoleState& state) {
    return neritVpnConsoleIsSessionReady(state.agentConnected, state.authStatus);
}

// The active VPN as the catalog names it, as the lists and the notices do; its id while
// the catalog has no row of it.
KaString activeVpnName(const NeritVpnConsoleState& state) {
    if (state.activeHotspotId.empty())
        return {};
    return neritVpnConsoleDisplayName(state.catalogRows, state.activeHotspotId.trimmed());
}

} // namespace

KaString neritVpnConsoleToneStyleSheet(int tone) {
    const ToneColour colour = tone >= 0 && tone < 6 ? kToneColours[tone] : kToneColours[0];
    // The finished sheet is well below 256 characters; snprintf would cut a longer one, leaving a
    // broken rule.
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer),
                  "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(%d, %d, %d); "
                  "font-size: %dpx; font-weight: 600; }",
                  colour.red, colour.green, colour.blue, 12);
    return KaString(buffer);
}

int neritVpnConsoleAuthTone(const NeritVpnConsoleState& state) {
    // An agent that does not answer goes in with the sign-in errors, even while the session still
    // counts as ready.
    return neritVpnConsoleStatusTone(!state.authError.empty() || neritVpnConsoleAgentNotAnswering(state),
                                     isReady(state));
}

KaString neritVpnConsoleCatalogLine(const NeritVpnConsoleState& state) {
    if (!state.catalogSwitchError.empty())
        return state.catalogSwitchError;
    // Comes before the unanswered call, so the line speaks of the choice still to be sent and not
    // of the call it waits for.
    if (const std::optional<NeritVpnSwitchChoice> next = state.switchChoices.waiting(state.activeHotspotId))
        return neritVpnConsoleSwitchWaitingLine(neritVpnConsoleDisplayName(state.catalogRows, next->vpnId), next->on);
    // The unanswered flag counts only while a switch is pending.
    if (state.vpnSwitch.pending() && state.vpnSwitch.unanswered)
        return kNeritVpnSwitchUnansweredLine;
    if (state.catalogAwaitsAgent)
        return kNeritVpnAwaitingAgentText;
    return neritVpnConsoleCatalogStatusText(state.catalogStatus, state.catalogError);
}

KaString neritVpnConsoleUsersLine(const NeritVpnConsoleState& state) {
    // The switch and waiting texts concern the inspected VPN, so with none inspected all three are
    // passed over and the status text decides.
    if (!state.inspectedHotspotId.empty() && !state.endpointSwitchError.empty())
        return state.endpointSwitchError;
    if (!state.inspectedHotspotId.empty() && state.endpointSwitchUnanswered)
        return kNeritVpnSwitchUnansweredLine;
    if (!state.inspectedHotspotId.empty() && state.endpointsAwaitAgent)
        return kNeritVpnAwaitingAgentText;
    return neritVpnConsoleEndpointStatusText(state.inspectedHotspotId, state.endpointStatus, state.endpointError);
}

bool neritVpnConsoleAgentNotAnswering(const NeritVpnConsoleState& state) {
    return state.agentConnected && state.agentNotAnswering;
}

bool neritVpnConsoleSignInElsewhere(const NeritVpnConsoleState& state) {
    return state.agentConnected && state.authStatus == "authenticating" && !state.signInAwaited &&
           state.pendingSignInEmail.empty();
}

bool neritVpnConsoleIsOwnAddress(const NeritVpnConsoleState& state, const KaString& address) {
    // Both sides are trimmed and lowered, so " Ops " matches "ops". The empty check below keeps an
    // unset own address from matching a blank input.
    const KaString wanted = address.trimmed().toLower();
    if (wanted.empty())
        return false;
    for (const KaString* own : {&state.signInEmail, &state.pendingSignInEmail, &state.rememberedEmail})
        if (own->trimmed().toLower() == wanted)
            return true;
    return false;
}

namespace {

// The sign-in status of a session that is not ready, as this console knows it beyond the
// agent's status word: a sign-in under way elsewhere, this window's slow one, a session
// that ended elsewhere. Empty when the agent's word says it all.
KaString sessionNotReadyLine(const NeritVpnConsoleState& state) {
    // With an error or no agent the answer is empty, and the callers fall back to the status text,
    // which is given both facts.
    if (!state.agentConnected || !state.authError.empty())
        return {};
    if (neritVpnConsoleSignInElsewhere(state))
        return kNeritVpnSignInElsewhereText;
    // Slow is tested before waiting, so when both flags are set the request counts as taken by the
    // agent.
    if (state.authStatus == "authenticating" && state.signInSlow)
        return kNeritVpnSignInSlowText;
    if (state.authStatus == "authenticating" && state.signInWaitsOnAgent)
        return kNeritVpnSignInWaitsText;
    const KaString& status = state.authStatus;
    // These states are still on the way to a session, so the text about an ended one would be
    // premature.
    if (status == "authenticating" || status == "restoring" || status == "reconnecting")
        return {};
    return state.sessionEndedText;
}

} // namespace

KaString neritVpnConsoleAuthLine(const NeritVpnConsoleState& state) {
    if (neritVpnConsoleAgentNotAnswering(state))
        return kNeritVpnAgentNotAnsweringText;
    if (!isReady(state)) {
        const KaString line = sessionNotReadyLine(state);
        return line.empty() ? neritVpnConsoleAuthStatusText(state.agentConnected, state.authStatus, state.authError)
                            : line;
    }
    if (state.sessionUnconfirmed)
        return kNeritVpnSessionUnconfirmedText;
    // Tested before the plain address: when both are set, the line with the agent named must win.
    if (!state.foreignSignInEmail.empty())
        return "Signed in as " + state.foreignSignInEmail + " by the VPN agent";
    if (!state.email.empty())
        return "Signed in as " + state.email;
    return neritVpnConsoleAuthStatusText(state.agentConnected, state.authStatus, state.authError);
}

KaString neritVpnConsoleSignInLine(const NeritVpnConsoleState& state) {
    // This console's own sign-in goes on however slow the agent is, and the window it was
    // sent from says so.
    const bool own = state.authStatus == "authenticating" && state.signInAwaited;
    // Gives way to whatever says more: an error, a slow or waiting sign-in, or one under way
    // elsewhere is left to the steps below. With none of these, an awaited sign-in at a silent
    // agent reads as slow, not as unanswered.
    if (state.authError.empty() && neritVpnConsoleAgentNotAnswering(state) && !state.signInSlow &&
        !state.signInWaitsOnAgent && !neritVpnConsoleSignInElsewhere(state))
        return own ? kNeritVpnSignInSlowText : kNeritVpnAgentNotAnsweringText;
    if (!isReady(state)) {
        const KaString line = sessionNotReadyLine(state);
        if (!line.empty())
            return line;
    }
    return neritVpnConsoleAuthStatusText(state.agentConnected, state.authStatus, state.authError);
}

int neritVpnConsoleCatalogTone(const NeritVpnConsoleState& state) {
    if (!state.catalogSwitchError.empty())
        return kNeritVpnToneError;
    // All three give the neutral tone, so their order is free here; only the error has to be
    // tested first.
    if ((state.vpnSwitch.pending() && state.vpnSwitch.unanswered) || state.catalogAwaitsAgent ||
        state.switchChoices.waiting(state.activeHotspotId))
        return kNeritVpnToneNeutral;
    return neritVpnConsoleStatusTone(!state.catalogError.empty(), state.catalogStatus == "ready");
}

int neritVpnConsoleUsersTone(const NeritVpnConsoleState& state) {
    if (!state.inspectedHotspotId.empty() && !state.endpointSwitchError.empty())
        return kNeritVpnToneError;
    if (!state.inspectedHotspotId.empty() && (state.endpointSwitchUnanswered || state.endpointsAwaitAgent))
        return kNeritVpnToneNeutral;
    return neritVpnConsoleStatusTone(!state.endpointError.empty(), state.endpointStatus == "ready");
}

bool neritVpnConsoleSignInEnabled(const NeritVpnConsoleState& state) {
    // A sign-in under way elsewhere disables the button too, as its status is also
    // "authenticating".
    return state.agentConnected && state.authStatus != "authenticating" && state.authStatus != "restoring" &&
           state.authStatus != "logging_out";
}

bool neritVpnConsoleLocalVpnUp(const NeritVpnConsoleState& state) {
    const KaString active = state.activeHotspotId.trimmed();
    if (active.empty() || !isReady(state) || !state.tunOpen || state.wsStateCode != 1)
        return false;
    // A pending switch blocks only when it targets the active VPN: with "a" active, pending "a"
    // answers false and pending "b" true.
    return state.pendingHotspotId.empty() || state.pendingHotspotId != active;
}

int neritVpnConsoleWindowChoice(const NeritVpnConsoleState& state) {
    if (isReady(state))
        return kNeritVpnShownConsole;
    // Before the initial delay is over this falls through to the loading test; the step after it
    // does not apply, as no sign-in of this window is awaited.
    if (neritVpnConsoleSignInElsewhere(state) && state.initialDelayElapsed)
        return kNeritVpnShownSignIn;
    // This window's own sign-in goes on in the sign-in window, whose line says how it goes:
    // the window stays up, so a refused password is said in it, never by the window leaving
    // the screen for the loading window and coming back.
    if (state.agentConnected && state.authStatus == "authenticating" && state.signInAwaited)
        return kNeritVpnShownSignIn;
    if (neritVpnConsoleShouldShowLoading(state.agentConnected, state.authStatus, state.initialDelayElapsed))
        return kNeritVpnShownLoading;
    return kNeritVpnShownSignIn;
}

KaString neritVpnConsoleStatusBarMessage(const NeritVpnConsoleState& state) {
    KaString message;
    // Skipping empty parts keeps separators from doubling: "x", "" and "y" give "x  |  y".
    const auto add = [&message](const KaString& part) {
        if (!part.empty())
            message += (message.empty() ? "" : "  |  ") + part;
    };
    // Faults come first, since a long line is cut at its end; an agent that does not
    // answer is the fault behind the others.
    const bool notAnswering = neritVpnConsoleAgentNotAnswering(state);
    const KaString auth = neritVpnConsoleAuthLine(state);
    if (notAnswering)
        add(auth);
    for (const KaString* notice : {&state.settingsNoticeText, &state.settingsPlaceNoticeText,
                                   &state.settingsSaveNoticeText, &state.filterNoticeText})
        add(*notice);
    // The counterpart of the test above: exactly one of the two runs, so the sign-in part is added
    // once.
    if (!notAnswering)
        add(auth);
    add(neritVpnConsoleCatalogLine(state));
    add(neritVpnConsoleUsersLine(state));
    if (!state.activeHotspotId.empty())
        add("Local VPN " + activeVpnName(state));
    return message;
}

KaString neritVpnConsoleMonitorText(const NeritVpnConsoleState& state) {
    return neritVpnConsoleMonitorSummary(state.agentConnected, state.tunOpen, state.wsStateCode, state.wsStateDetail,
                                         activeVpnName(state), KaString::number(state.rxCount),
                                         KaString::number(state.txCount), KaString::number(state.dropCount));
}

int neritVpnConsoleLampState(const NeritVpnConsoleState& state) {
    if (state.activeHotspotId.empty())
        return 0;
    const KaString detail = state.wsStateDetail.trimmed();
    // Tested before the tunnel, so an open tunnel does not hide a remote side that is not ready.
    // State code 1 with the detail "VPN up" and a closed tunnel passes this test and gives 2.
    if (!state.agentConnected || state.wsStateCode != 1 || !(detail.startsWith("CONTROL") || detail.startsWith("VPN")))
        return 3;
    return state.tunOpen ? 1 : 2;
}

KaString neritVpnConsoleLoadingText(const NeritVpnConsoleState& state) {
    // What is so: an agent runs, but this console may not or cannot use it.
    if (!state.agentConnected && !state.agentUnusableText.empty())
        return state.agentUnusableText;
    // The mask keeps the two low bits, so the count runs 0 to 3 and starts again: tick 6 gives two
    // dots.
    const KaString dots(static_cast<std::size_t>(state.loadingTick & 3), '.');
    if (neritVpnConsoleSignInElsewhere(state))
        return kNeritVpnSignInElsewhereLoadingText + dots;
    // Slow is excluded here so that it wins over waiting, as in the sign-in window's line.
    if (state.agentConnected && state.authStatus == "authenticating" && state.signInWaitsOnAgent && !state.signInSlow)
        return kNeritVpnSignInWaitsLoadingText + dots;
    if (state.agentConnected && state.authStatus == "authenticating" &&
        (state.signInSlow || neritVpnConsoleAgentNotAnswering(state)))
        return kNeritVpnSignInSlowLoadingText + dots;
    // This text gets the tick itself, so no dots are added to it here.
    if (!neritVpnConsoleAgentNotAnswering(state))
        return neritVpnConsoleLoadingStatusText(state.agentConnected, state.authStatus, state.loadingTick);
    // What is so instead of what the console waits for, with the same cycling dots.
    return kNeritVpnAgentNotAnsweringText + dots;
}

bool neritVpnConsoleLoadingWaits(const NeritVpnConsoleState& state) {
    return state.agentConnected || state.agentUnusableText.empty();
}

// Meant to be called on each refresh; displayName is written only when the answer is true. With
// "a" active and up, a pending "b" is dropped, the notice fires once and "a" is recorded, so the
// next call answers false.
bool neritVpnConsoleTakeConnectedNotice(NeritVpnConsoleState& state, KaString& displayName) {
    const KaString active = state.activeHotspotId.trimmed();
    if (active.empty()) {
        state.pendingHotspotId.clear();
        return false;
    }
    // A pending switch to the active VPN itself stays, and holds the notice back through the test
    // below.
    if (!state.pendingHotspotId.empty() && state.pendingHotspotId != active)
        state.pendingHotspotId.clear();
    if (!neritVpnConsoleLocalVpnUp(state) || state.lastActiveHotspotId == active)
        return false;
    displayName = neritVpnConsoleDisplayName(state.catalogRows, state.activeHotspotId);
    // Stored trimmed, because the test above compares it with the trimmed id.
    state.lastActiveHotspotId = active;
    return true;
}
