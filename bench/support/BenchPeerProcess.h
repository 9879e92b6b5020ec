#pragma once

// An IPC benchmark's peer is the same program re-executed with a role in its environment,
// so that both sides are built alike and main() alone picks the side.

#include "support/BenchShmCleanup.h"

#include "core/types/KaString.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ka::bench {

// The names of the variables that carry the role, the parent's pid and (where the program
// has one; null otherwise) the IPC domain to the peer.
class BenchPeerProcess {
public:
    constexpr BenchPeerProcess(const char* roleVariable, const char* parentVariable,
                               const char* domainVariable = nullptr)
        : roleVariable_(roleVariable), parentVariable_(parentVariable), domainVariable_(domainVariable) {}

    // Forks and re-executes this program as the peer in role; the pid, or -1.
    pid_t spawn(const char* role, const KaString& domain = {}) const {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry)
            variables.emplace_back(*entry);
        variables.push_back(std::string(roleVariable_) + "=" + role);
        variables.push_back(std::string(parentVariable_) + "=" + std::to_string(getpid()));
        if (domainVariable_ != nullptr)
            variables.push_back(std::string(domainVariable_) + "=" + std::string(domain));
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        char* argv[] = {program.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        return pid;
    }

    // The role this process was started in; null in the parent.
    const char* role() const { return std::getenv(roleVariable_); }

    // The pid of the process that started this peer; 0 if none was passed.
    pid_t parent() const {
        const char* peer = std::getenv(parentVariable_);
        return peer != nullptr ? static_cast<pid_t>(std::atoi(peer)) : 0;
    }

    // The domain the parent passed on; in the parent, one named after its pid so that
    // concurrent runs do not meet.
    KaString domain() const {
        const char* domain = domainVariable_ != nullptr ? std::getenv(domainVariable_) : nullptr;
        return domain != nullptr ? KaString(domain) : KaString("kb") + KaString::number(static_cast<int>(getpid()));
    }

private:
    const char* roleVariable_;
    const char* parentVariable_;
    const char* domainVariable_;
};

// Reaps a peer that leaves by itself.
inline void waitForPeer(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

// Ends a peer whose loop runs until SIGTERM, and removes the table its loop left behind.
inline void stopPeer(pid_t pid) {
    kill(pid, SIGTERM);
    waitForPeer(pid);
    unlinkPollerTable(pid);
}

} // namespace ka::bench
