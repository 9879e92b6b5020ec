#pragma once

// One test of this very binary run in a child whose /dev/shm is a small tmpfs of its own
// (a mount namespace of the child's, which needs root), so that the test can fill it as any
// account can fill the machine's and see what the IPC layer does then. The child is the
// test binary again (runTestInChild's environment), forked, put into its namespace with
// system calls only (the parent runs threads), then exec'd; every process it starts shares
// the small /dev/shm, and the tmpfs goes when the last of them ends.

#include "support/KaChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kalyx::test {

// Set in the child's environment, with the tmpfs's size in bytes.
inline constexpr const char* kSmallShmVariable = "KALYX_TEST_SMALL_SHM";

// True in a child of runTestWithSmallShm: its /dev/shm is the small tmpfs (no larger than
// the variable says), not the machine's.
inline bool inSmallShm() {
    const char* bytes = std::getenv(kSmallShmVariable);
    struct statfs info {};
    if (!isTestChild() || bytes == nullptr || ::statfs("/dev/shm", &info) != 0)
        return false;
    const unsigned long long total =
        static_cast<unsigned long long>(info.f_blocks) * static_cast<unsigned long long>(info.f_bsize);
    return total > 0 && total <= std::strtoull(bytes, nullptr, 10);
}

// The file that fills /dev/shm, as another account's would.
inline constexpr const char* kShmFiller = "/dev/shm/filler";

// Takes every byte /dev/shm has left; true once none is left.
inline bool fillShm() {
    const int fd = ::open(kShmFiller, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static char block[65536];
    for (const std::size_t chunk : {sizeof(block), std::size_t{4096}})
        while (::write(fd, block, chunk) > 0) {
        }
    ::close(fd);
    struct statfs info {};
    return ::statfs("/dev/shm", &info) == 0 && info.f_bavail == 0;
}

// Gives the bytes back; true when the filler was there.
inline bool unfillShm() {
    return ::unlink(kShmFiller) == 0;
}

// Runs the test (a GoogleTest filter) in a child whose /dev/shm is a tmpfs of `bytes`
// (mode 1777, as the machine's). A child that could not be put there exits 77 (skipped).
inline ChildProcessResult runTestWithSmallShm(const std::string& testName, std::size_t bytes,
                                              std::chrono::milliseconds timeout) {
    ChildProcessOptions options;
    options.timeout = timeout;
    options.arguments = {"/proc/self/exe", "--gtest_filter=" + testName};
    options.environment = detail::testChildEnvironment();
    options.environment.emplace_back(kSmallShmVariable, std::to_string(bytes));
    std::vector<std::string> environmentTexts = detail::childEnvironment(options);
    std::vector<char*> argv = detail::pointersTo(options.arguments);
    std::vector<char*> envp = detail::pointersTo(environmentTexts);
    const std::string mountOptions = "size=" + std::to_string(bytes) + ",mode=1777";

    ChildProcessResult result;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
            ::_exit(126);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kalyx-small-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, mountOptions.c_str()) != 0)
            ::_exit(77);
        ::fexecve(program, argv.data(), envp.data());
        ::_exit(127);
    }
    if (program >= 0)
        ::close(program);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    return detail::awaitChild(pid, out[0], err[0], timeout);
}

} // namespace kalyx::test
