/*
 * Plays the agent's side of a VPN session: a procedure changes the state held here, then reports
 * it by publishing whole payloads through the shared signals. Outcomes that take time go through
 * afterStep, which hands a delayed step to the caller's scheduler and guards it with a counter per
 * kind of change. Fields must be updated before the matching publish call, since the payloads are
 * built from them. Scheduled steps hold the object's address, so it must outlive them.
 */
#include "support/neritvpn_test_agent_world.h"

#include "core/types/KaJsonDocument.h"

#include <utility>

namespace neritvpn::test {

namespace {

constexpr const char* kTunDevice = "tun0";

KaString compact(const KaJsonObject& object) {
    return KaJsonDocument(KaJsonValue(object)).toJson();
}

// A catalog row without an id goes by its name and a device row by its clientId: {"name": "Lab"}
// is found as "Lab". Where an id exists, the fallback is ignored.
KaString rowId(const KaJsonObject& row, const char* fallbackKey) {
    const KaString id = jsonStringValue(row, "id");
    return id.empty() ? jsonStringValue(row, fallbackKey) : id;
}

} // namespace

// The script and the signals are kept by reference and must outlive this object. The device lists
// are copied, because access changes rewrite them while the script stays as it was read.
AgentWorld::AgentWorld(const AgentScript& script, AgentSignals& signals, Later later)
    : script_(script), signals_(signals), later_(std::move(later)), vpnDevices_(script.vpnDevices),
      baseUrl_(script.credentials.baseUrl) {}

void AgentWorld::start() {
    if (!script_.playsSession)
        return;
    if (!script_.localClientId.empty())
        signals_.clientConfigState.publish(script_.localClientId, true);
    if (script_.signedIn) {
        authStatus_ = "ready";
        email_ = script_.credentials.email;
        // knownVpn() accepts every id when the catalog is empty, a blank one included, so the
        // second test keeps a script without an activeVpn from starting connected.
        if (knownVpn(script_.activeVpn) && !script_.activeVpn.empty()) {
            activeVpn_ = script_.activeVpn;
            tunOpen_ = true;
            wsCode_ = 1;
            // Needs activeVpn_ set, and has to come before anything publishes the device rows.
            markLocalClientRows();
        }
    }
    // From here on the whole state is sent once, signed in or not, so that a console starts from a
    // full picture.
    publishAuth();
    publishCatalog(signedIn() ? "ready" : "idle");
    publishEndpoints("idle", KaString());
    publishTun();
    if (wsCode_ == 1)
        publishLink(1, "VPN connected to " + vpnName(activeVpn_));
    else
        publishLink(2, "Disconnected");
    publishStats(wsCode_ == 1);
}

// Only three booleans leave this method, not the texts. Surrounding blanks are forgiven in the
// address and the e-mail, as is letter case in the e-mail; the password must match exactly.
AgentWorld::LoginCheck AgentWorld::check(const KaString& baseUrl, const KaString& email,
                                         const KaString& password) const {
    const AgentCredentials& expected = script_.credentials;
    LoginCheck result;
    result.baseUrl = baseUrl.trimmed() == expected.baseUrl.trimmed();
    result.email = email.trimmed().toLower() == expected.email.trimmed().toLower();
    result.password = password == expected.password;
    return result;
}

// Returns true even for credentials that will be refused: the verdict travels in the authState
// payload after the pause.
bool AgentWorld::login(const KaString& baseUrl, const KaString& email, const LoginCheck& check) {
    authStatus_ = "authenticating";
    authError_.clear();
    publishAuth();
    // A script without an e-mail address takes any; the password always has to match.
    const bool accepted = check.password && (check.email || script_.credentials.email.empty());
    // Both values are worked out now and captured by copy, because the arguments are references
    // that may be gone when the step runs. A blank address falls back to the script's.
    const KaString usedBaseUrl = baseUrl.trimmed().empty() ? script_.credentials.baseUrl : baseUrl.trimmed();
    const KaString usedEmail = script_.credentials.email.empty() ? email.trimmed() : script_.credentials.email;
    afterStep(authEpoch_, [this, accepted, usedBaseUrl, usedEmail] {
        baseUrl_ = usedBaseUrl;
        if (!accepted) {
            authStatus_ = "logged_out";
            authError_ = script_.loginError;
            publishAuth();
            log("Agent session: a sign-in was refused");
            return;
        }
        authStatus_ = "ready";
        email_ = usedEmail;
        publishAuth();
        // Every console of every account shows the agent's log: it tells what became of the
        // one session, never as if the console reading it had signed in.
        log("Agent session: signed in as " + usedEmail);
        // Has to follow the change to "ready", since refreshCatalog() refuses while a played
        // session is not signed in.
        refreshCatalog();
    });
    return true;
}

bool AgentWorld::logout() {
    // Raising all four counters drops every pending step. Otherwise a sign-in still waiting for
    // its outcome would turn the status back to "ready" after the sign-out.
    ++authEpoch_;
    ++catalogEpoch_;
    ++endpointsEpoch_;
    ++linkEpoch_;
    authStatus_ = "logged_out";
    authError_.clear();
    email_.clear();
    activeVpn_.clear();
    inspectedVpn_.clear();
    tunOpen_ = false;
    // With activeVpn_ already empty, this switches the local client's rows off.
    markLocalClientRows();
    publishAuth();
    publishCatalog("idle");
    publishEndpoints("idle", KaString());
    publishTun();
    publishLink(2, "Disconnected");
    publishStats(false);
    log("Agent session: signed out");
    return true;
}

bool AgentWorld::clearLog() {
    publishStats(false);
    // The log reaches the consoles as a stream of lines: the clear is told in it, so that
    // every console shows it, not only the one that asked.
    log("Agent log cleared");
    return true;
}

// The pair is only echoed to the log; nothing is stored.
bool AgentWorld::setRemoteConfig(const KaString& key, const KaString& value) {
    log("Config " + key + " = " + value);
    return true;
}

bool AgentWorld::refreshCatalog() {
    if (!signedIn())
        return false;
    // The "loading" payload carries no rows; they arrive with "ready". A second refresh within the
    // pause replaces the first one's pending step, so "ready" is sent once.
    publishCatalog("loading");
    afterStep(catalogEpoch_, [this] { publishCatalog("ready"); });
    return true;
}

bool AgentWorld::inspect(const KaString& vpnId) {
    if (!signedIn())
        return false;
    if (!knownVpn(vpnId)) {
        // Cancels the pending answer of an earlier inspection, which would otherwise overwrite
        // this error. The VPN inspected before stays remembered.
        ++endpointsEpoch_;
        publishEndpoints("ready", vpnId, "Unknown VPN: " + vpnId);
        return false;
    }
    inspectedVpn_ = vpnId;
    publishEndpoints("loading", vpnId);
    afterStep(endpointsEpoch_, [this, vpnId] { publishEndpoints("ready", vpnId); });
    return true;
}

bool AgentWorld::setEndpointVpnState(const KaString& deviceId, const KaString& vpnId, bool enabled) {
    if (!signedIn() || !knownVpn(vpnId)) {
        log("Access change refused: unknown VPN");
        return false;
    }
    // This machine's own client needs no row in the device lists: switching it moves the tunnel
    // and the link instead of a single flag.
    if (isLocalClient(deviceId))
        return switchLocalClient(vpnId, enabled);
    // A script without device lists accepts any device id, and the change is then only logged.
    if (!script_.vpnDevices.empty()) {
        KaJsonValue& rows = vpnDevices_[vpnId.c_str()];
        KaJsonObject* device = nullptr;
        if (KaJsonArray* list = rows.mutableArray()) {
            for (KaJsonValue& row : *list) {
                KaJsonObject* object = row.mutableObject();
                // Rows with neither id nor clientId have an empty rowId, which a blank deviceId
                // would match; the test for a non-empty id prevents that. If several rows share an
                // id, the last one is changed.
                if (object != nullptr && rowId(*object, "clientId") == deviceId.trimmed() &&
                    !deviceId.trimmed().empty())
                    device = object;
            }
        }
        if (device == nullptr) {
            log("Access change refused: unknown device");
            return false;
        }
        (*device)["vpnEnabled"] = KaJsonValue(enabled);
    }
    log("Device " + deviceId + (enabled ? " allowed on " : " removed from ") + vpnName(vpnId));
    // Only the list last inspected is sent again. "refreshing" already carries the rows with the
    // new flag, and "ready" repeats them after the pause.
    if (inspectedVpn_ == vpnId) {
        publishEndpoints("refreshing", vpnId);
        afterStep(endpointsEpoch_, [this, vpnId] { publishEndpoints("ready", vpnId); });
    }
    return true;
}

// True means the switch has begun; the link is reported up only after the pause.
bool AgentWorld::connectVpn(const KaString& vpnId) {
    return signedIn() && knownVpn(vpnId) && switchLocalClient(vpnId, true);
}

// Passes activeVpn_ itself by reference. switchLocalClient() clears that field when switching off,
// so its off branch must not read vpnId afterwards.
bool AgentWorld::disconnectVpn() {
    return signedIn() && switchLocalClient(activeVpn_, false);
}

// Moves the tunnel alone, leaving the link and the active VPN as they are, so a test can make them
// disagree.
bool AgentWorld::setTun(bool open) {
    tunOpen_ = open;
    publishTun();
    return true;
}

bool AgentWorld::setLink(bool up) {
    // Cancels a connect still in its pause, so that a link forced down is not reported up a moment
    // later.
    ++linkEpoch_;
    publishLink(up ? 1 : 2, up ? "CONTROL connected" : "Disconnected");
    return true;
}

// Switching on moves this machine's client onto the VPN: tunnel up, link connecting,
// then up. Switching off leaves the active VPN (whichever the caller named).
bool AgentWorld::switchLocalClient(const KaString& vpnId, bool enabled) {
    // Done for both directions, so that switching off also cancels a pending connect. From 0,
    // switching on raises the counter to 1 and afterStep() to 2; switching off makes it 3, and the
    // step waiting for 2 does nothing.
    ++linkEpoch_;
    if (enabled) {
        activeVpn_ = vpnId;
        tunOpen_ = true;
        log("Local client connecting to " + vpnName(vpnId));
        publishTun();
        publishLink(0, "Connecting to " + vpnName(vpnId));
        afterStep(linkEpoch_, [this, vpnId] {
            publishLink(1, "VPN connected to " + vpnName(vpnId));
            publishStats(true);
            log("Local client connected to " + vpnName(vpnId));
        });
    } else {
        activeVpn_.clear();
        tunOpen_ = false;
        publishTun();
        publishLink(2, "Disconnected");
        publishStats(false);
        log("Local client disconnected");
    }
    // Runs after activeVpn_ has changed and before the device rows are published below, which
    // would otherwise show the old flags.
    markLocalClientRows();
    // Only an authState payload clears the console's active VPN.
    publishAuth();
    // Sent at once with its rows, as only the active VPN has changed. The catalog's counter is
    // left alone, so a refresh in progress still completes.
    publishCatalog("ready");
    if (!inspectedVpn_.empty())
        publishEndpoints("ready", inspectedVpn_);
    return true;
}

// Keeps the local client enabled on the active VPN alone: with "B" active, its row under "B"
// becomes true and those under other VPNs false, whatever the script said. Without a client id the
// rows stay untouched.
void AgentWorld::markLocalClientRows() {
    if (script_.localClientId.empty())
        return;
    for (auto& [vpn, rows] : vpnDevices_) {
        KaJsonArray* list = rows.mutableArray();
        for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
            KaJsonObject* object = (*list)[i].mutableObject();
            if (object != nullptr && rowId(*object, "clientId") == script_.localClientId)
                (*object)["vpnEnabled"] = KaJsonValue(KaString(vpn) == activeVpn_);
        }
    }
}

// The pointer leads into the script's own catalog, so it is not the caller's to free. The first
// matching row wins, and null means that no row has this id.
const KaJsonObject* AgentWorld::catalogRow(const KaString& vpnId) const {
    for (const KaJsonValue& row : script_.catalog) {
        if (row.isObject() && rowId(row.objectValue(), "name") == vpnId)
            return &row.objectValue();
    }
    return nullptr;
}

bool AgentWorld::knownVpn(const KaString& vpnId) const {
    // Without a session or a catalog there is nothing to check against, so every id passes, even a
    // blank one.
    if (!script_.playsSession || script_.catalog.empty())
        return true;
    return !vpnId.trimmed().empty() && catalogRow(vpnId) != nullptr;
}

// Falls back to the id itself when the row is missing or has no name, so messages always have
// something to show for a non-empty id.
KaString AgentWorld::vpnName(const KaString& vpnId) const {
    const KaJsonObject* row = catalogRow(vpnId);
    const KaString name = row != nullptr ? jsonStringValue(*row, "name") : KaString();
    return name.empty() ? vpnId : name;
}

bool AgentWorld::isLocalClient(const KaString& deviceId) const {
    return !script_.localClientId.empty() && deviceId.trimmed() == script_.localClientId;
}

void AgentWorld::publishAuth() {
    KaJsonObject payload;
    payload["status"] = KaJsonValue(authStatus_);
    payload["baseUrl"] = KaJsonValue(baseUrl_);
    payload["error"] = KaJsonValue(authError_);
    payload["activeHotspotId"] = KaJsonValue(activeVpn_);
    // The account's details are sent only while signed in; in the other states the keys are left
    // out altogether.
    if (authStatus_ == "ready") {
        payload["email"] = KaJsonValue(email_);
        payload["displayName"] = KaJsonValue(script_.credentials.displayName);
        payload["workspaceId"] = KaJsonValue(script_.credentials.workspaceId);
        payload["role"] = KaJsonValue(script_.credentials.role);
    }
    signals_.authState.publish(compact(payload));
}

void AgentWorld::publishCatalog(const KaString& status) {
    KaJsonObject payload;
    payload["status"] = KaJsonValue(status);
    payload["error"] = KaJsonValue(KaString());
    payload["activeHotspotId"] = KaJsonValue(activeVpn_);
    // Rows go out with "ready" alone, so "idle" and "loading" show an empty list.
    payload["hotspots"] = KaJsonValue(status == "ready" ? script_.catalog : KaJsonArray());
    signals_.vpnCatalogState.publish(compact(payload));
}

void AgentWorld::publishEndpoints(const KaString& status, const KaString& vpnId, const KaString& error) {
    KaJsonObject payload;
    payload["status"] = KaJsonValue(status);
    payload["error"] = KaJsonValue(error);
    payload["hotspotId"] = KaJsonValue(vpnId);
    payload["activeHotspotId"] = KaJsonValue(activeVpn_);
    // An error empties the list even under "ready", which is how inspect() answers for an unknown
    // VPN.
    const bool rows = status == "ready" || status == "refreshing";
    payload["devices"] = KaJsonValue(rows && error.empty() ? vpnDevices_[vpnId].toArray() : KaJsonArray());
    signals_.vpnEndpointsState.publish(compact(payload));
}

void AgentWorld::publishTun() {
    signals_.tunState.publish(tunOpen_, tunOpen_ ? KaString(kTunDevice) : KaString());
}

void AgentWorld::publishLink(int code, const KaString& detail) {
    // Stored before publishing, so linkUp() agrees with the last code sent. The callers use 0 for
    // connecting, 1 for up and 2 for down.
    wsCode_ = code;
    signals_.wsState.publish(code, detail);
    // The network is announced only when the link is up on a VPN. setLink(true) with none active
    // sends the link state alone, and a VPN without a catalog row gets an empty subnet.
    if (code == 1 && !activeVpn_.empty()) {
        const KaJsonObject* row = catalogRow(activeVpn_);
        signals_.assignedNetworkState.publish(row != nullptr ? jsonStringValue(*row, "subnet") : KaString(), kTunDevice,
                                              activeVpn_);
    }
}

void AgentWorld::publishStats(bool live) {
    if (live)
        signals_.stats.publish(script_.stats[0], script_.stats[1], script_.stats[2]);
    else
        signals_.stats.publish(0, 0, 0);
}

void AgentWorld::log(const KaString& line) {
    signals_.logLine.publish(line);
}

// Runs the step after the script's pause unless another change of its kind came first.
void AgentWorld::afterStep(int& epoch, std::function<void()> step) {
    // Each call takes the next number, so only the latest step of a kind still matches when its
    // time comes: of two refreshes numbered 1 and 2, the first finds 2 and gives up. The counter
    // is captured by reference to see later changes, while mine is a copy.
    const int mine = ++epoch;
    later_(script_.stepDelayMs, [&epoch, mine, step = std::move(step)] {
        if (epoch == mine)
            step();
    });
}

} // namespace neritvpn::test
