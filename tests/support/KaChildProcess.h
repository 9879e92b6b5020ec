#pragma once

// Runs a program (usually this test binary again, with one test selected) as a
// child process and collects its exit status, standard output and standard
// error. Used for behaviour that is fixed once per process (the environment is
// read once) or that could end or hang the process under test.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kalyx::test {

// Set in the environment of every child started by runTestInChild.
inline constexpr const char* kChildMarkerVariable = "KALYX_TEST_CHILD";

struct ChildProcessOptions {
    std::vector<std::string> arguments; // after argv[0]
    // Variables to set (with a value) or to remove (nullopt) in the child's copy of the environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::string workingDirectory; // empty: the parent's
    std::chrono::milliseconds timeout{60000};
};

struct ChildProcessResult {
    bool started = false;
    bool timedOut = false;
    bool exited = false; // ended through exit rather than a signal
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;

    bool succeeded() const { return started && !timedOut && exited && exitCode == 0; }

    std::string describe() const {
        std::string text = !started   ? "child did not start"
                           : timedOut ? "child timed out and was killed"
                           : exited   ? "child exited with " + std::to_string(exitCode)
                                      : "child ended by signal " + std::to_string(signal);
        return text + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
    }
};

// True in a process started by runTestInChild; tests meant only for children skip otherwise.
inline bool isTestChild() {
    const char* marker = std::getenv(kChildMarkerVariable);
    return marker != nullptr && std::strcmp(marker, "1") == 0;
}

namespace detail {

inline std::vector<std::string> childEnvironment(const ChildProcessOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& change : options.environment) {
            overridden = overridden || change.first == name;
        }
        if (!overridden) {
            result.push_back(text);
        }
    }
    // A later change of the same variable wins.
    const auto& changes = options.environment;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        bool changedAgain = false;
        for (std::size_t j = i + 1; j < changes.size(); ++j) {
            changedAgain = changedAgain || changes[j].first == changes[i].first;
        }
        if (changes[i].second && !changedAgain) {
            result.push_back(changes[i].first + "=" + *changes[i].second);
        }
    }
    return result;
}

inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads both pipes until they close or the deadline passes; returns false on timeout.
inline bool drainPipes(int outFd, int errFd, std::string& out, std::string& err,
                       std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll ignores negative descriptors
                --open;
            }
        }
    }
    return true;
}

// Waits for the child to end and says how into a result with exited, exitCode and signal.
template <typename Result>
void reapChild(pid_t pid, Result& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Collects a started child's output until both pipes close (killing it at the timeout),
// closes the pipes' read ends and reaps it.
inline ChildProcessResult awaitChild(pid_t pid, int outFd, int errFd, std::chrono::milliseconds timeout) {
    ChildProcessResult result;
    result.started = true;
    if (!drainPipes(outFd, errFd, result.out, result.err, std::chrono::steady_clock::now() + timeout)) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    ::close(outFd);
    ::close(errFd);
    reapChild(pid, result);
    return result;
}

// What a child running one test of this binary is told: it is a test child, and it
// neither writes the parent's report nor filters itself away by the parent's sharding.
inline std::vector<std::pair<std::string, std::optional<std::string>>> testChildEnvironment() {
    return {
        {kChildMarkerVariable, std::string("1")}, {"GTEST_OUTPUT", std::nullopt},
        {"XML_OUTPUT_FILE", std::nullopt},        {"GTEST_SHARD_INDEX", std::nullopt},
        {"GTEST_TOTAL_SHARDS", std::nullopt},     {"GTEST_SHARD_STATUS_FILE", std::nullopt},
    };
}

} // namespace detail

inline ChildProcessResult runChildProcess(const std::string& program, const ChildProcessOptions& options) {
    ChildProcessResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }

    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentTexts = detail::childEnvironment(options);
    std::vector<char*> argv = detail::pointersTo(argumentTexts);
    std::vector<char*> envp = detail::pointersTo(environmentTexts);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawnError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    return detail::awaitChild(pid, outPipe[0], errPipe[0], options.timeout);
}

// Runs one test of this very binary in a fresh process. The child gets the
// marker variable, loses the parent's GoogleTest output and sharding settings
// (so it neither overwrites the parent's report nor filters itself away) and
// then the caller's environment changes.
inline ChildProcessResult runTestInChild(const std::string& testName, ChildProcessOptions options) {
    options.arguments.insert(options.arguments.begin(), "--gtest_filter=" + testName);
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = detail::testChildEnvironment();
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment = std::move(environment);
    return runChildProcess("/proc/self/exe", options);
}

} // namespace kalyx::test
