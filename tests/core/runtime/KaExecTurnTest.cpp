#include "core/object/KaEvent.h"
#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaPostGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ExecTurnLog = std::vector<std::string>;

class ExecTurnEvent : public KaEvent {
public:
    static constexpr std::int32_t kType = 1000;
    ExecTurnEvent() : KaEvent(kType) {}
    KaEvent* clone() const override { return new ExecTurnEvent(*this); }
};

// Records the object events it gets.
class ExecTurnEventReceiver : public KaObject {
public:
    explicit ExecTurnEventReceiver(ExecTurnLog& log) : log_(log) {}
    bool event(KaEvent* event) override {
        if (event->type() == ExecTurnEvent::kType) {
            log_.push_back("event");
            return true;
        }
        return KaObject::event(event);
    }

private:
    ExecTurnLog& log_;
};

struct ExecTurnCase {
    const char* name;
    // What the second of four posted tasks does besides recording itself.
    std::function<void(KaCoreApplication&, KaObject&, ExecTurnLog&)> action;
    ExecTurnLog expected;
};

// Four tasks posted at once (the last one quits) and run by exec: whatever the second
// one adds must come where separate turns would put it.
TEST(KaExecTurnTest, TasksRunInARowKeepTheOrderOfSeparateTurns) {
    const std::vector<ExecTurnCase> cases = {
        {"nothing else", [](KaCoreApplication&, KaObject&, ExecTurnLog&) {}, {"a", "b", "c", "d"}},
        {"a quit stops the loop before the next task",
         [](KaCoreApplication& app, KaObject&, ExecTurnLog&) { app.quit(); },
         {"a", "b"}},
        {"an urgent task goes first",
         [](KaCoreApplication& app, KaObject&, ExecTurnLog& log) {
             app.postEventOnLane([&log] { log.push_back("urgent"); }, KaFiberLane::Urgent);
         },
         {"a", "b", "urgent", "c", "d"}},
        {"a high-priority object event goes before the next task",
         [](KaCoreApplication& app, KaObject& receiver, ExecTurnLog&) {
             app.postEvent(&receiver, new ExecTurnEvent(), 1);
         },
         {"a", "b", "event", "c", "d"}},
        {"a timer due at once fires before the next task",
         [](KaCoreApplication& app, KaObject&, ExecTurnLog& log) {
             app.addTimer([&log] { log.push_back("timer"); }, 0, true, KaFiberLane::Urgent);
         },
         {"a", "b", "timer", "c", "d"}},
    };
    for (const ExecTurnCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        KaCoreApplication app;
        ExecTurnLog log;
        ExecTurnEventReceiver receiver(log);
        app.postEvent([&] { log.push_back("a"); });
        app.postEvent([&] {
            log.push_back("b");
            testCase.action(app, receiver, log);
        });
        app.postEvent([&] { log.push_back("c"); });
        app.postEvent([&] {
            log.push_back("d");
            app.quit();
        });
        app.exec(0);
        EXPECT_EQ(log, testCase.expected);
    }
}

// The lanes' credits hold for tasks run in a row: four normal tasks, then the slow
// lane's turn, then the normal lane again.
TEST(KaExecTurnTest, TasksRunInARowSpendTheLanesCredits) {
    KaCoreApplication app;
    ExecTurnLog log;
    for (int i = 1; i <= 6; ++i)
        app.postEventOnLane([&log, i] { log.push_back("n" + std::to_string(i)); }, KaFiberLane::Normal);
    app.postEventOnLane([&log] { log.push_back("slow"); }, KaFiberLane::Slow);
    app.postEventOnLane([&app] { app.quit(); }, KaFiberLane::Slow);
    app.exec(0);
    EXPECT_EQ(log, (ExecTurnLog{"n1", "n2", "n3", "n4", "slow", "n5", "n6"}));
}

// Slots are reused first in, first out whether tasks run one per turn or several in
// one: the completed and reused counts come out the same either way. 400 tasks are
// posted at once and the first 200 each post one more, so 600 run on 500 slots.
TEST(KaExecTurnTest, FiberCountersMatchOneTaskPerTurn) {
    KaCoreApplication app;
    int ran = 0;
    std::function<void()> task = [&] {
        if (++ran <= 200)
            app.postEvent(task);
        if (ran == 600)
            app.quit();
    };
    for (int i = 0; i < 400; ++i)
        app.postEvent(task);
    app.exec(0);
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(ran, 600);
    EXPECT_EQ(figures.completed, 600u);
    EXPECT_EQ(figures.reused, 100u);
    EXPECT_EQ(figures.rejected, 0u);
    EXPECT_EQ(figures.idleFibers, 500);
}

// The gate posts only while it is open under the generation the poster holds.
TEST(KaPostGateTest, PostsOnlyWhileOpenUnderItsGeneration) {
    struct GateCase {
        const char* name;
        bool open;
        bool recycled; // given back and handed out again (to a thread with the same loop)
        KaPostGate::Outcome expected;
    };
    const GateCase cases[] = {
        {"open", true, false, KaPostGate::Outcome::Posted},
        {"closed", false, false, KaPostGate::Outcome::Closed},
        {"open again under a later generation", true, true, KaPostGate::Outcome::Gone},
        {"closed under a later generation", false, true, KaPostGate::Outcome::Gone},
    };
    for (const GateCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        KaCoreApplication app;
        KaPostGate* gate = KaPostGate::acquire();
        const std::uint64_t held = gate->generation();
        if (testCase.recycled) {
            KaPostGate* given = gate;
            KaPostGate::release(gate);
            gate = KaPostGate::acquire(); // the pool hands back the gate given last
            ASSERT_EQ(gate, given);
            ASSERT_NE(gate->generation(), held);
        }
        if (testCase.open)
            gate->open(&app);
        bool ran = false;
        KaPostGate::Task task = [&ran] { ran = true; };
        EXPECT_EQ(gate->post(held, task), testCase.expected);
        EXPECT_EQ(static_cast<bool>(task), testCase.expected != KaPostGate::Outcome::Posted); // left with the caller
        while (app.processEvent(false) == 0) {
        }
        EXPECT_EQ(ran, testCase.expected == KaPostGate::Outcome::Posted);
        KaPostGate::release(gate);
    }
}

TEST(KaPostGateTest, ASaturatedLoopRefusesAndLeavesTheTask) {
    KaCoreApplication app;
    KaPostGate* gate = KaPostGate::acquire();
    gate->open(&app);
    int ran = 0;
    for (int i = 0; i < KaCoreApplication::kMaxQueued; ++i) {
        KaPostGate::Task task = [&ran] { ++ran; };
        ASSERT_EQ(gate->post(gate->generation(), task), KaPostGate::Outcome::Posted);
    }
    bool refusedRan = false;
    KaPostGate::Task refused = [&refusedRan] { refusedRan = true; };
    EXPECT_EQ(gate->post(gate->generation(), refused), KaPostGate::Outcome::Refused);
    ASSERT_TRUE(static_cast<bool>(refused));
    gate->close();
    while (app.processEvent(false) == 0) {
    }
    EXPECT_EQ(ran, KaCoreApplication::kMaxQueued);
    EXPECT_FALSE(refusedRan);
    KaPostGate::release(gate);
}

} // namespace
