/*
 * Checks which thread a signal's slot runs on and whether the emitter waits for it, for default,
 * queued and blocking connections. The fixture keeps two workers, each with its own loop, and a
 * sender living on the first; a test connects slots, emits from a chosen thread and compares
 * recorded thread ids and flags. Slots write to locals of the test body by reference, so a test
 * has to see them finish, or be dropped, before it returns. Promises and atomics carry results
 * from slots that may outlast the emission; plain variables serve where a finished emission or a
 * join already orders write before read.
 */
#include "core/object/KaObject.h"
#include "core/runtime/KaThread.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

class DispatchTestSender : public KaObject {
    KA_CLASS(DispatchTestSender, KaObject)
public:
    void fired(int value) { KA_EMIT(DispatchTestSender, fired, value); }
    // Taking the text by reference lets a test change its own string after emitting and find out
    // whether a queued slot still gets the old value.
    void named(const KaString& text) { KA_EMIT(DispatchTestSender, named, text); }
};

namespace {

using kalyx::test::awaitOrAbort;
using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

// Where and when a slot ran.
struct SlotRun {
    std::thread::id thread;
    // Filled from a flag the emitter raises just after the signal call returns, so a slot that ran
    // inside the emission reports false.
    bool afterEmitReturned = false;
    KaString value;
};

// Two workers, each running its own loop, with a sender on the first.
class KaSignalDispatchTest : public ::testing::Test {
protected:
    // The sender is created by a task on first_ so that it belongs to that thread, which the
    // automatic connections below depend on. A failed ASSERT here makes googletest skip the test
    // body.
    void SetUp() override {
        ASSERT_TRUE(first_.started());
        ASSERT_TRUE(second_.started());
        sender_ = first_.run([] { return new DispatchTestSender(); });
    }

    // Deletes the sender on its own thread while both workers still exist: fixture members are
    // destroyed only after TearDown.
    void TearDown() override {
        first_.run([this] { delete sender_; });
    }

    // Creating the object on the worker makes that thread its own. The caller owns the result and
    // has to delete it.
    KaObject* receiverOn(WorkerThread& worker) {
        return worker.run([] { return new KaObject(); });
    }

    WorkerThread first_{"first"};
    WorkerThread second_{"second"};
    DispatchTestSender* sender_ = nullptr;
};

TEST_F(KaSignalDispatchTest, AutomaticAcrossThreadsIsPostedAndTheEmitterReturnsFirst) {
    KaObject* receiver = receiverOn(second_);
    std::atomic<bool> emitReturned{false};
    std::promise<SlotRun> ran;
    // No connection type is given, so the default applies. If the slot ran inline, emitReturned
    // could not become true during the wait; after five seconds the slot would report false and
    // the test would fail instead of hanging.
    KaObject::connect(sender_, &DispatchTestSender::fired, receiver, [&](int) {
        // Run inline, this wait would hold the emitter and see no return.
        const bool after = waitUntil([&] { return emitReturned.load(); }, std::chrono::seconds(5));
        ran.set_value(SlotRun{std::this_thread::get_id(), after, {}});
    });
    first_.run([&] {
        sender_->fired(1);
        emitReturned = true;
    });
    // Taking the future this late loses nothing, as the promise keeps a value set before anyone
    // asks for it.
    std::future<SlotRun> result = ran.get_future();
    const SlotRun run = awaitOrAbort(result, "the posted slot");
    EXPECT_EQ(run.thread, second_.nativeId());
    EXPECT_TRUE(run.afterEmitReturned);
    second_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, QueuedToTheSameThreadRunsLaterWithTheEmittedValue) {
    KaObject* receiver = receiverOn(first_);
    std::atomic<bool> emitReturned{false};
    std::promise<SlotRun> ran;
    KaObject::connect(
        sender_, &DispatchTestSender::named, receiver,
        [&](KaString text) {
            ran.set_value(SlotRun{std::this_thread::get_id(), emitReturned.load(), text});
        },
        ConnectionType::Queued);
    first_.run([&] {
        KaString text = "as emitted";
        sender_->named(text);
        // Changed before the loop can reach the queued slot, so reading "as emitted" there proves
        // that the call carries its own copy of the argument.
        text = "changed";
        emitReturned = true;
    });
    std::future<SlotRun> result = ran.get_future();
    const SlotRun run = awaitOrAbort(result, "the queued slot");
    EXPECT_EQ(run.thread, first_.nativeId());
    EXPECT_TRUE(run.afterEmitReturned);
    EXPECT_EQ(run.value, "as emitted");
    first_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, BlockingReturnsAfterTheSlotRanOnTheOtherThread) {
    KaObject* receiver = receiverOn(second_);
    std::atomic<bool> slotRan{false};
    std::thread::id slotThread;
    KaObject::connect(
        sender_, &DispatchTestSender::fired, receiver,
        [&](int) {
            slotThread = std::this_thread::get_id();
            slotRan = true;
        },
        ConnectionType::Blocking);
    // The flag is read on the emitting thread right after the signal call, so true means the
    // emission itself waited for second_ to run the slot.
    const bool ranBeforeReturn = first_.run([&] {
        sender_->fired(3);
        return slotRan.load();
    });
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_EQ(slotThread, second_.nativeId());
    second_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, BlockingToTheOwnThreadRunsInline) {
    KaObject* receiver = receiverOn(first_);
    std::thread::id slotThread;
    KaObject::connect(
        sender_, &DispatchTestSender::fired, receiver, [&](int) { slotThread = std::this_thread::get_id(); },
        ConnectionType::Blocking);
    // first_ is busy with this very lambda, so posting the slot to it and waiting would never end.
    // The id is returned from inside the lambda to show that the slot had run by then.
    const std::thread::id emitterThread = first_.run([&] {
        sender_->fired(4);
        return slotThread;
    });
    EXPECT_EQ(emitterThread, first_.nativeId());
    first_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, BlockingSlotFailureReachesTheEmitter) {
    KaObject* receiver = receiverOn(second_);
    KaObject::connect(
        sender_, &DispatchTestSender::fired, receiver, [](int) { throw std::runtime_error("remote failure"); },
        ConnectionType::Blocking);
    // The exception is thrown on second_ but has to surface from the signal call on first_, with
    // its type kept, or this handler would not match.
    const bool threw = first_.run([&] {
        try {
            sender_->fired(5);
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(threw);
    second_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, QueuedSlotFailureIsLoggedByTheReceiversLoop) {
    KaObject* receiver = receiverOn(second_);
    KaAnyLogCapture capture;
    KaObject::connect(
        sender_, &DispatchTestSender::fired, receiver, [](int) { throw std::runtime_error("queued failure"); },
        ConnectionType::Queued);
    first_.run([&] { sender_->fired(6); });
    const std::string expected = "Unhandled exception in fiber callback: queued failure";
    // The emission has returned long before the slot throws, so the failure shows up only in the
    // log, and only after a while; hence the polling.
    EXPECT_TRUE(waitUntil([&] {
        for (const std::string& message : capture.messages("ka.core.runtime.kafiberpool")) {
            if (message == expected)
                return true;
        }
        return false;
    }));
    second_.run([receiver] { delete receiver; });
}

TEST_F(KaSignalDispatchTest, QueuedCallToAReceiverDeletedMeanwhileIsDropped) {
    KaObject* receiver = receiverOn(second_);
    std::atomic<bool> called{false};
    KaObject::connect(sender_, &DispatchTestSender::fired, receiver, [&](int) { called = true; });

    // Hold the receiver's loop so the call stays queued while the receiver goes.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> holding{false};
    // The shared future is captured by value so the task owns its handle; waiting on it blocks the
    // thread of second_ until the gate opens.
    second_.get()->postTask([opened, &holding] {
        holding = true;
        opened.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    first_.run([&] { sender_->fired(7); });
    // The order matters: the call is already queued behind the held task, the receiver dies next,
    // and only then does the gate open.
    delete receiver;
    gate.set_value();
    second_.run([] {}); // everything queued before has run
    EXPECT_FALSE(called.load());
}

TEST_F(KaSignalDispatchTest, AutomaticComparesWithTheSendersThreadNotTheCaller) {
    KaObject* sameThreadAsSender = receiverOn(first_);
    KaObject* otherThread = receiverOn(second_);
    std::thread::id sameRanOn;
    std::promise<std::thread::id> otherRanOn;
    KaObject::connect(sender_, &DispatchTestSender::fired, sameThreadAsSender,
                      [&](int) { sameRanOn = std::this_thread::get_id(); });
    KaObject::connect(sender_, &DispatchTestSender::fired, otherThread,
                      [&](int) { otherRanOn.set_value(std::this_thread::get_id()); });

    // Emitted from a plain thread that is neither.
    std::thread([this] { sender_->fired(8); }).join();
    std::future<std::thread::id> other = otherRanOn.get_future();
    EXPECT_EQ(awaitOrAbort(other, "the slot on the other thread"), second_.nativeId());
    // A default id stands for no thread, so this shows that the slot ran at all; the join above
    // makes the plain variable readable here.
    EXPECT_NE(sameRanOn, std::thread::id());
    EXPECT_NE(sameRanOn, first_.nativeId()) << "run at once on the emitting thread";
    first_.run([sameThreadAsSender] { delete sameThreadAsSender; });
    second_.run([otherThread] { delete otherThread; });
}

TEST_F(KaSignalDispatchTest, FreeSlotsRunAtOnceOrOnTheEmittersOwnLoop) {
    std::thread::id automaticRanOn;
    std::promise<bool> queuedRan;
    std::atomic<bool> emitReturned{false};
    KaObject::connect(sender_, &DispatchTestSender::fired, [&](int) { automaticRanOn = std::this_thread::get_id(); });
    KaObject::connect(
        sender_, &DispatchTestSender::fired, [&](int) { queuedRan.set_value(emitReturned.load()); },
        ConnectionType::Queued);
    first_.run([&] {
        // The automatic slot finishes within this call. The queued one must wait for the loop, so
        // it finds emitReturned true; run inline it would deliver false.
        sender_->fired(9);
        emitReturned = true;
    });
    EXPECT_EQ(automaticRanOn, first_.nativeId());
    std::future<bool> queued = queuedRan.get_future();
    EXPECT_TRUE(awaitOrAbort(queued, "the queued free slot"));
}

TEST_F(KaSignalDispatchTest, ReceiverWhoseThreadIsGoneIsServedDirectly) {
    auto third = std::make_unique<WorkerThread>("third");
    KaObject* orphan = receiverOn(*third);
    // Ends the worker while its object lives on, leaving a receiver with no loop to post to. The
    // slot then runs on the emitting thread, and the orphan is deleted from the test thread.
    third.reset();
    std::thread::id ranOn;
    KaObject::connect(sender_, &DispatchTestSender::fired, orphan, [&](int) { ranOn = std::this_thread::get_id(); });
    first_.run([&] { sender_->fired(10); });
    EXPECT_EQ(ranOn, first_.nativeId());
    delete orphan;
}

} // namespace
