#include "core/object/KaSlotHold.h"
#include "core/object/SlotFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the destructions of the slot that captures it.
struct SlotDeathWitness {
    std::atomic<int>* deaths;
    explicit SlotDeathWitness(std::atomic<int>* counter) : deaths(counter) {}
    SlotDeathWitness(const SlotDeathWitness& other) : deaths(other.deaths) {}
    ~SlotDeathWitness() {
        if (deaths != nullptr)
            deaths->fetch_add(1);
    }
};

// A slot whose destruction adds one to `deaths` (copies of the witness made while it
// is built are told apart by counting from the value after construction).
ISlotBase* makeWitnessedSlot(std::atomic<int>& deaths, int& baseline) {
    auto witness = std::make_shared<SlotDeathWitness>(&deaths);
    auto* slot = new SlotFunction<>([witness] {});
    witness.reset(); // the slot's copy of the pointer is now the only one
    baseline = deaths.load();
    return slot;
}

enum class SlotStep { Hold, CopyNewest, DropOwner, DropOldest };

struct SlotHoldCase {
    const char* name;
    bool counted; // owned through KaSlotHold::own, else a plain shared pointer
    std::vector<SlotStep> steps;
    std::string aliveAfter; // per step: 'y' while the slot must live, 'n' once it must be gone
};

TEST(KaSlotHoldTest, TheSlotDiesWithTheLastOfItsOwnersAndCallsInFlight) {
    using S = SlotStep;
    const SlotHoldCase cases[] = {
        {"never queued", true, {S::DropOwner}, "n"},
        {"owner goes first", true, {S::Hold, S::DropOwner, S::DropOldest}, "yyn"},
        {"call ends first", true, {S::Hold, S::DropOldest, S::DropOwner}, "yyn"},
        {"several calls, owner in between",
         true,
         {S::Hold, S::Hold, S::DropOldest, S::DropOwner, S::DropOldest},
         "yyyyn"},
        {"a call copied after the owner went",
         true,
         {S::Hold, S::DropOwner, S::CopyNewest, S::DropOldest, S::DropOldest},
         "yyyyn"},
        {"a copy made and dropped while owned",
         true,
         {S::Hold, S::CopyNewest, S::DropOldest, S::DropOldest, S::DropOwner},
         "yyyyn"},
        {"plain shared slot, owner goes first", false, {S::Hold, S::DropOwner, S::DropOldest}, "yyn"},
        {"plain shared slot, copied",
         false,
         {S::Hold, S::CopyNewest, S::DropOwner, S::DropOldest, S::DropOldest},
         "yyyyn"},
    };
    for (const SlotHoldCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_EQ(entry.steps.size(), entry.aliveAfter.size());
        std::atomic<int> deaths{0};
        int baseline = 0;
        ISlotBase* slot = makeWitnessedSlot(deaths, baseline);
        std::shared_ptr<ISlotBase> owner = entry.counted ? KaSlotHold::own(slot) : std::shared_ptr<ISlotBase>(slot);
        std::deque<KaSlotHold> holds;
        for (std::size_t i = 0; i < entry.steps.size(); ++i) {
            switch (entry.steps[i]) {
            case S::Hold:
                holds.emplace_back(owner);
                EXPECT_EQ(holds.back().get(), slot);
                break;
            case S::CopyNewest:
                holds.push_back(holds.back());
                EXPECT_EQ(holds.back().get(), slot);
                break;
            case S::DropOwner:
                owner.reset();
                break;
            case S::DropOldest:
                holds.pop_front();
                break;
            }
            EXPECT_EQ(deaths.load() - baseline, entry.aliveAfter[i] == 'y' ? 0 : 1) << "after step " << i;
        }
    }
}

// Calls started and ended on several threads while the owner goes: the slot dies once,
// after the last call (the sanitizers see any use after that).
TEST(KaSlotHoldTest, CallsEndingOnOtherThreadsWhileTheOwnerGoesDeleteTheSlotOnce) {
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 2000;
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deaths{0};
        int baseline = 0;
        ISlotBase* slot = makeWitnessedSlot(deaths, baseline);
        std::shared_ptr<ISlotBase> owner = KaSlotHold::own(slot);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            std::shared_ptr<ISlotBase> sender = owner; // a sender holds an owner while it starts calls
            threads.emplace_back([sender = std::move(sender), &started, &deaths, baseline]() mutable {
                std::vector<KaSlotHold> calls;
                for (int i = 0; i < kCallsPerThread; ++i)
                    calls.emplace_back(sender);
                sender.reset();
                started.fetch_add(1);
                for (std::size_t i = 0; i < calls.size(); i += 2)
                    calls.push_back(calls[i]); // copies of calls still in flight
                EXPECT_EQ(deaths.load() - baseline, 0);
                calls.clear();
            });
        }
        owner.reset();
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(started.load(), kThreads);
        EXPECT_EQ(deaths.load() - baseline, 1);
    }
}

} // namespace
