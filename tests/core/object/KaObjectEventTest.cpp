/*
 * Exercises the delivery of events to objects: the order of turns, filters, crossing threads,
 * receivers that die early and handlers that throw. A posted event belongs to the loop, which
 * delivers it through the application's filters, then the receiver's filters, then
 * Receiver::event, and deletes it afterwards; a sent event stays with the caller. ProbeEvent
 * counts deletions, Filter writes to a journal and Receiver logs what arrived, so each test can
 * compare what was asked, delivered and freed. Most tests drive the loop by hand with
 * processEvent(false), which returns 0 after a unit of work and -1 when nothing is queued.
 */
#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalyx::test::pumpIdle;
using kalyx::test::pumpUntil;
using kalyx::test::WorkerThread;

// Receiver casts to ProbeEvent on the strength of this number alone, so no other event class here
// may use it.
constexpr std::int32_t kProbeType = 1000;

// An event that counts its deletions, so a test sees that every posted event goes.
class ProbeEvent : public KaEvent {
public:
    ProbeEvent(std::string tag, std::atomic<int>* deletions)
        : KaEvent(kProbeType), tag_(std::move(tag)), deletions_(deletions) {}
    ~ProbeEvent() override {
        // The counter is null for events on the stack and for clones, which are not counted.
        if (deletions_)
            ++*deletions_;
    }
    // The copy gets no counter, so deleting it cannot disturb the count of posted events.
    KaEvent* clone() const override { return new ProbeEvent(tag_, nullptr); }
    const std::string& tag() const { return tag_; }

private:
    std::string tag_;
    // Not owned: the counter must still exist when the event is destroyed, which may happen on
    // another thread, hence the atomic.
    std::atomic<int>* deletions_;
};

// Records the probe events it receives, with the thread and the in-delivery flag seen.
class Receiver : public KaObject {
public:
    bool event(KaEvent* event) override {
        if (event->type() != kProbeType)
            return KaObject::event(event);
        auto* probe = static_cast<ProbeEvent*>(event);
        // Throws before anything is recorded, so a failed delivery leaves no trace in the log.
        if (probe->tag() == "throw")
            throw std::runtime_error("handler failed");
        // A worker may deliver while the test thread polls log(). All three lists grow under one
        // lock, so once log() shows a tag, its thread and flag are stored as well.
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(probe->tag());
        threads.push_back(std::this_thread::get_id());
        inDelivery.push_back(event->isInDelivery());
        return true;
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::vector<std::string> received;
    // Entry i of this list and of inDelivery belongs to the same delivery as entry i of received.
    std::vector<std::thread::id> threads;
    std::vector<bool> inDelivery;
};

// A filter that notes its name in a shared journal and consumes when told to.
class Filter : public KaObject {
public:
    Filter(std::string name, std::vector<std::string>* journal, bool consume)
        : name_(std::move(name)), journal_(journal), consume_(consume) {}
    bool eventFilter(KaObject*, KaEvent* event) override {
        // Noted before the answer is returned, so a consuming filter appears in the journal too,
        // for example as "app:1000".
        journal_->push_back(name_ + ":" + std::to_string(event->type()));
        return consume_;
    }

private:
    std::string name_;
    // Shared by the filters of a test and not owned, so the journal's order is the order in which
    // they were asked.
    std::vector<std::string>* journal_;
    bool consume_;
};

TEST(KaObjectEventTest, TurnOrderIsLaneZeroHighEventsOtherLanesThenNormalEvents) {
    KaCoreApplication app;
    Receiver receiver;
    std::vector<std::string> order;
    std::atomic<int> deletions{0};
    // Posted deliberately out of the expected order, so that plain first-in, first-out handling
    // would fail.
    app.postEvent(&receiver, new ProbeEvent("normal-1", &deletions), 0);
    app.postEventOnLane([&] { order.push_back("lane2"); }, KaFiberLane::Normal);
    app.postEvent(&receiver, new ProbeEvent("normal-2", &deletions), -3);
    app.postEvent(&receiver, new ProbeEvent("high", &deletions), 1);
    app.postEventOnLane([&] { order.push_back("lane0"); }, KaFiberLane::Urgent);

    // One unit of work per turn.
    for (int turn = 0; turn < 5; ++turn) {
        EXPECT_EQ(app.processEvent(false), 0) << "turn " << turn;
        // Lane tasks write to order themselves, while delivered events are only in the receiver's
        // log. Each turn copies over the tags not yet present, which merges both into one
        // sequence; this relies on the tags being distinct.
        for (const std::string& tag : receiver.log()) {
            if (std::find(order.begin(), order.end(), tag) == order.end())
                order.push_back(tag);
        }
        EXPECT_EQ(order.size(), static_cast<std::size_t>(turn + 1)) << "turn " << turn;
    }
    // Priority 1 puts an event ahead of the other lanes. Priorities 0 and -3 share the last group
    // and keep their posting order.
    EXPECT_EQ(order, (std::vector<std::string>{"lane0", "high", "lane2", "normal-1", "normal-2"}));
    EXPECT_EQ(app.processEvent(false), -1);
    EXPECT_EQ(deletions.load(), 3);
    EXPECT_EQ(receiver.inDelivery, (std::vector<bool>{true, true, true}));
}

TEST(KaObjectEventTest, NullAndDeadReceiversLoseTheirEventsUndelivered) {
    KaCoreApplication app;
    std::atomic<int> deletions{0};

    // With no receiver the event is deleted inside the call, before any turn runs.
    app.postEvent(nullptr, new ProbeEvent("nobody", &deletions), 1);
    EXPECT_EQ(deletions.load(), 1) << "deleted at once";
    app.postEvent(nullptr, nullptr, 0);
    auto* receiver = new Receiver();
    app.postEvent(receiver, nullptr, 0);
    EXPECT_EQ(app.processEvent(false), -1) << "nothing was queued";

    // Both events are still queued when the receiver is deleted, one in the normal and one in the
    // high group.
    app.postEvent(receiver, new ProbeEvent("late", &deletions), 0);
    app.postEvent(receiver, new ProbeEvent("late-high", &deletions), 5);
    delete receiver;
    // A newer object at the same address is not the receiver either.
    Receiver successor;
    // An event for a dead receiver still uses up a turn, so two turns return 0 before the queue is
    // empty. With the one deleted at once, that makes three deletions.
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(app.processEvent(false), -1);
    EXPECT_EQ(deletions.load(), 3);
    EXPECT_TRUE(successor.log().empty());
}

TEST(KaObjectEventTest, EventsForAnotherThreadsObjectAreDeliveredOnItsLoop) {
    KaCoreApplication app;
    Receiver onMain;
    WorkerThread worker("poster");
    ASSERT_TRUE(worker.started());
    std::atomic<int> deletions{0};

    worker.run(
        [&] { KaCoreApplication::instance(false)->postEvent(&onMain, new ProbeEvent("forwarded", &deletions)); });
    // The worker only hands the event over; it waits for this thread to pump its loop.
    EXPECT_TRUE(onMain.log().empty()) << "not delivered on the worker";
    ASSERT_TRUE(pumpUntil(app, [&] { return !onMain.log().empty(); }));
    EXPECT_EQ(onMain.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(deletions.load(), 1);

    // The receiver dies while the forwarding is on its way: the event still goes.
    auto* doomed = new Receiver();
    // The receiver is alive when the event is posted and gone before this thread pumps, so the
    // check has to happen on arrival.
    worker.run([&] { KaCoreApplication::instance(false)->postEvent(doomed, new ProbeEvent("too late", &deletions)); });
    delete doomed;
    pumpIdle(app);
    EXPECT_EQ(deletions.load(), 2);

    // And the other way round, posted through this thread's loop.
    auto* onWorker = worker.run([] { return new Receiver(); });
    app.postEvent(onWorker, new ProbeEvent("to worker", &deletions), 1);
    EXPECT_EQ(app.processEvent(false), -1) << "nothing queued here";
    ASSERT_TRUE(kalyx::test::waitUntil([&] { return !onWorker->log().empty(); }));
    EXPECT_EQ(onWorker->threads.front(), worker.nativeId());
    // The log fills before the event is deleted. Running this on the worker places it after the
    // delivery there, so the count below is final, and the object dies on its own thread.
    worker.run([onWorker] { delete onWorker; });
    EXPECT_EQ(deletions.load(), 3);
}

TEST(KaObjectEventTest, FiltersAreAskedNewestFirstAndAConsumerEndsDelivery) {
    struct Case {
        const char* name;
        bool appConsumes;
        bool firstConsumes;
        bool secondConsumes;
        std::vector<std::string> journal;
        bool delivered;
    };
    const std::string type = std::to_string(kProbeType);
    const Case cases[] = {
        {"none consumes", false, false, false, {"app:" + type, "second:" + type, "first:" + type}, true},
        {"newest consumes", false, false, true, {"app:" + type, "second:" + type}, false},
        {"oldest consumes", false, true, false, {"app:" + type, "second:" + type, "first:" + type}, false},
        {"application filter consumes", true, false, false, {"app:" + type}, false},
    };
    for (const Case& c : cases) {
        KaCoreApplication app;
        std::vector<std::string> journal;
        Receiver receiver;
        Filter appFilter("app", &journal, c.appConsumes);
        Filter first("first", &journal, c.firstConsumes);
        Filter second("second", &journal, c.secondConsumes);
        // Set to consume, so asking it would both add "dead" to the journal and stop the delivery.
        auto* dead = new Filter("dead", &journal, true);
        app.installEventFilter(&appFilter);
        receiver.installEventFilter(&first);
        receiver.installEventFilter(nullptr);
        receiver.installEventFilter(dead);
        receiver.installEventFilter(&second);
        delete dead; // left in the list: skipped

        std::atomic<int> deletions{0};
        app.postEvent(&receiver, new ProbeEvent("filtered", &deletions));
        // A consumed event still counts as a unit of work, so the result is 0 in all four cases.
        EXPECT_EQ(app.processEvent(false), 0) << c.name;
        EXPECT_EQ(journal, c.journal) << c.name;
        EXPECT_EQ(receiver.log().size(), c.delivered ? 1u : 0u) << c.name;
        EXPECT_EQ(deletions.load(), 1) << c.name;

        // Sent events take the same path; a consumed one comes back accepted.
        journal.clear();
        // Lives on the stack because sendEvent does not delete what it is given.
        ProbeEvent sent("sent", nullptr);
        KaCoreApplication::sendEvent(&receiver, &sent);
        EXPECT_EQ(journal, c.journal) << c.name;
        // Accepted is set only by the consuming filter; a delivered probe stays unaccepted even
        // though Receiver::event returns true.
        EXPECT_EQ(sent.isAccepted(), !c.delivered) << c.name;
        EXPECT_FALSE(sent.isInDelivery()) << c.name;
    }
}

TEST(KaObjectEventTest, SendEventWithoutALoopUsesTheReceiversFiltersAlone) {
    std::vector<std::string> journal;
    // Both flags start with the value that fails the test, because an ASSERT inside the thread
    // leaves only the lambda.
    bool consumedAccepted = true;
    bool deliveredWithoutLoop = false;
    std::thread([&] {
        ASSERT_EQ(KaCoreApplication::instance(false), nullptr);
        Receiver receiver;
        Filter passing("passing", &journal, false);
        receiver.installEventFilter(&passing);
        ProbeEvent delivered("plain", nullptr);
        KaCoreApplication::sendEvent(&receiver, &delivered);
        // Without a loop the event is delivered directly and is not marked as in delivery.
        deliveredWithoutLoop = receiver.log() == std::vector<std::string>{"plain"} && !receiver.inDelivery.front();

        // Installed later, so it is asked first and the passing filter never sees the second
        // event. The journal therefore ends with two entries, not three.
        Filter consuming("consuming", &journal, true);
        receiver.installEventFilter(&consuming);
        ProbeEvent consumed("consumed", nullptr);
        KaCoreApplication::sendEvent(&receiver, &consumed);
        consumedAccepted = consumed.isAccepted();
        // A null receiver or a null event is ignored and reaches no filter.
        KaCoreApplication::sendEvent(nullptr, &consumed);
        KaCoreApplication::sendEvent(&receiver, nullptr);
    }).join();
    EXPECT_TRUE(deliveredWithoutLoop);
    EXPECT_FALSE(consumedAccepted) << "no loop: the accepted flag stays as it was";
    const std::string type = std::to_string(kProbeType);
    EXPECT_EQ(journal, (std::vector<std::string>{"passing:" + type, "consuming:" + type}));
}

TEST(KaObjectEventTest, AFilterOnAnotherThreadIsNotAsked) {
    KaCoreApplication app;
    WorkerThread worker("filter-owner");
    std::vector<std::string> journal;
    Receiver receiver;
    // Set to consume, so if it were asked the journal would gain an entry and the receiver would
    // get nothing.
    auto* foreign = worker.run([&] { return new Filter("foreign", &journal, true); });
    receiver.installEventFilter(foreign);
    ProbeEvent event("plain", nullptr);
    KaCoreApplication::sendEvent(&receiver, &event);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(receiver.log(), std::vector<std::string>{"plain"});
    worker.run([foreign] { delete foreign; });
}

TEST(KaObjectEventTest, AThrowingHandlerLeavesTheTurnAndItsEventIsDeleted) {
    KaCoreApplication app;
    Receiver receiver;
    std::atomic<int> deletions{0};
    app.postEvent(&receiver, new ProbeEvent("throw", &deletions));
    app.postEvent(&receiver, new ProbeEvent("after", &deletions));
    // The exception passes through processEvent to the caller. The count of 1 shows that the event
    // is deleted on that way out, while "after" is still queued.
    EXPECT_THROW(app.processEvent(false), std::runtime_error);
    EXPECT_EQ(deletions.load(), 1);
    // The loop stays usable after the exception and carries on with the next event.
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(receiver.log(), std::vector<std::string>{"after"});
}

TEST(KaObjectEventTest, DeferredDeletionArrivesAsAPostedObjectEvent) {
    KaCoreApplication app;
    std::vector<std::string> journal;
    // Must not consume, or the deletion event would stop at the filter and the object would live
    // on.
    Filter watcher("watcher", &journal, false);
    app.installEventFilter(&watcher);
    auto* object = new KaObject();
    object->deleteLater();
    // The pointer may dangle by now, so it is only passed to isLive and never dereferenced.
    ASSERT_TRUE(pumpUntil(app, [object] { return !KaObject::isLive(object); }));
    EXPECT_EQ(journal, std::vector<std::string>{"watcher:2"});
}

} // namespace
