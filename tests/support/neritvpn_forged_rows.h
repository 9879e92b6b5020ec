#pragma once

// What another account can do to pass a process of its choice off as the VPN agent: the
// domain's subscribers table is every account's to write, so rows naming any pid as the
// server of every request queue of the agent's object, seen last far ahead, are a few
// writes away. And a live thread of an account that holds a table's lock and keeps it.
// Tests that the console takes neither for the agent, nor waits on them, use these.

#include "console/NeritVpnConsoleAgentSession.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleAgentProof.h"

#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaTestAccount.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"
#include "support/rpc_test_support.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/futex.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace neritvpn::test {

// Rows of the domain's subscribers table naming pid as the server of every request queue
// of the agent's object, seen last a day ahead so that no purge takes them while the pid
// lives. Written as any account can write them (the table is open to every account).
inline void forgeAgentServerRows(const KaString& domain, std::uint32_t pid) {
    using ka::ipc::detail::SubscribersRegistryTable;
    for (const char* procedure : agentProcedures())
        SubscribersRegistryTable::registerSubscription(domain, kNeritVpnAgentPath,
                                                       ka::ipc::rpcRequestQueueName(procedure), pid, "forged");
    const auto mapping = SubscribersRegistryTable::openOrCreate_(domain);
    if (!mapping)
        return;
    auto& table = *mapping->layout();
    ka::ipc::detail::RobustMutex::Guard guard(&table.header.mutex);
    for (std::uint32_t i = 0; i < table.header.count && i < ka::ipc::detail::SubscribersTableLayout::kRows; ++i)
        if (table.rows[i].pid == pid)
            table.rows[i].lastSeenMs = ka::ipc::detail::nowMs() + 24ull * 3600 * 1000;
}

// The write sequence of one of the agent's request queues: how many requests were ever
// pushed into it (0 when it does not exist).
inline std::uint64_t agentRequestsPushed(const KaString& domain, const KaString& procedure) {
    const KaString name = ka::ipc::test::rpcRequestShm(domain, kNeritVpnAgentPath, procedure);
    if (!ka::ipc::test::shmStat(name))
        return 0;
    const std::vector<unsigned char> bytes = ka::ipc::test::shmBytes(name);
    return bytes.size() >= 112 ? ka::ipc::test::readAt<std::uint64_t>(bytes, 104) : 0;
}

// A process that sleeps until it is killed; of the account when one is given.
class SleepingProcess {
public:
    explicit SleepingProcess(const std::optional<kalyx::test::TestAccount>& account = std::nullopt) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            if (account && !kalyx::test::becomeAccount(*account))
                _exit(126);
            (void)!write(ready[1], "x", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        if (pid_ > 0 && read(ready[0], &byte, 1) != 1)
            stop();
        close(ready[0]);
    }
    ~SleepingProcess() { stop(); }
    SleepingProcess(const SleepingProcess&) = delete;
    SleepingProcess& operator=(const SleepingProcess&) = delete;
    std::uint32_t pid() const { return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0; }
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A live thread of the account holding the lock of a shared table (the mutex at byte 16
// of every table of the layer) and keeping it, as a process of that account may: it takes
// the lock word whenever it finds it free (the layer breaks a hold kept too long, and the
// holder takes it again), until let go, when it gives it back as its holder would. Forked
// from a test process with threads: between fork and _exit the child makes system calls
// only.
class TableLockHolder {
public:
    TableLockHolder(const kalyx::test::TestAccount& account, const std::string& path) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(release, O_CLOEXEC | O_NONBLOCK) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(release[1]);
            if (!kalyx::test::becomeAccount(account))
                _exit(126);
            const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                _exit(3);
            void* address = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (address == MAP_FAILED)
                _exit(4);
            auto* word = reinterpret_cast<int*>(static_cast<char*>(address) + 16);
            const int self = static_cast<int>(syscall(SYS_gettid));
            bool told = false;
            for (;;) {
                // Taken as its holder takes it: when free, with this thread's id.
                int expected = 0;
                __atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
                if (!told && __atomic_load_n(word, __ATOMIC_RELAXED) == self) {
                    told = true;
                    (void)!write(ready[1], "x", 1);
                }
                char byte = 0;
                const ssize_t got = read(release[0], &byte, 1);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                usleep(1000);
            }
            // Given back only while it is this thread's.
            int held = self;
            if (__atomic_compare_exchange_n(word, &held, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
                syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~TableLockHolder() { letGo(); }
    TableLockHolder(const TableLockHolder&) = delete;
    TableLockHolder& operator=(const TableLockHolder&) = delete;

    bool held() const { return held_; }
    // Gives the lock back and ends the holder.
    void letGo() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

} // namespace neritvpn::test
