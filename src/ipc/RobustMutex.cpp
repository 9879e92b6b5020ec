#include "ipc/RobustMutex.h"

#include "ipc/RobustMutexReport.h"
#include "ipc/RobustMutexSightings.h"
#include "ipc/RobustMutexWord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

using Word = RobustMutexWord;
using Finding = RobustMutexWord::Finding;
using Protocol = RobustMutexWord::Protocol;
using Clock = RobustMutexSightings::Clock;
using Seen = RobustMutexReport::Seen;

// Every holder of a plain lock is the same to the sightings: its word names nobody.
constexpr std::uint32_t kPlainHolder = 0;

std::uint32_t* lockWordOf(pthread_mutex_t* mutex) {
    return reinterpret_cast<std::uint32_t*>(&mutex->__data.__lock);
}

// A forked child's thread has another id than the thread it copies, and holds nothing.
std::atomic<unsigned> g_forkGeneration{0};

void renewLockersAfterFork() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// The locks one thread holds: enough for any nesting of the layer's (it never nests) and
// of its tests. A lock past them is held unrecorded.
constexpr std::size_t kHeldSlots = 8;

struct HeldLock {
    pthread_mutex_t* mutex = nullptr;
    Protocol protocol = Protocol::Robust;
};

// This thread's id and its robust list head, which the C library registers for every
// thread; the kernel reads the head's pending-operation slot when the thread dies.
struct ThreadIdentity {
    unsigned generation = UINT_MAX;
    std::uint32_t tid = 0;
    robust_list_head* head = nullptr;
    // The mutex whose word the pending slot names while this thread holds it.
    pthread_mutex_t* registered = nullptr;
    std::array<HeldLock, kHeldSlots> held{};
    std::size_t heldCount = 0;
};

thread_local ThreadIdentity t_identity;

ThreadIdentity& lockerIdentity() {
    ThreadIdentity& self = t_identity;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (self.generation != generation) {
        // Every thread comes here at its first lock, so the hook is in place before any
        // fork can copy a locker.
        static const bool forkHookInstalled = pthread_atfork(nullptr, nullptr, &renewLockersAfterFork) == 0;
        (void)forkHookInstalled;
        self.tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        std::size_t length = 0;
        if (::syscall(SYS_get_robust_list, 0, &self.head, &length) != 0)
            self.head = nullptr;
        self.registered = nullptr;
        self.heldCount = 0;
        self.generation = generation;
    }
    return self;
}

const HeldLock* heldRecord(const ThreadIdentity& self, const pthread_mutex_t* mutex) {
    for (std::size_t i = 0; i < self.heldCount; ++i) {
        if (self.held[i].mutex == mutex)
            return &self.held[i];
    }
    return nullptr;
}

void noteHeld(ThreadIdentity& self, pthread_mutex_t* mutex, Protocol protocol) {
    if (self.heldCount < kHeldSlots)
        self.held[self.heldCount++] = HeldLock{mutex, protocol};
}

// The protocol the lock was taken by, when this thread recorded it.
bool noteReleased(ThreadIdentity& self, const pthread_mutex_t* mutex, Protocol& protocol) {
    for (std::size_t i = self.heldCount; i-- > 0;) {
        if (self.held[i].mutex != mutex)
            continue;
        protocol = self.held[i].protocol;
        self.held[i] = self.held[--self.heldCount];
        return true;
    }
    return false;
}

// Tells the kernel which lock this thread holds, so that its death marks the lock's
// owner dead and wakes a waiter. One slot per thread: a lock taken while another is
// registered goes unregistered.
void registerHeldLock(ThreadIdentity& self, pthread_mutex_t* mutex) {
    if (self.head == nullptr || self.registered != nullptr)
        return;
    auto* entry = reinterpret_cast<robust_list*>(reinterpret_cast<char*>(lockWordOf(mutex)) - self.head->futex_offset);
    __atomic_store_n(&self.head->list_op_pending, entry, __ATOMIC_RELEASE);
    self.registered = mutex;
}

void unregisterHeldLock(ThreadIdentity& self, pthread_mutex_t* mutex) {
    if (self.registered != mutex)
        return;
    __atomic_store_n(&self.head->list_op_pending, static_cast<robust_list*>(nullptr), __ATOMIC_RELEASE);
    self.registered = nullptr;
}

bool swapLockWord(std::uint32_t* word, std::uint32_t expected, std::uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void wakeOneLocker(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Waits while the word holds the value, until the time. False when the object's page is
// gone (EFAULT) or the wait cannot be had at all; a wake-up, a changed word and the
// time passing all send the caller round again.
bool waitOnLockWord(std::uint32_t* word, std::uint32_t value, Clock::time_point until) {
    // The steady clock is CLOCK_MONOTONIC, which the absolute futex wait counts in.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(since / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(since % 1000000000LL);
    const long result =
        ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, value, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT;
}

// The kind chooses how the word is read. A kind nobody of the contract makes is made the
// layer's own again, and the word under it, which no real holder wrote, is taken over.
struct KindRead {
    Protocol protocol = Protocol::Robust;
    bool repaired = false;
};

// A word that keeps changing under this thread (another process writing it in a loop)
// is met by the bound too: a few missed swaps in a row are normal contention, more make
// the clock be read (and a try give up).
constexpr int kSwapsBeforeClock = 16;

KindRead readKind(pthread_mutex_t* mutex) {
    int* kind = &mutex->__data.__kind;
    for (int attempt = 0; attempt < kSwapsBeforeClock; ++attempt) {
        int current = __atomic_load_n(kind, __ATOMIC_RELAXED);
        const Protocol protocol = Word::protocolOf(current);
        if (protocol != Protocol::Foreign)
            return {protocol, false};
        if (__atomic_compare_exchange_n(kind, &current, Word::kRobustKind, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            RobustMutexReport::kindRepaired(mutex, current);
            return {Protocol::Robust, true};
        }
    }
    return {Protocol::Robust, false};
}

// One acquisition that did not find the lock free at once: the word is read for what
// it names, a live holder waited for within the bound, and anything else taken over.
class Contention {
public:
    Contention(pthread_mutex_t* mutex, const ThreadIdentity& self, Protocol protocol, bool mayWait)
        : mutex_(mutex), word_(lockWordOf(mutex)), self_(self), protocol_(protocol), mayWait_(mayWait) {}

    bool run() {
        for (int round = 0;; ++round) {
            if (round >= kSwapsBeforeClock) {
                if (!mayWait_)
                    return false;
                if (clockNow() - started_ >= RobustMutex::kHostileHold)
                    return seize_();
            }
            // The word before the kind: a process that makes a plain lock robust writes
            // the kind before the word, so a word of the new protocol comes with its kind.
            const std::uint32_t current = __atomic_load_n(word_, __ATOMIC_SEQ_CST);
            followKind_();
            switch (step_(current)) {
            case Step::Taken:
                return true;
            case Step::Failed:
                return false;
            case Step::Again:
                break;
            }
        }
    }

    // The protocol the lock was taken by: the kind may change while this thread waits.
    Protocol protocol() const { return protocol_; }

private:
    enum class Step { Taken, Failed, Again };

    // A kind another process changed meanwhile (made robust, or plain again) decides how
    // the word is read from now on; one nobody makes leaves the protocol as it was.
    void followKind_() {
        const Protocol now = Word::protocolOf(__atomic_load_n(&mutex_->__data.__kind, __ATOMIC_SEQ_CST));
        if (now != Protocol::Foreign)
            protocol_ = now;
    }

    Step step_(std::uint32_t current) {
        const Finding finding = read_(current);
        if (finding == Finding::Free || finding == Finding::OwnerDied) {
            if (!take_(current))
                return Step::Again;
            RobustMutexSightings::takenFree(mutex_);
            return Step::Taken;
        }
        if (finding == Finding::HeldHere)
            return Step::Failed;
        if (finding == Finding::LiveHolder)
            return meetHolder_(current);
        RobustMutexReport::takenOver(mutex_, finding, current);
        return take_(current) ? Step::Taken : Step::Again;
    }

    Finding read_(std::uint32_t current) const {
        if (protocol_ == Protocol::Plain)
            return Word::readPlain(current);
        const bool holdsIt = heldRecord(self_, mutex_) != nullptr;
        return Word::readRobust(current, self_.tid, holdsIt, !holdsIt && self_.heldCount > 0);
    }

    // A live holder: waited for until it has held the lock the bound, as far as this
    // process has seen; until the lock has been held at every meeting that long, whoever
    // held it (a word that changes holder in a loop, met by tries); or until this
    // operation has waited that long.
    Step meetHolder_(std::uint32_t current) {
        constexpr auto bound = RobustMutex::kHostileHold;
        const Clock::time_point now = clockNow();
        const std::uint32_t holder = protocol_ == Protocol::Robust ? current & Word::kTidMask : kPlainHolder;
        const RobustMutexSightings::Sighting seen = RobustMutexSightings::held(mutex_, holder, now, bound);
        if (holders_ == 0 || holder != lastHolder_)
            ++holders_;
        lastHolder_ = holder;
        const bool hostile = seen.hostile || now - seen.since >= bound;
        const bool waitedOut = mayWait_ && now - started_ >= bound;
        if (hostile || now - seen.heldSince >= bound || waitedOut) {
            if (hostile && !seen.hostile)
                RobustMutexSightings::markHostile(mutex_, holder);
            // What the word said, not who held the lock: any account may write any id.
            const bool oneHolder = hostile || (waitedOut && holders_ == 1);
            RobustMutexReport::broken(mutex_, holder, oneHolder ? Seen::SameHolder : Seen::NeverFree, bound);
            return takeFromHolder_(current, holder) ? Step::Taken : Step::Again;
        }
        if (!mayWait_)
            return Step::Failed;
        // The waiters flag (a plain lock's 2) makes a real holder's unlock wake this thread.
        const std::uint32_t expected = protocol_ == Protocol::Robust ? current | Word::kWaiters : Word::kPlainContended;
        if (expected != current && !swapLockWord(word_, current, expected))
            return Step::Again;
        waited_ = true;
        const Clock::time_point until = std::min({seen.since, seen.heldSince, started_}) + bound;
        return waitOnLockWord(word_, expected, until) ? Step::Again : Step::Failed;
    }

    // What this thread writes when it takes the word over from `current`. A robust word
    // keeps the waiters flag that others may sleep under; a plain lock taken after a
    // contention is 2, as the C library leaves it.
    std::uint32_t mine_(std::uint32_t current) const {
        if (protocol_ == Protocol::Plain)
            return Word::kPlainContended;
        return self_.tid | (waited_ ? Word::kWaiters : (current & Word::kWaiters));
    }

    bool take_(std::uint32_t current) { return swapLockWord(word_, current, mine_(current)); }

    // Breaks the lock of a holder that keeps it. A word rewritten in a loop (the waiters
    // flag on and off) fails a swap now and then: tried again at once while it still
    // names that holder.
    bool takeFromHolder_(std::uint32_t current, std::uint32_t holder) {
        for (int attempt = 0; attempt < kSwapsBeforeClock; ++attempt) {
            if (__atomic_compare_exchange_n(word_, &current, mine_(current), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return true;
            const bool sameHolder = protocol_ == Protocol::Robust
                                        ? (current & Word::kTidMask) == holder && (current & Word::kOwnerDied) == 0
                                        : Word::readPlain(current) == Finding::LiveHolder;
            if (!sameHolder)
                return false;
        }
        return false;
    }

    // The bound passed while the word kept changing: taken whatever it holds.
    bool seize_() {
        const std::uint32_t previous = __atomic_load_n(word_, __ATOMIC_RELAXED);
        RobustMutexReport::broken(mutex_, protocol_ == Protocol::Robust ? previous & Word::kTidMask : kPlainHolder,
                                  Seen::Changing, RobustMutex::kHostileHold);
        __atomic_exchange_n(word_, mine_(previous) | (protocol_ == Protocol::Robust ? Word::kWaiters : 0),
                            __ATOMIC_ACQUIRE);
        return true;
    }

    // The clock, read once the word was not free; the first read starts the operation's
    // own bound.
    Clock::time_point clockNow() {
        const Clock::time_point now = Clock::now();
        if (started_ == Clock::time_point())
            started_ = now;
        return now;
    }

    pthread_mutex_t* mutex_;
    std::uint32_t* word_;
    const ThreadIdentity& self_;
    Protocol protocol_;
    bool mayWait_;
    bool waited_ = false;
    Clock::time_point started_{};
    // The holders this operation met, counted as the word changed from one to another.
    int holders_ = 0;
    std::uint32_t lastHolder_ = 0;
};

// A plain kind is none the layer makes, and its word names no holder: a lock left plain
// (by another account, or by a peer of the C library's defaults) could never say who kept
// it. Taken as plain, it is made robust while this thread holds it: the kind first, then
// the word, which lockers that read either kind meanwhile left as 2 or with the waiters
// flag. The protocol this thread now holds the lock by.
Protocol makeRobustWhileHeld(pthread_mutex_t* mutex, ThreadIdentity& self) {
    int* kind = &mutex->__data.__kind;
    int current = __atomic_load_n(kind, __ATOMIC_RELAXED);
    if (Word::protocolOf(current) != Protocol::Plain ||
        !__atomic_compare_exchange_n(kind, &current, Word::kRobustKind, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        return Word::protocolOf(__atomic_load_n(kind, __ATOMIC_RELAXED)) == Protocol::Plain ? Protocol::Plain
                                                                                            : Protocol::Robust;
    RobustMutexReport::madeRobust(mutex, current);
    registerHeldLock(self, mutex);
    std::uint32_t* word = lockWordOf(mutex);
    std::uint32_t held = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (Word::readPlain(held & ~Word::kWaiters) == Finding::LiveHolder) {
        const std::uint32_t mine = self.tid | (held != Word::kPlainLocked ? Word::kWaiters : 0);
        if (__atomic_compare_exchange_n(word, &held, mine, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
            return Protocol::Robust;
    }
    // Broken meanwhile by another process, which holds it now.
    unregisterHeldLock(self, mutex);
    return Protocol::Robust;
}

// The fast path: a free word taken at once.
bool takeFree(std::uint32_t* word, Protocol protocol, std::uint32_t tid) {
    return swapLockWord(word, 0, protocol == Protocol::Robust ? tid : Word::kPlainLocked);
}

void releaseRobust(pthread_mutex_t* mutex, std::uint32_t tid) {
    std::uint32_t* word = lockWordOf(mutex);
    std::uint32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
    if (current == 0 || (current & Word::kTidMask) != tid)
        return;
    mutex->__data.__owner = 0;
    // Only while the word is still this thread's: a waiter may add its flag meanwhile,
    // and a process that broke the lock may have written its own id.
    while ((current & Word::kTidMask) == tid) {
        if (__atomic_compare_exchange_n(word, &current, 0U, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
            if ((current & Word::kWaiters) != 0)
                wakeOneLocker(word);
            return;
        }
    }
}

// A plain word names nobody: 1 or 2 is released as this thread's.
void releasePlain(pthread_mutex_t* mutex) {
    std::uint32_t* word = lockWordOf(mutex);
    const std::uint32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
    if (current != Word::kPlainLocked && current != Word::kPlainContended)
        return;
    mutex->__data.__owner = 0;
    if (__atomic_exchange_n(word, 0U, __ATOMIC_RELEASE) == Word::kPlainContended)
        wakeOneLocker(word);
}

} // namespace

bool RobustMutex::initialise(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

bool RobustMutex::initialiseCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return false;
    pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    const bool ok = pthread_cond_init(condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return ok;
}

bool RobustMutex::lock(pthread_mutex_t* mutex) {
    return acquire_(mutex, true);
}

bool RobustMutex::tryLock(pthread_mutex_t* mutex) {
    return acquire_(mutex, false);
}

bool RobustMutex::acquire_(pthread_mutex_t* mutex, bool mayWait) {
    ThreadIdentity& self = lockerIdentity();
    const KindRead kind = readKind(mutex);
    const bool robust = kind.protocol == Protocol::Robust;
    std::uint32_t* word = lockWordOf(mutex);
    // Registered before the word is taken, as the C library does: a death between taking
    // it and registering would otherwise leave it held for ever.
    if (robust)
        registerHeldLock(self, mutex);
    bool taken = false;
    Protocol protocol = kind.protocol;
    if (kind.repaired) {
        const std::uint32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
        taken = swapLockWord(word, current, self.tid | (current & Word::kWaiters));
    } else if (takeFree(word, kind.protocol, self.tid)) {
        RobustMutexSightings::takenFree(mutex);
        taken = true;
    }
    if (!taken) {
        Contention contention(mutex, self, kind.protocol, mayWait);
        taken = contention.run();
        protocol = contention.protocol();
    }
    if (!taken) {
        unregisterHeldLock(self, mutex);
        return false;
    }
    if (protocol == Protocol::Plain)
        protocol = makeRobustWhileHeld(mutex, self);
    else if (!robust)
        registerHeldLock(self, mutex); // made robust by another process while this thread waited
    noteHeld(self, mutex, protocol);
    // The C library's peers read the owner; it is written under the lock.
    mutex->__data.__owner = static_cast<int>(self.tid);
    return true;
}

void RobustMutex::unlock(pthread_mutex_t* mutex) {
    ThreadIdentity& self = lockerIdentity();
    Protocol protocol = Protocol::Robust;
    if (!noteReleased(self, mutex, protocol) &&
        Word::protocolOf(__atomic_load_n(&mutex->__data.__kind, __ATOMIC_RELAXED)) == Protocol::Plain)
        protocol = Protocol::Plain;
    if (protocol == Protocol::Plain)
        releasePlain(mutex);
    else
        releaseRobust(mutex, self.tid);
    // After the release: a death in between finds the word free and wakes a waiter.
    unregisterHeldLock(self, mutex);
}

RobustMutex::Guard::Guard(pthread_mutex_t* mutex) {
    if (mutex != nullptr && RobustMutex::lock(mutex))
        mutex_ = mutex;
}

RobustMutex::Guard::Guard(pthread_mutex_t* mutex, TryOnly) {
    if (mutex != nullptr && RobustMutex::tryLock(mutex))
        mutex_ = mutex;
}

RobustMutex::Guard::~Guard() {
    if (mutex_ != nullptr)
        RobustMutex::unlock(mutex_);
}

} // namespace ka::ipc::detail
