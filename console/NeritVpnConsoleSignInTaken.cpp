#include "console/NeritVpnConsoleSignInTaken.h"

#include "console/agent/NeritVpnAgentProxy.h"

#include "core/runtime/KaTimer.h"

#include <utility>

NeritVpnSignInAgentWork neritVpnConsoleAgentQueuesWork(const NeritVpnAgentProxy& proxy) {
    const auto taken = [](const auto&... clients) { return (clients.requestCounts().taken + ...); };
    NeritVpnSignInAgentWork work;
    work.progress =
        taken(proxy.createTun, proxy.closeTun, proxy.connectWs, proxy.disconnectWs, proxy.clearLog, proxy.tunIsOpen,
              proxy.wsIsConnected, proxy.setRemoteConfig, proxy.loginUser, proxy.logoutUser, proxy.refreshVpnCatalog,
              proxy.refreshVpnEndpoints, proxy.setInspectedHotspot, proxy.setEndpointVpnState, proxy.connectHotspot,
              proxy.disconnectHotspot, proxy.requestShutdown);
    const auto signIns = proxy.loginUser.requestCounts();
    work.signInsQueued = signIns.queued;
    work.signInsTaken = signIns.taken;
    return work;
}

NeritVpnSignInLook neritVpnConsoleSignInLook(int sincePushMs, int sinceWorkMs, bool ownRequestOpen) {
    if (sincePushMs >= kNeritVpnSignInQueueLimitMs)
        return NeritVpnSignInLook::TakeBack;
    // Requests standing before the sign-in are no reason to take it back while the agent
    // works through them; an agent that shows no work is not taking requests.
    const bool agentWorks = ownRequestOpen || sinceWorkMs < kNeritVpnSignInStallMs;
    if (!agentWorks)
        return NeritVpnSignInLook::TakeBack;
    return sincePushMs >= kNeritVpnSignInStallMs ? NeritVpnSignInLook::WaitOnBusyAgent : NeritVpnSignInLook::Wait;
}

void NeritVpnConsoleSignInTaken::watch(TakeBack takeBack, WorkProbe probe) {
    takeBack_ = std::move(takeBack);
    probe_ = std::move(probe);
    pushed_ = Clock::now();
    lastWork_ = pushed_;
    progress_ = probe_ ? probe_().progress : 0;
    scheduleLook_();
}

void NeritVpnConsoleSignInTaken::callEnded() {
    callEnded_ = true;
}

void NeritVpnConsoleSignInTaken::scheduleLook_() {
    std::weak_ptr<NeritVpnConsoleSignInTaken> weak = weak_from_this();
    KaTimer::singleShot(kNeritVpnSignInLookMs, [weak] {
        if (const std::shared_ptr<NeritVpnConsoleSignInTaken> taken = weak.lock())
            taken->look_();
    });
}

void NeritVpnConsoleSignInTaken::look_() {
    // A call that ended first (answered, or its limit came before this turn) leaves no
    // look: whether the agent had the request then cannot be told.
    if (callEnded_ || decided_)
        return;
    const Clock::time_point now = Clock::now();
    const NeritVpnSignInAgentWork work = probe_ ? probe_() : NeritVpnSignInAgentWork{};
    if (work.progress != progress_) {
        progress_ = work.progress;
        lastWork_ = now;
    }
    const auto since = [now](Clock::time_point then) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
    };
    // Read after the push: whatever was queued by now, this request among it. Others' pushes
    // meanwhile only make the sign-in seem taken later, never earlier.
    if (queuedMark_ == 0)
        queuedMark_ = work.signInsQueued;
    if (queuedMark_ != 0 && work.signInsTaken >= queuedMark_) {
        // The agent has it: nothing to take back. Said slow once it has waited as long as a
        // request may go untaken.
        if (since(pushed_) >= kNeritVpnSignInStallMs) {
            decided_ = true;
            if (decided)
                decided(true);
            return;
        }
        scheduleLook_();
        return;
    }
    switch (neritVpnConsoleSignInLook(since(pushed_), since(lastWork_), work.ownRequestOpen)) {
    case NeritVpnSignInLook::Wait:
        break;
    case NeritVpnSignInLook::WaitOnBusyAgent:
        if (!busySaid_) {
            busySaid_ = true;
            if (waitsOnBusyAgent)
                waitsOnBusyAgent();
        }
        break;
    case NeritVpnSignInLook::TakeBack:
        decided_ = true;
        takenBack_ = takeBack_ && takeBack_();
        if (decided)
            decided(!takenBack_);
        return;
    }
    scheduleLook_();
}
