#pragma once

// Real second processes for the IPC tests: the test binary re-executes itself with a
// role name in the environment; a global test environment turns that process into the
// child before any test runs. Parent and child talk in lines over two pipes.

#include "support/KaTestAccount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace ka::ipc::test {

using ChildRole = int (*)(const std::string& argument);

inline constexpr const char* kRoleVariable = "KA_IPC_TEST_ROLE";
inline constexpr const char* kArgumentVariable = "KA_IPC_TEST_ARG";
inline constexpr int kChildToParentFd = 200;
inline constexpr int kParentToChildFd = 201;

inline std::map<std::string, ChildRole>& childRoles() {
    static std::map<std::string, ChildRole> roles;
    return roles;
}

struct ChildRoleRegistration {
    ChildRoleRegistration(const char* name, ChildRole role) { childRoles()[name] = role; }
};

// Defines a child role: a function of the argument text whose result is the exit code.
#define KA_IPC_CHILD_ROLE(name)                                                                                        \
    static int name##ChildRole(const std::string& argument);                                                           \
    static const ::ka::ipc::test::ChildRoleRegistration name##ChildRoleRegistration(#name, &name##ChildRole);          \
    static int name##ChildRole([[maybe_unused]] const std::string& argument)

// Reads one line from a descriptor within the time limit; false on timeout or end.
inline bool readLineFrom(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[256];
        const ssize_t size = read(fd, chunk, sizeof(chunk));
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(size));
    }
}

inline bool writeLineTo(int fd, const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t size = write(fd, text.data() + done, text.size() - done);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return false;
        done += static_cast<std::size_t>(size);
    }
    return true;
}

// Child side.
inline bool childSay(const std::string& line) {
    return writeLineTo(kChildToParentFd, line);
}

inline bool childHear(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    static std::string buffer;
    return readLineFrom(kParentToChildFd, buffer, line, timeout);
}

// Turns a re-executed test binary into the child named by its environment.
class ChildRoleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* role = std::getenv(kRoleVariable);
        if (role == nullptr)
            return;
        const char* argument = std::getenv(kArgumentVariable);
        const auto found = childRoles().find(role);
        const int code = found == childRoles().end() ? 120 : found->second(argument ? argument : "");
        _exit(code);
    }
};

inline ::testing::Environment* const kChildRoleEnvironment =
    ::testing::AddGlobalTestEnvironment(new ChildRoleEnvironment);

// Parent side: one child process, always reaped (killed first when still running).
class ChildProcess {
public:
    struct Options {
        std::string role;
        std::string argument;
        std::vector<std::pair<std::string, std::string>> environment;
        // The child waits before exec until release() (its pid is known by then).
        bool gated = false;
    };

    // With an account, the child runs as that account (the test must run as root).
    explicit ChildProcess(const Options& options, std::optional<kalyx::test::TestAccount> account = std::nullopt) {
        // A child that is gone must fail a write, not end the test process.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> variables = environmentFor_(options);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        char* argv[] = {program.data(), nullptr};
        // Opened now: the account the child becomes may not reach the folder the test
        // program is in (a clone in a private folder).
        const int exe = open(program.c_str(), O_RDONLY | O_CLOEXEC);

        int toParent[2], toChild[2], gate[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0 || pipe2(gate, O_CLOEXEC) != 0)
            return;
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            if (options.gated) {
                char byte = 0;
                while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            dup2(toParent[1], kChildToParentFd);
            dup2(toChild[0], kParentToChildFd);
            if (devNull >= 0)
                dup2(devNull, STDOUT_FILENO);
            if (account) {
                if (!kalyx::test::becomeAccount(*account) || chdir("/") != 0)
                    _exit(126);
                fexecve(exe, argv, envp.data());
                _exit(127);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(toParent[1]);
        close(toChild[0]);
        close(gate[0]);
        if (devNull >= 0)
            close(devNull);
        if (exe >= 0)
            close(exe);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
        gate_ = gate[1];
        if (!options.gated) {
            close(gate_);
            gate_ = -1;
        }
    }

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        for (int fd : {fromChild_, toChild_, gate_}) {
            if (fd >= 0)
                close(fd);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    void release() {
        if (gate_ >= 0) {
            const char byte = 1;
            (void)!write(gate_, &byte, 1);
            close(gate_);
            gate_ = -1;
        }
    }

    bool readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return readLineFrom(fromChild_, buffer_, line, timeout);
    }
    // The next line of the child, or "<none>".
    std::string nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string line;
        return readLine(line, timeout) ? line : std::string("<none>");
    }
    bool writeLine(const std::string& line) { return writeLineTo(toChild_, line); }

    void kill(int signal) {
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, signal);
    }

    // The exit code; -signal when killed; -1000 when it did not end in time (it is then
    // killed and reaped).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (pid_ <= 0)
            return -2000;
        if (reaped_)
            return result_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                reaped_ = true;
                result_ = -1000;
                return result_;
            }
            usleep(1000);
        }
        reaped_ = true;
        result_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return result_;
    }

private:
    static std::vector<std::string> environmentFor_(const Options& options) {
        std::map<std::string, std::string> values;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos)
                values[text.substr(0, equals)] = text.substr(equals + 1);
        }
        values[kRoleVariable] = options.role;
        values[kArgumentVariable] = options.argument;
        for (const auto& [name, value] : options.environment)
            values[name] = value;
        std::vector<std::string> result;
        for (const auto& [name, value] : values)
            result.push_back(name + "=" + value);
        return result;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int result_ = 0;
    int fromChild_ = -1;
    int toChild_ = -1;
    int gate_ = -1;
    std::string buffer_;
};

} // namespace ka::ipc::test
