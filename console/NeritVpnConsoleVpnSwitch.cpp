/*
 * Tells when a pending switch counts as made and words what the console says of each outcome.
 * start() replaces whatever switch was pending, and madeBy() then measures the agent's active VPN
 * against it; the text functions hold no state.
 */
#include "console/NeritVpnConsoleVpnSwitch.h"

bool NeritVpnConsoleVpnSwitch::madeBy(const KaString& activeVpnId) const {
    if (!pending())
        return false;
    // start() trimmed vpnId, so the agent's id is trimmed too before they are compared. Switching
    // off counts as made once the active id is anything else, another VPN's or empty.
    const bool active = activeVpnId.trimmed() == vpnId;
    return on ? active : !active;
}

std::uint64_t NeritVpnConsoleVpnSwitch::start(const KaString& vpn, bool switchOn) {
    vpnId = vpn.trimmed();
    on = switchOn;
    unanswered = false;
    // The first switch gets 1. end() leaves the count alone, so an earlier call's serial no longer
    // matches after a new start.
    return ++serial;
}

KaString neritVpnConsoleSwitchRefusedText(const KaString& name, bool on) {
    return "Switching " + name + (on ? " on" : " off") + " was refused by the VPN agent.";
}

namespace {

KaString waitText(int ms) {
    // 2000 gives "2 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? KaString::number(ms / 1000) + " s" : KaString::number(ms) + " ms";
}

KaString switching(const KaString& name, bool on) {
    return "switching " + name + (on ? " on" : " off");
}

} // namespace

KaString neritVpnConsoleSwitchUnshownText(const KaString& name, bool on, int waitMs) {
    return "The VPN agent took " + switching(name, on) + ", but its state did not show it made within " +
           waitText(waitMs) + ".";
}

KaString neritVpnConsoleSwitchUnansweredText(const KaString& name, bool on, int limitMs) {
    return "The VPN agent has not answered " + switching(name, on) + " within " + waitText(limitMs) +
           "; it may still apply it.";
}

KaString neritVpnConsoleSwitchLostText(const KaString& name, bool on) {
    return "The VPN agent was lost before it answered " + switching(name, on) + ".";
}

KaString neritVpnConsoleSwitchNotSentText(const KaString& name, bool on) {
    return "The VPN agent was lost before " + switching(name, on) + " could be sent; it was not sent.";
}

KaString neritVpnConsoleSwitchWaitingLine(const KaString& name, bool on) {
    return "Next: " + name + (on ? " on" : " off") + ", once the VPN agent answers.";
}
