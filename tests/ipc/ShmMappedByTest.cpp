// Whether a row's process maps a table, where its list of mappings is closed to the one
// asking: a process that holds no wake-up address of the layer is no writer of rows.

#include "ipc/ShmMappedBy.h"

#include "ipc/LoopPoller.h"
#include "support/KaTestAccount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shm_mapped_by_test {

namespace {

using ka::ipc::detail::LoopPoller;
using ka::ipc::detail::ShmMappedBy;
using ka::ipc::detail::ShmObjectFile;

// A process of the account that maps nothing and, when asked, binds its wake-up address
// as a process of the layer does; it says so on the pipe, then sleeps until killed.
pid_t startSleeper(const kalyx::test::TestAccount& account, bool bindsWakeup, int ready) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!kalyx::test::becomeAccount(account))
        _exit(126);
    if (bindsWakeup) {
        sockaddr_un address{};
        socklen_t length = 0;
        LoopPoller::IpcWakeup::fillAddr_(static_cast<std::uint32_t>(getpid()), address, length);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            _exit(1);
    }
    if (write(ready, "x", 1) != 1)
        _exit(2);
    for (;;)
        pause();
}

// The answer a process of the account gets about the pid.
int answerAs(const kalyx::test::TestAccount& account, pid_t pid, const ShmObjectFile& object) {
    const pid_t asker = fork();
    if (asker == 0) {
        if (!kalyx::test::becomeAccount(account))
            _exit(126);
        _exit(static_cast<int>(ShmMappedBy::process(static_cast<std::uint32_t>(pid), object)));
    }
    int status = 0;
    waitpid(asker, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShmMappedByTest, AClosedListCountsAsNotMappingOnlyWithoutAWakeupAddress) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: the lists asked about belong to another account";
    char path[] = "/tmp/shm_mapped_by_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    struct stat status {};
    ASSERT_EQ(fstat(file, &status), 0);
    const ShmObjectFile object{status.st_dev, status.st_ino};
    struct Case {
        bool bindsWakeup;
        ShmMappedBy::Answer expected;
    };
    for (const Case& each : {Case{false, ShmMappedBy::Answer::DoesNotMap}, Case{true, ShmMappedBy::Answer::Unknown}}) {
        SCOPED_TRACE(each.bindsWakeup ? "holds a wake-up address" : "holds none");
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t sleeper = startSleeper(kalyx::test::kOtherAccount, each.bindsWakeup, ready[1]);
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (started) {
            EXPECT_EQ(answerAs(kalyx::test::kUserAccount, sleeper, object), static_cast<int>(each.expected));
            // Root reads every list of another account: the sleeper maps nothing.
            EXPECT_EQ(ShmMappedBy::process(static_cast<std::uint32_t>(sleeper), object),
                      ShmMappedBy::Answer::DoesNotMap);
        }
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
        EXPECT_TRUE(started);
    }
    close(file);
    unlink(path);
}

} // namespace

} // namespace shm_mapped_by_test
