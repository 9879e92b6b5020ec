#include "ipc/Signal.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaAnyLogCapture.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace signal_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using TextSignal = Signal<KaString>;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// How a delivered text is reported: short texts as they are, long ones by their size.
std::string describe(const KaString& value) {
    return value.size() <= 64 ? std::string(value) : "#" + std::to_string(value.size());
}

// Child: a process with its own loop that publishes (and on request subscribes to)
// text signals of object "obj" in the domain given as argument.
KA_IPC_CHILD_ROLE(signalPeer) {
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    std::map<std::string, std::unique_ptr<TextSignal>> signals;
    std::vector<TextSignal::Subscription> subscriptions;
    auto signal = [&](const std::string& name) -> TextSignal& {
        auto& slot = signals[name];
        if (!slot)
            slot = std::make_unique<TextSignal>(registry, KaString(name));
        return *slot;
    };
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        const auto words = splitWords(line);
        if (words.empty() || words[0] == "exit")
            return false;
        if (words[0] == "publish") {
            for (std::size_t i = 2; i < words.size(); ++i)
                signal(words[1]).publish(KaString(words[i]));
        } else if (words[0] == "open") {
            // Registers the signal, as a publisher does at start, without publishing.
            signal(words[1]);
        } else if (words[0] == "publishSize") {
            signal(words[1]).publish(KaString(std::stoul(words[2]), 'x'));
        } else if (words[0] == "subscribe") {
            subscriptions.push_back(
                signal(words[1]).connect([](const KaString& value) { childSay("got " + describe(value)); }));
        } else if (words[0] == "lockAndHang") {
            // Takes the signal's lock and never lets go: the parent kills us. The mapping
            // stays, so the kernel can mark the lock's owner dead.
            auto raw = ShmMapping::openOrCreate(signal(words[1]).shmName(), ka::ipc::detail::type_id<KaString>());
            ka::ipc::detail::RobustMutex::lock(&raw->layout()->header.mutex);
            childSay("locked");
            for (;;)
                pause();
        }
        childSay("ok");
        return true;
    });
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop_ = std::make_unique<KaCoreApplication>();
        for (const char* name : {"state", "fresh", "other"})
            trackObject(domain_, "obj", name);
    }
    void TearDown() override {
        if (peer_) {
            peer_->writeLine("exit");
            EXPECT_EQ(peer_->wait(), 0);
        }
        loop_.reset();
    }

    ChildProcess& startPeer() {
        peer_ = std::make_unique<ChildProcess>(ChildProcess::Options{"signalPeer", domain_.name(), {}, false});
        domain_.trackDispatchTable(peer_->pid());
        EXPECT_EQ(peer_->nextLine(), "ready");
        return *peer_;
    }
    // Sends a command to the peer and waits for its acknowledgement.
    void tell(const std::string& command) {
        ASSERT_TRUE(peer_->writeLine(command));
        ASSERT_EQ(peer_->nextLine(), "ok") << command;
    }
    // A subscription that records what it receives.
    TextSignal::Subscription record(TextSignal& signal, std::vector<std::string>& into, bool initialPass = true,
                                    HeldValueRule heldValue = HeldValueRule::Deliver) {
        return signal.connect([&into](KaString value) { into.push_back(describe(value)); }, initialPass, 0, heldValue);
    }
    bool pumpUntilCount(const std::vector<std::string>& values, std::size_t count) {
        return pumpUntil(*loop_, [&] { return values.size() >= count; });
    }
    std::vector<std::uint32_t> subscriberPids(const KaString& signal) {
        std::vector<std::uint32_t> pids;
        detail::SubscribersRegistryTable::listSubscriberPids(domain_.name(), "obj", signal, pids);
        return pids;
    }

    IpcTestDomain domain_;
    Registry registry_{domain_.name(), "obj"};
    std::unique_ptr<KaCoreApplication> loop_;
    std::unique_ptr<ChildProcess> peer_;
};

TEST_F(SignalTest, ValuesPublishedBetweenTwoRunsFoldIntoTheLatest) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got, false);
    startPeer();

    // Our loop does not turn while the peer publishes three values.
    tell("publish state a b c");
    ASSERT_TRUE(pumpUntilCount(got, 1));
    pumpFor(*loop_, 100ms);
    EXPECT_EQ(got, (std::vector<std::string>{"c"}));

    // News is the sequence, not the content: the same value again is delivered again.
    tell("publish state c");
    ASSERT_TRUE(pumpUntilCount(got, 2));
    tell("publish state c");
    ASSERT_TRUE(pumpUntilCount(got, 3));
    EXPECT_EQ(got, (std::vector<std::string>{"c", "c", "c"}));
}

// Another account may punch a hole over the whole of a publisher's object, so that it reads
// as zeros. The publisher makes it anew at its next look and writes the value it published
// last into it again; a subscriber follows to the new object and takes that value, whatever
// sequence the new object counts (it starts over), and the next value as ever.
TEST_F(SignalTest, AValueWipedFromItsObjectIsWrittenAgainAndTakenFromTheObjectMadeAnew) {
    TextSignal published(registry_, "state");
    TextSignal subscribed(registry_, "state", detail::ShmRole::Peer);
    std::vector<std::string> got;
    auto subscription = record(subscribed, got, false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(published.publish(KaString("kept")), SignalPublishResult::Published);
        ASSERT_TRUE(pumpUntilCount(got, static_cast<std::size_t>(2 * round + 1)));
        const int fd = shmOpen(published.shmName(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, shmStat(published.shmName())->st_size),
                  0);
        close(fd);
        detail::ShmOwnObjectWatch::lookAt(domain_.name());
        EXPECT_TRUE(pumpUntilCount(got, static_cast<std::size_t>(2 * round + 2)))
            << "the value wiped was not taken again from the object made anew";
    }
    EXPECT_EQ(got, (std::vector<std::string>(6, "kept")));
    ASSERT_EQ(published.publish(KaString("next")), SignalPublishResult::Published);
    ASSERT_TRUE(pumpUntilCount(got, 7));
    EXPECT_EQ(got.back(), "next");
}

TEST_F(SignalTest, InitialPassDeliversTheHeldValueOnceAndNeverPublishedNothing) {
    startPeer();
    tell("publish state held");
    TextSignal state(registry_, "state");
    TextSignal fresh(registry_, "fresh");
    std::vector<std::string> withPass, withoutPass, ofFresh;
    auto a = record(state, withPass, true);
    auto b = record(state, withoutPass, false);
    auto c = record(fresh, ofFresh, true);
    ASSERT_TRUE(pumpUntilCount(withPass, 1));
    // Further passes (wake-ups of other work) find no news.
    detail::LoopPoller::instance().tick_();
    pumpFor(*loop_, 100ms);
    EXPECT_EQ(withPass, (std::vector<std::string>{"held"}));
    EXPECT_TRUE(withoutPass.empty());
    EXPECT_TRUE(ofFresh.empty());

    tell("publish state next");
    tell("publish fresh first");
    ASSERT_TRUE(
        pumpUntil(*loop_, [&] { return withPass.size() == 2 && withoutPass.size() == 1 && ofFresh.size() == 1; }));
    EXPECT_EQ(withPass, (std::vector<std::string>{"held", "next"}));
    EXPECT_EQ(withoutPass, (std::vector<std::string>{"next"}));
    EXPECT_EQ(ofFresh, (std::vector<std::string>{"first"}));
}

TEST_F(SignalTest, ProcessReceivesItsOwnPublishes) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got);
    EXPECT_EQ(subscriberPids("state"), (std::vector<std::uint32_t>{kSelf}));
    signal.publish("mine");
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"mine"}));
}

TEST_F(SignalTest, PeerReceivesOurPublishesOnItsOwnLoop) {
    TextSignal signal(registry_, "state");
    ChildProcess& peer = startPeer();
    tell("subscribe state");
    signal.publish("to the peer");
    std::string line;
    // The peer's first pass finds nothing (never published) or our value; either way
    // the value arrives exactly once.
    ASSERT_TRUE(peer.readLine(line));
    EXPECT_EQ(line, "got to the peer");
    signal.publish("again");
    EXPECT_EQ(peer.nextLine(), "got again");
}

TEST_F(SignalTest, PayloadOf4096BytesIsDeliveredAndOneMoreIsNeverPublished) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got);
    int passes = 0;
    const PollerTask counter([&passes] { ++passes; });
    startPeer();

    tell("publishSize state 4092"); // 4-byte length + 4092 bytes = 4096
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"#4092"}));
    const auto sequence = readAt<std::uint64_t>(shmBytes(signal.shmName()), 104);
    pumpFor(*loop_, 50ms);
    const int passesBefore = passes;

    tell("publishSize state 4093");
    pumpFor(*loop_, 300ms);
    EXPECT_EQ(passes, passesBefore) << "an unpublished value woke us";
    const auto bytes = shmBytes(signal.shmName());
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 104), sequence);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 112), 4096u);
    EXPECT_EQ(got.size(), 1u);
}

// A publish dropped for size says so: the publisher gets the answer every time, the log
// one warning per signal of this process, naming it, however often the drop comes back.
TEST_F(SignalTest, APublishDroppedForSizeIsAnsweredEveryTimeAndWarnedOncePerSignal) {
    trackObject(domain_, "obj", "catalog");
    TextSignal state(registry_, "state");
    TextSignal catalog(registry_, "catalog");
    KaAnyLogCapture log;
    EXPECT_EQ(state.publish(KaString(4092, 'x')), SignalPublishResult::Published);
    const auto sequence = readAt<std::uint64_t>(shmBytes(state.shmName()), 104);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(state.publish(KaString(4093, 'x')), SignalPublishResult::TooLarge) << round;
    // Another handle of the same signal is the same signal.
    EXPECT_EQ(TextSignal(registry_, "state").publish(KaString(5000, 'x')), SignalPublishResult::TooLarge);
    EXPECT_EQ(catalog.publish(KaString(100000, 'x')), SignalPublishResult::TooLarge);
    EXPECT_EQ(catalog.publish(KaString(4093, 'x')), SignalPublishResult::TooLarge);
    EXPECT_EQ(readAt<std::uint64_t>(shmBytes(state.shmName()), 104), sequence);

    const std::vector<std::string> warnings = log.messages("ka.ipc.signal");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"state\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("4096 bytes"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("\"catalog\""), std::string::npos) << warnings[1];
    // A value that fits is published again, without a word.
    EXPECT_EQ(state.publish("fits"), SignalPublishResult::Published);
    EXPECT_EQ(log.messages("ka.ipc.signal").size(), 2u);
}

TEST_F(SignalTest, HandlesMoveReleaseOnceAndOutliveTheirSignal) {
    std::vector<std::string> first, second;
    TextSignal::Subscription kept;
    {
        TextSignal signal(registry_, "state");
        auto a = record(signal, first, false);
        TextSignal::Subscription b(std::move(a));
        EXPECT_TRUE(a.empty());
        EXPECT_FALSE(a.active());
        EXPECT_EQ(a.taskId(), 0u);
        EXPECT_TRUE(b.active());
        EXPECT_EQ(b.pid(), kSelf);
        EXPECT_EQ(b.name(), "state");
        EXPECT_EQ(detail::LoopPoller::instance().taskCount(), 1u);

        // Assigning over a live handle releases its subscription first: one task and
        // one subscriber reference are left.
        b = record(signal, second, false);
        EXPECT_EQ(detail::LoopPoller::instance().taskCount(), 1u);
        EXPECT_EQ(subscriberPids("state"), (std::vector<std::uint32_t>{kSelf}));
        kept = std::move(b);
    }
    // The signal is gone; its subscription still works.
    startPeer();
    tell("publish state after");
    ASSERT_TRUE(pumpUntilCount(second, 1));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (std::vector<std::string>{"after"}));

    kept.stop();
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(subscriberPids("state").empty());
    EXPECT_EQ(detail::LoopPoller::instance().taskCount(), 0u);
    kept.stop(); // a second release does nothing
}

TEST_F(SignalTest, ThrowingCallbackKeepsItsSubscriptionAlive) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = signal.connect(
        [&got](const KaString& value) {
            got.push_back(value);
            if (value == "boom")
                throw std::runtime_error("callback failed");
        },
        false);
    startPeer();
    tell("publish state boom");
    ASSERT_TRUE(pumpUntilCount(got, 1));
    tell("publish state fine");
    ASSERT_TRUE(pumpUntilCount(got, 2));
    EXPECT_EQ(got, (std::vector<std::string>{"boom", "fine"}));
}

TEST_F(SignalTest, DamagedValuesAreTakenWithoutACallbackAndNestedRunsStayOut) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    int nestedTicks = 0;
    auto subscription = signal.connect(
        [&](const KaString& value) {
            got.push_back(describe(value));
            // A callback that runs delivery passes itself (as a waiting caller does)
            // must not re-enter its own subscription.
            ++nestedTicks;
            detail::LoopPoller::instance().tick_();
        },
        false);
    auto raw = ShmMapping::openOrCreate(signal.shmName(), detail::type_id<KaString>());
    ShmSignalLayout* layout = raw->layout();
    auto store = [&](std::uint32_t size, std::vector<unsigned char> payload) {
        detail::RobustMutex::Guard guard(&layout->header.mutex);
        layout->size = size;
        std::copy(payload.begin(), payload.end(), layout->payload);
        ++layout->sequence;
    };
    const struct {
        const char* what;
        std::uint32_t size;
        std::vector<unsigned char> payload;
    } damaged[] = {
        {"size above 4096", 5000, {1, 0, 0, 0, 'x'}},
        {"size 0", 0, {}},
        {"length past the payload", 6, {10, 0, 0, 0, 'a', 'b'}},
        {"shorter than a length", 3, {1, 0, 0}},
    };
    for (const auto& value : damaged) {
        store(value.size, value.payload);
        detail::LoopPoller::instance().tick_();
        EXPECT_TRUE(got.empty()) << value.what;
    }
    // A good value after them is delivered once, the nested pass adding nothing.
    store(5, {1, 0, 0, 0, 'k'});
    detail::LoopPoller::instance().tick_();
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got, (std::vector<std::string>{"k"}));
    EXPECT_EQ(nestedTicks, 1);
}

// A value published while the subscriber's callback of the one before has parked its
// fiber meets the run under way, which delivers it once the callback is through, without
// another publish.
TEST_F(SignalTest, ValuePublishedWhileACallbackIsParkedIsDeliveredWhenItIsThrough) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    std::atomic<bool> parked{false};
    auto subscription = signal.connect(
        [&](const KaString& value) {
            got.push_back(describe(value));
            if (value == "first") {
                parked = true;
                KaEventLoop::kasleep(300);
                parked = false;
            }
        },
        false);
    ASSERT_EQ(signal.publish("first"), SignalPublishResult::Published);
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return parked.load(); }));
    loop_->postEvent([&] { signal.publish("second"); });
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return !parked.load(); }));
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 2; }, 10s));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SignalTest, LockLeftByADeadProcessDoesNotStopPublishOrDelivery) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got, false);
    ChildProcess& peer = startPeer();
    ASSERT_TRUE(peer.writeLine("lockAndHang state"));
    ASSERT_EQ(peer.nextLine(), "locked");
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), -SIGKILL);
    peer_.reset();

    signal.publish("recovered");
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"recovered"}));
}

// A living process keeps the signal's lock. The delivery, which only tries it, comes
// again a few milliseconds later, whether or not a wake-up comes, until the holder has
// kept the lock past the bound and the try breaks it; a publish goes on too, and the log
// names the object and the thread its word named, once.
TEST_F(SignalTest, LockKeptByALiveProcessDelaysDeliveryAndPublishOnlyByTheBound) {
    KaAnyLogCapture log;
    TextSignal signal(registry_, "state");
    ASSERT_EQ(signal.publish("before"), SignalPublishResult::Published);
    ChildProcess& peer = startPeer();
    ASSERT_TRUE(peer.writeLine("lockAndHang state"));
    ASSERT_EQ(peer.nextLine(), "locked");

    std::vector<std::string> got;
    auto subscription = record(signal, got);
    ASSERT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 1; }, 5s))
        << "the delivery went deaf";
    EXPECT_EQ(got, (std::vector<std::string>{"before"}));
    EXPECT_EQ(signal.publish("after"), SignalPublishResult::Published);
    ASSERT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 2; }, 5s));
    EXPECT_EQ(got.back(), "after");

    // Named by the name it is used under, not the private one it was made under.
    const std::string line = "Lock of shared object " + std::string(shmSystemName(signal.shmName())) +
                             " broken, and the operation went on: the lock word named thread ";
    int lines = 0;
    for (const std::string& message : log.messages("ka.ipc.shm"))
        lines += message.rfind(line, 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 1) << (log.messages("ka.ipc.shm").empty() ? "" : log.messages("ka.ipc.shm").front());
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), -SIGKILL);
    peer_.reset();
}

// A value that was there before the subscriber came, left by a publisher that is gone:
// by default it is the current value and delivered once, as any held value is. A
// subscriber that skips ended publishers takes it for no one's state: while the signal's
// new owner (living, registered, yet silent) has published nothing it has no value, and
// the owner's first publish is the first value it gets.
TEST_F(SignalTest, ValueLeftByAGonePublisherIsDeliveredUnlessTheSubscriberSkipsIt) {
    const struct {
        const char* signal;
        bool killed;
        HeldValueRule rule;
        std::vector<std::string> first; // what the first passes deliver
    } cases[] = {
        {"leftByKilled", true, HeldValueRule::Deliver, {"ready"}},
        {"leftByExited", false, HeldValueRule::Deliver, {"ready"}},
        {"skipKilled", true, HeldValueRule::SkipEndedPublisher, {}},
        {"skipExited", false, HeldValueRule::SkipEndedPublisher, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        trackObject(domain_, "obj", c.signal);
        {
            ChildProcess gone(ChildProcess::Options{"signalPeer", domain_.name(), {}, false});
            domain_.trackDispatchTable(gone.pid());
            ASSERT_EQ(gone.nextLine(), "ready");
            ASSERT_TRUE(gone.writeLine(std::string("publish ") + c.signal + " ready"));
            ASSERT_EQ(gone.nextLine(), "ok");
            if (c.killed) {
                gone.kill(SIGKILL);
                ASSERT_EQ(gone.wait(), -SIGKILL);
            } else {
                ASSERT_TRUE(gone.writeLine("exit"));
                ASSERT_EQ(gone.wait(), 0);
            }
        }
        ChildProcess owner(ChildProcess::Options{"signalPeer", domain_.name(), {}, false});
        domain_.trackDispatchTable(owner.pid());
        ASSERT_EQ(owner.nextLine(), "ready");
        ASSERT_TRUE(owner.writeLine(std::string("open ") + c.signal));
        ASSERT_EQ(owner.nextLine(), "ok");
        // A value of a living publisher, taken by the same passes as the left one.
        ASSERT_TRUE(owner.writeLine("publish other live"));
        ASSERT_EQ(owner.nextLine(), "ok");

        TextSignal left(registry_, c.signal);
        TextSignal other(registry_, "other");
        std::vector<std::string> got, ofOther;
        auto a = record(left, got, true, c.rule);
        auto b = record(other, ofOther, true, c.rule);
        ASSERT_TRUE(pumpUntilCount(ofOther, 1));
        detail::LoopPoller::instance().tick_();
        EXPECT_EQ(got, c.first);
        EXPECT_EQ(ofOther, std::vector<std::string>{"live"});
        std::uint32_t rowOwner = 0;
        for (const KaJsonValue& entry : detail::RegistryTable::snapshot(domain_.name())) {
            const KaJsonObject& row = entry.objectValue();
            if (row["signal"].toString() == c.signal)
                rowOwner = static_cast<std::uint32_t>(row["pid"].intValue());
        }
        EXPECT_EQ(rowOwner, static_cast<std::uint32_t>(owner.pid()));

        ASSERT_TRUE(owner.writeLine(std::string("publish ") + c.signal + " signedOut"));
        ASSERT_EQ(owner.nextLine(), "ok");
        ASSERT_TRUE(pumpUntilCount(got, c.first.size() + 1));
        std::vector<std::string> all = c.first;
        all.push_back("signedOut");
        EXPECT_EQ(got, all);
        ASSERT_TRUE(owner.writeLine("exit"));
        EXPECT_EQ(owner.wait(), 0);
    }
}

// A subscriber that skips ended publishers still takes a value that came while it was
// subscribed, even when its publisher ended right after: only values older than the
// subscription need a living publisher.
TEST_F(SignalTest, ValuePublishedWhileSubscribedIsDeliveredThoughItsPublisherEnded) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got, true, HeldValueRule::SkipEndedPublisher);
    ChildProcess last(ChildProcess::Options{"signalPeer", domain_.name(), {}, false});
    domain_.trackDispatchTable(last.pid());
    ASSERT_EQ(last.nextLine(), "ready");
    ASSERT_TRUE(last.writeLine("publish state lastWords"));
    ASSERT_EQ(last.nextLine(), "ok");
    last.kill(SIGKILL);
    ASSERT_EQ(last.wait(), -SIGKILL);
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"lastWords"}));
}

TEST(SignalConstruction, ForeignArgumentListIsRefusedAndNothingIsRegistered) {
    IpcTestDomain domain;
    trackObject(domain, "obj", "state");
    Registry registry(domain.name(), "obj");
    TextSignal text(registry, "state");
    try {
        Signal<int, int, int> other(registry, "state");
        FAIL() << "opened a signal of another argument list";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), shmMismatch(detail::make_shm_name(domain.name(), "obj", "state"),
                                            "SHM type mismatch (subscriber/publisher types differ)"));
    }
    const auto rows = detail::RegistryTable::openOrCreate_(domain.name());
    ASSERT_NE(rows, nullptr);
    const auto& row = rows->layout()->rows[0];
    EXPECT_EQ(row.typeId, detail::type_id<KaString>());
}

} // namespace

namespace {

// Child: empties the domain's subscribers table, as a damaging peer would, then
// publishes a counter on "state" every few milliseconds until told to stop.
KA_IPC_CHILD_ROLE(emptySubscribersAndPublish) {
    Registry registry(KaString(argument), "obj");
    TextSignal signal(registry, "state");
    const auto table = detail::SubscribersRegistryTable::openOrCreate_(KaString(argument));
    if (!table)
        return 2;
    {
        detail::RobustMutex::Guard guard(&table->layout()->header.mutex);
        std::memset(static_cast<void*>(table->layout()->rows), 0, sizeof(table->layout()->rows));
        table->layout()->header.count = 0;
    }
    childSay("emptied");
    for (int n = 1; n < 1000000; ++n) {
        signal.publish(KaString::number(n));
        std::string line;
        if (childHear(line, 10ms))
            return line == "exit" ? 0 : 4;
    }
    return 3;
}

TEST_F(SignalTest, SubscriberRowsEmptiedByAPeerComeBackWithTheNextHeartbeat) {
    TextSignal signal(registry_, "state");
    std::vector<std::string> got;
    auto subscription = record(signal, got);
    ASSERT_EQ(subscriberPids("state"), (std::vector<std::uint32_t>{kSelf}));
    // The first pass and the wake-up of our own publish are used up now.
    signal.publish("before");
    ASSERT_TRUE(pumpUntilCount(got, 1));
    pumpFor(*loop_, 100ms);
    peer_ =
        std::make_unique<ChildProcess>(ChildProcess::Options{"emptySubscribersAndPublish", domain_.name(), {}, false});
    domain_.trackDispatchTable(peer_->pid());
    ASSERT_EQ(peer_->nextLine(), "emptied");
    const auto emptied = std::chrono::steady_clock::now();

    // The subscribers heartbeat runs every second: within two the row is back, and the
    // peer's publishes wake us again.
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return subscriberPids("state") == std::vector<std::uint32_t>{kSelf}; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - emptied, 2500ms);
    got.clear();
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return !got.empty(); }, 2s));
    // The row carries this process's reference count, so one release removes it.
    subscription = TextSignal::Subscription();
    EXPECT_EQ(subscriberPids("state"), std::vector<std::uint32_t>{});
}

} // namespace

} // namespace signal_test
