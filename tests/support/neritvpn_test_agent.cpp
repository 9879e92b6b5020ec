// A stand-in for the local VPN agent, for the console's tests and benchmarks. Never
// installed.
//
// Command line (stable; tests and later tools rely on it):
//   neritvpn_test_agent [--domain D] [--namespace NS] [--object NAME] [--script JSON]
// defaults "hollin", "hollin", "NeritVpnAgent". It publishes the remote object
// (D, NS, NAME), exposes the agent's seventeen procedures with their argument lists and
// opens its nine signals. The script, a JSON object, may hold:
//   "answers":  {"<procedure>": true | false | null}   answer of each procedure (default
//               true; null: the call is taken but never answered)
//   "password": "<text>"   the password loginUser expects (see the record below)
//   "omit":     ["<procedure>", ...]   procedures not exposed at all
//   "retype":   ["setEndpointVpnState"] exposes that procedure with an int flag instead
//               of its bool (an object of the wrong shape)
//   "devices", "vpns": ["<id>", ...]   when given, setEndpointVpnState answers false
//               unless its first argument is a known device and its second a known VPN
//               (so swapped ids fail as they would at a real agent)
// The JSON reader takes quoted texts that look like numbers, booleans or null for those
// kinds: give such strings through "raw" payloads when their exact bytes matter.
//
// Standard output, one line each: "ready <pid>" once everything is exposed; then
// "call <procedure> <JSON array of the arguments>" for every call taken, in order. A
// received password is never printed: loginUser records "<password matches>" or
// "<password differs>" in its place.
//
// Standard input, one JSON array per line, each answered "ok" or "error <text>":
//   ["publish", "<signal>", values...]   publishes typed values
//   ["raw", "<signal>", "x<hex bytes>"]   stores the bytes as the payload as they are (the
//                                         "x" keeps the JSON reader from taking an
//                                         all-digit text for a number)
//   ["rawSize", "<signal>", <n>]          stores a payload length field of n (n may be
//                                         past the 4096-byte payload: an oversized value)
//   ["lock", "<signal>"]                  takes the signal's lock and keeps it
//   ["exit"]                              exits (as does the end of input)

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmMapping.h"
#include "ipc/Signal.h"
#include "ipc/SubscriberWakeup.h"
#include "remote/KaRemoteObject.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

KaString jsonText(const KaJsonValue& value) {
    return KaJsonDocument(value).toJson();
}

struct Script {
    KaJsonObject answers;
    KaString password;
    std::set<std::string> omitted;
    std::set<std::string> retyped;
    std::set<std::string> devices;
    std::set<std::string> vpns;
};

class TestAgent : public KaRemoteObject {
    KA_CLASS(TestAgent, KaRemoteObject)

public:
    TestAgent(const KaString& domain, const KaString& nameSpace, const KaString& objectName, Script script)
        : KaRemoteObject(domain, nameSpace, objectName), script_(std::move(script)) {
        expose("createTun", &TestAgent::createTun);
        expose("closeTun", &TestAgent::closeTun);
        expose("connectWs", &TestAgent::connectWs);
        expose("disconnectWs", &TestAgent::disconnectWs);
        expose("clearLog", &TestAgent::clearLog);
        expose("tunIsOpen", &TestAgent::tunIsOpen);
        expose("wsIsConnected", &TestAgent::wsIsConnected);
        expose("setRemoteConfig", &TestAgent::setRemoteConfig);
        expose("loginUser", &TestAgent::loginUser);
        expose("logoutUser", &TestAgent::logoutUser);
        expose("refreshVpnCatalog", &TestAgent::refreshVpnCatalog);
        expose("refreshVpnEndpoints", &TestAgent::refreshVpnEndpoints);
        expose("setInspectedHotspot", &TestAgent::setInspectedHotspot);
        if (script_.retyped.count("setEndpointVpnState"))
            expose("setEndpointVpnState", &TestAgent::setEndpointVpnStateInt);
        else
            expose("setEndpointVpnState", &TestAgent::setEndpointVpnState);
        expose("connectHotspot", &TestAgent::connectHotspot);
        expose("disconnectHotspot", &TestAgent::disconnectHotspot);
        expose("requestShutdown", &TestAgent::requestShutdown);
    }

    bool createTun() { return take("createTun", {}); }
    bool closeTun() { return take("closeTun", {}); }
    bool connectWs() { return take("connectWs", {}); }
    bool disconnectWs() { return take("disconnectWs", {}); }
    bool clearLog() { return take("clearLog", {}); }
    bool tunIsOpen() { return take("tunIsOpen", {}); }
    bool wsIsConnected() { return take("wsIsConnected", {}); }
    bool setRemoteConfig(const KaString& key, const KaString& value) { return take("setRemoteConfig", {key, value}); }
    bool loginUser(const KaString& baseUrl, const KaString& email, const KaString& password) {
        const char* verdict = password == script_.password ? "<password matches>" : "<password differs>";
        return take("loginUser", {baseUrl, email, verdict});
    }
    bool logoutUser() { return take("logoutUser", {}); }
    bool refreshVpnCatalog() { return take("refreshVpnCatalog", {}); }
    bool refreshVpnEndpoints(const KaString& vpnId) { return take("refreshVpnEndpoints", {vpnId}); }
    bool setInspectedHotspot(const KaString& vpnId) { return take("setInspectedHotspot", {vpnId}); }
    bool setEndpointVpnState(const KaString& deviceId, const KaString& vpnId, bool enabled) {
        const bool answer = take("setEndpointVpnState", {deviceId, vpnId, enabled});
        return answer && knows(script_.devices, deviceId) && knows(script_.vpns, vpnId);
    }
    bool setEndpointVpnStateInt(const KaString& deviceId, const KaString& vpnId, int enabled) {
        return take("setEndpointVpnState", {deviceId, vpnId, enabled});
    }
    bool connectHotspot(const KaString& vpnId) { return take("connectHotspot", {vpnId}); }
    bool disconnectHotspot() { return take("disconnectHotspot", {}); }
    bool requestShutdown() { return take("requestShutdown", {}); }

private:
    static bool knows(const std::set<std::string>& known, const KaString& id) {
        return known.empty() || known.count(id) != 0;
    }

    template <typename... Params>
    void expose(const char* name, bool (TestAgent::*method)(Params...)) {
        if (!script_.omitted.count(name))
            ipcExposeRpcT(name, this, method);
    }

    // Records the call, then answers as the script says; a null answer throws, which
    // leaves the request unanswered.
    bool take(const char* name, KaJsonArray arguments) {
        say(std::string("call ") + name + " " + jsonText(arguments));
        if (!script_.answers.contains(name))
            return true;
        const KaJsonValue& answer = script_.answers[name];
        if (answer.isNull())
            throw std::runtime_error("scripted silence");
        return answer.boolValue();
    }

    Script script_;
};

// One of the agent's signals, driven by the command lines.
struct SignalDriver {
    std::function<bool(const KaJsonArray&)> publish; // values from index 2
    std::shared_ptr<ka::ipc::ShmMapping> mapping;
    KaString name;
};

template <typename T>
T fromJson(const KaJsonValue& value);
template <>
int fromJson<int>(const KaJsonValue& value) {
    return static_cast<int>(value.intValue());
}
template <>
bool fromJson<bool>(const KaJsonValue& value) {
    return value.boolValue();
}
template <>
KaString fromJson<KaString>(const KaJsonValue& value) {
    return value.toString();
}

template <typename... Args>
SignalDriver makeDriver(const ka::ipc::Registry& registry, const char* name) {
    auto signal = std::make_shared<ka::ipc::Signal<Args...>>(registry, name);
    SignalDriver driver;
    driver.name = name;
    driver.mapping = ka::ipc::ShmMapping::openOrCreate(signal->shmName(), ka::ipc::detail::type_id<Args...>());
    driver.publish = [signal](const KaJsonArray& command) {
        if (command.size() != 2 + sizeof...(Args))
            return false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            signal->publish(fromJson<Args>(command[2 + I])...);
        }
        (std::index_sequence_for<Args...>{});
        return true;
    };
    return driver;
}

// "x" then pairs of hex digits.
std::vector<unsigned char> fromHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 1; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Stores a payload as raw bytes, past the codec, and wakes the subscribers.
bool storeRaw(const ka::ipc::Registry& registry, SignalDriver& driver, const std::vector<unsigned char>& bytes,
              std::uint32_t size) {
    ka::ipc::ShmSignalLayout* layout = driver.mapping->layout();
    {
        ka::ipc::detail::RobustMutex::Guard guard(&layout->header.mutex);
        if (!guard.locked())
            return false;
        if (!bytes.empty())
            std::memcpy(layout->payload, bytes.data(), std::min(bytes.size(), sizeof(layout->payload)));
        layout->size = size;
        __atomic_store_n(&layout->sequence, layout->sequence + 1, __ATOMIC_RELEASE);
    }
    ka::ipc::detail::SubscriberWakeup::wakeSubscribers(registry.domain(), registry.object(), driver.name);
    return true;
}

std::string handleCommand(const ka::ipc::Registry& registry, std::map<std::string, SignalDriver>& drivers,
                          const KaJsonArray& command) {
    const std::string verb = command.empty() ? std::string() : command[0].toString();
    if (command.size() < 2)
        return "error bad command";
    const auto found = drivers.find(command[1].toString());
    if (found == drivers.end())
        return "error no such signal";
    SignalDriver& driver = found->second;
    if (verb == "publish")
        return driver.publish(command) ? "ok" : "error bad values";
    if (verb == "raw" && command.size() == 3 && command[2].toString().startsWith("x")) {
        const auto bytes = fromHex(command[2].toString());
        return storeRaw(registry, driver, bytes, static_cast<std::uint32_t>(bytes.size())) ? "ok" : "error lock";
    }
    if (verb == "rawSize" && command.size() == 3)
        return storeRaw(registry, driver, {}, static_cast<std::uint32_t>(command[2].intValue())) ? "ok" : "error lock";
    if (verb == "lock")
        return ka::ipc::detail::RobustMutex::lock(&driver.mapping->layout()->header.mutex) ? "ok" : "error lock";
    return "error unknown command";
}

bool readLine(std::string& buffer, std::string& line, int waitMs, bool& ended) {
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return true;
        }
        pollfd entry{0, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0)
            return false;
        char chunk[512];
        const ssize_t size = read(0, chunk, sizeof(chunk));
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0) {
            ended = true;
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(size));
        waitMs = 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    KaString domain = "hollin", nameSpace = "hollin", objectName = "NeritVpnAgent", scriptText = "{}";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--domain")
            domain = argv[i + 1];
        else if (option == "--namespace")
            nameSpace = argv[i + 1];
        else if (option == "--object")
            objectName = argv[i + 1];
        else if (option == "--script")
            scriptText = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    KaJsonDocument scriptDocument;
    KaString error;
    if (!scriptDocument.loadFromJson(scriptText, error) || !scriptDocument.root().isObject()) {
        std::fprintf(stderr, "bad script: %s\n", error.c_str());
        return 2;
    }
    const KaJsonObject scriptObject = scriptDocument.object();
    Script script;
    if (scriptObject.contains("answers"))
        script.answers = scriptObject["answers"].objectValue();
    script.password = scriptObject["password"].toString();
    const std::pair<const char*, std::set<std::string>*> lists[] = {
        {"omit", &script.omitted}, {"retype", &script.retyped}, {"devices", &script.devices}, {"vpns", &script.vpns}};
    for (const auto& [key, set] : lists) {
        if (!scriptObject.contains(key))
            continue;
        for (const KaJsonValue& name : scriptObject[key].toArray())
            set->insert(name.toString());
    }

    KaCoreApplication loop;
    TestAgent agent(domain, nameSpace, objectName, std::move(script));
    const ka::ipc::Registry& registry = agent.ipcRegistry();
    std::map<std::string, SignalDriver> drivers;
    drivers["logLine"] = makeDriver<KaString>(registry, "logLine");
    drivers["stats"] = makeDriver<int, int, int>(registry, "stats");
    drivers["tunState"] = makeDriver<bool, KaString>(registry, "tunState");
    drivers["wsState"] = makeDriver<int, KaString>(registry, "wsState");
    drivers["clientConfigState"] = makeDriver<KaString, bool>(registry, "clientConfigState");
    drivers["assignedNetworkState"] = makeDriver<KaString, KaString, KaString>(registry, "assignedNetworkState");
    drivers["authState"] = makeDriver<KaString>(registry, "authState");
    drivers["vpnCatalogState"] = makeDriver<KaString>(registry, "vpnCatalogState");
    drivers["vpnEndpointsState"] = makeDriver<KaString>(registry, "vpnEndpointsState");
    say("ready " + std::to_string(getpid()));

    std::string buffer, line;
    bool ended = false;
    while (!ended) {
        loop.exec(2000);
        if (!readLine(buffer, line, 2, ended))
            continue;
        KaJsonDocument command;
        if (!command.loadFromJson(line, error) || !command.root().isArray()) {
            say("error bad command");
            continue;
        }
        const KaJsonArray& words = command.root().arrayValue();
        if (!words.empty() && words[0].toString() == "exit")
            break;
        say(handleCommand(registry, drivers, words));
    }
    return 0;
}
