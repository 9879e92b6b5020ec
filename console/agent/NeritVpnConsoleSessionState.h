#pragma once

// Pure functions over the console's session state: readiness, tones, the choice of
// window and every status text the console shows. No state, no side effects (the
// window choice runs one of the actions it is given).

#include "core/types/KaString.h"

#include <functional>

// Tones of a status line; the console maps them to colours.
inline constexpr int kNeritVpnToneNeutral = 0;
inline constexpr int kNeritVpnToneSuccess = 2;
inline constexpr int kNeritVpnToneError = 3;

// What the catalog and the users card say while their rows are a lost agent's.
inline constexpr const char* kNeritVpnAwaitingAgentText = "Waiting for the VPN agent...";
// What the window says of an agent whose process runs while its calls go unanswered.
inline constexpr const char* kNeritVpnAgentNotAnsweringText = "The VPN agent is running but not answering";
// What the status bar says of a session a lost agent reported, until the agent there is
// now tells its own.
inline constexpr const char* kNeritVpnSessionUnconfirmedText = "Sign-in not confirmed by the VPN agent";

bool neritVpnConsoleIsSessionReady(bool connected, const KaString& authStatus);
int neritVpnConsoleStatusTone(bool hasError, bool isReady);
bool neritVpnConsoleShouldShowLoading(bool connected, const KaString& authStatus, bool startupGraceOver);
// Runs exactly one action: console when ready, else loading when loading, else sign-in.
// An empty action is skipped.
void neritVpnConsoleOpenRelevantWindow(bool ready, bool loading, const std::function<void()>& openConsole,
                                       const std::function<void()>& openLoading,
                                       const std::function<void()>& openSignIn);

KaString neritVpnConsoleAuthStatusText(bool connected, const KaString& authStatus, const KaString& authError);
KaString neritVpnConsoleCatalogStatusText(const KaString& catalogStatus, const KaString& catalogError);
KaString neritVpnConsoleEndpointStatusText(const KaString& inspectedVpnId, const KaString& endpointStatus,
                                           const KaString& endpointError);
KaString neritVpnConsoleLoadingTitleText(bool connected, const KaString& authStatus);
KaString neritVpnConsoleLoadingDetailText(bool connected, const KaString& authStatus);
KaString neritVpnConsoleLoadingStatusText(bool connected, const KaString& authStatus, int tick);

bool neritVpnConsoleRemoteReady(int remoteState, const KaString& remoteDetail);
KaString neritVpnConsoleMonitorSummary(bool agentConnected, bool tunnelUp, int remoteState,
                                       const KaString& remoteDetail, const KaString& vpnName, const KaString& rxText,
                                       const KaString& txText, const KaString& dropText);
