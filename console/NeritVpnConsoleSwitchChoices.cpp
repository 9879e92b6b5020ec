/*
 * Reduces a run of badge presses to at most one further switch. A choice is either sent at once or
 * kept; when the call ends, the kept choices are replayed in order over the VPN the machine is
 * then on, and only the difference is sent.
 */
#include "console/NeritVpnConsoleSwitchChoices.h"

#include <algorithm>

KaString NeritVpnConsoleSwitchChoices::applied(const KaString& activeVpnId, const NeritVpnSwitchChoice& choice) {
    if (choice.on)
        return choice.vpnId;
    // Switching off a VPN the machine is not on leaves it where it is.
    return activeVpnId == choice.vpnId ? KaString() : activeVpnId;
}

KaString NeritVpnConsoleSwitchChoices::afterKept(const KaString& base) const {
    KaString active = base;
    for (const NeritVpnSwitchChoice& choice : kept_)
        active = applied(active, choice);
    return active;
}

std::optional<NeritVpnSwitchChoice> NeritVpnConsoleSwitchChoices::keptSwitch(const KaString& base) const {
    const KaString wanted = afterKept(base);
    if (wanted == base)
        return std::nullopt;
    // Since wanted differs from base, base names a VPN here, and that is the one to switch off.
    if (wanted.empty())
        return NeritVpnSwitchChoice{base, false};
    return NeritVpnSwitchChoice{wanted, true};
}

bool NeritVpnConsoleSwitchChoices::pressTurnsOn(const KaString& vpnId, const KaString& base) const {
    // With A active and a switch to B in flight, this is B: a press on B then asks for off, a
    // press on A for on.
    const KaString from = inFlight_ ? applied(base.trimmed(), *inFlight_) : base.trimmed();
    return afterKept(from) != vpnId.trimmed();
}

std::optional<NeritVpnSwitchChoice> NeritVpnConsoleSwitchChoices::choose(const NeritVpnSwitchChoice& choice) {
    if (!inFlight_) {
        inFlight_ = choice;
        return choice;
    }
    // Removed and appended, not updated in place: after A, B, A the last press must win.
    std::erase_if(kept_, [&](const NeritVpnSwitchChoice& kept) { return kept.vpnId == choice.vpnId; });
    kept_.push_back(choice);
    return std::nullopt;
}

std::optional<NeritVpnSwitchChoice> NeritVpnConsoleSwitchChoices::callEnded(bool made, const KaString& activeVpnId) {
    if (!inFlight_)
        return std::nullopt;
    const KaString active = activeVpnId.trimmed();
    const KaString base = made ? applied(active, *inFlight_) : active;
    // Must run before the clear, as it reads the kept choices.
    inFlight_ = keptSwitch(base);
    kept_.clear();
    return inFlight_;
}

bool NeritVpnConsoleSwitchChoices::dropWaiting(const KaString& activeVpnId) {
    const bool needed = waiting(activeVpnId).has_value();
    kept_.clear();
    return needed;
}

bool NeritVpnConsoleSwitchChoices::clear(const KaString& activeVpnId) {
    // Runs before the reset: without a call in flight, waiting() answers nothing.
    const bool needed = dropWaiting(activeVpnId);
    inFlight_.reset();
    return needed;
}

std::optional<NeritVpnSwitchChoice> NeritVpnConsoleSwitchChoices::waiting(const KaString& activeVpnId) const {
    if (!inFlight_ || kept_.empty())
        return std::nullopt;
    return keptSwitch(applied(activeVpnId.trimmed(), *inFlight_));
}

std::optional<NeritVpnSwitchChoice> NeritVpnConsoleSwitchChoices::latest(const KaString& activeVpnId) const {
    if (std::optional<NeritVpnSwitchChoice> next = waiting(activeVpnId))
        return next;
    return inFlight_;
}
