// The locks inside shared objects: driven by this layer on the C library's lock word, so
// that peers using the C library's calls meet it there, while nothing another account
// writes into the mutex can make a lock wait for ever, follow a pointer, outlive the
// memory it lives in, or be held against anyone.

#include "ipc/RobustMutex.h"
#include "core/runtime/KaBusFaultGuard.h"
#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaString.h"
#include "ipc/LogRate.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmOwnNames.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaIoTestSupport.h"
#include "support/ipc_child_process.h"

#include <gtest/gtest.h>

#include <iostream>
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/futex.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace robust_mutex_test {

namespace {

using ka::ipc::detail::RobustMutex;
using ka::ipc::detail::ShmNamePrefix;
using ka::ipc::detail::ShmOwnNames;
using ka::ipc::test::childHear;
using ka::ipc::test::ChildProcess;
using ka::ipc::test::childSay;
using kalyx::test::ForkResult;
using kalyx::test::runInForkedChild;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRobustKind = 16 | 128;
constexpr int kPlainKind = 128;
// What "returns within the bound" allows on a loaded machine under a sanitizer; the
// locks these tests meet were held for far longer (for good, most of them).
constexpr auto kBoundAndMargin = RobustMutex::kHostileHold + 1s;

std::size_t pageSize() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// One page of a memory file mapped shared, with a robust mutex at offset 16 as in the
// layer's objects and a counter behind it. A name puts the page among the guarded
// mappings under the system's name, which is how the log names the object a lock lies
// in; as `own`, it is an object of this process's own, whose every finding is said.
struct SharedLock {
    explicit SharedLock(const char* name = nullptr, bool own = true) : name_(name != nullptr ? name : ""), own_(own) {
        fd = memfd_create("lock", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, pageSize()) != 0)
            return;
        void* mapped = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            return;
        page = static_cast<unsigned char*>(mapped);
        RobustMutex::initialise(mutex());
        if (name != nullptr)
            guarded = KaGuardedMappings::add(page, pageSize(), ShmNamePrefix::systemName(name).c_str());
        if (guarded && own_)
            ShmOwnNames::note(name_);
    }
    ~SharedLock() {
        if (guarded && own_)
            ShmOwnNames::forget(name_);
        if (guarded)
            KaGuardedMappings::remove(page);
        if (page != nullptr)
            munmap(page, pageSize());
        if (fd >= 0)
            close(fd);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    pthread_mutex_t* mutex() const { return reinterpret_cast<pthread_mutex_t*>(page + 16); }
    std::uint32_t word() const {
        return __atomic_load_n(reinterpret_cast<std::uint32_t*>(page + 16), __ATOMIC_SEQ_CST);
    }
    void setWord(std::uint32_t value) const {
        __atomic_store_n(reinterpret_cast<std::uint32_t*>(page + 16), value, __ATOMIC_SEQ_CST);
    }
    int kind() const { return __atomic_load_n(&mutex()->__data.__kind, __ATOMIC_SEQ_CST); }
    void setKind(int value) const { __atomic_store_n(&mutex()->__data.__kind, value, __ATOMIC_SEQ_CST); }
    // Written under the lock only, by this process and by a peer.
    std::uint64_t& counter() const { return *reinterpret_cast<std::uint64_t*>(page + 128); }

    // The descriptor for a child: without close-on-exec. The caller closes it.
    int inheritable() const { return dup(fd); }

    int fd = -1;
    unsigned char* page = nullptr;
    bool guarded = false;

private:
    KaString name_;
    bool own_;
};

std::uint32_t threadId() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

// An object name no earlier test of this process used: each object and finding is
// logged once per process.
std::string uniqueObject(const std::string& what) {
    static int serial = 0;
    return "/robust_mutex_test_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

// The log's lines about locks of the object (by the name it was given).
std::vector<std::string> lockLines(const KaAnyLogCapture& log, const std::string& object) {
    std::vector<std::string> lines;
    const std::string system(ShmNamePrefix::systemName(KaString(object.c_str())).c_str());
    for (const std::string& message : log.messages("ka.ipc.shm")) {
        if (message.find("Lock of shared object " + system + " ") == 0)
            lines.push_back(message);
    }
    return lines;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The object shrinks while its lock is held: the guard puts zero pages in place, the
// unlock finds a word that is no longer its own, and once the mapping is gone nothing of
// the lock stays with the thread. (With the C library's robust unlock, the mutex stayed on
// the thread's robust list and the next robust lock wrote into the unmapped page.)
TEST(RobustMutexTest, ALockWhoseObjectShrinksUnderItLeavesNothingBehind) {
    const ForkResult result = runInForkedChild([]() -> std::string {
        auto lock = std::make_unique<SharedLock>();
        if (lock->page == nullptr || !KaGuardedMappings::add(lock->page, pageSize(), "/lock"))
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
        if (mmap(gone, pageSize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != gone)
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
    ASSERT_TRUE(RobustMutex::tryLock(lock.mutex()));
    EXPECT_EQ(lock.word(), threadId());
    RobustMutex::unlock(lock.mutex());
    EXPECT_EQ(lock.word(), 0u);
}

// A word that names no live thread, or that no real holder wrote, and a kind the layer
// never makes: taken over at once (a try, which never waits, takes it), the kind made
// robust (a plain one too, whose word could never name a holder), and the log says what
// the word or kind was, once per object.
TEST(RobustMutexTest, AWordNoRealHolderWroteIsTakenOverAtOnce) {
    std::uint32_t endedThread = 0;
    std::thread([&] { endedThread = threadId(); }).join();
    const std::uint32_t self = threadId();
    constexpr std::uint32_t kSelfMarker = 0xffffffffu; // replaced by this thread's id
    const struct {
        const char* name;
        std::uint32_t word;
        int kind;
        std::uint32_t wordAfter;
        int kindAfter;
        const char* logged;     // nullptr: nothing
        const char* alsoLogged; // a second line, or nullptr
    } cases[] = {
        {"free", 0, kRobustKind, self, kRobustKind, nullptr, nullptr},
        {"owner marked dead", endedThread | FUTEX_OWNER_DIED, kRobustKind, self, kRobustKind, nullptr, nullptr},
        {"waiter bits only", FUTEX_WAITERS, kRobustKind, self | FUTEX_WAITERS, kRobustKind,
         "taken over: the lock word named no thread (word 0x80000000)", nullptr},
        {"a thread id above pid_max", 0x3ffffff0, kRobustKind, self, kRobustKind,
         "taken over: the lock word named thread 1073741808, above", nullptr},
        {"a thread that ended", endedThread, kRobustKind, self, kRobustKind, "which does not exist", nullptr},
        {"this thread, which does not hold it", kSelfMarker, kRobustKind, self, kRobustKind,
         "taken over: the lock word named this thread", nullptr},
        {"garbage word and kind", 0x1badcafe, 0x7fff0000, self, kRobustKind, "its kind was 0x7fff0000", nullptr},
        {"a priority-protocol kind", 0, 32 | kRobustKind, self, kRobustKind, "its kind was 0xb0", nullptr},
        {"a zeroed kind over a live id", static_cast<std::uint32_t>(getppid()), 0, self, kRobustKind,
         "its kind was 0x0", nullptr},
        {"a plain lock, free", 0, kPlainKind, self, kRobustKind,
         "made a robust lock: its kind was a plain lock's (0x80)", nullptr},
        {"a plain lock's garbage word", 0x1badcafe, kPlainKind, self | FUTEX_WAITERS, kRobustKind,
         "taken over: the lock word was 0x1badcafe", "made a robust lock"},
    };
    for (const bool tryOnly : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tryOnly ? ", tryLock" : ", lock"));
            KaAnyLogCapture log;
            const std::string object = uniqueObject("forged");
            SharedLock lock(object.c_str());
            ASSERT_NE(lock.page, nullptr);
            lock.setKind(c.kind);
            lock.setWord(c.word == kSelfMarker ? self : c.word);
            const auto started = Clock::now();
            ASSERT_TRUE(tryOnly ? RobustMutex::tryLock(lock.mutex()) : RobustMutex::lock(lock.mutex()));
            EXPECT_LT(Clock::now() - started, kBoundAndMargin);
            EXPECT_EQ(lock.word(), c.wordAfter);
            EXPECT_EQ(lock.kind(), c.kindAfter);
            RobustMutex::unlock(lock.mutex());
            EXPECT_EQ(lock.word(), 0u);
            const auto lines = lockLines(log, object);
            if (c.logged == nullptr) {
                EXPECT_TRUE(lines.empty()) << lines.front();
                continue;
            }
            ASSERT_EQ(lines.size(), c.alsoLogged == nullptr ? 1u : 2u);
            for (const char* logged : {c.logged, c.alsoLogged}) {
                if (logged != nullptr) {
                    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                            [&](const std::string& line) { return contains(line, logged); }))
                        << logged << " in " << lines[0];
                }
            }
            // Met again: taken again, and not said again.
            lock.setKind(c.kind);
            lock.setWord(c.word == kSelfMarker ? self : c.word);
            ASSERT_TRUE(RobustMutex::tryLock(lock.mutex()));
            RobustMutex::unlock(lock.mutex());
            EXPECT_EQ(lockLines(log, object).size(), lines.size());
        }
    }
}

// Child: meets a word naming no thread in the locks of five objects that are not its own
// and of two of its own, then ends as a process does (the counts held back said); says
// every line its log got, then "done".
KA_IPC_CHILD_ROLE(lockFindingsOfOthers) {
    KaAnyLogCapture log;
    for (const bool own : {false, false, false, false, false, true, true}) {
        const std::string object = uniqueObject(own ? "own" : "others");
        SharedLock lock(object.c_str(), own);
        lock.setWord(FUTEX_WAITERS);
        if (!RobustMutex::tryLock(lock.mutex()))
            return 2;
        RobustMutex::unlock(lock.mutex());
    }
    ka::ipc::detail::LogRate::process().flushAll();
    for (const std::string& line : log.messages("ka.ipc.shm"))
        childSay(line);
    childSay("done");
    return 0;
}

// Another account can have many objects this process writes into (a caller's answer
// queue for each process it starts): of the findings in their locks the first of a minute
// is said and the others counted, while every finding in the process's own objects is said.
TEST(RobustMutexTest, FindingsInOtherProcessesObjectsAreCountedAndTheProcesssOwnAreAllSaid) {
    ChildProcess child({"lockFindingsOfOthers", "", {}, false});
    std::vector<std::string> lines;
    for (std::string line = child.nextLine(); !line.empty() && line != "done"; line = child.nextLine())
        lines.push_back(line);
    EXPECT_EQ(child.wait(), 0);
    const auto about = [&](const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Lock of shared object ") == 0 && contains(line, what) &&
                   contains(line, "taken over: the lock word named no thread") && !contains(line, " more like it");
        });
    };
    EXPECT_EQ(about("_others_"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(about("_own_"), 2) << ::testing::PrintToString(lines);
    const auto counted = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Lock of shared object ") == 0 && contains(line, " ... and 4 more like it in the last minute");
    });
    EXPECT_EQ(counted, 1) << ::testing::PrintToString(lines);
}

// The lock this very thread holds is not taken twice, whichever way it is asked for,
// and an unlock releases only a word that is still this thread's.
TEST(RobustMutexTest, ALockHeldHereIsNotTakenAgainAndABrokenOneIsNotReleased) {
    SharedLock lock;
    ASSERT_NE(lock.page, nullptr);
    ASSERT_TRUE(RobustMutex::lock(lock.mutex()));
    const auto started = Clock::now();
    EXPECT_FALSE(RobustMutex::tryLock(lock.mutex()));
    EXPECT_FALSE(RobustMutex::lock(lock.mutex()));
    EXPECT_LT(Clock::now() - started, kBoundAndMargin);
    EXPECT_EQ(lock.word(), threadId());

    // Another process broke it and holds it now.
    const std::uint32_t breaker = static_cast<std::uint32_t>(getppid()) | FUTEX_WAITERS;
    lock.setWord(breaker);
    RobustMutex::unlock(lock.mutex());
    EXPECT_EQ(lock.word(), breaker);
}

// Takes and gives the lock that many times, adding one to the counter under it with a
// read, a moment's work and a write (so that two holders at once would lose counts), and
// rests a moment between turns, as the layer's operations come. The longest wait for the
// lock and the longest hold, in microseconds; a wait of -1 when a lock failed.
std::pair<long long, long long> countUnderTheLock(pthread_mutex_t* mutex, volatile std::uint64_t* counter, int count) {
    Clock::duration longestWait{};
    Clock::duration longestHold{};
    for (int i = 0; i < count; ++i) {
        const auto asked = Clock::now();
        if (!RobustMutex::lock(mutex))
            return {-1, -1};
        const auto taken = Clock::now();
        const std::uint64_t value = *counter;
        for (int spin = 0; spin < 200; ++spin)
            __asm__ __volatile__("" ::: "memory");
        *counter = value + 1;
        const auto released = Clock::now();
        RobustMutex::unlock(mutex);
        longestWait = std::max(longestWait, taken - asked);
        longestHold = std::max(longestHold, released - taken);
        std::this_thread::sleep_for(10us);
    }
    const auto us = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    return {us(longestWait), us(longestHold)};
}

// Child: maps the parent's memory file (descriptor number, then a mode) and holds its
// lock with a thread that lives on: "hold" takes it as the C library does and sleeps;
// "rewrite" writes its thread id into the word in a loop, with and without the waiters
// flag; "alternate" writes its own id and a sleeping thread's in turn. It says the first
// thread's id and ends with the parent's next line.
KA_IPC_CHILD_ROLE(lockHolder) {
    const auto space = argument.find(' ');
    const int fd = std::stoi(argument.substr(0, space));
    const std::string mode = argument.substr(space + 1);
    void* mapped = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return 2;
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<unsigned char*>(mapped) + 16);
    auto* word = reinterpret_cast<std::uint32_t*>(mutex);
    std::atomic<std::uint32_t> holder{0};
    std::atomic<std::uint32_t> sleeper{0};
    std::atomic<bool> stop{false};
    std::thread sleeping([&] {
        sleeper = threadId();
        while (!stop)
            std::this_thread::sleep_for(10ms);
    });
    while (sleeper == 0)
        std::this_thread::sleep_for(1ms);
    std::thread thread([&] {
        const std::uint32_t tid = threadId();
        const std::uint32_t other = mode == "alternate" ? sleeper.load() : tid | FUTEX_WAITERS;
        if (mode == "hold") {
            if (pthread_mutex_lock(mutex) != 0)
                return;
            holder = tid;
            while (!stop)
                std::this_thread::sleep_for(10ms);
            return;
        }
        for (std::uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            __atomic_store_n(word, (i % 2) == 0 ? tid : other, __ATOMIC_RELAXED);
            if (i == 0)
                holder = tid; // said once the word holds it
        }
    });
    while (holder == 0)
        std::this_thread::sleep_for(1ms);
    childSay("holding " + std::to_string(holder.load()));
    std::string line;
    childHear(line, 120s);
    stop = true;
    thread.join();
    sleeping.join();
    return 0;
}

std::optional<kalyx::test::TestAccount> holderAccount() {
    if (kalyx::test::canSwitchAccounts())
        return kalyx::test::kOtherAccount;
    return std::nullopt;
}

// Another process's live thread holds the lock and sleeps, keeps writing its own id into
// the word, or its own and another thread's in turn: each operation, waiting or trying,
// returns within the bound and goes on with the lock, the object stays usable, and the
// log names the object and says once what the word named, with the thread's account:
// never that the thread held the lock, since any account can write any id there.
TEST(RobustMutexTest, ALiveHolderThatKeepsTheLockIsBrokenWithinTheBound) {
    for (const std::string mode : {"hold", "rewrite", "alternate"}) {
        for (const bool tryOnly : {false, true}) {
            SCOPED_TRACE(mode + (tryOnly ? ", tries" : ", locks"));
            KaAnyLogCapture log;
            const std::string object = uniqueObject(mode);
            SharedLock lock(object.c_str());
            ASSERT_NE(lock.page, nullptr);
            const int inherited = lock.inheritable();
            ChildProcess holder({"lockHolder", std::to_string(inherited) + " " + mode, {}, false}, holderAccount());
            close(inherited);
            const std::string holding = holder.nextLine();
            ASSERT_EQ(holding.rfind("holding ", 0), 0u) << holding;
            const std::string tid = holding.substr(8);

            // A try never waits: the deliveries try again a few milliseconds later.
            const auto take = [&] {
                if (!tryOnly)
                    return RobustMutex::lock(lock.mutex());
                const auto started = Clock::now();
                while (Clock::now() - started < 10s) {
                    if (RobustMutex::tryLock(lock.mutex()))
                        return true;
                    std::this_thread::sleep_for(5ms);
                }
                return false;
            };
            Clock::duration longest{};
            for (int operation = 0; operation < 10; ++operation) {
                const auto started = Clock::now();
                ASSERT_TRUE(take()) << operation;
                longest = std::max(longest, Clock::now() - started);
                ++lock.counter();
                RobustMutex::unlock(lock.mutex());
            }
            EXPECT_LT(longest, kBoundAndMargin);
            EXPECT_EQ(lock.counter(), 10u);

            const auto lines = lockLines(log, object);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(contains(lines[0], "broken, and the operation went on: the lock word ")) << lines[0];
            if (mode == "hold") {
                EXPECT_TRUE(contains(lines[0], "the lock word named thread " + tid + " of ")) << lines[0];
            } else if (mode == "rewrite") {
                EXPECT_TRUE(contains(lines[0], "thread " + tid + " of ")) << lines[0];
            } else {
                // Two ids in turn, unless the writer, starved of its core, left one in the
                // word for the whole wait.
                EXPECT_TRUE(contains(lines[0], "naming thread ") || contains(lines[0], "the lock word named thread "))
                    << lines[0];
            }
            if (holderAccount()) {
                EXPECT_TRUE(contains(lines[0], "uid " + std::to_string(kalyx::test::kOtherAccount.uid))) << lines[0];
            }
            EXPECT_TRUE(contains(lines[0], "for over 50 ms")) << lines[0];
            EXPECT_FALSE(contains(lines[0], "held by")) << lines[0];
            holder.writeLine("exit");
            EXPECT_EQ(holder.wait(), 0);
        }
    }
}

// Child: takes and gives the lock of the parent's memory file (descriptor number, then a
// count) that many times, adding one to the counter under it each time, and says the
// longest it waited for the lock and held it, in microseconds.
KA_IPC_CHILD_ROLE(lockCounter) {
    const auto space = argument.find(' ');
    const int fd = std::stoi(argument.substr(0, space));
    const int count = std::stoi(argument.substr(space + 1));
    void* mapped = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return 2;
    auto* page = static_cast<unsigned char*>(mapped);
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(page + 16);
    auto* counter = reinterpret_cast<volatile std::uint64_t*>(page + 128);
    std::string line;
    childSay("ready");
    if (!childHear(line))
        return 3;
    const auto [waited, held] = countUnderTheLock(mutex, counter, count);
    if (waited < 0)
        return 4;
    childSay("done " + std::to_string(waited) + " " + std::to_string(held));
    return 0;
}

// Two processes that take the lock in turn for a moment each, as the layer's operations
// do, are never broken: every count under the lock survives. A break needs a wait past the
// bound, which a loaded machine can cause by stopping a holder or a woken waiter that long;
// such a run says so instead of checking the count.
TEST(RobustMutexTest, GenuineContentionBetweenProcessesStillSerialises) {
    constexpr int kCount = 3000;
    SharedLock lock;
    ASSERT_NE(lock.page, nullptr);
    const int inherited = lock.inheritable();
    ChildProcess peer({"lockCounter", std::to_string(inherited) + " " + std::to_string(kCount), {}, false});
    close(inherited);
    ASSERT_EQ(peer.nextLine(), "ready");
    peer.writeLine("go");
    auto* counter = reinterpret_cast<volatile std::uint64_t*>(&lock.counter());
    const auto [waited, held] = countUnderTheLock(lock.mutex(), counter, kCount);
    ASSERT_GE(waited, 0);
    const std::string done = peer.nextLine(60s);
    ASSERT_EQ(done.rfind("done ", 0), 0u) << done;
    EXPECT_EQ(peer.wait(), 0);
    const auto space = done.find(' ', 5);
    const long long longestWait = std::max<long long>(waited, std::stoll(done.substr(5, space - 5)));
    const long long longestHold = std::max<long long>(held, std::stoll(done.substr(space + 1)));
    const long long bound = std::chrono::microseconds(RobustMutex::kHostileHold).count();
    if (longestWait >= bound || longestHold >= bound / 2) {
        std::cout << "the machine stopped a locker for " << std::max(longestWait, longestHold) / 1000
                  << " ms: the count is not checked\n";
        return;
    }
    EXPECT_EQ(*counter, 2u * kCount);
}

// Child: maps the parent's memory file (passed by descriptor number) and takes and
// gives its lock with the C library's own calls, as a peer of the contract would.
KA_IPC_CHILD_ROLE(libraryLocker) {
    const int fd = std::stoi(argument);
    void* mapped = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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
            const int result = pthread_mutex_unlock(mutex);
            childSay(result == 0 ? "unlocked" : "error " + std::to_string(result));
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
        const int inherited = lock.inheritable();
        ChildProcess peer({"libraryLocker", std::to_string(inherited), {}, false});
        close(inherited);
        ASSERT_TRUE(peer.started());

        // The peer holds it for a moment: a wait here is woken by the peer's unlock. (A
        // machine that stops the peer past the bound makes this a break, which the peer's
        // robust unlock then refuses.) A plain lock, once taken, is a robust one.
        ASSERT_TRUE(peer.writeLine("lock"));
        ASSERT_EQ(peer.nextLine(), "locked");
        std::thread unlocker([&] {
            std::this_thread::sleep_for(5ms);
            peer.writeLine("unlock");
        });
        const auto started = Clock::now();
        EXPECT_TRUE(RobustMutex::lock(lock.mutex()));
        const bool woken = Clock::now() - started < RobustMutex::kHostileHold;
        unlocker.join();
        EXPECT_EQ(lock.kind(), kRobustKind);
        const std::string unlocked = peer.nextLine();
        EXPECT_EQ(unlocked, woken ? "unlocked" : "error 1");

        // This process holds it: the peer waits in the C library and is woken by the unlock.
        ASSERT_TRUE(peer.writeLine("lock"));
        EXPECT_EQ(peer.nextLine(200ms), "<none>") << "the peer waits while this process holds the lock";
        RobustMutex::unlock(lock.mutex());
        EXPECT_EQ(peer.nextLine(), "locked");

        // The peer ends holding it: the robust lock is taken over at once, whichever kind
        // it was made with.
        peer.kill(SIGKILL);
        peer.wait();
        EXPECT_TRUE(RobustMutex::tryLock(lock.mutex()));
        RobustMutex::unlock(lock.mutex());
        EXPECT_EQ(lock.word(), 0u);
    }
}

} // namespace

} // namespace robust_mutex_test
