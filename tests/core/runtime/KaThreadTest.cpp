/*
 * Exercises the Thread class through its whole life: tasks queued before the loop exists, the
 * start, the quit, and destruction. Tasks go into a pending list while a thread has no loop and
 * move on to the loop once there is one, so several tests check order and loss across that
 * handover. Others cover threads that Thread adopts rather than starts, and the shared fallback
 * thread that takes work whose target is missing. Results made on other threads come back through
 * atomics, promises or a join before the test reads them.
 */
#include "core/runtime/KaThread.h"
#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ka::atomic::Thread;
using kalyx::test::awaitOrAbort;
using kalyx::test::pumpUntil;
using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

// Collects entries from any thread.
class Trace {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Takes the lock through entries(), so it must not be called with mutex_ already held: the
    // mutex is not recursive.
    std::size_t size() const { return entries().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(KaThreadTest, TasksPendingBeforeTheLoopRunFirstAndInOrder) {
    Trace trace;
    std::atomic<bool> allOnWorker{true};
    auto thread = std::make_unique<Thread>("worker");
    auto record = [&](const std::string& name) {
        // The name is copied because the parameter is gone once record() returns, long before the
        // task runs. The raw pointer is taken now, so the task does not read the unique_ptr, which
        // the test thread resets later.
        return [&, name, target = thread.get()] {
            if (std::this_thread::get_id() != target->nativeId())
                allOnWorker = false;
            trace.add(name);
        };
    };
    thread->setStartHook([&trace] { trace.add("start hook"); });
    thread->setFinishHook([&trace] { trace.add("finish hook"); });
    thread->postTask(record("1"));
    thread->postTask(record("2"));
    thread->postTask(record("3"));
    EXPECT_EQ(thread->pendingTaskCount(), 3u);
    EXPECT_FALSE(thread->isRunning());

    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(thread->isRunning());
    thread->postTask(record("4"));
    // Five entries are the start hook and four tasks. The finish hook cannot be waited for here,
    // as it runs only when the thread ends.
    ASSERT_TRUE(waitUntil([&] { return trace.size() == 5; }));
    // Destruction has to end the worker and run its finish hook before it returns, since the sixth
    // entry is expected right afterwards.
    thread.reset();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"start hook", "1", "2", "3", "4", "finish hook"}));
    EXPECT_TRUE(allOnWorker.load());
}

TEST(KaThreadTest, FallbackThreadIsCreatedOnceUnderARace) {
    constexpr int kCallers = 8;
    std::atomic<int> ready{0};
    // Sized up front so that each caller writes only its own slot, which needs no lock; the joins
    // make the slots readable here.
    std::vector<Thread*> seen(kCallers, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            ++ready;
            // A spin barrier: no caller goes on until all eight have arrived, so the first calls
            // to sharedFallbackThread() fall as close together as possible.
            while (ready.load() < kCallers)
                std::this_thread::yield();
            seen[i] = Thread::sharedFallbackThread();
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    ASSERT_NE(seen[0], nullptr);
    for (Thread* thread : seen)
        EXPECT_EQ(thread, seen[0]);
    EXPECT_EQ(seen[0]->name(), "KaFallbackCoreThread");
    EXPECT_TRUE(seen[0]->isRunning());
    EXPECT_FALSE(seen[0]->isAdopted());
    EXPECT_TRUE(Thread::isLive(seen[0]));
}

TEST(KaThreadTest, CurrentThreadAdoptsOnlyAThreadThatHasALoop) {
    // Starts as a non-null marker that is never dereferenced, so the null checked below can only
    // have come from currentThread().
    Thread* plain = reinterpret_cast<Thread*>(1);
    std::thread([&plain] { plain = Thread::currentThread(); }).join();
    EXPECT_EQ(plain, nullptr);

    bool sameOnLaterCalls = false;
    bool adoptedAsMain = false;
    bool quitIgnored = false;
    std::thread([&] {
        KaCoreApplication application;
        Thread* adopted = Thread::currentThread();
        adoptedAsMain = adopted && adopted->name() == "MainThread" && adopted->isAdopted() && adopted->isRunning() &&
                        adopted->loop() == &application && adopted->nativeId() == std::this_thread::get_id();
        sameOnLaterCalls = Thread::currentThread() == adopted;
        // An adopted thread was not started by Thread, so quit() must leave both it and the
        // application's loop running.
        adopted->quit();
        quitIgnored = adopted->isRunning() && application.isRunning();
    }).join();
    EXPECT_TRUE(adoptedAsMain);
    EXPECT_TRUE(sameOnLaterCalls);
    EXPECT_TRUE(quitIgnored);

    WorkerThread worker("self");
    // On a thread that Thread started itself, currentThread() gives that same object and adopts
    // nothing.
    EXPECT_EQ(worker.run([] { return Thread::currentThread(); }), worker.get());
    EXPECT_FALSE(Thread::isLive(nullptr));
}

TEST(KaThreadTest, QuitEndsAStartedThread) {
    auto thread = std::make_unique<Thread>("quitter");
    thread->quit(); // not running yet: nothing happens
    ASSERT_TRUE(thread->start());
    KaObject* object = nullptr;
    std::promise<void> made;
    // The object is created on the worker so that it attaches to that thread. The promise also
    // orders the write of the pointer before the test thread reads it.
    thread->postTask([&] {
        object = new KaObject();
        made.set_value();
    });
    std::future<void> madeFuture = made.get_future();
    awaitOrAbort(madeFuture, "the object on the worker");
    EXPECT_EQ(thread->attachedObjects().count(object), 1u);

    thread->quit();
    ASSERT_TRUE(waitUntil([&] { return !thread->isRunning(); }));
    // The worker clears running first, then started, then its objects: a look just after
    // running went false may come before the other two.
    EXPECT_TRUE(waitUntil([&] { return !thread->isStarted(); }));
    EXPECT_TRUE(waitUntil([&] { return thread->attachedObjects().empty(); }));
    EXPECT_EQ(thread->loop(), nullptr);
    EXPECT_TRUE(Thread::isLive(thread.get())) << "live until destroyed";
    thread->quit(); // a second request does nothing

    // The thread no longer runs, so work for its object goes elsewhere.
    EXPECT_FALSE(Thread::isLiveAndRunning(thread.get()));
    // Kept only as an address to look up: isLive() is asked about a pointer whose object is
    // already destroyed, so it must answer without dereferencing it.
    const Thread* address = thread.get();
    thread.reset();
    EXPECT_FALSE(Thread::isLive(address));
    // The object outlives the thread it was attached to, and its destructor has to cope with that
    // thread being gone.
    delete object;
}

TEST(KaThreadTest, DestroyingAThreadDropsItsPendingTasksUnrun) {
    auto sentinel = std::make_shared<int>(0);
    bool ran = false;
    auto thread = std::make_unique<Thread>("never started");
    thread->postTask([sentinel, &ran] { ran = true; });
    thread->postTask(Thread::Task()); // empty: ignored
    EXPECT_EQ(thread->pendingTaskCount(), 1u);
    // One reference is the test's own and one belongs to the closure in the pending list. The
    // count falls back to 1 only if destroying the thread also destroys the unrun closure.
    EXPECT_EQ(sentinel.use_count(), 2);
    thread.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(KaThreadTest, NoTaskPostedAroundTheLoopsStartIsLost) {
    constexpr int kTasks = 400; // below what a loop accepts at once
    auto thread = std::make_unique<Thread>("racing");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> go{false};
    std::thread poster([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kTasks; ++i) {
            thread->postTask([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            });
        }
    });
    // Releases the poster just as start() is called, so its posts can land before, during and
    // after the moment the loop takes over the pending list.
    go = true;
    ASSERT_TRUE(thread->start());
    poster.join();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(order.size()) == kTasks;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    // With a single poster the order is fully determined: task i must be at index i, even where
    // earlier tasks went through the pending list and later ones straight to the loop.
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(KaThreadTest, PostsToAThreadWhoseLoopIsGoneWaitUntilItHasOneAgain) {
    bool loopForgotten = false;
    bool keptPending = false;
    bool ranOnNewLoop = false;
    std::thread([&] {
        // Declared outside the inner scope because the adopted Thread stays usable after the
        // application it was adopted with is destroyed.
        Thread* adopted = nullptr;
        {
            KaCoreApplication first;
            adopted = Thread::currentThread();
        }
        loopForgotten = adopted->loop() == nullptr;
        bool ran = false;
        adopted->postTask([&ran] { ran = true; }); // no use-after-free of the old loop
        keptPending = adopted->pendingTaskCount() == 1 && !ran;

        KaCoreApplication second;
        // The second loop is tied to the same Thread object, which is how the task kept pending on
        // it gets to run.
        EXPECT_EQ(Thread::currentThread(), adopted);
        ranOnNewLoop = pumpUntil(second, [&ran] { return ran; });
    }).join();
    EXPECT_TRUE(loopForgotten);
    EXPECT_TRUE(keptPending);
    EXPECT_TRUE(ranOnNewLoop);
}

TEST(KaThreadTest, AttachObjectIgnoresNullAndDuplicates) {
    Thread thread("holder");
    KaObject object;
    thread.attachObject(nullptr);
    thread.attachObject(&object);
    thread.attachObject(&object);
    EXPECT_EQ(thread.attachedObjects(), std::set<KaObject*>{&object});
    // One detach undoes both attach calls, because the objects form a set and no count is kept per
    // object.
    thread.detachObject(&object);
    EXPECT_TRUE(thread.attachedObjects().empty());
}

TEST(KaThreadTest, TasksForAMissingThreadFindTheBestOneLeft) {
    // From a plain thread: the fallback thread takes it.
    std::promise<std::thread::id> ranOn;
    std::thread([&ranOn] {
        // The posting thread has no loop of its own, so with a null target only the shared
        // fallback thread is left to run the task.
        KaObject::postTaskToThread(nullptr, [&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
    }).join();
    std::future<std::thread::id> fallback = ranOn.get_future();
    EXPECT_EQ(awaitOrAbort(fallback, "the fallback thread"), Thread::sharedFallbackThread()->nativeId());

    // From a thread with a loop: that loop takes it, also for a destroyed target.
    bool ranHere = false;
    std::thread([&ranHere] {
        KaCoreApplication application;
        auto gone = std::make_unique<Thread>("gone");
        // A dangling pointer on purpose: postTaskToThread() has to recognise a dead target by its
        // address alone and fall back to the caller's loop.
        Thread* dead = gone.get();
        gone.reset();
        const std::thread::id self = std::this_thread::get_id();
        bool ran = false;
        KaObject::postTaskToThread(dead, [&ran, self] { ran = std::this_thread::get_id() == self; });
        // This thread never calls exec(), so the posted task runs only while the loop is pumped
        // here.
        ranHere = pumpUntil(application, [&ran] { return ran; });
    }).join();
    EXPECT_TRUE(ranHere);
}

} // namespace
