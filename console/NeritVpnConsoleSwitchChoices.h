#pragma once

// The user's switches of this machine's client, as the catalog's lock badges ask for them:
// one call in flight at a time, and every press the user's latest choice for its VPN. The
// agent serves its requests one after the other: a second request sent while it still works
// on the first would be taken only after its caller stopped waiting, and dropped. So presses
// made while a call is in flight are kept, the latest per VPN in the order of the presses,
// and once that call is answered (or ends unsent) the one switch they still need is sent.
// This machine is on one VPN at most: switching one on leaves the one it was on, and
// switching off a VPN it is not on changes nothing. The presses kept therefore come down to
// the VPN they leave it on (or none), and presses that cancel each other out send nothing
// more. Pure: the session sends what it answers.

#include "core/types/KaString.h"

#include <optional>
#include <vector>

// One switch: this machine onto a VPN, or off it.
struct NeritVpnSwitchChoice {
    // Trimmed.
    KaString vpnId;
    bool on = false;

    bool operator==(const NeritVpnSwitchChoice& other) const { return vpnId == other.vpnId && on == other.on; }
};

class NeritVpnConsoleSwitchChoices {
public:
    // Where the switch leaves this machine, from the VPN it is on (both trimmed, "" none).
    static KaString applied(const KaString& activeVpnId, const NeritVpnSwitchChoice& choice);

    // What a press on the VPN's badge asks for: on, unless the switches asked for so far
    // leave this machine on that VPN. base: the VPN it is on as far as the console knows
    // (the agent's active VPN, or where a switch the agent took and has not shown yet puts it).
    bool pressTurnsOn(const KaString& vpnId, const KaString& base) const;

    // Takes the user's choice: answers it when it is to be sent now (no call in flight; it
    // is then the call in flight); otherwise keeps it as the latest for its VPN and answers
    // nothing.
    std::optional<NeritVpnSwitchChoice> choose(const NeritVpnSwitchChoice& choice);

    // The call in flight ended. made: the agent took it (answered true, or its state shows
    // it); otherwise it refused it or never had it. activeVpnId: the agent's active VPN.
    // Answers the one switch to send now when the choices kept still need it (it is then the
    // call in flight); the choices kept are done with.
    std::optional<NeritVpnSwitchChoice> callEnded(bool made, const KaString& activeVpnId);

    // Nothing more will be sent of the choices kept (a sign-out); the call in flight goes on.
    // True when the choices kept still needed a switch.
    bool dropWaiting(const KaString& activeVpnId);
    // The agent is gone: no call is in flight any more and nothing is kept. True when the
    // choices kept still needed a switch (it is never sent).
    bool clear(const KaString& activeVpnId);

    const std::optional<NeritVpnSwitchChoice>& inFlight() const { return inFlight_; }
    // The switch the choices kept still need once the call in flight is made; none when that
    // call leaves this machine where they want it.
    std::optional<NeritVpnSwitchChoice> waiting(const KaString& activeVpnId) const;
    // The switch the badges show pending: the one waiting, else the one in flight.
    std::optional<NeritVpnSwitchChoice> latest(const KaString& activeVpnId) const;

private:
    // The VPN the choices kept leave this machine on, from base.
    KaString afterKept(const KaString& base) const;
    // The one switch that takes this machine from base to where the choices kept leave it.
    std::optional<NeritVpnSwitchChoice> keptSwitch(const KaString& base) const;

    std::optional<NeritVpnSwitchChoice> inFlight_;
    // The latest choice of each VPN pressed while a call was in flight, in the order of
    // those presses.
    std::vector<NeritVpnSwitchChoice> kept_;
};
