#pragma once

// The script the stand-in agent (neritvpn_test_agent) plays: a JSON object read from the
// command line or a file. Every key is optional; keys of the wrong type make the whole
// script invalid with a message that names the key.
//
// How the agent answers:
//   "answers":  {"<procedure>": true | false | null}  overrides the answer (null: the call
//               is taken but never answered)
//   "answerDelayMs": n     every answer waits n ms
//   "silent": true         no call is ever answered (requestShutdown does not end it either)
//   "exitAfterCalls": n    the n-th call is recorded, left unanswered, and the agent
//                          withdraws its object and exits with status 0
//   "killAfterCalls": n    the n-th call is recorded, then the agent kills itself (SIGKILL)
//   "omit":   ["<procedure>", ...]  procedures not exposed at all
//   "retype": ["setEndpointVpnState"]  exposed with an int flag (an object of the wrong shape)
//   "devices", "vpns": ["<id>", ...]  when given, setEndpointVpnState answers false unless its
//               first argument is one of "devices" and its second one of "vpns"
//
// The session it plays:
//   "credentials": {"baseUrl", "email", "password", "displayName", "workspaceId", "role"}
//               texts; a script with credentials publishes its state at start (before "ready")
//   "password": "<text>"   the password alone, for scripts without credentials
//   "loginError": "<text>" the authState error of a refused sign-in
//   "signedIn": true       the session starts "ready" (a restored session)
//   "localClientId": "<id>"   this machine's client id, sent as clientConfigState
//   "activeVpn": "<id>"    the VPN the local client starts on (tunnel and link up)
//   "catalog": [{"id", "name", "subnet", "ownerLabel", ...}, ...]  the VPN catalog rows
//   "vpnDevices": {"<VPN id>": [{"id", "machineName", "vpnEnabled", ...}, ...]}
//   "stats": [rx, tx, drop]   the counters while the local VPN is up
//   "stepDelayMs": n       pause between a state's first step and its outcome (default 150)

#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaString.h"

#include <set>
#include <string>

namespace neritvpn::test {

struct AgentCredentials {
    KaString baseUrl;
    KaString email;
    KaString password;
    KaString displayName;
    KaString workspaceId;
    KaString role;
};

struct AgentScript {
    KaJsonObject answers;
    int answerDelayMs = 0;
    bool silent = false;
    int exitAfterCalls = 0;
    int killAfterCalls = 0;
    std::set<std::string> omitted;
    std::set<std::string> retyped;
    std::set<std::string> devices;
    std::set<std::string> vpns;

    bool playsSession = false;
    AgentCredentials credentials;
    KaString loginError = "Invalid e-mail address or password.";
    bool signedIn = false;
    KaString localClientId;
    KaString activeVpn;
    KaJsonArray catalog;
    KaJsonObject vpnDevices;
    int stats[3] = {0, 0, 0};
    int stepDelayMs = 150;
};

// Reads the script text; false with a message naming the first fault.
bool parseAgentScript(const KaString& text, AgentScript& script, std::string& error);

// Reads the file and parses it; false with a message naming the file or the fault.
bool loadAgentScriptFile(const std::string& path, AgentScript& script, std::string& error);

} // namespace neritvpn::test
