#pragma once

// What the central refresh derives from the session record: tones and their sheets,
// the window to bring up, the local VPN's state, the monitor line, the lamp and the
// connected notice. Pure except for the notice, which updates its own two fields.

#include "console/NeritVpnConsoleState.h"

// What the windows say of a sign-in under way at the agent that this account did not send:
// the sign-in window's line (Sign In sends nothing meanwhile) and the loading window's.
inline constexpr const char* kNeritVpnSignInElsewhereText =
    "Another console or account is signing in at the VPN agent; this console cannot send a sign-in until that ends.";
inline constexpr const char* kNeritVpnSignInElsewhereLoadingText = "Another sign-in is under way at the VPN agent";
// What they say of this window's sign-in whose request the agent took but has not answered
// within the call's limit: the sign-in goes on.
inline constexpr const char* kNeritVpnSignInSlowText =
    "Signing in... The VPN agent has the request and is slow to answer.";
inline constexpr const char* kNeritVpnSignInSlowLoadingText = "Still signing in: the VPN agent is slow to answer";
// What they say of this window's sign-in whose request waits in the agent's queue while the
// agent works through the requests before it.
inline constexpr const char* kNeritVpnSignInWaitsText =
    "Signing in... The VPN agent is busy with other requests; the sign-in waits its turn.";
inline constexpr const char* kNeritVpnSignInWaitsLoadingText =
    "Signing in: the VPN agent is busy, the sign-in waits its turn";
// What the sign-in window says when the session ended without this console asking.
inline constexpr const char* kNeritVpnSignedOutElsewhereText =
    "Signed out elsewhere: another console, another account or the VPN agent itself ended the session.";

// The style sheet of a status line in the given tone; unknown tones look like tone 0.
KaString neritVpnConsoleToneStyleSheet(int tone);

// The catalog's and the users card's status lines: a failed switch first, then (the
// catalog's) a choice waiting for the switch call in flight, a switch the agent has not
// answered yet, then, while the rows are a lost agent's, kNeritVpnAwaitingAgentText, else the
// agent's status.
KaString neritVpnConsoleCatalogLine(const NeritVpnConsoleState& state);
KaString neritVpnConsoleUsersLine(const NeritVpnConsoleState& state);
// A sign-in is under way at the connected agent that this account did not send: none of
// this window's is awaited, and none a console of this account sent before is pending.
bool neritVpnConsoleSignInElsewhere(const NeritVpnConsoleState& state);
// The address is one this account used to sign in (this run's, a pending one, the
// remembered one), compared without case; false for an empty one.
bool neritVpnConsoleIsOwnAddress(const NeritVpnConsoleState& state, const KaString& address);
// The agent's process runs, but its calls go unanswered.
bool neritVpnConsoleAgentNotAnswering(const NeritVpnConsoleState& state);
// The status bar's sign-in part: "Signed in as" the address only while an agent that
// answers has reported that session itself, with the warning "by the VPN agent" when the
// address is not the last one signed in from this window; otherwise what is so.
KaString neritVpnConsoleAuthLine(const NeritVpnConsoleState& state);
// The sign-in window's status line: an agent that does not answer is said there too.
KaString neritVpnConsoleSignInLine(const NeritVpnConsoleState& state);

int neritVpnConsoleAuthTone(const NeritVpnConsoleState& state);
int neritVpnConsoleCatalogTone(const NeritVpnConsoleState& state);
int neritVpnConsoleUsersTone(const NeritVpnConsoleState& state);

bool neritVpnConsoleSignInEnabled(const NeritVpnConsoleState& state);
// The tunnel and the remote side are up on an active VPN that is not being switched to.
bool neritVpnConsoleLocalVpnUp(const NeritVpnConsoleState& state);
// kNeritVpnShownConsole, kNeritVpnShownLoading or kNeritVpnShownSignIn. A sign-in under
// way elsewhere shows the sign-in window (once the start-up grace is over), which says why
// Sign In cannot be sent, never the loading window of a sign-in of this console's. This
// console's own sign-in keeps the sign-in window, which says how it goes, until its outcome.
int neritVpnConsoleWindowChoice(const NeritVpnConsoleState& state);

// The notices of faults first (an agent that does not answer before them all), then the
// sign-in part, the two cards' lines and the local VPN, by its name in the catalog.
KaString neritVpnConsoleStatusBarMessage(const NeritVpnConsoleState& state);
// The Monitor page's summary line; the local VPN by its name in the catalog.
KaString neritVpnConsoleMonitorText(const NeritVpnConsoleState& state);
// 0 no active VPN, 3 remote not ready, 1 tunnel open, 2 tunnel closed.
int neritVpnConsoleLampState(const NeritVpnConsoleState& state);
KaString neritVpnConsoleLoadingText(const NeritVpnConsoleState& state);
// Whether the loading window waits for something under way (its spinner turns): not while
// it says that an agent runs that this console may not or cannot use, which only someone
// else can change.
bool neritVpnConsoleLoadingWaits(const NeritVpnConsoleState& state);

// The once-per-VPN notice that the local VPN came up. Clears a stale pending switch;
// when the notice fires, records the VPN and answers true with its display name.
bool neritVpnConsoleTakeConnectedNotice(NeritVpnConsoleState& state, KaString& displayName);
