#pragma once

// Another local account's acts on the names of /dev/shm and on wake-up addresses, each
// done by a real process of that account: plants at a name before its owner makes it (a
// FIFO, a socket, a folder, a link), a loop that re-makes names as soon as they are free,
// damage to an object another process maps, a hold on or a flood of wake-up addresses, a
// signal published in a loop.
// Every child is forked from a test process that runs threads, so between fork and _exit
// it makes system calls only; what it needs is made before the fork.

#include "ipc/LoopPoller.h"
#include "ipc/ShmSignalLayout.h"

#include "support/KaTestAccount.h"
#include "support/shm_damage_act.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ka::ipc::test {

enum class PlantAct { Fifo, Socket, EmptyFolder, FullFolder, Link, Loop };

inline const char* plantActWord(PlantAct act) {
    switch (act) {
    case PlantAct::Fifo:
        return "fifo";
    case PlantAct::Socket:
        return "socket";
    case PlantAct::EmptyFolder:
        return "empty-folder";
    case PlantAct::FullFolder:
        return "full-folder";
    case PlantAct::Link:
        return "link";
    case PlantAct::Loop:
        break;
    }
    return "loop";
}

namespace detail {

struct CString {
    std::string text;
    const char* get() const { return text.c_str(); }
};

// In the child: one plant at the path; the link points at linkTarget.
inline bool plantOne(PlantAct act, const char* path, const char* inside, const char* insideFolder,
                     const char* linkTarget) {
    switch (act) {
    case PlantAct::Fifo:
        return mkfifo(path, 0666) == 0;
    case PlantAct::Socket:
        // A socket's inode without a listener: what a bound and closed socket leaves.
        return mknod(path, S_IFSOCK | 0666, 0) == 0;
    case PlantAct::EmptyFolder:
        return mkdir(path, 0777) == 0;
    case PlantAct::FullFolder: {
        if (mkdir(path, 0777) != 0 || mkdir(insideFolder, 0777) != 0)
            return false;
        const int fd = open(inside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    case PlantAct::Link:
        return symlink(linkTarget, path) == 0;
    case PlantAct::Loop:
        break;
    }
    return false;
}

// In the child: re-makes each free name as a regular file of the account, until killed.
[[noreturn]] inline void remakeForEver(const std::vector<const char*>& paths) {
    for (;;) {
        for (const char* path : paths) {
            const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                close(fd);
        }
    }
}

inline pid_t forkAs(const std::optional<kalyx::test::TestAccount>& account) {
    const pid_t pid = fork();
    if (pid == 0 && account && !kalyx::test::becomeAccount(*account))
        _exit(126);
    return pid;
}

inline int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The wake-up addresses of the pids, made before a fork: the child only sends or binds.
inline void wakeupAddressesOf(const std::vector<pid_t>& pids, std::vector<sockaddr_un>& addresses,
                              std::vector<socklen_t>& lengths) {
    addresses.resize(pids.size());
    lengths.resize(pids.size());
    for (std::size_t index = 0; index < pids.size(); ++index)
        ka::ipc::detail::LoopPoller::IpcWakeup::fillAddr_(static_cast<std::uint32_t>(pids[index]), addresses[index],
                                                          lengths[index]);
}

} // namespace detail

// A child of the account that goes on until the object goes (a loop, a hold, a flood).
class AttackerProcess {
public:
    AttackerProcess() = default;
    explicit AttackerProcess(pid_t pid) : pid_(pid) {}
    ~AttackerProcess() { stop(); }
    AttackerProcess(AttackerProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    AttackerProcess& operator=(AttackerProcess&& other) noexcept {
        std::swap(pid_, other.pid_);
        return *this;
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        detail::reap(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Plants the act at each path (a /dev/shm path) as the account. A loop is started and
// goes on in the returned process; every other act is done when this returns. Empty and
// not running when a plant failed.
inline AttackerProcess plantAs(const kalyx::test::TestAccount& account, PlantAct act,
                               const std::vector<std::string>& paths, const std::string& linkTarget, bool* done) {
    std::vector<std::string> insides, insideFolders;
    for (const std::string& path : paths) {
        insideFolders.push_back(path + "/nested");
        insides.push_back(path + "/nested/file");
    }
    std::vector<const char*> pathPointers;
    for (const std::string& path : paths)
        pathPointers.push_back(path.c_str());
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        if (act == PlantAct::Loop)
            detail::remakeForEver(pathPointers);
        for (std::size_t index = 0; index < paths.size(); ++index)
            if (!detail::plantOne(act, paths[index].c_str(), insides[index].c_str(), insideFolders[index].c_str(),
                                  linkTarget.c_str()))
                _exit(1);
        _exit(0);
    }
    if (act == PlantAct::Loop) {
        *done = pid > 0;
        return AttackerProcess(pid);
    }
    *done = pid > 0 && detail::reap(pid) == 0;
    return {};
}

// Does the damage to the object at the path as the account (the object's owner when the
// account may not write it). The child's exit code: 0 done, 3 the object cannot be opened.
inline int damageAs(const std::optional<kalyx::test::TestAccount>& account, ShmAct act, const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    const auto size = info.st_size;
    unsigned char header[64];
    for (unsigned char& byte : header)
        byte = act == ShmAct::ZeroHeader ? 0x00 : 0xa5;
    // Zeros over the magic, version and type of every layout; garbage over those and the
    // lock words behind them.
    const std::size_t length = act == ShmAct::ZeroHeader ? 16 : std::min<std::size_t>(64, size);
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            _exit(3);
        bool ok = false;
        switch (act) {
        case ShmAct::TruncateToZero:
            ok = ftruncate(fd, 0) == 0;
            break;
        case ShmAct::TruncateToHalf:
            ok = ftruncate(fd, size / 2) == 0;
            break;
        case ShmAct::Grow:
            ok = ftruncate(fd, size + 4096) == 0;
            break;
        case ShmAct::ZeroHeader:
        case ShmAct::GarbageHeader:
            ok = pwrite(fd, header, length, 0) == static_cast<ssize_t>(length);
            break;
        }
        _exit(ok ? 0 : 4);
    }
    return pid > 0 ? detail::reap(pid) : -1;
}

// Binds the wake-up addresses of the pids as the account and holds them until stopped.
inline AttackerProcess holdWakeupsAs(const kalyx::test::TestAccount& account, const std::vector<pid_t>& pids) {
    std::vector<sockaddr_un> addresses;
    std::vector<socklen_t> lengths;
    detail::wakeupAddressesOf(pids, addresses, lengths);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        for (std::size_t index = 0; index < addresses.size(); ++index) {
            const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addresses[index]), lengths[index]) != 0)
                _exit(1);
        }
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    AttackerProcess holder(pid);
    if (!held)
        holder.stop();
    return holder;
}

// Sends wake-up bytes to the pids' addresses as the account as fast as it can, until stopped.
inline AttackerProcess floodWakeupsAs(const kalyx::test::TestAccount& account, const std::vector<pid_t>& pids) {
    std::vector<sockaddr_un> addresses;
    std::vector<socklen_t> lengths;
    detail::wakeupAddressesOf(pids, addresses, lengths);
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            _exit(1);
        const char byte = 1;
        for (;;)
            for (std::size_t index = 0; index < addresses.size(); ++index)
                sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addresses[index]),
                       lengths[index]);
    }
    return AttackerProcess(pid);
}

// Publishes changes of the signal at the path as the account, as fast as it can, until
// stopped: raises its sequence (the value stays as its last publisher wrote it, so every
// reader finds one to deliver) and wakes the pids after each. Not running when the account
// cannot open and map the object.
inline AttackerProcess forgeSignalChangesAs(const kalyx::test::TestAccount& account, const std::string& path,
                                            const std::vector<pid_t>& pids) {
    std::vector<sockaddr_un> addresses;
    std::vector<socklen_t> lengths;
    detail::wakeupAddressesOf(pids, addresses, lengths);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        const int object = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        void* mapped = object < 0
                           ? MAP_FAILED
                           : mmap(nullptr, sizeof(ShmSignalLayout), PROT_READ | PROT_WRITE, MAP_SHARED, object, 0);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (mapped == MAP_FAILED || fd < 0 || write(ready[1], "x", 1) != 1)
            _exit(1);
        auto* layout = static_cast<ShmSignalLayout*>(mapped);
        const char byte = 1;
        // At the lowest priority: the flood takes every cycle nobody else wants, and the
        // other machines of the test (which share two cores in CI) keep theirs.
        setpriority(PRIO_PROCESS, 0, 19);
        for (;;) {
            __atomic_add_fetch(&layout->sequence, 1, __ATOMIC_RELEASE);
            for (std::size_t index = 0; index < addresses.size(); ++index)
                sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addresses[index]),
                       lengths[index]);
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool forging = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    AttackerProcess forger(pid);
    if (!forging)
        forger.stop();
    return forger;
}

// The count an attacker's program printed last for the pid after the word, in its tally
// ("WORD PID N" lines: "took", "linked"), -1 when it printed none.
inline int tallyCount(const std::string& tally, const std::string& word, pid_t pid) {
    std::ifstream lines(tally);
    int last = -1;
    for (std::string seen, forPid; lines >> seen;) {
        int count = 0;
        if (seen == word && lines >> forPid >> count && forPid == std::to_string(pid))
            last = count;
    }
    return last;
}

} // namespace ka::ipc::test
