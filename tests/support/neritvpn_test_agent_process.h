#pragma once

// The stand-in agent (neritvpn_test_agent) as a second process of a test: started with
// its options (an inline script, or any options such as --script-file and --record),
// read line by line, driven by commands, always killed and reaped at the end. The
// binary's path comes from the build (NERITVPN_TEST_AGENT); the scripts under
// support/agent-scripts come as NERITVPN_AGENT_SCRIPTS.

#include "core/types/KaString.h"
#include "ipc/RpcQueueNames.h"

#include "support/KaChildProcess.h"
#include "support/KaProcessStateText.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace neritvpn::test {

// The agent's procedures and signals, for the domain to unlink what they leave behind.
inline const std::vector<const char*>& agentProcedures() {
    static const std::vector<const char*> names = {"createTun",
                                                   "closeTun",
                                                   "connectWs",
                                                   "disconnectWs",
                                                   "clearLog",
                                                   "tunIsOpen",
                                                   "wsIsConnected",
                                                   "setRemoteConfig",
                                                   "loginUser",
                                                   "logoutUser",
                                                   "refreshVpnCatalog",
                                                   "refreshVpnEndpoints",
                                                   "setInspectedHotspot",
                                                   "setEndpointVpnState",
                                                   "connectHotspot",
                                                   "disconnectHotspot",
                                                   "requestShutdown",
                                                   "system/saveAsFactory",
                                                   "system/resetFactory"};
    return names;
}

inline const std::vector<const char*>& agentSignals() {
    static const std::vector<const char*> names = {
        "logLine",   "stats",           "tunState",         "wsState", "clientConfigState", "assignedNetworkState",
        "authState", "vpnCatalogState", "vpnEndpointsState"};
    return names;
}

// Everything an agent object (and this process's clients of it) leaves in the domain.
inline void trackAgentObject(ka::ipc::test::IpcTestDomain& domain, const KaString& path, const KaString& name,
                             std::uint32_t callerPid) {
    for (const char* procedure : agentProcedures())
        ka::ipc::test::trackRpc(domain, path, procedure, {callerPid});
    for (const char* signal : agentSignals())
        ka::ipc::test::trackObject(domain, path, signal);
    ka::ipc::test::trackObject(domain, path, "__config__|" + name);
}

// What a console process leaves in the domain, for the domain to unlink when it goes: its
// dispatch table, its client of the agent object, and the gui's configuration object with
// the procedures the console serves on it.
inline void trackConsole(ka::ipc::test::IpcTestDomain& domain, pid_t pid) {
    domain.trackDispatchTable(pid);
    trackAgentObject(domain, "hollin/NeritVpnAgent", "NeritVpnAgent", static_cast<std::uint32_t>(pid));
    ka::ipc::test::trackObject(domain, "hollin/gui", "__config__|gui");
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        ka::ipc::test::trackRpc(domain, "hollin/gui", method, {static_cast<std::uint32_t>(pid)});
}

// Options of the agent's command line, word by word.
struct AgentArguments {
    std::vector<std::string> words;
};

// Who the agent runs as and what it finds in its environment beyond the test's: by
// default the test's own account (root in the test command).
struct AgentRunAs {
    std::optional<kalyx::test::TestAccount> account;
    std::vector<gid_t> groups;
    std::vector<std::pair<std::string, std::string>> environment;
    // Where it runs (its remote object keeps its configuration layers there); the test's
    // own working folder when empty, which another account may not reach.
    std::string workingFolder;
    // A file that takes its standard error (its log), when set; else the test's.
    std::string errorsFile;
    // Called with the agent's pid after the fork and before the agent runs: names made
    // after the pid (its dispatch table, its wake-up address) can be taken first.
    std::function<void(pid_t)> beforeRun;
};

namespace detail {

// The agent's environment: the test's with runAs's variables set. Made before the fork, as
// the child of a program with threads may only make system calls.
inline std::vector<std::string> agentEnvironment(const AgentRunAs& runAs) {
    kalyx::test::ChildProcessOptions options;
    for (const auto& [name, value] : runAs.environment)
        options.environment.emplace_back(name, value);
    return kalyx::test::detail::childEnvironment(options);
}

// In the agent's child, after fork: takes on the account, then runs the program opened
// before the fork (another account may not reach the folder it is in) with the environment
// made before it.
inline void execAgent(int executable, std::vector<char*>& argv, std::vector<char*>& envp, const AgentRunAs& runAs,
                      int errors = -1, int gate = -1) {
    if (errors >= 0)
        dup2(errors, 2);
    char byte = 0;
    if (gate >= 0 && read(gate, &byte, 1) != 1)
        _exit(125);
    if (!runAs.workingFolder.empty() && chdir(runAs.workingFolder.c_str()) != 0)
        _exit(126);
    if (runAs.account && !kalyx::test::becomeAccount(*runAs.account, runAs.groups))
        _exit(126);
    fexecve(executable, argv.data(), envp.data());
    _exit(127);
}

} // namespace detail

// Runs the agent to its end with these options (no domain given) and returns its exit
// status and what it wrote to standard error; for command lines it refuses.
struct AgentRunResult {
    int status = -1;
    std::string errors;
};

inline AgentRunResult runTestAgentToEnd(const AgentArguments& options, const AgentRunAs& runAs = {}) {
    AgentRunResult result;
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return result;
    const int executable = open(NERITVPN_TEST_AGENT, O_RDONLY | O_CLOEXEC);
    std::vector<std::string> words = {NERITVPN_TEST_AGENT};
    words.insert(words.end(), options.words.begin(), options.words.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = detail::agentEnvironment(runAs);
    std::vector<char*> envp = kalyx::test::detail::pointersTo(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errors[1], 2);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        detail::execAgent(executable, argv, envp, runAs);
    }
    if (executable >= 0)
        close(executable);
    close(errors[1]);
    char chunk[512];
    for (ssize_t size; (size = read(errors[0], chunk, sizeof(chunk))) != 0;) {
        if (size < 0 && errno != EINTR)
            break;
        if (size > 0)
            result.errors.append(chunk, static_cast<std::size_t>(size));
    }
    close(errors[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

class TestAgentProcess {
public:
    TestAgentProcess(ka::ipc::test::IpcTestDomain& domain, const std::string& script = "{}",
                     const std::string& objectName = "NeritVpnAgent")
        : TestAgentProcess(domain, AgentArguments{{"--script", script}}, objectName) {}
    // Starts the agent with these options after its domain and object.
    TestAgentProcess(ka::ipc::test::IpcTestDomain& domain, const AgentArguments& options,
                     const std::string& objectName = "NeritVpnAgent", const AgentRunAs& runAs = {}) {
        signal(SIGPIPE, SIG_IGN);
        int toAgent[2], fromAgent[2];
        if (pipe2(toAgent, O_CLOEXEC) != 0 || pipe2(fromAgent, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words = {NERITVPN_TEST_AGENT, "--domain", domain.name(), "--object", objectName};
        words.insert(words.end(), options.words.begin(), options.words.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = detail::agentEnvironment(runAs);
        std::vector<char*> envp = kalyx::test::detail::pointersTo(environment);
        const int executable = open(NERITVPN_TEST_AGENT, O_RDONLY | O_CLOEXEC);
        const int errors = runAs.errorsFile.empty()
                               ? -1
                               : open(runAs.errorsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int gate[2] = {-1, -1};
        if (runAs.beforeRun && pipe2(gate, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toAgent[0], 0);
            dup2(fromAgent[1], 1);
            detail::execAgent(executable, argv, envp, runAs, errors, gate[0]);
        }
        if (executable >= 0)
            close(executable);
        if (errors >= 0)
            close(errors);
        if (runAs.beforeRun) {
            close(gate[0]);
            runAs.beforeRun(pid_);
            if (::write(gate[1], "x", 1) != 1)
                ::kill(pid_, SIGKILL);
            close(gate[1]);
        }
        close(toAgent[0]);
        close(fromAgent[1]);
        input_ = toAgent[1];
        output_ = fromAgent[0];
        domain.trackDispatchTable(pid_);
        trackAgentObject(domain, "hollin/" + objectName, objectName, ka::ipc::test::selfPid());
        const std::string first = nextLine(std::chrono::seconds(30));
        ready_ = first == "ready " + std::to_string(pid_);
        if (!ready_)
            startFailure_ = "the agent printed " + (first.empty() ? std::string("nothing") : "\"" + first + "\"") +
                            " as its first line within 30 s; " + kalyx::test::processStateText(pid_);
    }
    ~TestAgentProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (input_ >= 0)
            close(input_);
        if (output_ >= 0)
            close(output_);
    }
    TestAgentProcess(const TestAgentProcess&) = delete;
    TestAgentProcess& operator=(const TestAgentProcess&) = delete;

    bool ready() const { return ready_; }
    // When it did not say "ready": what it said instead and what it was doing then.
    const std::string& startFailure() const { return startFailure_; }
    bool reaped() const { return reaped_; }
    pid_t pid() const { return pid_; }

    // The next line the agent printed ("" when none came in time).
    std::string nextLine(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::string line;
        return ka::ipc::test::readLineFrom(output_, buffer_, line, limit) ? line : std::string();
    }
    // Sends one command and returns the agent's answer ("ok" or "error ..."), or the next
    // line it printed; "" when none came within the limit.
    std::string command(const std::string& json, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        if (!ka::ipc::test::writeLineTo(input_, json))
            return "error write";
        return nextLine(limit);
    }

    // Ends the agent's standard input, as a driver that goes away does.
    void closeInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    void kill(int signalNumber) { ::kill(pid_, signalNumber); }
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    bool ready_ = false;
    std::string startFailure_;
    bool reaped_ = false;
};

} // namespace neritvpn::test
