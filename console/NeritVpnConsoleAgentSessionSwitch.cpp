// The session's switches of access to a VPN: this machine's client from the catalog's lock
// badges (one call in flight at a time, every press the user's latest choice; see
// NeritVpnConsoleSwitchChoices) and a device's from the users card. A switch whose call
// passed its limit while the agent held the request is no failure: the session waits for the
// agent's late answer (or its state, or its loss) and says the answer when it comes.

#include "console/NeritVpnConsoleAgentSession.h"

#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleSwitchChoices.h"
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "core/runtime/KaTimer.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcRequestTicket.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace {

// The pause between two pushes of a switch into a queue that looked full.
constexpr int kSwitchFullQueuePauseMs = 50;

// A switch as pressed, asked of the agent once. A queue that only looks full (a write
// sequence another account forged, elements its consumer was never woken for) is passed
// over by its consumer once a refused push has woken it: the push is tried again while the
// call's time lasts, so that a press is not lost to what the queue showed a moment before.
NeritVpnSwitchCall callSwitch(NeritVpnAgentProxy& proxy, const KaString& deviceId, const KaString& vpnId, bool enable,
                              int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    NeritVpnSwitchCall outcome;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int callMs = static_cast<int>(std::max<std::int64_t>(1, left));
        outcome.callId = 0;
        const auto note = [&outcome](const ka::ipc::RpcRequestTicket& ticket) { outcome.callId = ticket.callId; };
        if (proxy.setEndpointVpnState.call(deviceId, vpnId, enable, callMs, note)) {
            outcome.taken = true;
            return outcome;
        }
        outcome.error = proxy.setEndpointVpnState.lastError();
        if (outcome.error != ka::ipc::RpcClientCore::kQueueFullText ||
            Clock::now() + std::chrono::milliseconds(kSwitchFullQueuePauseMs) >= deadline) {
            // Past its limit with the request in the agent's hands (not taken back unread):
            // the agent may still apply it, and answer late.
            const ka::ipc::RpcClientCore::Outcome call = proxy.setEndpointVpnState.lastOutcome();
            outcome.unanswered = outcome.error == ka::ipc::RpcClientCore::kTimeoutText && outcome.callId != 0 &&
                                 !call.answered && !call.takenBack;
            return outcome;
        }
        KaEventLoop::kasleep(kSwitchFullQueuePauseMs);
    }
}

// The agent's active VPN shows the switch made.
bool shownMade(const NeritVpnSwitchChoice& choice, const KaString& activeVpnId) {
    const bool active = activeVpnId.trimmed() == choice.vpnId;
    return choice.on ? active : !active;
}

} // namespace

bool NeritVpnConsoleAgentSession::showsSwitch(const NeritVpnSwitchChoice& choice) const {
    const NeritVpnConsoleVpnSwitch& shown = state_.vpnSwitch;
    return shown.pending() && shown.vpnId == choice.vpnId && shown.on == choice.on;
}

void NeritVpnConsoleAgentSession::pressClientSwitch(const KaString& vpnId) {
    switchClient(vpnId, state_.switchChoices.pressTurnsOn(vpnId, switchBase()));
}

KaString NeritVpnConsoleAgentSession::switchBase() const {
    const KaString active = state_.activeHotspotId.trimmed();
    // The badge of a switch the agent took still spins until its state shows it: a press on
    // it takes that switch back.
    if (!state_.switchChoices.inFlight() && state_.vpnSwitch.pending())
        return NeritVpnConsoleSwitchChoices::applied(active, {state_.vpnSwitch.vpnId, state_.vpnSwitch.on});
    return active;
}

void NeritVpnConsoleAgentSession::switchClient(const KaString& vpnId, bool enable) {
    const KaString clientId = state_.localClientId.trimmed();
    if (!canReachAgent() || vpnId.trimmed().empty() || clientId.empty())
        return;
    state_.catalogSwitchError.clear();
    const std::optional<NeritVpnSwitchChoice> now = state_.switchChoices.choose({vpnId.trimmed(), enable});
    showLatestSwitch();
    if (now) {
        sendClientSwitch(*now);
        return;
    }
    // Kept until the call in flight ends: the card says what comes next.
    noteSwitchState();
    run(hooks_.catalogListUpdate);
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::showLatestSwitch() {
    const std::optional<NeritVpnSwitchChoice> latest = state_.switchChoices.latest(state_.activeHotspotId);
    if (!latest)
        return;
    // The connected notice stays quiet while the VPN switched to (or left) is pending.
    state_.pendingHotspotId = latest->on ? latest->vpnId : state_.activeHotspotId.trimmed();
    NeritVpnConsoleVpnSwitch& shown = state_.vpnSwitch;
    // The badge shows the switch pending, never made, until the agent's state says so.
    if (!shown.pending() || shown.vpnId != latest->vpnId || shown.on != latest->on) {
        shown.start(latest->vpnId, latest->on);
        if (hooks_.markPendingVpn)
            hooks_.markPendingVpn(shown.vpnId);
    }
    shown.unanswered = switchCallHeld_ && state_.switchChoices.inFlight() == latest;
}

void NeritVpnConsoleAgentSession::sendClientSwitch(const NeritVpnSwitchChoice& choice) {
    const std::uint64_t call = ++switchCalls_;
    switchCall_ = call;
    switchCallHeld_ = false;
    run(hooks_.catalogListUpdate);
    listenForLateAnswers();
    auto outcome = std::make_shared<NeritVpnSwitchCall>();
    postCall(
        [clientId = state_.localClientId, choice, outcome](NeritVpnAgentProxy& proxy) {
            *outcome = callSwitch(proxy, clientId, choice.vpnId, choice.on, kNeritVpnSwitchCallLimitMs);
        },
        [this, call, choice, pending = state_.pendingHotspotId, outcome](bool current) {
            clientSwitchReturned(call, choice, pending, *outcome, current);
        });
}

void NeritVpnConsoleAgentSession::clientSwitchReturned(std::uint64_t call, const NeritVpnSwitchChoice& choice,
                                                       const KaString& pending, const NeritVpnSwitchCall& outcome,
                                                       bool current) {
    if (outcome.taken) {
        // Taken: the agent's state ends the wait, or the bound does.
        if (showsSwitch(choice))
            boundSwitchState(state_.vpnSwitch.serial);
        endClientSwitchCall(call, true);
        return;
    }
    const KaString name = neritVpnConsoleDisplayName(state_.catalogRows, choice.vpnId);
    // The agent went while it held the request: what became of it cannot be told.
    if (outcome.unanswered && !current) {
        log(neritVpnConsoleSwitchLostText(name, choice.on));
        return;
    }
    if (outcome.unanswered) {
        // Not a failure: the agent holds the request. Its state, its late answer or its loss
        // says what became of the switch; the badge stays pending till then, and nothing more
        // is sent meanwhile.
        log(neritVpnConsoleSwitchUnansweredText(name, choice.on, kNeritVpnSwitchCallLimitMs));
        if (call != switchCall_)
            return;
        switchCallHeld_ = true;
        awaitLateSwitchAnswer(outcome.callId,
                              {true, 0, call, choice.vpnId, KaString(), choice.on, pending, KaString(), 0});
        if (showsSwitch(choice))
            state_.vpnSwitch.unanswered = true;
        run(hooks_.catalogListUpdate);
        run(hooks_.centralRefresh);
        return;
    }
    // Refused (answered false) or never had (taken back unread, not sent): no state of the
    // agent's will end the wait. Of an agent lost since, the log alone says it.
    const bool refused = outcome.error.empty();
    if (!current) {
        log(refused ? neritVpnConsoleSwitchRefusedText(name, choice.on)
                    : neritVpnConsoleSwitchFailureText(name, choice.on, outcome.error));
        return;
    }
    clientSwitchFailed(choice, pending, refused, outcome.error);
    endClientSwitchCall(call, false);
}

void NeritVpnConsoleAgentSession::clientSwitchFailed(const NeritVpnSwitchChoice& choice, const KaString& pending,
                                                     bool refused, const KaString& error) {
    const KaString name = neritVpnConsoleDisplayName(state_.catalogRows, choice.vpnId);
    log(refused ? neritVpnConsoleSwitchRefusedText(name, choice.on)
                : neritVpnConsoleSwitchFailureText(name, choice.on, error));
    // Said on the card even when a later choice is shown pending: every press's outcome is.
    state_.catalogSwitchError =
        refused ? KaString(kNeritVpnSwitchRefusedLine) : neritVpnConsoleSwitchFailureLine(error);
    if (showsSwitch(choice)) {
        if (state_.pendingHotspotId == pending)
            state_.pendingHotspotId.clear();
        endSwitch();
        return;
    }
    run(hooks_.catalogListUpdate);
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::endClientSwitchCall(std::uint64_t call, bool made) {
    if (call == 0 || call != switchCall_)
        return;
    switchCall_ = 0;
    switchCallHeld_ = false;
    if (const std::optional<NeritVpnSwitchChoice> next = state_.switchChoices.callEnded(made, state_.activeHotspotId)) {
        showLatestSwitch();
        sendClientSwitch(*next);
        return;
    }
    // Choices kept that came to nothing more: their badge shows the agent's state.
    noteSwitchState();
    run(hooks_.catalogListUpdate);
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::noteSwitchState() {
    const KaString active = state_.activeHotspotId.trimmed();
    // The agent shows the switch it holds past its call's limit made: it has done it, and
    // only its answer is left, so the next switch may go.
    const std::optional<NeritVpnSwitchChoice>& flying = state_.switchChoices.inFlight();
    if (switchCallHeld_ && flying && shownMade(*flying, active))
        endClientSwitchCall(switchCall_, true);
    // A choice still waiting for the call in flight is not made by what the agent shows now.
    if (!state_.switchChoices.waiting(active) && state_.vpnSwitch.madeBy(active))
        endSwitch();
}

void NeritVpnConsoleAgentSession::endSwitch() {
    if (!state_.vpnSwitch.pending())
        return;
    const KaString vpnId = state_.vpnSwitch.vpnId;
    state_.vpnSwitch.end();
    if (hooks_.endPendingVpn)
        hooks_.endPendingVpn(vpnId);
    run(hooks_.catalogListUpdate);
    run(hooks_.deviceListUpdate);
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::boundSwitchState(std::uint64_t serial) {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const int waitMs = switchStateWaitMs;
    KaTimer::singleShot(waitMs, [weak, serial, waitMs] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        NeritVpnConsoleAgentSession& session = **self;
        NeritVpnConsoleState& state = session.state_;
        if (!state.vpnSwitch.isPending(serial))
            return;
        session.log(neritVpnConsoleSwitchUnshownText(
            neritVpnConsoleDisplayName(state.catalogRows, state.vpnSwitch.vpnId), state.vpnSwitch.on, waitMs));
        state.catalogSwitchError = kNeritVpnSwitchUnshownLine;
        session.endSwitch();
    });
}

void NeritVpnConsoleAgentSession::switchDevice(const KaString& deviceId, bool enable) {
    if (!canReachAgent() || state_.inspectedHotspotId.empty())
        return;
    const KaString statusBefore = state_.endpointStatus;
    state_.endpointStatus = state_.endpointRows.empty() ? "loading" : "refreshing";
    state_.endpointError.clear();
    state_.endpointSwitchError.clear();
    state_.endpointSwitchUnanswered = false;
    run(hooks_.deviceListUpdate);
    if (deviceId.trimmed() == state_.localClientId.trimmed())
        state_.pendingHotspotId = enable ? state_.inspectedHotspotId.trimmed() : state_.activeHotspotId.trimmed();
    listenForLateAnswers();
    const std::uint64_t serial = ++deviceSwitchSerial_;
    auto outcome = std::make_shared<NeritVpnSwitchCall>();
    postCall(
        [deviceId, vpnId = state_.inspectedHotspotId, enable, outcome](NeritVpnAgentProxy& proxy) {
            *outcome = callSwitch(proxy, deviceId, vpnId, enable, kNeritVpnSwitchCallLimitMs);
        },
        [this, deviceId, enable, outcome, statusBefore, serial, vpnId = state_.inspectedHotspotId,
         payloads = state_.endpointsStateCount, pending = state_.pendingHotspotId](bool current) {
            if (outcome->taken)
                return;
            if (outcome->unanswered && !current) {
                log(neritVpnConsoleSwitchLostText(deviceName(deviceId), enable));
                return;
            }
            if (outcome->unanswered) {
                // The agent holds it: its next list of the users, or its late answer, tells.
                log(neritVpnConsoleSwitchUnansweredText(deviceName(deviceId), enable, kNeritVpnSwitchCallLimitMs));
                awaitLateSwitchAnswer(outcome->callId,
                                      {false, serial, 0, vpnId, deviceId, enable, pending, statusBefore, payloads});
                if (serial == deviceSwitchSerial_ && state_.endpointsStateCount == payloads) {
                    state_.endpointSwitchUnanswered = true;
                    run(hooks_.deviceListUpdate);
                    run(hooks_.centralRefresh);
                }
                return;
            }
            endDeviceSwitch({false, serial, 0, vpnId, deviceId, enable, pending, statusBefore, payloads},
                            outcome->error.empty(), outcome->error);
        });
}

void NeritVpnConsoleAgentSession::listenForLateAnswers() {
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
    // A question to a silent agent answered late says it answers again.
    proxy->wsIsConnected.onLateAnswer([weak, from, loop](std::uint64_t, bool, const KaString&, bool) {
        loop->postEssentialEvent([weak, from] {
            const auto self = weak.lock();
            if (self && *self && from.lock() == (*self)->state_.agentProxy)
                (*self)->agentAnsweredLate();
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
    agentAnsweredLate();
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
    const NeritVpnSwitchChoice choice{pressed.vpnId, pressed.on};
    // A call the agent's state already ended (shown made) has nothing left to decide.
    if (pressed.call != switchCall_) {
        const KaString name = neritVpnConsoleDisplayName(state_.catalogRows, pressed.vpnId);
        if (!taken)
            log(failure.empty() ? neritVpnConsoleSwitchRefusedText(name, pressed.on)
                                : neritVpnConsoleSwitchFailureText(name, pressed.on, failure));
        return;
    }
    if (taken) {
        if (showsSwitch(choice)) {
            state_.vpnSwitch.unanswered = false;
            boundSwitchState(state_.vpnSwitch.serial);
        }
        endClientSwitchCall(pressed.call, true);
        return;
    }
    clientSwitchFailed(choice, pressed.pending, failure.empty(), failure);
    endClientSwitchCall(pressed.call, false);
}

void NeritVpnConsoleAgentSession::forgetLateSwitchAnswers() {
    lateSwitches_.clear();
    lateSwitchesFrom_.reset();
    const std::optional<NeritVpnSwitchChoice>& flying = state_.switchChoices.inFlight();
    if (switchCallHeld_ && flying)
        log(neritVpnConsoleSwitchLostText(neritVpnConsoleDisplayName(state_.catalogRows, flying->vpnId), flying->on));
    // What waited for the call in flight is never sent.
    if (const std::optional<NeritVpnSwitchChoice> next = state_.switchChoices.waiting(state_.activeHotspotId)) {
        log(neritVpnConsoleSwitchNotSentText(neritVpnConsoleDisplayName(state_.catalogRows, next->vpnId), next->on));
        state_.catalogSwitchError = kNeritVpnSwitchNotSentLine;
    }
    state_.switchChoices.clear(state_.activeHotspotId);
    switchCall_ = 0;
    switchCallHeld_ = false;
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
