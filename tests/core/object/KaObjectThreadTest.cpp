#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using kalyx::test::pumpUntil;
using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

TEST(KaObjectThreadTest, ObjectsBelongToTheThreadThatMadeThem) {
    WorkerThread worker("affinity");
    KaObject* onWorker = worker.run([] { return new KaObject(); });
    EXPECT_EQ(onWorker->thread(), worker.get());
    EXPECT_EQ(worker.get()->attachedObjects().count(onWorker), 1u);
    worker.run([onWorker] { delete onWorker; });
    EXPECT_EQ(worker.get()->attachedObjects().count(onWorker), 0u);

    // A thread with neither a Thread nor a loop hands its objects to the fallback thread.
    ka::atomic::Thread* plainThreadOwner = nullptr;
    std::thread([&plainThreadOwner] {
        KaObject object;
        plainThreadOwner = object.thread();
    }).join();
    ASSERT_NE(plainThreadOwner, nullptr);
    EXPECT_EQ(plainThreadOwner, ka::atomic::Thread::sharedFallbackThread());
    EXPECT_EQ(plainThreadOwner->name(), "KaFallbackCoreThread");

    // A thread with a loop but no Thread is adopted as "MainThread".
    ka::atomic::Thread* loopThreadOwner = nullptr;
    bool adopted = false;
    std::thread([&] {
        KaCoreApplication application;
        KaObject object;
        loopThreadOwner = object.thread();
        adopted = loopThreadOwner && loopThreadOwner->isAdopted() && loopThreadOwner->name() == "MainThread";
    }).join();
    EXPECT_TRUE(adopted);
}

TEST(KaObjectThreadTest, DeleteLaterDeletesOnceOnTheObjectsLoop) {
    WorkerThread worker("deleter");
    auto* object = worker.run([] { return new KaObject(); });
    std::atomic<int> destroyedCount{0};
    std::atomic<bool> destroyedOnWorker{false};
    KaObject::connect(object, &KaObject::destroyed, [&] {
        ++destroyedCount;
        destroyedOnWorker = std::this_thread::get_id() == worker.nativeId();
    });
    const bool liveAfterCalls = worker.run([object] {
        object->deleteLater();
        object->deleteLater();
        return KaObject::isLive(object);
    });
    EXPECT_TRUE(liveAfterCalls) << "never deleted inside deleteLater";
    ASSERT_TRUE(waitUntil([object] { return !KaObject::isLive(object); }));
    worker.run([] {}); // the second request has run too
    EXPECT_EQ(destroyedCount.load(), 1);
    EXPECT_TRUE(destroyedOnWorker.load());
}

// A loop whose pool is saturated with posted work (later posts are refused) still
// takes a deferred deletion: refused, the object and its connections would stay forever.
TEST(KaObjectThreadTest, DeleteLaterReachesALoopThatRefusesOtherWork) {
    WorkerThread worker("saturated");
    auto* object = worker.run([] { return new KaObject(); });
    std::atomic<bool> blocking{false};
    std::atomic<bool> release{false};
    worker.get()->postTask([&] {
        blocking = true;
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    // Twice what the pool takes at once (500 fibers plus queued tasks).
    constexpr int kPosts = 1000;
    std::atomic<int> ran{0};
    for (int i = 0; i < kPosts; ++i)
        worker.get()->postTask([&ran] { ++ran; });
    object->deleteLater();
    release = true;
    EXPECT_TRUE(waitUntil([object] { return !KaObject::isLive(object); }));
    worker.run([] {}); // the accepted posts have all run
    EXPECT_LT(ran.load(), kPosts) << "the pool refused nothing: the case shows nothing";
}

TEST(KaObjectThreadTest, DeleteLaterFromAnotherThreadGoesToTheObjectsThread) {
    WorkerThread worker("owner");
    auto* object = worker.run([] { return new KaObject(); });
    std::atomic<bool> destroyedOnWorker{false};
    KaObject::connect(object, &KaObject::destroyed,
                      [&] { destroyedOnWorker = std::this_thread::get_id() == worker.nativeId(); });
    object->deleteLater();
    ASSERT_TRUE(waitUntil([object] { return !KaObject::isLive(object); }));
    worker.run([] {}); // the deletion (which goes on after the object stops being live) is over
    EXPECT_TRUE(destroyedOnWorker.load());
}

TEST(KaObjectThreadTest, DeleteLaterOnTheMainThreadsLoopWaitsForALoopTurn) {
    KaCoreApplication application;
    auto* object = new KaObject();
    ASSERT_NE(object->thread(), nullptr);
    EXPECT_EQ(object->thread()->name(), "MainThread");
    object->deleteLater();
    EXPECT_TRUE(KaObject::isLive(object));
    EXPECT_TRUE(pumpUntil(application, [object] { return !KaObject::isLive(object); }));
}

TEST(KaObjectThreadTest, DeferredWorkForADeadObjectSparesItsSuccessorAtTheSameAddress) {
    WorkerThread worker("reuse");
    // Hold the worker so the deletion request waits.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> holding{false};
    auto* first = worker.run([] { return new KaObject(); });
    const std::uint64_t firstSerial = first->serial();
    worker.get()->postTask([opened, &holding] {
        holding = true;
        opened.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    first->deleteLater();
    delete first;
    // Likely (not certainly) at the same address; the serial tells them apart either way.
    auto* second = new KaObject();
    EXPECT_NE(second->serial(), firstSerial);
    gate.set_value();
    worker.run([] {});
    EXPECT_TRUE(KaObject::isLive(second));
    delete second;
}

class ThreadGateSender : public KaObject {
public:
    void fired(int value) { KA_EMIT(ThreadGateSender, fired, value); }
};

// A receiver outlives its thread; a later thread takes up the ended one's resources
// (its post gate, often its handle's address). Queued calls to the receiver must go
// where calls to a receiver of an ended thread go (the fallback thread here), never
// to the later thread's loop.
TEST(KaObjectThreadTest, QueuedCallsForAnEndedThreadNeverReachALaterOne) {
    auto first = std::make_unique<WorkerThread>("gate first");
    KaObject* receiver = first->run([] { return new KaObject(); });
    first->stop();
    WorkerThread second("gate second");
    ASSERT_TRUE(second.started());

    ThreadGateSender sender;
    std::atomic<bool> ran{false};
    std::atomic<std::thread::id> where{};
    KaObject::connect(
        &sender, &ThreadGateSender::fired, receiver,
        [&](int) {
            where = std::this_thread::get_id();
            ran = true;
        },
        ConnectionType::Queued);
    sender.fired(1);
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_NE(where.load(), second.nativeId());
    EXPECT_EQ(where.load(), ka::atomic::Thread::sharedFallbackThread()->nativeId());
    delete receiver;
}

} // namespace
