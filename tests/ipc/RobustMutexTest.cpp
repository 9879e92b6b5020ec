// The locks inside shared objects: driven by this layer on the C library's lock word, so
// that peers using the C library's calls meet it there, while nothing another account
// writes into the mutex can make a lock wait for ever, follow a pointer, or outlive the
// memory it lives in.

#include "ipc/RobustMutex.h"
#include "core/runtime/KaBusFaultGuard.h"
#include "core/runtime/KaGuardedMappings.h"

#include "support/KaIoTestSupport.h"
#include "support/ipc_child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace robust_mutex_test {

namespace {

using ka::ipc::detail::RobustMutex;
using ka::ipc::test::childHear;
using ka::ipc::test::ChildProcess;
using ka::ipc::test::childSay;
using kalyx::test::ForkResult;
using kalyx::test::runInForkedChild;
using namespace std::chrono_literals;

// One page of a memory file mapped shared, with a robust mutex at offset 16 as in the
// layer's objects.
struct SharedLock {
    SharedLock() {
        fd = memfd_create("lock", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, pageSize()) != 0)
            return;
        void* mapped = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            return;
        page = static_cast<unsigned char*>(mapped);
        RobustMutex::initialise(mutex());
    }
    ~SharedLock() {
        if (page != nullptr)
            munmap(page, pageSize());
        if (fd >= 0)
            close(fd);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    pthread_mutex_t* mutex() const { return reinterpret_cast<pthread_mutex_t*>(page + 16); }
    std::uint32_t word() const {
        return __atomic_load_n(reinterpret_cast<std::uint32_t*>(page + 16), __ATOMIC_SEQ_CST);
    }
    void setWord(std::uint32_t value) const {
        __atomic_store_n(reinterpret_cast<std::uint32_t*>(page + 16), value, __ATOMIC_SEQ_CST);
    }

    int fd = -1;
    unsigned char* page = nullptr;
};

std::uint32_t threadId() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

// The object shrinks while its lock is held: the guard puts zero pages in place, the
// unlock finds a word that is no longer its own, and once the mapping is gone nothing of
// the lock stays with the thread. (With the C library's robust unlock, the mutex stayed on
// the thread's robust list and the next robust lock wrote into the unmapped page.)
TEST(RobustMutexTest, ALockWhoseObjectShrinksUnderItLeavesNothingBehind) {
    const ForkResult result = runInForkedChild([]() -> std::string {
        auto lock = std::make_unique<SharedLock>();
        if (lock->page == nullptr || !KaGuardedMappings::add(lock->page, SharedLock::pageSize(), "/lock"))
            return "no lock";
        KaBusFaultGuard::install();
        if (!RobustMutex::lock(lock->mutex()))
            return "not locked";
        (void)!ftruncate(lock->fd, 0);
        RobustMutex::unlock(lock->mutex());
        const bool damaged = KaGuardedMappings::damaged(KaGuardedMappings::find(lock->page));
        KaGuardedMappings::remove(lock->page);
        void* gone = lock->page;
        lock.reset();
        // Nothing may be written where the mapping was: the address is held inaccessible.
        if (mmap(gone, SharedLock::pageSize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) !=
            gone)
            return "address taken";
        // Robust locks after the mapping went: this layer's and the C library's.
        SharedLock other;
        const bool again = RobustMutex::lock(other.mutex());
        RobustMutex::unlock(other.mutex());
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_t own;
        pthread_mutex_init(&own, &attributes);
        const bool library = pthread_mutex_lock(&own) == 0 && pthread_mutex_unlock(&own) == 0;
        return std::string(damaged ? "damaged" : "whole") + (again ? " relocked" : " not relocked") +
               (library ? " library" : " no library");
    });
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.output, "damaged relocked library");
}

// A thread that ends holding a lock leaves it to the next locker, as with the C library.
TEST(RobustMutexTest, ALockOfAThreadThatEndedIsTakenOver) {
    SharedLock lock;
    ASSERT_NE(lock.page, nullptr);
    std::atomic<std::uint32_t> holder{0};
    std::thread([&] {
        if (RobustMutex::lock(lock.mutex()))
            holder = threadId();
    }).join();
    ASSERT_NE(holder.load(), 0u);
    EXPECT_EQ(lock.word(), FUTEX_OWNER_DIED) << "the kernel marks the owner dead";
    ASSERT_TRUE(RobustMutex::lock(lock.mutex(), 100ms));
    EXPECT_EQ(lock.word(), threadId());
    RobustMutex::unlock(lock.mutex());
    EXPECT_EQ(lock.word(), 0u);
}

// What another account may write into the mutex: every wait stays within its bound, and a
// word the kernel marked with a dead owner is taken.
TEST(RobustMutexTest, AForgedMutexCostsAtMostTheBoundedWait) {
    const std::uint32_t live = static_cast<std::uint32_t>(getpid());
    const struct {
        const char* name;
        std::uint32_t word;
        int kind; // added to the robust, process-shared kind
        bool locks;
    } cases[] = {
        {"held by a living thread", live, 0, false},
        {"held by a living thread, waiters", live | FUTEX_WAITERS, 0, false},
        {"held by this very thread", 0, 0, false}, // the word is set to this thread below
        {"owner marked dead", live | FUTEX_OWNER_DIED, 0, true},
        {"free", 0, 0, true},
        {"a priority-protocol kind", 0, 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedLock lock;
        ASSERT_NE(lock.page, nullptr);
        lock.setWord(std::strcmp(c.name, "held by this very thread") == 0 ? threadId() : c.word);
        lock.mutex()->__data.__kind |= c.kind;
        const auto started = std::chrono::steady_clock::now();
        const bool locked = RobustMutex::lock(lock.mutex(), 50ms);
        EXPECT_EQ(locked, c.locks);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the wait is bounded";
        if (locked)
            RobustMutex::unlock(lock.mutex());
        EXPECT_EQ(RobustMutex::tryLock(lock.mutex()), c.locks);
        if (c.locks)
            RobustMutex::unlock(lock.mutex());
    }
}

// A word another process keeps rewriting (so that no swap and no wait ever holds): the
// lock still gives up at its deadline, for a plain and a robust kind alike.
TEST(RobustMutexTest, AWordThatNeverStaysPutCostsAtMostTheBoundedWait) {
    for (const bool robust : {true, false}) {
        SCOPED_TRACE(robust ? "robust" : "plain");
        SharedLock lock;
        ASSERT_NE(lock.page, nullptr);
        if (!robust)
            lock.mutex()->__data.__kind = PTHREAD_MUTEX_TIMED_NP | 128;
        std::atomic<bool> stop{false};
        std::atomic<bool> writing{false};
        std::thread writer([&] {
            const std::uint32_t other = static_cast<std::uint32_t>(getpid()) + 1;
            for (std::uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                lock.setWord((i % 2) == 0 ? other : (other | FUTEX_WAITERS) + 1);
                writing.store(true, std::memory_order_relaxed);
            }
        });
        while (!writing.load())
            std::this_thread::yield();
        const auto started = std::chrono::steady_clock::now();
        const bool locked = RobustMutex::lock(lock.mutex(), 50ms);
        const auto waited = std::chrono::steady_clock::now() - started;
        const bool tried = RobustMutex::tryLock(lock.mutex());
        stop = true;
        writer.join();
        EXPECT_FALSE(locked);
        EXPECT_FALSE(tried);
        EXPECT_LT(waited, 10s) << "the wait is bounded";
    }
}

// Child: maps the parent's memory file (passed by descriptor number) and takes and
// gives its lock with the C library's own calls, as a peer of the contract would.
KA_IPC_CHILD_ROLE(libraryLocker) {
    const int fd = std::stoi(argument);
    void* mapped = mmap(nullptr, SharedLock::pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return 2;
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<unsigned char*>(mapped) + 16);
    std::string line;
    while (childHear(line)) {
        if (line == "lock") {
            const int result = pthread_mutex_lock(mutex);
            if (result == EOWNERDEAD)
                pthread_mutex_consistent(mutex);
            childSay(result == 0 || result == EOWNERDEAD ? "locked" : "error " + std::to_string(result));
        } else if (line == "unlock") {
            childSay(pthread_mutex_unlock(mutex) == 0 ? "unlocked" : "error");
        } else {
            return 0;
        }
    }
    return 0;
}

TEST(RobustMutexTest, PeersUsingTheCLibraryMeetThisProcessInTheLock) {
    for (const bool robust : {true, false}) {
        SCOPED_TRACE(robust ? "robust" : "plain");
        SharedLock lock;
        ASSERT_NE(lock.page, nullptr);
        if (!robust) {
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init(&attributes);
            pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
            pthread_mutex_init(lock.mutex(), &attributes);
        }
        // The descriptor must reach the child: no close-on-exec.
        const int inherited = dup(lock.fd);
        ChildProcess peer({"libraryLocker", std::to_string(inherited), {}, false});
        close(inherited);
        ASSERT_TRUE(peer.started());

        // The peer holds it: a wait here is woken by the peer's unlock.
        ASSERT_TRUE(peer.writeLine("lock"));
        ASSERT_EQ(peer.nextLine(), "locked");
        EXPECT_FALSE(RobustMutex::tryLock(lock.mutex()));
        std::thread unlocker([&] {
            std::this_thread::sleep_for(50ms);
            peer.writeLine("unlock");
        });
        EXPECT_TRUE(RobustMutex::lock(lock.mutex(), 20s));
        unlocker.join();
        EXPECT_EQ(peer.nextLine(), "unlocked");

        // This process holds it: the peer waits in the C library and is woken by the unlock.
        ASSERT_TRUE(peer.writeLine("lock"));
        EXPECT_EQ(peer.nextLine(200ms), "<none>") << "the peer waits while this process holds the lock";
        RobustMutex::unlock(lock.mutex());
        EXPECT_EQ(peer.nextLine(), "locked");

        // The peer ends holding it: a robust lock is taken over, a plain one stays held.
        peer.kill(SIGKILL);
        peer.wait();
        const bool taken = RobustMutex::lock(lock.mutex(), 100ms);
        EXPECT_EQ(taken, robust);
        if (taken)
            RobustMutex::unlock(lock.mutex());
    }
}

} // namespace

} // namespace robust_mutex_test
