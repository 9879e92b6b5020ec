#include "console/NeritVpnConsoleVpnSwitch.h"

bool NeritVpnConsoleVpnSwitch::madeBy(const KaString& activeVpnId) const {
    if (!pending())
        return false;
    const bool active = activeVpnId.trimmed() == vpnId;
    return on ? active : !active;
}

std::uint64_t NeritVpnConsoleVpnSwitch::start(const KaString& vpn, bool switchOn) {
    vpnId = vpn.trimmed();
    on = switchOn;
    return ++serial;
}

KaString neritVpnConsoleSwitchRefusedText(const KaString& name, bool on) {
    return "Switching " + name + (on ? " on" : " off") + " was refused by the VPN agent.";
}

KaString neritVpnConsoleSwitchUnshownText(const KaString& name, bool on, int waitMs) {
    const KaString wait =
        waitMs % 1000 == 0 ? KaString::number(waitMs / 1000) + " s" : KaString::number(waitMs) + " ms";
    return "The VPN agent took switching " + name + (on ? " on" : " off") +
           ", but its state did not show it made within " + wait + ".";
}
