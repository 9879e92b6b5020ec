#pragma once

// What the central refresh derives from the session record: tones and their sheets,
// the window to bring up, the local VPN's state, the monitor line, the lamp and the
// connected notice. Pure except for the notice, which updates its own two fields.

#include "console/NeritVpnConsoleState.h"

// The style sheet of a status line in the given tone; unknown tones look like tone 0.
KaString neritVpnConsoleToneStyleSheet(int tone);

// The catalog's and the users card's status lines: a failed switch first, then, while
// the rows are a lost agent's, kNeritVpnAwaitingAgentText, else the agent's status.
KaString neritVpnConsoleCatalogLine(const NeritVpnConsoleState& state);
KaString neritVpnConsoleUsersLine(const NeritVpnConsoleState& state);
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
// kNeritVpnShownConsole, kNeritVpnShownLoading or kNeritVpnShownSignIn.
int neritVpnConsoleWindowChoice(const NeritVpnConsoleState& state);

// The notices of faults first (an agent that does not answer before them all), then the
// sign-in part, the two cards' lines and the local VPN.
KaString neritVpnConsoleStatusBarMessage(const NeritVpnConsoleState& state);
KaString neritVpnConsoleMonitorText(const NeritVpnConsoleState& state);
// 0 no active VPN, 3 remote not ready, 1 tunnel open, 2 tunnel closed.
int neritVpnConsoleLampState(const NeritVpnConsoleState& state);
KaString neritVpnConsoleLoadingText(const NeritVpnConsoleState& state);

// The once-per-VPN notice that the local VPN came up. Clears a stale pending switch;
// when the notice fires, records the VPN and answers true with its display name.
bool neritVpnConsoleTakeConnectedNotice(NeritVpnConsoleState& state, KaString& displayName);
