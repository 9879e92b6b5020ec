// A stand-in for the local VPN agent, for the console's tests, benchmarks and demo run.
// Never installed.
//
// Command line (stable; tests and tools rely on it):
//   neritvpn_test_agent [--domain D] [--namespace NS] [--object NAME]
//                       [--script JSON | --script-file PATH] [--record PATH] [--no-input]
// defaults "hollin", "hollin", "NeritVpnAgent". It publishes the remote object (D, NS,
// NAME), exposes the agent's seventeen procedures with their argument lists, opens its
// nine signals and plays the script (neritvpn_test_agent_script.h describes it).
//
// Exit: 0 after requestShutdown (answered first), SIGTERM, SIGINT, the end of standard
// input (unless --no-input) or the script's exitAfterCalls; 2 for a bad command line or
// script; 1 when the domain's objects cannot be had (another account holds a name the
// agent needs) or the domain's registry does not list the agent within 4 s (no console
// could find it), with the object, what blocked it and whose it is named on standard
// error.
//
// Run as root it serves the consoles of every account of the machine: its objects are
// open to every account (0666) unless KA_IPC_SHM_MODE says otherwise (0660 and the
// agent's group for the members of one group), and it takes over names that another
// account made first.
//
// Standard output, one line each: "ready <pid>" once everything is exposed and the
// domain's registry lists it; then
// "call <procedure> <JSON array of the arguments>" for every call taken, in order.
// --record PATH writes the same calls as JSON lines ({"n", "procedure", "args", "takenMs"})
// to a new owner-only file; takenMs is when the agent took the call, in milliseconds of
// CLOCK_MONOTONIC (the clock of std::chrono::steady_clock), so that a test can tell how
// long after its act the call came, whenever it reads the record. Of loginUser's arguments nothing is ever printed or
// recorded but whether each matched the script's credentials: "<password matches>" or "<password differs>" (likewise
// "<base URL ...>", "<e-mail ...>"); the record holds "baseUrl", "email" and "password" as "matched" or "differs"
// instead of "args".
//
// Standard input: the commands of neritvpn_test_agent_commands.h, ["answerDelay", n] (every
// answer from now on waits n ms, as "answerDelayMs" in the script; answered "ok") and ["exit"].
// --no-input leaves standard input alone (a demo run started in the background).

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "ipc/ShmForeignObject.h"
#include "remote/KaRemoteObject.h"

#include "support/neritvpn_test_agent_commands.h"
#include "support/neritvpn_test_agent_findable.h"
#include "support/neritvpn_test_agent_record.h"
#include "support/neritvpn_test_agent_script.h"
#include "support/neritvpn_test_agent_signals.h"
#include "support/neritvpn_test_agent_world.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using neritvpn::test::AgentCallRecord;
using neritvpn::test::AgentScript;
using neritvpn::test::AgentWorld;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

KaString jsonText(const KaJsonValue& value) {
    return KaJsonDocument(value).toJson();
}

const char* matched(bool yes) {
    return yes ? "matched" : "differs";
}

std::string verdict(const char* what, bool yes) {
    return std::string("<") + what + (yes ? " matches>" : " differs>");
}

class TestAgent : public KaRemoteObject {
    KA_CLASS(TestAgent, KaRemoteObject)

public:
    TestAgent(const KaString& domain, const KaString& nameSpace, const KaString& objectName, const AgentScript& script,
              AgentCallRecord& record, std::function<void()> finish)
        : KaRemoteObject(domain, nameSpace, objectName), script_(script), record_(record), finish_(std::move(finish)),
          answerDelayMs_(script.answerDelayMs) {}

    // The session needs the object's signals, which need the object: attached after both.
    void attach(AgentWorld& world) {
        world_ = &world;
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

    // A test makes the agent slow once the console is set up, not for its whole start.
    void setAnswerDelay(int ms) { answerDelayMs_ = ms; }

    bool createTun() {
        return serve("createTun", {}, [this] { return world_->setTun(true); });
    }
    bool closeTun() {
        return serve("closeTun", {}, [this] { return world_->setTun(false); });
    }
    bool connectWs() {
        return serve("connectWs", {}, [this] { return world_->setLink(true); });
    }
    bool disconnectWs() {
        return serve("disconnectWs", {}, [this] { return world_->setLink(false); });
    }
    bool clearLog() {
        return serve("clearLog", {}, [this] { return world_->clearLog(); });
    }
    bool tunIsOpen() {
        return serve("tunIsOpen", {}, [this] { return world_->tunOpen(); });
    }
    bool wsIsConnected() {
        return serve("wsIsConnected", {}, [this] { return world_->linkUp(); });
    }
    bool setRemoteConfig(const KaString& key, const KaString& value) {
        return serve("setRemoteConfig", {key, value}, [&] { return world_->setRemoteConfig(key, value); });
    }
    bool loginUser(const KaString& baseUrl, const KaString& email, const KaString& password) {
        const AgentWorld::LoginCheck check = world_->check(baseUrl, email, password);
        KaJsonObject entry;
        entry["baseUrl"] = KaJsonValue(matched(check.baseUrl));
        entry["email"] = KaJsonValue(matched(check.email));
        entry["password"] = KaJsonValue(matched(check.password));
        const KaJsonArray shown = {verdict("base URL", check.baseUrl), verdict("e-mail", check.email),
                                   verdict("password", check.password)};
        return serveEntry("loginUser", shown, std::move(entry), [&] { return world_->login(baseUrl, email, check); });
    }
    bool logoutUser() {
        return serve("logoutUser", {}, [this] { return world_->logout(); });
    }
    bool refreshVpnCatalog() {
        return serve("refreshVpnCatalog", {}, [this] { return world_->refreshCatalog(); });
    }
    bool refreshVpnEndpoints(const KaString& vpnId) {
        return serve("refreshVpnEndpoints", {vpnId}, [&] { return world_->inspect(vpnId); });
    }
    bool setInspectedHotspot(const KaString& vpnId) {
        return serve("setInspectedHotspot", {vpnId}, [&] { return world_->inspect(vpnId); });
    }
    bool setEndpointVpnState(const KaString& deviceId, const KaString& vpnId, bool enabled) {
        return serve("setEndpointVpnState", {deviceId, vpnId, enabled}, [&] {
            return knows(script_.devices, deviceId) && knows(script_.vpns, vpnId) &&
                   world_->setEndpointVpnState(deviceId, vpnId, enabled);
        });
    }
    bool setEndpointVpnStateInt(const KaString& deviceId, const KaString& vpnId, int enabled) {
        return serve("setEndpointVpnState", {deviceId, vpnId, enabled}, [] { return true; });
    }
    bool connectHotspot(const KaString& vpnId) {
        return serve("connectHotspot", {vpnId}, [&] { return world_->connectVpn(vpnId); });
    }
    bool disconnectHotspot() {
        return serve("disconnectHotspot", {}, [this] { return world_->disconnectVpn(); });
    }
    bool requestShutdown() {
        return serve("requestShutdown", {}, [this] {
            // The answer goes out when this returns; the posted stop runs after it.
            KaCoreApplication::instance()->postEvent(finish_);
            return true;
        });
    }

private:
    static bool knows(const std::set<std::string>& known, const KaString& id) {
        return known.empty() || known.count(id) != 0;
    }

    template <typename... Params>
    void expose(const char* name, bool (TestAgent::*method)(Params...)) {
        if (!script_.omitted.count(name))
            ipcExposeRpcT(name, this, method);
    }

    bool serve(const char* name, KaJsonArray arguments, const std::function<bool()>& action) {
        KaJsonObject entry;
        entry["args"] = KaJsonValue(arguments);
        return serveEntry(name, arguments, std::move(entry), action);
    }

    // Records the call, then plays the script's mode: dying, silence, delay, then the
    // session's action and its answer (or the scripted one). Throwing leaves the request
    // unanswered.
    bool serveEntry(const char* name, const KaJsonArray& shown, KaJsonObject entry,
                    const std::function<bool()>& action) {
        ++calls_;
        entry["n"] = KaJsonValue(calls_);
        entry["takenMs"] = KaJsonValue(static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()));
        entry["procedure"] = KaJsonValue(name);
        record_.append(entry);
        say(std::string("call ") + name + " " + jsonText(shown));
        if (script_.killAfterCalls == calls_)
            raise(SIGKILL);
        if (script_.exitAfterCalls == calls_) {
            finish_();
            throw std::runtime_error("scripted exit");
        }
        const bool scripted = script_.answers.contains(name);
        if (script_.silent || (scripted && script_.answers[name].isNull()))
            throw std::runtime_error("scripted silence");
        if (answerDelayMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs_));
        const bool result = action();
        return scripted ? script_.answers[name].boolValue() : result;
    }

    const AgentScript& script_;
    AgentCallRecord& record_;
    std::function<void()> finish_;
    AgentWorld* world_ = nullptr;
    int calls_ = 0;
    int answerDelayMs_ = 0;
};

struct Options {
    KaString domain = "hollin";
    KaString nameSpace = "hollin";
    KaString objectName = "NeritVpnAgent";
    KaString scriptText = "{}";
    std::string scriptFile;
    std::string recordFile;
    bool readInput = true;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i] != nullptr ? argv[i] : "";
        if (option == "--no-input") {
            options.readInput = false;
            continue;
        }
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
            std::fprintf(stderr, "neritvpn_test_agent: %s needs a value\n", option.c_str());
            return std::nullopt;
        }
        const char* value = argv[++i];
        if (option == "--domain")
            options.domain = value;
        else if (option == "--namespace")
            options.nameSpace = value;
        else if (option == "--object")
            options.objectName = value;
        else if (option == "--script")
            options.scriptText = value;
        else if (option == "--script-file")
            options.scriptFile = value;
        else if (option == "--record")
            options.recordFile = value;
        else {
            std::fprintf(stderr, "neritvpn_test_agent: unknown option %s\n", option.c_str());
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options)
        return 2;
    // On the heap: a short password of the script in this frame would stay on the stack.
    const auto held = std::make_unique<AgentScript>();
    AgentScript& script = *held;
    std::string error;
    const bool loaded = options->scriptFile.empty()
                            ? neritvpn::test::parseAgentScript(options->scriptText, script, error)
                            : neritvpn::test::loadAgentScriptFile(options->scriptFile, script, error);
    if (!loaded) {
        std::fprintf(stderr, "neritvpn_test_agent: bad script: %s\n", error.c_str());
        return 2;
    }
    AgentCallRecord record;
    if (!options->recordFile.empty() && !record.open(options->recordFile)) {
        std::fprintf(stderr, "neritvpn_test_agent: cannot create the record %s\n", options->recordFile.c_str());
        return 2;
    }

    KaCoreApplication loop;
    bool finished = false;
    const auto finish = [&loop, &finished] {
        finished = true;
        loop.quit();
    };
    const auto later = [&loop](int delayMs, std::function<void()> step) {
        loop.addTimer(std::move(step), std::max(1, delayMs) * 1000, true, KaFiberLane::Normal);
    };
    std::unique_ptr<TestAgent> agentHeld;
    std::unique_ptr<neritvpn::test::AgentSignals> signalsHeld;
    std::unique_ptr<AgentWorld> worldHeld;
    std::unique_ptr<neritvpn::test::AgentCommands> commandsHeld;
    try {
        agentHeld = std::make_unique<TestAgent>(options->domain, options->nameSpace, options->objectName, script,
                                                record, finish);
        signalsHeld = std::make_unique<neritvpn::test::AgentSignals>(agentHeld->ipcRegistry());
        worldHeld = std::make_unique<AgentWorld>(script, *signalsHeld, later);
        // The signals hold this agent's state before its procedures announce it: a console
        // that finds the agent must not read what a killed one left in the signal objects.
        worldHeld->start();
        agentHeld->attach(*worldHeld);
        commandsHeld = std::make_unique<neritvpn::test::AgentCommands>(agentHeld->ipcRegistry(), *signalsHeld);
    } catch (const ka::ipc::detail::ShmForeignObject& refusal) {
        std::fprintf(stderr, "neritvpn_test_agent: cannot serve the domain %s: %s\n", options->domain.c_str(),
                     refusal.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "neritvpn_test_agent: cannot serve the domain %s: %s\n", options->domain.c_str(),
                     error.what());
        return 1;
    }
    if (const std::string unfindable = neritvpn::test::agentUnfindable(loop, options->domain, agentHeld->objectPath());
        !unfindable.empty()) {
        std::fprintf(stderr, "neritvpn_test_agent: cannot serve the domain %s: %s\n", options->domain.c_str(),
                     unfindable.c_str());
        return 1;
    }
    neritvpn::test::AgentCommands& commands = *commandsHeld;
    commands.setBetweenBursts([&loop] { loop.exec(1000); });
    say("ready " + std::to_string(getpid()));

    std::string buffer, line;
    bool ended = false;
    while (!finished && !ended && !KaCoreApplication::terminateRequested()) {
        if (!options->readInput) {
            loop.exec(50000);
            continue;
        }
        loop.exec(2000);
        if (!neritvpn::test::readAgentInputLine(buffer, line, 2, ended))
            continue;
        KaJsonDocument command;
        KaString parseError;
        if (!command.loadFromJson(line, parseError) || !command.root().isArray()) {
            say("error bad command");
            continue;
        }
        const KaJsonArray& words = command.root().arrayValue();
        if (!words.empty() && words[0].toString() == "exit")
            break;
        if (words.size() == 2 && words[0].toString() == "answerDelay" && words[1].kind() == KaJsonValue::Kind::Int) {
            agentHeld->setAnswerDelay(static_cast<int>(words[1].intValue()));
            say("ok");
            continue;
        }
        say(commands.run(words));
    }
    return 0;
}
