#pragma once

#include "core/runtime/KaFiberLane.h"
#include "core/runtime/KaPostGate.h"
#include "core/types/KaString.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

class KaCoreApplication;
class KaObject;

namespace ka::atomic {

// Handle of one OS thread that runs a KaCoreApplication loop: either started by the
// handle itself (it builds, runs and tears down its own loop), or adopted (a thread that
// already owns a loop, wrapped on first need as "MainThread"; never started, quit or
// joined). It keeps the objects attached to it and the tasks posted before its loop exists.
class Thread {
public:
    using Task = std::function<void()>;

    struct PendingTask_ {
        Task task;
        KaFiberLane lane = KaFiberLane::Normal;
        bool bounded = true;
    };

    // What other threads may know of a thread pointer, read in one step.
    struct LiveInfo {
        bool live = false;
        bool running = false;
        std::thread::id nativeId{};
    };

    // A worker that is not started yet; it is live from here on.
    explicit Thread(const KaString& name);
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The calling OS thread's Thread: its own, a registered one, or "MainThread" adopted
    // when the calling thread has a loop; null otherwise.
    static Thread* currentThread();
    static bool isLive(const Thread* thread);
    static void registerLiveThread_(const Thread* thread);
    static void registerThreadInstance(Thread* thread);
    // The process-wide "KaFallbackCoreThread", created and started once on first need;
    // null when it could not be started.
    static Thread* sharedFallbackThread();

    // Liveness, running flag and native id of a thread (all empty for a thread that is not live).
    static LiveInfo liveInfo(const Thread* thread);
    // The native id of a live thread, or an empty id when the thread is not live.
    static std::thread::id liveNativeId(const Thread* thread) { return liveInfo(thread).nativeId; }
    // True when the thread is live and running its loop.
    static bool isLiveAndRunning(const Thread* thread) { return liveInfo(thread).running; }
    // Posts to a thread only while it is live; false when it is not. An unbounded task
    // (a deferred deletion) is not refused by a saturated loop.
    static bool postTaskIfLive(Thread* thread, Task& task, bool bounded = true);
    // Attaches or detaches an object only while the thread is live.
    static bool attachObjectIfLive(Thread* thread, KaObject* object);
    static void detachObjectIfLive(Thread* thread, KaObject* object);

    // Runs the task on this thread's loop (lane 2), or keeps it until the loop exists.
    void postTask(Task task, bool bounded = true);
    // Hands every pending task to the loop in posting order (kept while there is none).
    void flushPendingTasks();
    // Starts the worker and waits until its loop is installed; the running flag after the wait.
    bool start();
    // Asks a started, running worker to end its loop; nothing for an adopted or idle thread.
    void quit();
    void attachObject(KaObject* object);
    void detachObject(KaObject* object);

    // Run on the worker after its loop is installed, and after it is torn down.
    void setStartHook(std::function<void()> hook);
    void setFinishHook(std::function<void()> hook);

    const KaString& name() const { return name_; }
    std::thread::id nativeId() const { return nativeId_.load(); }
    bool isRunning() const { return running_.load(); }
    bool isAdopted() const { return adopted_; }
    bool isStarted() const;
    KaCoreApplication* loop() const { return loop_.load(); }
    // The door other threads may post through without this thread's locks: open while
    // the loop is installed, closed for good once the thread stops being live.
    KaPostGate* postGate() const { return postGate_; }
    std::uint64_t postGateGeneration() const { return postGateGeneration_; }
    std::set<KaObject*> attachedObjects() const;
    std::size_t pendingTaskCount() const;

private:
    struct AdoptTag_ {};
    Thread(const KaString& name, AdoptTag_);

    void threadEntry();
    void finishStart_(bool running);
    void installLoop_(KaCoreApplication* loop);
    // Takes the loop away (called with the loop mutex held): the gate closes first.
    void removeLoopLocked_();
    // Refused tasks are handed back to be destroyed once no lock is held.
    void flushLocked_(std::vector<Task>& refused);
    Task postLocked_(Task task, KaFiberLane lane, bool bounded);
    bool rebindAdoptedLoop_();
    void runHook_(const std::function<void()>& hook, const char* which);
    static void forgetLoop_(KaCoreApplication* loop);
    static void ensureLoopTeardownHook_();
    static void eraseRegistryEntries_(const Thread* thread);

    // Process-wide bookkeeping, created on first use and never destroyed.
    static std::unordered_set<const Thread*>& liveThreads();
    static std::recursive_mutex& liveThreadsMutex();
    static std::map<std::thread::id, Thread*>& registry();
    static std::mutex& registryMutex();
    static thread_local Thread* localThreadInstance;

    KaString name_;
    std::thread thread_;
    std::atomic<std::thread::id> nativeId_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    bool adopted_ = false;
    // Written under loopMutex_; readable without it. Recursive, because a task destroyed
    // while it is posted may itself post to this thread.
    std::atomic<KaCoreApplication*> loop_{nullptr};
    std::unique_ptr<KaCoreApplication> ownedLoop_;
    KaPostGate* postGate_ = KaPostGate::acquire();
    const std::uint64_t postGateGeneration_ = postGate_->generation();
    bool retired_ = false; // under loopMutex_: the destructor has begun, the gate stays closed
    mutable std::recursive_mutex loopMutex_;
    std::condition_variable startCondition_;
    mutable std::mutex startMutex_;
    bool started_ = false;
    mutable std::mutex objectMutex_;
    std::set<KaObject*> attachedObjects_;
    mutable std::mutex pendingMutex_;
    std::list<PendingTask_> pendingTasks_;
    std::mutex hooksMutex_;
    std::function<void()> startHook_;
    std::function<void()> finishHook_;
};

} // namespace ka::atomic
