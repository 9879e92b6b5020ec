#include "ipc/RobustMutex.h"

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

// The lock word of the C library's robust mutexes: the owner's thread id and two flags
// the kernel and the waiters set. A plain mutex's word is 0, 1 (locked) or 2 (locked,
// maybe waited for).
constexpr std::uint32_t kWaiters = FUTEX_WAITERS;
constexpr std::uint32_t kOwnerDied = FUTEX_OWNER_DIED;
constexpr std::uint32_t kTidMask = FUTEX_TID_MASK;
constexpr std::uint32_t kPlainLocked = 1;
constexpr std::uint32_t kPlainContended = 2;

// The C library's mutex kinds: a robust one, and the two that the kernel's priority
// protocols drive, which are never taken here.
constexpr int kKindRobust = 16;
constexpr int kKindPriorityProtocols = 32 | 64;

std::uint32_t* lockWordOf(pthread_mutex_t* mutex) {
    return reinterpret_cast<std::uint32_t*>(&mutex->__data.__lock);
}

// A forked child's thread has another id than the thread it copies.
std::atomic<unsigned> g_forkGeneration{0};

void renewLockersAfterFork() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// This thread's id and its robust list head, which the C library registers for every
// thread; the kernel reads the head's pending-operation slot when the thread dies.
struct ThreadIdentity {
    unsigned generation = UINT_MAX;
    std::uint32_t tid = 0;
    robust_list_head* head = nullptr;
    // The mutex whose word the pending slot names while this thread holds it.
    pthread_mutex_t* registered = nullptr;
};

thread_local ThreadIdentity t_identity;

ThreadIdentity& lockerIdentity() {
    static const bool forkHookInstalled = pthread_atfork(nullptr, nullptr, &renewLockersAfterFork) == 0;
    (void)forkHookInstalled;
    ThreadIdentity& self = t_identity;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (self.generation != generation) {
        self.tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        std::size_t length = 0;
        if (::syscall(SYS_get_robust_list, 0, &self.head, &length) != 0)
            self.head = nullptr;
        self.registered = nullptr;
        self.generation = generation;
    }
    return self;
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

// Waits while the word holds the value, until the deadline; the object's page may have
// gone (EFAULT) or the word may never change: both end the wait as a failure.
bool waitOnLockWord(std::uint32_t* word, std::uint32_t value, const timespec& deadline) {
    const long result =
        ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, value, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno == EAGAIN || errno == EINTR;
}

void wakeOneLocker(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool swapLockWord(std::uint32_t* word, std::uint32_t expected, std::uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

timespec lockDeadlineAfter(std::chrono::milliseconds wait) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = deadline.tv_nsec + (wait.count() % 1000) * 1000000L;
    deadline.tv_sec += static_cast<time_t>(wait.count() / 1000 + total / 1000000000L);
    deadline.tv_nsec = total % 1000000000L;
    return deadline;
}

// True once the deadline passed; a try (no deadline) has none left at once.
bool pastDeadline(const timespec* deadline) {
    if (deadline == nullptr)
        return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline->tv_sec || (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

// A word that keeps changing under this thread (another process writing it in a loop)
// is met by the deadline too: a few missed swaps in a row are normal contention, more
// make the clock be read.
constexpr int kSwapsBeforeClock = 16;

// The robust protocol: the word takes the owner's id; a word the kernel marked with a
// dead owner is taken over; a waiter sets the waiters flag before it sleeps.
bool lockRobust(std::uint32_t* word, std::uint32_t tid, const timespec* deadline) {
    std::uint32_t waited = 0;
    for (int missed = 0;; ++missed) {
        if (missed >= kSwapsBeforeClock && pastDeadline(deadline))
            return false;
        std::uint32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (current == 0) {
            if (swapLockWord(word, 0, tid | waited))
                return true;
            continue;
        }
        if ((current & kOwnerDied) != 0) {
            if (swapLockWord(word, current, tid | (current & kWaiters)))
                return true;
            continue;
        }
        // Held by this very thread by the word's account: not a lock this thread took
        // (the word was written under it), and waiting would only wait for itself.
        if (deadline == nullptr || (current & kTidMask) == tid)
            return false;
        if ((current & kWaiters) == 0) {
            if (!swapLockWord(word, current, current | kWaiters))
                continue;
            current |= kWaiters;
        }
        waited = kWaiters;
        if (!waitOnLockWord(word, current, *deadline))
            return swapLockWord(word, 0, tid | waited);
        missed = kSwapsBeforeClock;
    }
}

// The plain protocol: 1 when taken at once, 2 once someone waited.
bool lockPlain(std::uint32_t* word, const timespec* deadline) {
    if (swapLockWord(word, 0, kPlainLocked))
        return true;
    if (deadline == nullptr)
        return false;
    while (__atomic_exchange_n(word, kPlainContended, __ATOMIC_ACQUIRE) != 0) {
        if (!waitOnLockWord(word, kPlainContended, *deadline) || pastDeadline(deadline))
            return false;
    }
    return true;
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

bool RobustMutex::lock(pthread_mutex_t* mutex, std::chrono::milliseconds wait) {
    return acquire_(mutex, &wait);
}

bool RobustMutex::tryLock(pthread_mutex_t* mutex) {
    return acquire_(mutex, nullptr);
}

bool RobustMutex::acquire_(pthread_mutex_t* mutex, const std::chrono::milliseconds* wait) {
    // The kind is the object's, so anyone's: it only chooses how the word is read.
    const int kind = __atomic_load_n(&mutex->__data.__kind, __ATOMIC_RELAXED);
    if ((kind & kKindPriorityProtocols) != 0)
        return false;
    ThreadIdentity& self = lockerIdentity();
    std::uint32_t* word = lockWordOf(mutex);
    timespec deadline{};
    if (wait != nullptr)
        deadline = lockDeadlineAfter(*wait);
    const timespec* until = wait != nullptr ? &deadline : nullptr;
    if ((kind & kKindRobust) == 0) {
        if (!lockPlain(word, until))
            return false;
    } else {
        // Registered before the word is taken, as the C library does: a death between
        // taking it and registering would otherwise leave it held for ever.
        registerHeldLock(self, mutex);
        if (!lockRobust(word, self.tid, until)) {
            unregisterHeldLock(self, mutex);
            return false;
        }
    }
    // The C library's peers read the owner; it is written under the lock.
    mutex->__data.__owner = static_cast<int>(self.tid);
    return true;
}

void RobustMutex::unlock(pthread_mutex_t* mutex) {
    ThreadIdentity& self = lockerIdentity();
    std::uint32_t* word = lockWordOf(mutex);
    const std::uint32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
    const bool robustHeld = current != 0 && (current & kTidMask) == self.tid;
    const bool plainHeld = current == kPlainLocked || current == kPlainContended;
    if (robustHeld || plainHeld) {
        mutex->__data.__owner = 0;
        const std::uint32_t previous = __atomic_exchange_n(word, 0U, __ATOMIC_RELEASE);
        if (robustHeld ? (previous & kWaiters) != 0 : previous == kPlainContended)
            wakeOneLocker(word);
    }
    // After the release: a death in between finds the word free and wakes a waiter.
    unregisterHeldLock(self, mutex);
}

RobustMutex::Guard::Guard(pthread_mutex_t* mutex, std::chrono::milliseconds wait) {
    if (mutex != nullptr && RobustMutex::lock(mutex, wait))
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
