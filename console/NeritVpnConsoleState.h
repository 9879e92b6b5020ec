#pragma once

// The console's session record, owned by the controller for the whole run and read
// and written only on the GUI thread.

#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsoleSwitchChoices.h"
#include "console/NeritVpnConsoleVpnSwitch.h"

#include "core/types/KaJsonArray.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstdint>
#include <memory>

class NeritVpnAgentProxy;
class NeritVpnConsoleClient;

// Which top-level window the window choice last brought up.
enum NeritVpnShownWindow : int {
    kNeritVpnShownNone = -1,
    kNeritVpnShownSignIn = 0,
    kNeritVpnShownLoading = 1,
    kNeritVpnShownConsole = 2,
};

struct NeritVpnConsoleState {
    bool agentConnected = false;
    bool tunOpen = false;
    bool filterSyncSuppressed = false;
    bool initialDelayElapsed = false;
    int wsStateCode = 2;
    KaString wsStateDetail = "Disconnected";
    int rxCount = 0;
    int txCount = 0;
    int dropCount = 0;
    int shownWindow = kNeritVpnShownNone;
    int loadingTick = 0;

    // Calls in flight hold their own reference, so a drop during a call frees nothing
    // the call still uses.
    std::shared_ptr<NeritVpnAgentProxy> agentProxy;
    // A child of the console window's central widget while connected.
    NeritVpnConsoleClient* consoleClient = nullptr;
    // Counts connections, so that a call's continuation can tell it outlived its agent.
    std::uint64_t connectionGeneration = 0;
    // The connected agent's process (pid and start time): it is lost only when that process
    // ends, not when the registry stops listing it.
    std::uint32_t agentPid = 0;
    std::uint64_t agentStartTicks = 0;
    // The agent's process runs, but the last call it was sent ended unanswered (or it
    // stopped telling the registry it lives): what the window says instead of its session.
    bool agentNotAnswering = false;
    // Why the agent found cannot be used (it runs under another account, or its objects
    // belong to one): what the loading window says instead of looking for an agent. Empty
    // while none is found, or once one is connected.
    KaString agentUnusableText;
    // The connected agent's sign-in request queue can be read by every account of the
    // machine (its mode lets others read it).
    bool signInChannelOpenToAll = false;

    KaString localClientId;
    KaString rememberedBaseUrl;
    KaString rememberedEmail;
    KaList<KaString> emailHistory;

    KaString authStatus = "logged_out";
    KaString baseUrl = kNeritVpnDefaultBaseUrl;
    KaString email;
    KaString displayName;
    KaString workspaceId;
    KaString role;
    KaString authError;
    KaString lastActiveHotspotId;
    KaString pendingHotspotId;
    // "Connected to " and the VPN's name, for the status bar when no tray shows it.
    KaString connectedNoticeText;
    // What the status bar says before the session's texts while it holds: the settings
    // file found unreadable at start, the settings file that saves do not reach, where the
    // settings went, and filter keys the last push could not deliver.
    KaString settingsNoticeText;
    // Where the settings went when the home cannot hold them (or that none can).
    KaString settingsPlaceNoticeText;
    KaString settingsSaveNoticeText;
    KaString filterNoticeText;
    // Counts authState payloads, so that a sign-in call can tell none came.
    std::uint64_t authStateCount = 0;
    // The e-mail address of the last sign-in this window sent (trimmed); empty before the
    // first and after Logout. Only a session of this address is remembered.
    KaString signInEmail;
    // The base URL that sign-in sent (trimmed): kept when the agent names one the sign-in
    // form could not have sent.
    KaString signInBaseUrl;
    // The address the console last said the agent is signed in as, when it is not the last
    // one signed in from this window (signInEmail, else the remembered one); empty otherwise.
    KaString foreignSignInEmail;
    // A sign-in this window sent whose outcome the agent has not told yet.
    bool signInAwaited = false;
    // That sign-in's call ended unanswered while the agent held its request: the agent's
    // outcome is still to come, past the call's time limit.
    bool signInSlow = false;
    // That sign-in's request waits in the agent's queue while the agent works through the
    // requests before it: the window says the sign-in waits its turn.
    bool signInWaitsOnAgent = false;
    // The sign-in this account sent last whose outcome no console of it has seen: this
    // run's, or the one the settings kept from a console that ended first (address trimmed,
    // and the base URL sent). A session the agent reports for that address is this user's.
    KaString pendingSignInEmail;
    KaString pendingSignInBaseUrl;
    // What the sign-in window says of a session that ended without this console asking
    // (another console or account, or the agent itself); empty otherwise.
    KaString sessionEndedText;
    // The session shown is the one a lost agent reported: the agent connected now has not
    // told its own sign-in state.
    bool sessionUnconfirmed = false;

    KaString catalogStatus = "idle";
    KaString catalogError;
    KaJsonArray catalogRows;
    KaString inspectedHotspotId;
    KaString activeHotspotId;
    KaString endpointStatus = "idle";
    KaString endpointError;
    KaString endpointsHotspotId;
    KaJsonArray endpointRows;
    // Counts vpnEndpointsState payloads, so that a device switch can tell none came.
    std::uint64_t endpointsStateCount = 0;

    // Set when the agent is lost: the rows are the lost agent's until the next agent
    // publishes the list, and the list says so instead of "ready".
    bool catalogAwaitsAgent = false;
    bool endpointsAwaitAgent = false;
    // A switch the agent did not take, or a choice never sent: said on the catalog card
    // until the user's next press there.
    KaString catalogSwitchError;
    // This console's switch of this machine's client that the badges show pending: the
    // user's latest choice, until the agent shows it made.
    NeritVpnConsoleVpnSwitch vpnSwitch;
    // The switch call in flight and the choice that waits for it.
    NeritVpnConsoleSwitchChoices switchChoices;
    KaString endpointSwitchError;
    // A device switch past its call's limit that the agent holds: said on the users card
    // until the agent's next list of them or its late answer.
    bool endpointSwitchUnanswered = false;
};
