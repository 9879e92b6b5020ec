#pragma once

// The session the stand-in agent plays: sign-in state, VPN catalog, devices per VPN and
// this machine's client, changed by the procedures and reported through the signals the
// way the console reads them. A state change with an outcome (sign-in, loading a list,
// bringing the link up) is published in two steps, the second after the script's
// stepDelayMs; a later change of the same kind cancels a pending second step.
//
// A script without credentials plays no session: nothing is published at start, every
// id is accepted and the procedures answer true (the plain stand-in of the link tests).

#include "support/neritvpn_test_agent_script.h"
#include "support/neritvpn_test_agent_signals.h"

#include <functional>

namespace neritvpn::test {

class AgentWorld {
public:
    using Later = std::function<void(int delayMs, std::function<void()> step)>;

    // What loginUser's arguments matched, the only thing ever recorded of them.
    struct LoginCheck {
        bool baseUrl = false;
        bool email = false;
        bool password = false;
    };

    AgentWorld(const AgentScript& script, AgentSignals& signals, Later later);

    void start();
    LoginCheck check(const KaString& baseUrl, const KaString& email, const KaString& password) const;

    bool login(const KaString& baseUrl, const KaString& email, const LoginCheck& check);
    bool logout();
    bool clearLog();
    bool setRemoteConfig(const KaString& key, const KaString& value);
    bool refreshCatalog();
    bool inspect(const KaString& vpnId);
    bool setEndpointVpnState(const KaString& deviceId, const KaString& vpnId, bool enabled);
    bool connectVpn(const KaString& vpnId);
    bool disconnectVpn();
    bool setTun(bool open);
    bool setLink(bool up);
    bool tunOpen() const { return tunOpen_; }
    bool linkUp() const { return wsCode_ == 1; }

private:
    bool signedIn() const { return !script_.playsSession || authStatus_ == "ready"; }
    const KaJsonObject* catalogRow(const KaString& vpnId) const;
    bool knownVpn(const KaString& vpnId) const;
    KaString vpnName(const KaString& vpnId) const;
    bool isLocalClient(const KaString& deviceId) const;
    bool switchLocalClient(const KaString& vpnId, bool enabled);
    void markLocalClientRows();

    void publishAuth();
    void publishCatalog(const KaString& status);
    void publishEndpoints(const KaString& status, const KaString& vpnId, const KaString& error = KaString());
    void publishTun();
    void publishLink(int code, const KaString& detail);
    void publishStats(bool live);
    void log(const KaString& line);
    void afterStep(int& epoch, std::function<void()> step);

    const AgentScript& script_;
    AgentSignals& signals_;
    Later later_;
    KaJsonObject vpnDevices_;
    KaString authStatus_ = "logged_out";
    KaString authError_;
    KaString baseUrl_;
    KaString email_;
    KaString activeVpn_;
    KaString inspectedVpn_;
    bool tunOpen_ = false;
    int wsCode_ = 2;
    int authEpoch_ = 0;
    int catalogEpoch_ = 0;
    int endpointsEpoch_ = 0;
    int linkEpoch_ = 0;
};

} // namespace neritvpn::test
