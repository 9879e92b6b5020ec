#pragma once

// The stand-in agent (neritvpn_test_agent) as a second process of a test: started with
// its options, read line by line, driven by commands, always killed and reaped at the
// end. The binary's path comes from the build (NERITVPN_TEST_AGENT).

#include "core/types/KaString.h"
#include "ipc/RpcQueueNames.h"

#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

class TestAgentProcess {
public:
    TestAgentProcess(ka::ipc::test::IpcTestDomain& domain, const std::string& script = "{}",
                     const std::string& objectName = "NeritVpnAgent") {
        signal(SIGPIPE, SIG_IGN);
        int toAgent[2], fromAgent[2];
        if (pipe2(toAgent, O_CLOEXEC) != 0 || pipe2(fromAgent, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toAgent[0], 0);
            dup2(fromAgent[1], 1);
            const std::string domainName = domain.name();
            execl(NERITVPN_TEST_AGENT, NERITVPN_TEST_AGENT, "--domain", domainName.c_str(), "--object",
                  objectName.c_str(), "--script", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toAgent[0]);
        close(fromAgent[1]);
        input_ = toAgent[1];
        output_ = fromAgent[0];
        domain.trackDispatchTable(pid_);
        trackAgentObject(domain, "hollin/" + objectName, objectName, ka::ipc::test::selfPid());
        const std::string first = nextLine(std::chrono::seconds(30));
        ready_ = first == "ready " + std::to_string(pid_);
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
    pid_t pid() const { return pid_; }

    // The next line the agent printed ("" when none came in time).
    std::string nextLine(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::string line;
        return ka::ipc::test::readLineFrom(output_, buffer_, line, limit) ? line : std::string();
    }
    // Sends one command and returns the agent's answer ("ok" or "error ...").
    std::string command(const std::string& json) {
        if (!ka::ipc::test::writeLineTo(input_, json))
            return "error write";
        return nextLine();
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
    bool reaped_ = false;
};

} // namespace neritvpn::test
