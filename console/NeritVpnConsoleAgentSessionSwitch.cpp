// What the session does with a switch whose call passed its limit while the agent held
// the request: it waits for the agent's late answer (or its state, or its loss) instead of
// calling the switch failed, and says the answer when it comes.

#include "console/NeritVpnConsoleAgentSession.h"

#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "core/runtime/KaCoreApplication.h"

#include <utility>

void NeritVpnConsoleAgentSession::listenForLateSwitchAnswers() {
    const std::shared_ptr<NeritVpnAgentProxy> proxy = state_.agentProxy;
    if (!proxy || lateSwitchesFrom_.lock() == proxy)
        return;
    lateSwitchesFrom_ = proxy;
    lateSwitches_.clear();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    std::weak_ptr<NeritVpnAgentProxy> from = proxy;
    KaCoreApplication* loop = loop_;
    // Told on the thread that delivers the answer: taken on a task of the GUI loop.
    proxy->setEndpointVpnState.onLateAnswer(
        [weak, from, loop](std::uint64_t callId, bool ok, const KaString& error, bool value) {
            loop->postEssentialEvent([weak, from, callId, ok, error, value] {
                const auto self = weak.lock();
                if (self && *self)
                    (*self)->takeLateSwitchAnswer(from.lock(), callId, ok, error, value);
            });
        });
}

void NeritVpnConsoleAgentSession::awaitLateSwitchAnswer(std::uint64_t callId, LateSwitch pressed) {
    // The route remembers a bounded number of given-up calls; so does this.
    if (lateSwitches_.size() >= 64)
        lateSwitches_.erase(lateSwitches_.begin());
    lateSwitches_[callId] = std::move(pressed);
}

void NeritVpnConsoleAgentSession::takeLateSwitchAnswer(const std::shared_ptr<NeritVpnAgentProxy>& from,
                                                       std::uint64_t callId, bool ok, const KaString& error,
                                                       bool value) {
    if (!from || from != state_.agentProxy || !state_.agentConnected)
        return;
    const auto found = lateSwitches_.find(callId);
    if (found == lateSwitches_.end())
        return;
    const LateSwitch pressed = found->second;
    lateSwitches_.erase(found);
    const bool taken = ok && value;
    // An answer of the server's own with an error is a failure; false alone a refusal.
    const KaString failure = ok ? KaString() : (error.empty() ? KaString("no reason given") : error);
    if (!pressed.client) {
        if (pressed.serial != deviceSwitchSerial_)
            return;
        if (taken) {
            // Taken: the agent's next list of the users shows it.
            if (state_.endpointSwitchUnanswered) {
                state_.endpointSwitchUnanswered = false;
                run(hooks_.deviceListUpdate);
                run(hooks_.centralRefresh);
            }
            return;
        }
        endDeviceSwitch(pressed, failure.empty(), failure);
        return;
    }
    if (!state_.vpnSwitch.isPending(pressed.serial))
        return;
    if (taken) {
        state_.vpnSwitch.unanswered = false;
        boundSwitchState(pressed.serial);
        run(hooks_.catalogListUpdate);
        run(hooks_.centralRefresh);
        return;
    }
    const KaString name = neritVpnConsoleDisplayName(state_.catalogRows, pressed.vpnId);
    log(failure.empty() ? neritVpnConsoleSwitchRefusedText(name, pressed.on)
                        : neritVpnConsoleSwitchFailureText(name, pressed.on, failure));
    if (state_.pendingHotspotId == pressed.pending)
        state_.pendingHotspotId.clear();
    state_.catalogSwitchError =
        failure.empty() ? KaString(kNeritVpnSwitchRefusedLine) : neritVpnConsoleSwitchFailureLine(failure);
    endSwitch();
}

void NeritVpnConsoleAgentSession::forgetLateSwitchAnswers() {
    lateSwitches_.clear();
    lateSwitchesFrom_.reset();
    if (state_.vpnSwitch.pending() && state_.vpnSwitch.unanswered)
        log(neritVpnConsoleSwitchLostText(neritVpnConsoleDisplayName(state_.catalogRows, state_.vpnSwitch.vpnId),
                                          state_.vpnSwitch.on));
    state_.endpointSwitchUnanswered = false;
}

void NeritVpnConsoleAgentSession::endDeviceSwitch(const LateSwitch& pressed, bool refused, const KaString& error) {
    const KaString name = deviceName(pressed.deviceId);
    log(refused ? neritVpnConsoleSwitchRefusedText(name, pressed.on)
                : neritVpnConsoleSwitchFailureText(name, pressed.on, error));
    if (pressed.serial != deviceSwitchSerial_)
        return;
    // The users card's "Refreshing" waited for a list the agent will not send.
    if (state_.endpointsStateCount == pressed.endpointsStates)
        state_.endpointStatus = pressed.statusBefore;
    if (!pressed.pending.empty() && state_.pendingHotspotId == pressed.pending)
        state_.pendingHotspotId.clear();
    state_.endpointSwitchUnanswered = false;
    state_.endpointSwitchError =
        refused ? KaString(kNeritVpnSwitchRefusedLine) : neritVpnConsoleSwitchFailureLine(error);
    run(hooks_.deviceListUpdate);
    run(hooks_.centralRefresh);
}
