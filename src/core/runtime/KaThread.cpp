/*
 * Runs worker threads that each drive an application loop of their own, and wraps threads that
 * already have one. A worker goes from start() into threadEntry(), which registers it, builds and
 * installs the loop, runs it and takes it away again. Tasks posted while no loop is installed wait
 * in a list that installLoop_() flushes. A process-wide live set lets callers try a Thread pointer
 * that may be gone, and a separate map finds a Thread by its native id.
 */
#include "core/runtime/KaThread.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebugMessage.h"

#include <exception>
#include <utility>
#include <vector>

namespace ka::atomic {

namespace {

constexpr const char* kCategory = "ka.core.runtime.kathread";

} // namespace

thread_local Thread* Thread::localThreadInstance = nullptr;

// ---- Process-wide bookkeeping ------------------------------------------------------------

std::unordered_set<const Thread*>& Thread::liveThreads() {
    // Allocated and kept for the life of the process, so a thread or static object that ends late
    // can still look itself up here.
    static auto* threads = new std::unordered_set<const Thread*>();
    return *threads;
}

// Recursive: a task destroyed while it is being posted under this lock may destroy an
// object, which detaches itself from its thread under the same lock.
std::recursive_mutex& Thread::liveThreadsMutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

std::map<std::thread::id, Thread*>& Thread::registry() {
    static auto* threads = new std::map<std::thread::id, Thread*>();
    return *threads;
}

std::mutex& Thread::registryMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Compares the pointer without reading through it, so a dangling one may be passed. The answer can
// be outdated once the lock is released; to act on a live thread, use the IfLive methods, which
// act under the same lock.
bool Thread::isLive(const Thread* thread) {
    if (!thread)
        return false;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    return liveThreads().count(thread) != 0;
}

Thread::LiveInfo Thread::liveInfo(const Thread* thread) {
    LiveInfo info;
    if (!thread)
        return info;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    if (liveThreads().count(thread) == 0)
        return info;
    // The destructor must take this mutex to leave the live set, so the thread's fields cannot go
    // away while they are copied.
    info.live = true;
    info.running = thread->running_.load();
    info.nativeId = thread->nativeId_.load();
    return info;
}

void Thread::registerLiveThread_(const Thread* thread) {
    if (!thread)
        return;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    liveThreads().insert(thread);
}

void Thread::registerThreadInstance(Thread* thread) {
    if (!thread)
        return;
    // Sets the calling thread's own pointer, so this must run on the thread being registered. The
    // map key is nativeId_, which has to be stored before the call.
    localThreadInstance = thread;
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[thread->nativeId_.load()] = thread;
}

// Searches by pointer rather than by id, so it removes whatever keys lead to this Thread and does
// not depend on nativeId_ being set. Finding nothing is fine.
void Thread::eraseRegistryEntries_(const Thread* thread) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (auto it = registry().begin(); it != registry().end();) {
        if (it->second == thread)
            it = registry().erase(it);
        else
            ++it;
    }
}

// The live mutex stays held during the post, which makes a destructor on another thread wait at
// its erase. On false the caller's task is untouched; true says that the thread was live, not that
// its loop accepted the task.
bool Thread::postTaskIfLive(Thread* thread, Task& task, bool bounded) {
    if (!thread)
        return false;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    if (liveThreads().count(thread) == 0)
        return false;
    thread->postTask(std::move(task), bounded);
    return true;
}

bool Thread::attachObjectIfLive(Thread* thread, KaObject* object) {
    if (!thread)
        return false;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    if (liveThreads().count(thread) == 0)
        return false;
    thread->attachObject(object);
    return true;
}

void Thread::detachObjectIfLive(Thread* thread, KaObject* object) {
    if (!thread)
        return;
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    if (liveThreads().count(thread) != 0)
        thread->detachObject(object);
}

// A dying application must not be posted to: every thread that names it as its loop
// forgets it before it goes.
void Thread::forgetLoop_(KaCoreApplication* loop) {
    // Takes the live mutex before each loop mutex, the same order as postTaskIfLive(). Code that
    // holds a loop mutex and then waits for the live one could deadlock with either.
    std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
    for (const Thread* constThread : liveThreads()) {
        auto* thread = const_cast<Thread*>(constThread);
        std::lock_guard<std::recursive_mutex> loopLock(thread->loopMutex_);
        if (thread->loop_.load() == loop)
            thread->removeLoopLocked_();
    }
}

void Thread::ensureLoopTeardownHook_() {
    // Every constructor comes through here, but the callback is registered once per process, since
    // forgetLoop_() already covers all live threads.
    static std::once_flag once;
    std::call_once(once, [] { KaCoreApplication::addDestructionCallback(&Thread::forgetLoop_); });
}

// ---- Construction -------------------------------------------------------------------------

Thread::Thread(const KaString& name) : name_(name) {
    ensureLoopTeardownHook_();
    registerLiveThread_(this);
}

// Describes a thread that is already running, so the flags start as true and start() launches
// nothing. Unlike the worker constructor it does not enter the live set; currentThread() does that
// next.
Thread::Thread(const KaString& name, AdoptTag_) : name_(name), adopted_(true) {
    ensureLoopTeardownHook_();
    nativeId_.store(std::this_thread::get_id());
    running_.store(true);
    started_ = true;
}

// The order matters: the gate closes, then the thread leaves the live set, and only then is the
// worker stopped and joined. The join holds no lock, because the worker needs the loop mutex, and
// its tasks may need the live mutex, to finish. The gate is released last, as the worker still
// closes it while taking its loop away.
Thread::~Thread() {
    // Posts through the gate end where posts to a live thread end.
    {
        std::lock_guard<std::recursive_mutex> lock(loopMutex_);
        retired_ = true;
        postGate_->close();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(liveThreadsMutex());
        liveThreads().erase(this);
    }
    if (!adopted_) {
        quit();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach(); // destroyed from its own thread: it cannot wait for itself
            else
                thread_.join();
        }
    } else {
        eraseRegistryEntries_(this);
        if (localThreadInstance == this)
            localThreadInstance = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(objectMutex_);
        attachedObjects_.clear();
    }
    KaPostGate::release(postGate_);
}

// Looks in the thread-local pointer first, then in the registry by native id, and adopts the
// calling thread only when both fail. A result found in the registry is cached for the next call.
Thread* Thread::currentThread() {
    Thread* thread = localThreadInstance;
    if (!thread) {
        std::lock_guard<std::mutex> lock(registryMutex());
        const auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end())
            thread = it->second;
    }
    if (thread) {
        localThreadInstance = thread;
        // An adopted thread whose loop is gone is of no use until the thread has a loop again.
        if (thread->adopted_ && !thread->loop_.load() && !thread->rebindAdoptedLoop_())
            return nullptr;
        return thread;
    }
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (!application)
        return nullptr;
    // Any thread with an application gets this name, whichever one it is. The Thread is made live
    // and registered before its loop is installed, and it is not deleted here.
    thread = new Thread("MainThread", AdoptTag_{});
    registerLiveThread_(thread);
    registerThreadInstance(thread);
    thread->installLoop_(application);
    return thread;
}

bool Thread::rebindAdoptedLoop_() {
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (!application)
        return false;
    installLoop_(application);
    return true;
}

// The outcome of the first call is final: when the start fails, call_once does not try again and
// later calls return null. The pointer is published only after start() succeeded, so callers get a
// thread whose loop was installed.
Thread* Thread::sharedFallbackThread() {
    static std::once_flag once;
    static std::atomic<Thread*> published{nullptr};
    std::call_once(once, [] {
        auto* thread = new Thread("KaFallbackCoreThread");
        if (thread->start())
            published.store(thread);
        else
            delete thread;
    });
    return published.load();
}

// ---- Tasks --------------------------------------------------------------------------------

void Thread::postTask(Task task, bool bounded) {
    if (!task)
        return;
    // Reading the loop and posting (or keeping the task pending) is one step under the
    // loop mutex, as is installing the loop and flushing: no task falls in between, and
    // none is posted to a loop that is being torn down.
    Task refused;
    {
        std::lock_guard<std::recursive_mutex> lock(loopMutex_);
        refused = postLocked_(std::move(task), KaFiberLane::Normal, bounded);
    }
    // A task the loop refused is destroyed here, outside every lock (its captures may
    // own objects whose destructors reach this thread again).
}

// Needs loopMutex_ held. An empty result means that the loop took the task or that it now waits in
// the pending list; a non-empty result is the refused task, which the caller must destroy after
// unlocking.
Thread::Task Thread::postLocked_(Task task, KaFiberLane lane, bool bounded) {
    if (KaCoreApplication* loop = loop_.load()) {
        if (!loop->postEventOnLaneKeepingRefused_(task, lane, true, bounded))
            return task;
        return nullptr;
    }
    std::lock_guard<std::mutex> pendingLock(pendingMutex_);
    // Lane and bound are kept with the task, so a later flush posts it on the same terms.
    pendingTasks_.push_back(PendingTask_{std::move(task), lane, bounded});
    return nullptr;
}

void Thread::flushPendingTasks() {
    // Declared before the lock, so it is destroyed after the unlock.
    std::vector<Task> refused;
    std::lock_guard<std::recursive_mutex> lock(loopMutex_);
    flushLocked_(refused);
}

void Thread::flushLocked_(std::vector<Task>& refused) {
    if (!loop_.load())
        return; // kept until a loop exists
    std::list<PendingTask_> tasks;
    {
        std::lock_guard<std::mutex> pendingLock(pendingMutex_);
        // The list is emptied in one step so that pendingMutex_ is free during the posts; it is
        // not recursive, and a task destroyed on the way may post to this thread again.
        tasks.swap(pendingTasks_);
    }
    for (PendingTask_& pending : tasks) {
        // A refusal does not stop the flush: with A, B and C pending and B refused, the loop
        // receives A and C, and B goes back to the caller.
        if (Task left = postLocked_(std::move(pending.task), pending.lane, pending.bounded))
            refused.push_back(std::move(left));
    }
}

void Thread::installLoop_(KaCoreApplication* loop) {
    std::vector<Task> refused; // destroyed after the lock, like postTask's
    std::lock_guard<std::recursive_mutex> lock(loopMutex_);
    loop_.store(loop);
    flushLocked_(refused);
    // Opened after the pending tasks went to the loop, so that none is overtaken; a
    // thread already on its way out stays closed.
    if (!retired_)
        postGate_->open(loop);
}

// Once loop_ is null, postTask() collects tasks in the pending list again instead of reaching for
// the old loop.
void Thread::removeLoopLocked_() {
    postGate_->close();
    loop_.store(nullptr);
}

std::size_t Thread::pendingTaskCount() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pendingTasks_.size();
}

// ---- Worker lifecycle -----------------------------------------------------------------------

bool Thread::start() {
    // An adopted or already running thread reports its flag and starts nothing.
    if (adopted_ || running_.load())
        return running_.load();
    // A worker that has ended stays joinable until the destructor joins it, which is how a second
    // start is recognised.
    if (thread_.joinable())
        return false; // a worker runs once
    stopRequested_.store(false);
    // Held while the thread is created, so the worker blocks in finishStart_() until the wait
    // below releases the mutex.
    std::unique_lock<std::mutex> lock(startMutex_);
    started_ = false;
    try {
        thread_ = std::thread(&Thread::threadEntry, this);
    } catch (const std::exception& error) {
        KA_LOG_ERROR(kCategory) << "Unable to start thread " << name_ << ": " << error.what();
        return false;
    }
    startCondition_.wait(lock, [this] { return started_; });
    return running_.load();
}

void Thread::finishStart_(bool running) {
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        running_.store(running);
        started_ = true; // the starter wakes also when the loop could not be built
    }
    startCondition_.notify_all();
}

// Exceptions stop here, because one that left the thread's entry function would end the process. A
// start hook that throws therefore does not keep the loop from running.
void Thread::runHook_(const std::function<void()>& hook, const char* which) {
    if (!hook)
        return;
    try {
        hook();
    } catch (const std::exception& error) {
        KA_LOG_WARNING(kCategory) << "Exception in the " << which << " hook of " << name_ << ": " << error.what();
    } catch (...) {
        KA_LOG_WARNING(kCategory) << "Unknown exception in the " << which << " hook of " << name_;
    }
}

void Thread::threadEntry() {
    // The identity is set before the loop is built, so code that calls currentThread() during
    // construction finds this Thread instead of adopting a second one.
    localThreadInstance = this;
    nativeId_.store(std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry()[std::this_thread::get_id()] = this;
    }

    try {
        ownedLoop_ = std::make_unique<KaCoreApplication>();
    } catch (const std::exception& error) {
        KA_LOG_ERROR(kCategory) << "Unable to build the loop of " << name_ << ": " << error.what();
    }
    KaCoreApplication* loop = ownedLoop_.get();
    // Installed before the starter is woken, so when start() returns true the tasks posted earlier
    // have already been offered to the loop.
    if (loop)
        installLoop_(loop);
    finishStart_(loop != nullptr);

    if (loop) {
        std::function<void()> startHook;
        {
            // The hook is copied and run without the mutex, so it may itself set hooks without
            // deadlocking.
            std::lock_guard<std::mutex> lock(hooksMutex_);
            startHook = startHook_;
        }
        runHook_(startHook, "start");
        // A quit() made inside the start hook is seen here, and the loop is then never entered.
        if (!stopRequested_.load()) {
            try {
                loop->exec(0);
            } catch (const std::exception& error) {
                KA_LOG_ERROR(kCategory) << "Loop of " << name_ << " ended by an exception: " << error.what();
            } catch (...) {
                KA_LOG_ERROR(kCategory) << "Loop of " << name_ << " ended by an unknown exception";
            }
        }
        {
            // The loop is unpublished under the mutex first, so a post or quit() in progress
            // finishes before the loop is destroyed. The destruction itself runs unlocked, because
            // forgetLoop_() takes the live mutex before this one.
            std::lock_guard<std::recursive_mutex> lock(loopMutex_);
            removeLoopLocked_();
        }
        ownedLoop_.reset();
    }

    running_.store(false);
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        started_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(objectMutex_);
        attachedObjects_.clear();
    }
    // Also runs when the loop could not be built, although the start hook is skipped then.
    // isRunning() is already false at this point, while currentThread() still returns this Thread.
    std::function<void()> finishHook;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        finishHook = finishHook_;
    }
    runHook_(finishHook, "finish");
    localThreadInstance = nullptr;
    eraseRegistryEntries_(this);
}

void Thread::quit() {
    if (!running_.load() || adopted_)
        return;
    // Set before the loop is told, so that a worker still on its way to exec() can notice the
    // request. The mutex below keeps the loop from being destroyed during the call.
    stopRequested_.store(true);
    // Stopped directly rather than through a posted task, which a saturated lane could refuse.
    std::lock_guard<std::recursive_mutex> lock(loopMutex_);
    if (KaCoreApplication* loop = loop_.load())
        loop->quit();
}

bool Thread::isStarted() const {
    std::lock_guard<std::mutex> lock(startMutex_);
    return started_;
}

// ---- Objects and hooks ----------------------------------------------------------------------

void Thread::attachObject(KaObject* object) {
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(objectMutex_);
    attachedObjects_.insert(object);
}

void Thread::detachObject(KaObject* object) {
    std::lock_guard<std::mutex> lock(objectMutex_);
    attachedObjects_.erase(object);
}

// Returns a copy, so the caller can walk it without the lock while objects come and go; the
// pointers are only as current as the moment of the call.
std::set<KaObject*> Thread::attachedObjects() const {
    std::lock_guard<std::mutex> lock(objectMutex_);
    return attachedObjects_;
}

// Read once by the worker soon after its loop is installed, so set it before start() to be sure
// that it runs.
void Thread::setStartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    startHook_ = std::move(hook);
}

// Read only after the loop is gone, so it may still be set or replaced while the worker runs; the
// last one set before that point counts.
void Thread::setFinishHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    finishHook_ = std::move(hook);
}

} // namespace ka::atomic
