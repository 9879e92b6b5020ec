#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

class StressTestSender : public KaObject {
    KA_CLASS(StressTestSender, KaObject)
public:
    void fired(int value) { KA_EMIT(StressTestSender, fired, value); }
};

namespace {

constexpr int kEmitters = 4;
// Emitters go on while the churn lasts, up to this many emissions each.
constexpr int kMaxEmissionsPerEmitter = 5000000;
constexpr int kChurners = 2;
constexpr int kReceiversPerChurner = 400;

// Four threads emit while others connect, disconnect and destroy receivers. Slots touch
// only atomics: a slot may run on an emitting thread while its receiver is being destroyed.
TEST(KaSignalStressTest, EmittingWhileConnectingDisconnectingAndDestroying) {
    auto* sender = new StressTestSender();
    std::atomic<long> calls{0};
    std::atomic<bool> churnDone{false};
    std::atomic<int> churnersLeft{kChurners};
    std::atomic<int> emittersStarted{0};

    std::vector<std::thread> threads;
    for (int e = 0; e < kEmitters; ++e) {
        threads.emplace_back([&, e] {
            ++emittersStarted;
            while (churnersLeft.load() > 0 && sender->connectionCount() == 0)
                std::this_thread::yield();
            for (int i = 0; i < kMaxEmissionsPerEmitter && churnersLeft.load() > 0; ++i) {
                sender->fired(e + i);
                std::this_thread::yield(); // leaves the receivers' loop time to keep up
            }
        });
    }
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&, c] {
            while (emittersStarted.load() < kEmitters)
                std::this_thread::yield();
            for (int i = 0; i < kReceiversPerChurner; ++i) {
                auto* receiver = new KaObject();
                KaPointer<KaObject> guard(receiver);
                const ConnectionType type = (i % 16 == 0) ? ConnectionType::Queued : ConnectionType::Automatic;
                KaObject::connect(
                    sender, &StressTestSender::fired, receiver, [&calls](int) { ++calls; }, type);
                KaObject::connect(sender, &StressTestSender::fired, receiver, [&calls](int) { ++calls; });
                if ((i + c) % 3 == 0 || type == ConnectionType::Queued)
                    KaObject::disconnect(sender, receiver);
                // Queued calls pile up while their connection lasts: keep that window short,
                // or the receiver's loop refuses work (the deferred deletion included).
                if (i % 5 == 0 && type != ConnectionType::Queued)
                    receiver->deleteLater();
                else
                    delete receiver;
            }
            --churnersLeft;
        });
    }
    threads.emplace_back([&] {
        // Free slots come and go as well.
        while (!churnDone.load()) {
            KaObject::connect(sender, &StressTestSender::fired, [&calls](int) { ++calls; });
            KaObject::disconnect(sender, nullptr);
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < kEmitters + kChurners; ++i)
        threads[i].join();
    churnDone = true;
    threads.back().join();

    EXPECT_GT(calls.load(), 0);
    KaObject::disconnect(sender, nullptr);
    // Receivers deleted later go through the fallback thread; wait for the last of them.
    EXPECT_TRUE(kalyx::test::waitUntil([sender] { return sender->connectionCount() == 0; }))
        << sender->connectionCount() << " connections left";
    delete sender;
}

} // namespace
