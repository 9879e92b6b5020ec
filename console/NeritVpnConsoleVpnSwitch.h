#pragma once

// This console's switch of this machine's client onto or off one VPN: asked for by a
// release on the VPN's lock badge, shown pending on that badge until the agent's state
// says it is made (the agent's active VPN), and ended too when the agent refused the call
// or did not take it. A call past its limit that the agent took is no failure: the agent
// may still apply it, so the badge stays pending until its state, its late answer or its
// loss says what became of it. The badge never shows a switch made that the agent does
// not show.

#include "core/types/KaString.h"

#include <cstdint>

// The limit of one switch's call.
inline constexpr int kNeritVpnSwitchCallLimitMs = 2000;
// How long a switch the agent took (answered true) may wait for the agent's state to show
// it before the card says the state does not.
inline constexpr int kNeritVpnSwitchStateWaitMs = 5000;

// The card's line for a switch the agent answered false to.
inline constexpr const char* kNeritVpnSwitchRefusedLine = "Switch refused by the VPN agent.";
// The card's line for a switch the agent took whose state never came to show it. The
// card's lines fit its 300 px at the fonts' own sizes; the Monitor log says the whole.
inline constexpr const char* kNeritVpnSwitchUnshownLine = "Switch taken, but not shown by the agent.";
// The card's line for a switch whose call passed its limit with the agent holding it.
inline constexpr const char* kNeritVpnSwitchUnansweredLine = "No answer yet: the switch may still apply.";
// The card's line for a choice that waited for the switch before it when the agent was lost.
inline constexpr const char* kNeritVpnSwitchNotSentLine = "Not sent: the VPN agent was lost.";

struct NeritVpnConsoleVpnSwitch {
    // The VPN switched (trimmed); empty while no switch is pending.
    KaString vpnId;
    bool on = false;
    // Its call passed its limit with the agent holding the request: it waits for the
    // agent's state or late answer.
    bool unanswered = false;
    // Counts the switches asked for, so that a call's outcome can tell whether its switch
    // is still the pending one.
    std::uint64_t serial = 0;

    bool pending() const { return !vpnId.empty(); }
    // The agent's active VPN shows the switch made: on that VPN, or (switching off) not.
    bool madeBy(const KaString& activeVpnId) const;
    // Starts a switch; answers its serial.
    std::uint64_t start(const KaString& vpn, bool switchOn);
    // Ends the pending switch (whichever it is).
    void end() {
        vpnId.clear();
        unanswered = false;
    }
    // True when the switch with that serial is the one pending.
    bool isPending(std::uint64_t switchSerial) const { return pending() && serial == switchSerial; }
};

// What one switch's call came to.
struct NeritVpnSwitchCall {
    // Answered true.
    bool taken = false;
    // The client's last error; empty when not taken means the agent answered false.
    KaString error;
    // Past its limit with the agent holding the request (not taken back unread).
    bool unanswered = false;
    // The last request sent, which a late answer names.
    std::uint64_t callId = 0;
};

// What the Monitor log says of a switch the agent answered false to, of one it took
// whose state did not come to show it within waitMs, of one it has not answered within
// the call's limit, and of one whose agent was lost before it answered (name: the VPN's
// or the device's name as the lists show it).
KaString neritVpnConsoleSwitchRefusedText(const KaString& name, bool on);
KaString neritVpnConsoleSwitchUnshownText(const KaString& name, bool on, int waitMs);
KaString neritVpnConsoleSwitchUnansweredText(const KaString& name, bool on, int limitMs);
KaString neritVpnConsoleSwitchLostText(const KaString& name, bool on);
// What the Monitor log says of a choice that waited for the switch before it when the agent
// was lost: it is never sent.
KaString neritVpnConsoleSwitchNotSentText(const KaString& name, bool on);
// The card's line for a choice that waits for the switch call in flight.
KaString neritVpnConsoleSwitchWaitingLine(const KaString& name, bool on);
