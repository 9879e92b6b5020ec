#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_terminate_signal_test {

using runtime_test::LoopThread;
using runtime_test::waitUntil;

namespace {

// Child side: three loops wait in their polls; the signal must end all three,
// and a loop made afterwards must stop after one turn. Reports by exit status.
int runChild(int readyFd) {
    LoopThread loops[3];
    for (const LoopThread& loop : loops) {
        if (loop.application() == nullptr)
            return 10;
    }
    const char ready = 'r';
    if (write(readyFd, &ready, 1) != 1)
        return 11;
    for (const LoopThread& loop : loops) {
        if (!waitUntil([&] { return loop.finished(); }, std::chrono::milliseconds(30000)))
            return 12;
        if (loop.exitCode() != 0)
            return 13;
    }
    if (!KaCoreApplication::terminateRequested())
        return 14;
    KaCoreApplication late;
    int turns = 0;
    late.postEvent([&] { ++turns; });
    if (late.exec(0) != 0 || late.isRunning())
        return 15;
    if (turns != 0)
        return 16; // stopped before running any work
    // A teardown may still let pending and parked work finish, turn by turn.
    KaEventLoop* parked = nullptr;
    bool resumed = false;
    late.postEvent([&] {
        KaEventLoop wait;
        parked = &wait;
        wait.exec();
        parked = nullptr;
        resumed = true;
    });
    for (int turn = 0; turn < 1000 && (turns == 0 || parked == nullptr); ++turn)
        late.processRemainingEvent();
    if (turns != 1 || parked == nullptr)
        return 17;
    parked->quit();
    for (int turn = 0; turn < 1000 && !resumed; ++turn)
        late.processRemainingEvent();
    return resumed ? 0 : 18;
}

// Waits for the child with a generous limit; a child that hangs is killed and reaped.
int reap(pid_t child) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

constexpr const char* kChildFdVariable = "KALYX_RUNTIME_TERMINATE_CHILD_FD";

// The child is this test program started afresh (fork and exec), so that it is a
// single-threaded process whatever threads the parent has; it runs runChild() from
// here, before the test framework starts, when the variable names its ready pipe.
[[maybe_unused]] const bool runningAsChild = [] {
    const char* fd = std::getenv(kChildFdVariable);
    if (fd == nullptr)
        return false;
    _exit(runChild(std::atoi(fd)));
}();

int forkAndSignal(int signal) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -3;
    // Everything the child needs is prepared before fork: after it, only exec.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kChildFdVariable, std::strlen(kChildFdVariable)) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kChildFdVariable) + "=" + std::to_string(pipeFds[1]));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "test_core_runtime";
    char* argv[] = {name, nullptr};

    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        execve("/proc/self/exe", argv, envp.data());
        _exit(20);
    }
    close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    char byte = 0;
    const bool childReady = poll(&ready, 1, 60000) == 1 && read(pipeFds[0], &byte, 1) == 1;
    close(pipeFds[0]);
    if (childReady)
        kill(child, signal);
    const int status = reap(child);
    return childReady ? status : -4;
}

} // namespace

class KaTerminateSignalTest : public testing::TestWithParam<int> {};

TEST_P(KaTerminateSignalTest, StopsEveryLoopOfTheProcessForGood) {
    EXPECT_EQ(forkAndSignal(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, KaTerminateSignalTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("Sigint") : std::string("Sigterm");
                         });

TEST(KaTerminateSignalForkTest, AForkedChildsSignalLeavesTheParentsLoopsRunning) {
    LoopThread parentLoop;
    ASSERT_NE(parentLoop.application(), nullptr);
    // A plain fork: the child shares everything it inherits but its terminate
    // descriptor, which it must not share with the parent.
    const pid_t child = fork();
    if (child == 0) {
        raise(SIGTERM);
        _exit(KaCoreApplication::terminateRequested() ? 0 : 1);
    }
    ASSERT_EQ(reap(child), 0);
    EXPECT_FALSE(KaCoreApplication::terminateRequested());
    std::atomic<bool> ran{false};
    parentLoop.application()->postEvent([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(parentLoop.application()->isRunning());
}

} // namespace ka_terminate_signal_test
