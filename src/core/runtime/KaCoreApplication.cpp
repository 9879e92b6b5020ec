#include "core/runtime/KaCoreApplication.h"

#include "core/runtime/KaEventFd.h"
#include "core/runtime/KaSanitizerFiber.h"
#include "core/runtime/linux_fiber.h"
#include "core/types/KaDebugMessage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kCategory = "ka.core.runtime.kacoreapplication";

// Process-wide state. Made on first use and never destroyed, so that an
// application torn down during process exit still finds it.
struct ApplicationRegistry {
    std::mutex mutex;
    std::map<std::thread::id, KaCoreApplication*> instances;
};

ApplicationRegistry& registry() {
    static auto* instance = new ApplicationRegistry();
    return *instance;
}

struct ObserverList {
    std::mutex mutex;
    std::vector<KaCoreApplicationRegistryObserver*> observers;
};

ObserverList& observerList() {
    static auto* instance = new ObserverList();
    return *instance;
}

struct DestructionCallbacks {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, KaCoreApplication::DestructionCallback>> callbacks;
};

DestructionCallbacks& destructionCallbacks() {
    static auto* instance = new DestructionCallbacks();
    return *instance;
}

std::atomic<std::uint64_t> nextRuntimeApplicationId_{1};
std::atomic<std::uint32_t> yieldIdCounter{0};
std::atomic<bool> unixTerminateRequested_{false};
std::atomic<int> unixTerminateEventFd_{-1};
std::once_flag installUnixSignalHandlersOnce_;

KaCoreApplication*& threadLocalInstance_() {
    static thread_local KaCoreApplication* instance = nullptr;
    return instance;
}

// Fork handling. The registry is held across fork() so that the child inherits it
// in a consistent state; the child keeps only its own thread's application (the
// other threads do not exist there) and gets a terminate descriptor of its own,
// since a shared one would let a signal to either process stop the other's loops.
// The child's handler neither allocates nor frees: another thread of the parent may
// have held an allocator's lock at the fork, which nobody in the child ever releases
// (the sanitizers' allocators are such), so the other threads' entries are emptied in
// place rather than erased; every reader passes over an empty entry.
void lockRegistryBeforeFork() {
    registry().mutex.lock();
}

void unlockRegistryInParent() {
    registry().mutex.unlock();
}

void resetRegistryInChild() {
    for (auto& [thread, application] : registry().instances) {
        if (thread != std::this_thread::get_id())
            application = nullptr;
    }
    registry().mutex.unlock();
    const int inherited = unixTerminateEventFd_.exchange(-1);
    if (inherited >= 0)
        close(inherited);
    unixTerminateEventFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

} // namespace

KaCoreApplication::KaCoreApplication() {
    runtimeApplicationId_ = nextRuntimeApplicationId_.fetch_add(1);
    threadHash_ = std::hash<std::thread::id>{}(std::this_thread::get_id());
    ioDispatcher_.startLinuxBackend_();
    threadLocalInstance_() = this;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().instances[std::this_thread::get_id()] = this;
    }
    initFibers();
    fiberPool_.configure(kMaxFibers, kMaxQueued, kReserveFibers,
                         fiberStackSize_ == 0 ? KaFiberPool::kDefaultStackSize : fiberStackSize_);
    fiberPool_.setMainFiber(mainFiber_);
    fiberPool_.bindRuntimeCells(&currentDispatchedFiber_, &dispatchStartNs_, &preempted_);
    fiberPool_.setTurnContinuation(&KaCoreApplication::turnGoesOn_, this);
    wakeFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::call_once(installUnixSignalHandlersOnce_, &KaCoreApplication::installUnixSignalHandlers_);
    ownerThread_ = std::this_thread::get_id();
    notifyRegistryObservers_(this, runtimeApplicationDescriptor(), true);
}

KaCoreApplication::~KaCoreApplication() {
    runDestructionCallbacks_(this);

    std::vector<std::shared_ptr<KaRuntimeTelemetrySession>> telemetry;
    {
        std::lock_guard<std::mutex> lock(telemetryMutex_);
        telemetry.swap(telemetrySessions_);
        hasTelemetrySessions_.store(false);
    }
    for (const auto& session : telemetry) {
        if (session)
            session->detachFromApplication();
    }
    telemetry.clear();
    detachAllProfilerSessions();

    if (watchdogActive_.exchange(false) && watchdogThread_.joinable())
        watchdogThread_.join();

    // The epoll thread stops before the pool goes: a readiness it posted now would
    // only be refused by the pool being torn down.
    ioDispatcher_.stop();
    fiberPool_.shutdown();

    std::map<int, std::shared_ptr<LoopTimer_>> timers;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        timers.swap(timers_);
        publishQueueSizesLocked_();
    }
    timers.clear(); // callbacks are destroyed unrun, outside the event mutex

    // A post from another thread whose task (a quit) already ran here may still be
    // writing the wake descriptor: it is closed only once that post has returned.
    while (postsInFlight_.load() != 0)
        std::this_thread::yield();
    const int wakeFd = wakeFd_.exchange(-1);
    if (wakeFd >= 0)
        close(wakeFd);
    if (waitTimerFd_ >= 0) {
        close(waitTimerFd_);
        waitTimerFd_ = -1;
    }

    const KaRuntimeApplicationDescriptor descriptor = runtimeApplicationDescriptor();
    if (threadLocalInstance_() == this)
        threadLocalInstance_() = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto found = registry().instances.find(ownerThread_);
        if (found != registry().instances.end() && found->second == this)
            registry().instances.erase(found);
    }
    notifyRegistryObservers_(nullptr, descriptor, false);

    // The main fiber record is this application's: the thread's own context lives
    // on, so only the record goes (and stops being the thread's current fiber).
    kacore::linux_fiber::releaseThreadFiber(mainFiber_);
    mainFiber_ = nullptr;
}

KaCoreApplication* KaCoreApplication::instance(bool create) {
    KaCoreApplication* application = threadLocalInstance_();
    if (application == nullptr && create)
        application = new KaCoreApplication();
    return application;
}

KaCoreApplication* KaCoreApplication::instanceForThread(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto found = registry().instances.find(thread);
    return found == registry().instances.end() ? nullptr : found->second;
}

void KaCoreApplication::initFibers() {
    mainFiber_ = ConvertThreadToFiber(nullptr);
    if (mainFiber_ == nullptr) {
        KA_LOG_ERROR(kCategory) << "Failed to convert main thread to fiber.";
    }
}

// ---- Stopping --------------------------------------------------------------------------

void KaCoreApplication::quit() {
    stopLoop_();
}

void KaCoreApplication::exit(int code) {
    exitCode_.store(code);
    stopLoop_();
}

void KaCoreApplication::stopLoop_() {
    running_.exchange(false);
    wakeUp();
}

bool KaCoreApplication::terminateRequested() {
    return unixTerminateRequested_.load();
}

int KaCoreApplication::terminateEventFd_() {
    return unixTerminateEventFd_.load();
}

void KaCoreApplication::stopAllLoops_() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& entry : registry().instances) {
        if (entry.second != nullptr)
            entry.second->stopLoop_();
    }
}

// ---- Waking ----------------------------------------------------------------------------

namespace {
constexpr int kAwake = 0;
constexpr int kSleeping = 1;
constexpr int kNotified = 2;
} // namespace

void KaCoreApplication::wakeUp() {
    // Already notified: the loop will look at its work before it sleeps. Reading
    // first keeps a burst of posts from bouncing the line between the posters.
    if (sleepState_.load() == kNotified)
        return;
    if (sleepState_.exchange(kNotified) == kSleeping)
        writeWakeDescriptor_();
}

void KaCoreApplication::writeWakeDescriptor_() {
    kaEventFdAdd(wakeFd_.load());
}

int KaCoreApplication::generateYieldId() {
    return static_cast<int>(~yieldIdCounter.fetch_add(1));
}

void KaCoreApplication::routeYieldWakeAcrossInstances_(int yieldId, KaFiberLane lane) {
    KaCoreApplication* own = instance(false);
    if (own != nullptr && own->fiberPool_.unYield(yieldId, lane)) {
        own->wakeUp();
        return;
    }
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& entry : registry().instances) {
        KaCoreApplication* application = entry.second;
        if (application == nullptr || application == own)
            continue;
        if (application->fiberPool_.unYield(yieldId, lane)) {
            application->wakeUp();
            return;
        }
    }
}

void KaCoreApplication::removeTimerOfApplication(std::uint64_t runtimeApplicationId, int id) {
    std::shared_ptr<LoopTimer_> removed; // released after the registry lock
    // Under the registry lock the application cannot finish its destruction, which
    // unregisters it last; its timer table is still whole until then.
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& entry : registry().instances) {
        KaCoreApplication* application = entry.second;
        if (application != nullptr && application->runtimeApplicationId_ == runtimeApplicationId) {
            removed = application->takeTimer_(id);
            application->wakeUp();
            return;
        }
    }
}

// ---- Identity and observers ------------------------------------------------------------

KaRuntimeApplicationDescriptor KaCoreApplication::runtimeApplicationDescriptor() const {
    KaRuntimeApplicationDescriptor descriptor;
    descriptor.runtimeApplicationId = runtimeApplicationId_;
    descriptor.threadHash = threadHash_;
    {
        std::lock_guard<std::mutex> lock(descriptorMutex_);
        descriptor.runtimeKind = runtimeKind_;
        descriptor.displayName = displayName_;
        descriptor.kindSet = kindSet_;
    }
    if (descriptor.runtimeKind.empty())
        descriptor.runtimeKind = "core";
    if (descriptor.displayName.empty())
        descriptor.displayName = descriptor.runtimeKind + " runtime #" + std::to_string(runtimeApplicationId_);
    return descriptor;
}

void KaCoreApplication::setRuntimeKind_(const KaString& kind) {
    {
        std::lock_guard<std::mutex> lock(descriptorMutex_);
        runtimeKind_ = kind.trimmed();
        kindSet_ = true;
    }
    announceRuntimeApplicationRegistered_();
}

void KaCoreApplication::announceRuntimeApplicationRegistered_() {
    notifyRegistryObservers_(this, runtimeApplicationDescriptor(), true);
}

void KaCoreApplication::addRegistryObserver(KaCoreApplicationRegistryObserver* observer) {
    if (observer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(observerList().mutex);
    observerList().observers.push_back(observer);
}

void KaCoreApplication::removeRegistryObserver(KaCoreApplicationRegistryObserver* observer) {
    std::lock_guard<std::mutex> lock(observerList().mutex);
    auto& observers = observerList().observers;
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void KaCoreApplication::notifyRegistryObservers_(KaCoreApplication* application,
                                                 const KaRuntimeApplicationDescriptor& descriptor, bool registered) {
    std::vector<KaCoreApplicationRegistryObserver*> observers;
    {
        std::lock_guard<std::mutex> lock(observerList().mutex);
        observers = observerList().observers;
    }
    for (KaCoreApplicationRegistryObserver* observer : observers) {
        if (observer == nullptr)
            continue;
        if (registered)
            observer->runtimeApplicationRegistered(application, descriptor);
        else
            observer->runtimeApplicationUnregistered(descriptor);
    }
}

std::uint64_t KaCoreApplication::addDestructionCallback(DestructionCallback callback) {
    std::lock_guard<std::mutex> lock(destructionCallbacks().mutex);
    const std::uint64_t id = destructionCallbacks().nextId++;
    destructionCallbacks().callbacks.emplace_back(id, std::move(callback));
    return id;
}

void KaCoreApplication::removeDestructionCallback(std::uint64_t id) {
    DestructionCallback removed; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(destructionCallbacks().mutex);
    auto& callbacks = destructionCallbacks().callbacks;
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            callbacks.erase(it);
            break;
        }
    }
}

void KaCoreApplication::runDestructionCallbacks_(KaCoreApplication* application) {
    std::vector<DestructionCallback> callbacks;
    {
        std::lock_guard<std::mutex> lock(destructionCallbacks().mutex);
        for (const auto& entry : destructionCallbacks().callbacks)
            callbacks.push_back(entry.second);
    }
    for (const auto& callback : callbacks) {
        if (callback)
            callback(application);
    }
}

// ---- Signals ---------------------------------------------------------------------------

void KaCoreApplication::installUnixSignalHandlers_() {
    if (unixTerminateEventFd_.load() < 0)
        unixTerminateEventFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    pthread_atfork(&lockRegistryBeforeFork, &unlockRegistryInParent, &resetRegistryInChild);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = &KaCoreApplication::unixTerminateSignalHandler_;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_sigaction = &KaCoreApplication::unixWatchdogPreemptSignalHandler_;
    sigaction(SIGUSR2, &action, nullptr);
}

void KaCoreApplication::unixTerminateSignalHandler_(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    unixTerminateRequested_.store(true);
    kaEventFdAdd(unixTerminateEventFd_.load());
    errno = savedErrno;
}

void KaCoreApplication::unixWatchdogPreemptSignalHandler_(int, siginfo_t*, void* context) {
    // A switch made behind the sanitizers' back would corrupt their view of the
    // stacks, so sanitized builds never pre-empt.
    if constexpr (kacore::linux_fiber::kSanitizedSwitches) {
        (void)context;
        return;
    } else {
        KaCoreApplication* application = threadLocalInstance_();
        if (application == nullptr || !application->watchdogActive_.load())
            return;
        using kacore::linux_fiber::Fiber;
        auto* current = static_cast<Fiber*>(kacore::linux_fiber::currentFiberRef());
        auto* main = static_cast<Fiber*>(application->mainFiber_);
        void* dispatched = application->currentDispatchedFiber_;
        if (dispatched == nullptr || current == nullptr || main == nullptr || current == main || context == nullptr ||
            current != dispatched)
            return;
        // Only a fiber interrupted on its own stack is taken off the thread: a signal that
        // lands inside a switch (current already names the target, the stack does not
        // yet, or the target has not recorded where the other fiber stopped) is ignored.
        const auto stackPointer =
            static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
        const auto stackBottom = reinterpret_cast<std::uintptr_t>(current->stack);
        if (current->stack == nullptr || stackPointer <= stackBottom ||
            stackPointer > stackBottom + current->stackSize || kacore::linux_fiber::switchInProgress())
            return;
        // The fiber continues later by returning from this handler, exactly where the
        // signal interrupted it; the main fiber runs with the signal unblocked again.
        application->preempted_.store(true);
        if (!kacore::linux_fiber::switchFromSignalHandler(main, SIGUSR2))
            application->preempted_.store(false);
    }
}
