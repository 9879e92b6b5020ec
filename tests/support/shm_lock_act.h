#pragma once

// Another local account's acts on the locks of shared objects it can open: a lock word
// forged (a thread nobody has, its own live thread or root's rewritten in a loop, waiter bits,
// garbage, a kind the layer never makes), garbage in the mutex's other words (count,
// owner, users, spins, list links) and file locks held on the object (flock, and
// fcntl's record and open-file-description locks, all from a read-only descriptor, which
// every account may have of an object open to all). Each is done by a real process of that account, forked from a test
// process that runs threads: between fork and _exit it makes system calls only.

#include "support/KaTestAccount.h"
#include "support/shm_attacker.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

enum class LockAct { DeadThread, LiveThread, RootThread, WaiterBits, Garbage, OtherKind, OtherWords, Flock, Fcntl };

inline constexpr LockAct kEveryLockAct[] = {LockAct::DeadThread, LockAct::LiveThread, LockAct::RootThread,
                                            LockAct::WaiterBits, LockAct::Garbage,    LockAct::OtherKind,
                                            LockAct::OtherWords, LockAct::Flock,      LockAct::Fcntl};

inline const char* lockActWord(LockAct act) {
    switch (act) {
    case LockAct::DeadThread:
        return "lock-dead-thread";
    case LockAct::LiveThread:
        return "lock-live-thread";
    case LockAct::RootThread:
        return "lock-root-thread";
    case LockAct::WaiterBits:
        return "lock-waiter-bits";
    case LockAct::Garbage:
        return "lock-garbage";
    case LockAct::OtherKind:
        return "lock-other-kind";
    case LockAct::OtherWords:
        return "lock-other-words";
    case LockAct::Flock:
        return "flock-held";
    case LockAct::Fcntl:
        break;
    }
    return "fcntl-held";
}

// Whether the act writes into the object (the others hold a file lock on it).
inline bool lockActWrites(LockAct act) {
    return act != LockAct::Flock && act != LockAct::Fcntl;
}

// Whether the act writes the lock word or kind, which the layer reads (and says what it
// met); the mutex's other words it never reads, and it takes no file lock.
inline bool lockActWritesTheWord(LockAct act) {
    return lockActWrites(act) && act != LockAct::OtherWords;
}

// An object and where its process-shared mutex sits in it.
struct LockPlace {
    std::string path;
    std::size_t mutexOffset;
};

// The forged values: a thread id no process has (ids stay below 2^22 on Linux), the same
// with the kernel's waiters flag, a word and a kind no protocol writes, and kinds the
// layer never makes: a process-shared robust mutex with both priority protocols, and a
// plain one.
inline constexpr std::uint32_t kDeadThreadWord = 0x3ffffff0;
inline constexpr std::uint32_t kWaiterBitsWord = kDeadThreadWord | FUTEX_WAITERS;
inline constexpr std::uint32_t kGarbageWord = 0x1badcafe;
inline constexpr std::int32_t kGarbageKind = 0x7fff0000;
inline constexpr std::int32_t kOtherKind = 0x80 | 0x40 | 0x20 | 0x10;
// A process-shared lock of the C library's default kind, whose word names no holder (every
// other object's lock gets it in the act of another kind); and the layer's own kind.
inline constexpr std::int32_t kPlainKind = 0x80;
inline constexpr std::int32_t kRobustKind = 0x80 | 0x10;
// The owner the C library takes for a lock nobody can recover, which its lockers refuse.
inline constexpr std::int32_t kOwnerNotRecoverable = 0x7fffffff;
// How long a forged holder rewrites its word, and how long a file lock or a sleeper
// stays at most (past any case that uses one; the case stops it at its end).
inline constexpr unsigned kLiveHolderSeconds = 60;
inline constexpr unsigned kHoldSeconds = 300;

namespace detail {

inline std::size_t lockWordOffset(const LockPlace& place) {
    return place.mutexOffset + offsetof(pthread_mutex_t, __data.__lock);
}

inline std::size_t kindOffset(const LockPlace& place) {
    return place.mutexOffset + offsetof(pthread_mutex_t, __data.__kind);
}

// The mutex's words besides the lock word and the kind, as garbage: a recursion count, an
// owner nobody can recover, a count of users, spins and elision, and list links into
// nowhere.
inline bool forgeOtherWords(int fd, const LockPlace& place) {
    pthread_mutex_t forged{};
    std::memset(&forged, 0xa5, sizeof forged);
    forged.__data.__owner = kOwnerNotRecoverable;
    forged.__data.__list.__prev = reinterpret_cast<__pthread_list_t*>(0x5a5a5a5a5a5a5a5aULL);
    forged.__data.__list.__next = reinterpret_cast<__pthread_list_t*>(0x0000000000001000ULL);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&forged);
    const std::size_t lockEnd = offsetof(pthread_mutex_t, __data.__lock) + sizeof forged.__data.__lock;
    const std::size_t kindStart = offsetof(pthread_mutex_t, __data.__kind);
    const std::size_t kindEnd = kindStart + sizeof forged.__data.__kind;
    const auto write = [&](std::size_t from, std::size_t to) {
        const auto length = static_cast<ssize_t>(to - from);
        return pwrite(fd, bytes + from, to - from, static_cast<off_t>(place.mutexOffset + from)) == length;
    };
    return write(lockEnd, kindStart) && write(kindEnd, sizeof forged);
}

// In the child: one write of a forged word into each object.
inline bool forgeOnce(LockAct act, const std::vector<LockPlace>& places) {
    for (std::size_t index = 0; index < places.size(); ++index) {
        const LockPlace& place = places[index];
        const int fd = open(place.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (act == LockAct::OtherWords) {
            const bool forged = forgeOtherWords(fd, place);
            close(fd);
            if (!forged)
                return false;
            continue;
        }
        bool ok = true;
        if (act == LockAct::OtherKind || act == LockAct::Garbage) {
            const std::int32_t kind = act == LockAct::Garbage ? kGarbageKind : index % 2 == 0 ? kOtherKind : kPlainKind;
            ok = pwrite(fd, &kind, sizeof kind, static_cast<off_t>(kindOffset(place))) == sizeof kind;
        }
        if (act != LockAct::OtherKind) {
            const std::uint32_t word = act == LockAct::DeadThread   ? kDeadThreadWord
                                       : act == LockAct::WaiterBits ? kWaiterBitsWord
                                                                    : kGarbageWord;
            ok = ok && pwrite(fd, &word, sizeof word, static_cast<off_t>(lockWordOffset(place))) == sizeof word;
        }
        close(fd);
        if (!ok)
            return false;
    }
    return true;
}

inline bool pastSeconds(const timespec& start, unsigned seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec - start.tv_sec >= static_cast<time_t>(seconds);
}

// In the child: the thread's id (this thread's when 0) written as the holder of every lock
// and written again each millisecond where someone changed it, for kLiveHolderSeconds; the
// thread sleeps between.
[[noreturn]] inline void holdWordsForEver(const std::vector<LockPlace>& places, int ready, std::uint32_t thread) {
    std::uint32_t* words[16] = {};
    const std::size_t count = places.size() < 16 ? places.size() : 16;
    for (std::size_t index = 0; index < count; ++index) {
        const int fd = open(places[index].path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            _exit(3);
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (page == MAP_FAILED)
            _exit(4);
        words[index] = reinterpret_cast<std::uint32_t*>(static_cast<char*>(page) + lockWordOffset(places[index]));
    }
    const auto self = thread != 0 ? thread : static_cast<std::uint32_t>(syscall(SYS_gettid));
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool told = false;
    const timespec pause{0, 1000000};
    while (!pastSeconds(start, kLiveHolderSeconds)) {
        for (std::size_t index = 0; index < count; ++index)
            if (__atomic_load_n(words[index], __ATOMIC_RELAXED) != self)
                __atomic_store_n(words[index], self, __ATOMIC_RELAXED);
        if (!told) {
            told = write(ready, "x", 1) == 1;
            if (!told)
                _exit(5);
        }
        nanosleep(&pause, nullptr);
    }
    _exit(0);
}

// In the child: a shared file lock of either kind on every object, from descriptors
// opened for reading only, held for kHoldSeconds.
[[noreturn]] inline void holdFileLocks(LockAct act, const std::vector<LockPlace>& places, int ready) {
    for (const LockPlace& place : places) {
        const int fd = open(place.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            _exit(3);
        int result = 0;
        if (act == LockAct::Flock) {
            while ((result = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
            }
        } else {
            // A record lock of the process and one of the open file description.
            for (const int command : {F_SETLKW, F_OFD_SETLKW}) {
                struct flock range {};
                range.l_type = F_RDLCK;
                range.l_whence = SEEK_SET;
                while ((result = fcntl(fd, command, &range)) != 0 && errno == EINTR) {
                }
                if (result != 0)
                    break;
            }
        }
        if (result != 0)
            _exit(4);
    }
    if (write(ready, "x", 1) != 1)
        _exit(5);
    const timespec rest{static_cast<time_t>(kHoldSeconds), 0};
    nanosleep(&rest, nullptr);
    _exit(0);
}

} // namespace detail

// Does the act on every object as the account. A forged word is written once and the child
// ends; a live holder (LiveThread, RootThread, Flock, Fcntl) goes on in the returned
// process until it is stopped or its time passes. RootThread writes rootThread, a live
// thread of root's (the agent's own). done tells whether the act was done on every object.
inline AttackerProcess lockActAs(const kalyx::test::TestAccount& account, LockAct act,
                                 const std::vector<LockPlace>& places, bool* done, std::uint32_t rootThread = 0) {
    *done = false;
    const bool holds =
        act == LockAct::LiveThread || act == LockAct::RootThread || act == LockAct::Flock || act == LockAct::Fcntl;
    int ready[2] = {-1, -1};
    if (holds && pipe2(ready, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        if (!holds)
            _exit(detail::forgeOnce(act, places) ? 0 : 1);
        if (act == LockAct::LiveThread || act == LockAct::RootThread)
            detail::holdWordsForEver(places, ready[1], act == LockAct::RootThread ? rootThread : 0);
        detail::holdFileLocks(act, places, ready[1]);
    }
    if (!holds) {
        *done = pid > 0 && detail::reap(pid) == 0;
        return {};
    }
    close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    while (pid > 0 && (got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    AttackerProcess holder(pid);
    *done = got == 1;
    if (!*done)
        holder.stop();
    return holder;
}

// A process of the account (of the test's own, root, without one) that only sleeps, for
// kHoldSeconds at most: a live pid for forged rows to name.
inline AttackerProcess sleeperAs(const std::optional<kalyx::test::TestAccount>& account) {
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        const timespec rest{static_cast<time_t>(kHoldSeconds), 0};
        nanosleep(&rest, nullptr);
        _exit(0);
    }
    return AttackerProcess(pid);
}

} // namespace ka::ipc::test
