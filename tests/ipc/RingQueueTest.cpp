#include "ipc/RingQueue.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RobustMutex.h"
#include "ipc/ScopedSubscriberObject.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaAnyLogCapture.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ring_queue_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using TextQueue = RingQueue<10, KaString>;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());
constexpr std::size_t kSlotsOffset = 128;
constexpr std::size_t kSlotSize = 4112;

std::string describe(const KaString& value) {
    return value.size() <= 64 ? std::string(value) : "#" + std::to_string(value.size());
}

std::vector<std::string> numbered(int first, int count) {
    std::vector<std::string> values;
    for (int i = first; i < first + count; ++i)
        values.push_back("e" + std::to_string(i));
    return values;
}

// Child: a process with its own loop that pushes into (and on request consumes from)
// the capacity-10 text queue "q" of object "obj" in the domain given as argument.
KA_IPC_CHILD_ROLE(queuePeer) {
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    TextQueue queue(registry, "q");
    TextQueue::Subscription subscription;
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        const auto words = splitWords(line);
        if (words.empty() || words[0] == "exit")
            return false;
        if (words[0] == "push") {
            int accepted = 0;
            for (std::size_t i = 1; i < words.size(); ++i)
                accepted += queue.push(KaString(words[i])) ? 1 : 0;
            childSay("pushed " + std::to_string(accepted));
        } else if (words[0] == "consume") {
            subscription = queue.connect([](const KaString& value) { childSay("got " + describe(value)); });
            childSay("ok");
        } else if (words[0] == "readAhead") {
            // Damages the header: the read sequence goes past the write sequence, either
            // by the given amount ("+n") or to the given value.
            auto raw = ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
            auto& layout = *raw->layout();
            const std::uint64_t value = std::stoull(words[1].substr(words[1][0] == '+' ? 1 : 0));
            layout.readSequence = words[1][0] == '+' ? layout.writeSequence + value : value;
            childSay("damaged");
        } else if (words[0] == "lockAndHang") {
            auto raw = ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
            detail::RobustMutex::lock(&raw->layout()->header.mutex);
            childSay("locked");
            for (;;)
                pause();
        }
        return true;
    });
}

class RingQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop_ = std::make_unique<KaCoreApplication>();
        for (const char* name : {"q", "big", "other"})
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
        peer_ = std::make_unique<ChildProcess>(ChildProcess::Options{"queuePeer", domain_.name(), {}, false});
        domain_.trackDispatchTable(peer_->pid());
        EXPECT_EQ(peer_->nextLine(), "ready");
        return *peer_;
    }
    std::string peerPush(const std::vector<std::string>& values) {
        std::string command = "push";
        for (const auto& value : values)
            command += " " + value;
        peer_->writeLine(command);
        return peer_->nextLine();
    }
    template <typename Queue>
    auto record(Queue& queue, std::vector<std::string>& into, int expiryMs = 0) {
        return queue.connect([&into](const KaString& value) { into.push_back(describe(value)); }, true, expiryMs);
    }
    bool pumpUntilCount(const std::vector<std::string>& values, std::size_t count) {
        return pumpUntil(*loop_, [&] { return values.size() >= count; });
    }
    // (write sequence, read sequence) as stored.
    std::pair<std::uint64_t, std::uint64_t> sequences(const TextQueue& queue) {
        const auto bytes = shmBytes(queue.shmName());
        return {readAt<std::uint64_t>(bytes, 104), readAt<std::uint64_t>(bytes, 112)};
    }
    const detail::SubscribersLayout* subscriberRow(const KaString& name, const KaString& subscriberObject) {
        subscribers_ = detail::SubscribersRegistryTable::openOrCreate_(domain_.name());
        const auto key =
            detail::SubscribersRegistryTable::subscriptionHash_(domain_.name(), "obj", name, kSelf, subscriberObject);
        const auto& table = *subscribers_->layout();
        for (std::uint32_t i = 0; i < table.header.count && i < detail::SubscribersTableLayout::kRows; ++i) {
            if (table.rows[i].key == key)
                return &table.rows[i];
        }
        return nullptr;
    }

    IpcTestDomain domain_;
    Registry registry_{domain_.name(), "obj"};
    std::unique_ptr<KaCoreApplication> loop_;
    std::unique_ptr<ChildProcess> peer_;
    std::shared_ptr<detail::SubscribersRegistryTable::Mapping> subscribers_;
};

TEST_F(RingQueueTest, FullQueueRefusesUntilAConsumerDrainsItInPushOrder) {
    TextQueue queue(registry_, "q");
    startPeer();
    // No consumer yet: ten elements fit, the eleventh does not.
    EXPECT_EQ(peerPush(numbered(0, 11)), "pushed 10");
    EXPECT_FALSE(queue.push("refused"));
    EXPECT_EQ(sequences(queue), std::make_pair(std::uint64_t{10}, std::uint64_t{0}));

    std::vector<std::string> got;
    auto subscription = record(queue, got);
    ASSERT_TRUE(pumpUntilCount(got, 10));
    EXPECT_EQ(got, numbered(0, 10));

    EXPECT_EQ(peerPush(numbered(10, 3)), "pushed 3");
    ASSERT_TRUE(pumpUntilCount(got, 13));
    EXPECT_EQ(got, numbered(0, 13));
    EXPECT_EQ(sequences(queue), std::make_pair(std::uint64_t{13}, std::uint64_t{13}));
}

TEST_F(RingQueueTest, SlotsWrapAroundAndTakenPayloadsAreZeroed) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(queue.push(KaString("secret") + KaString::number(i)));
        detail::LoopPoller::instance().tick_();
    }
    EXPECT_EQ(got.size(), 13u);
    ASSERT_TRUE(queue.push("fourteen"));
    auto bytes = shmBytes(queue.shmName());
    const std::size_t slot = kSlotsOffset + (14 % 10) * kSlotSize;
    EXPECT_EQ(readAt<std::uint64_t>(bytes, slot), 14u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[slot + 16]), 8), "fourteen");

    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got.back(), "fourteen");
    bytes = shmBytes(queue.shmName());
    for (std::size_t k = 0; k < 10; ++k) {
        const std::size_t payload = kSlotsOffset + k * kSlotSize + 12;
        EXPECT_TRUE(std::all_of(bytes.begin() + payload, bytes.begin() + payload + 4096, [](auto b) { return b == 0; }))
            << "slot " << k;
    }
}

TEST_F(RingQueueTest, ManyElementsBetweenTwoRunsArriveInOneRunInOrder) {
    RingQueue<25, KaString> queue(registry_, "big");
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_(); // the initial pass: nothing waiting
    for (const auto& value : numbered(0, 20))
        ASSERT_TRUE(queue.push(KaString(value)));
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got, numbered(0, 20));
}

TEST_F(RingQueueTest, ElementOf4096BytesFitsAndOneMoreIsRefusedUntouched) {
    TextQueue queue(registry_, "q");
    EXPECT_TRUE(queue.push(KaString(4092, 'x')));
    EXPECT_FALSE(queue.push(KaString(4093, 'x')));
    EXPECT_EQ(sequences(queue).first, 1u);
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got, (std::vector<std::string>{"#4092"}));
}

TEST_F(RingQueueTest, AutomaticSubscriberNamesCountPerQueueAndCallbackType) {
    TextQueue queue(registry_, "q");
    const auto callback = [](const KaString&) {};
    auto first = queue.connect(callback);
    auto second = queue.connect(callback);
    const KaString prefix = KaString("__rqsub__") + KaString::number(kSelf) + "|";
    // The count is the process's: it starts at 1 in a fresh process and goes on over
    // repeated runs of the suite, so the second name is read as the first's successor.
    const std::string firstName = first.subscriberObject().toStdString();
    ASSERT_EQ(firstName.rfind(prefix.toStdString(), 0), 0u) << firstName;
    const unsigned long n = std::stoul(firstName.substr(prefix.size()));
    EXPECT_GE(n, 1u);
    EXPECT_EQ(second.subscriberObject(), prefix + KaString::number(static_cast<std::uint64_t>(n + 1)));
    const auto* row = subscriberRow("q", first.subscriberObject());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->refCount, 1u);
    EXPECT_STREQ(row->names + 2, firstName.c_str()); // "q", its NUL, then the name
    EXPECT_NE(subscriberRow("q", second.subscriberObject()), nullptr);

    // A scoped name wins and consumes no number.
    detail::ScopedSubscriberObject scope("viewer");
    auto named = queue.connect(callback);
    EXPECT_EQ(named.subscriberObject(), "viewer");
    EXPECT_NE(subscriberRow("q", "viewer"), nullptr);
}

TEST_F(RingQueueTest, ExpiryEndsTheSubscriptionOnceWhoeverComesFirst) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> expired, other;
    auto expiring = record(queue, expired, 150);
    detail::ScopedSubscriberObject scope("shared");
    auto released = record(queue, other, 150); // released by hand before its expiry
    auto staying = record(queue, other);
    ASSERT_NE(subscriberRow("q", "shared"), nullptr);
    EXPECT_EQ(subscriberRow("q", "shared")->refCount, 2u);

    released.stop();
    EXPECT_EQ(subscriberRow("q", "shared")->refCount, 1u);
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return !expiring.active(); }));
    pumpFor(*loop_, 100ms);
    // The released handle's expiry did not take the shared row's last reference.
    ASSERT_NE(subscriberRow("q", "shared"), nullptr);
    EXPECT_EQ(subscriberRow("q", "shared")->refCount, 1u);
    EXPECT_EQ(subscriberRow("q", expiring.subscriberObject()), nullptr);

    // The expired subscription takes nothing more; the other one gets it all.
    ASSERT_TRUE(queue.push("after"));
    ASSERT_TRUE(pumpUntilCount(other, 1));
    EXPECT_TRUE(expired.empty());
    expiring = TextQueue::Subscription(); // releasing after the expiry changes nothing
    EXPECT_EQ(subscriberRow("q", "shared")->refCount, 1u);
}

TEST_F(RingQueueTest, ThrowingCallbackLosesNoElement) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> got;
    auto subscription = queue.connect([&got](const KaString& value) {
        got.push_back(describe(value));
        if (value == "bad")
            throw std::runtime_error("callback failed");
    });
    for (const char* value : {"bad", "two", "bad", "four"})
        ASSERT_TRUE(queue.push(value));
    EXPECT_THROW(detail::LoopPoller::instance().tick_(), std::runtime_error);
    EXPECT_EQ(got, (std::vector<std::string>{"bad", "two", "bad", "four"}));
    ASSERT_TRUE(queue.push("five"));
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got.back(), "five");
}

TEST_F(RingQueueTest, TwoConsumersSplitTheElements) {
    TextQueue queue(registry_, "q");
    ChildProcess& peer = startPeer();
    ASSERT_TRUE(peer.writeLine("consume"));
    ASSERT_EQ(peer.nextLine(), "ok");
    std::vector<std::string> ours;
    auto subscription = record(queue, ours);

    const auto values = numbered(0, 30);
    std::size_t pushed = 0;
    ASSERT_TRUE(pumpUntil(*loop_, [&] {
        while (pushed < values.size() && queue.push(KaString(values[pushed])))
            ++pushed;
        const auto [written, read] = sequences(queue);
        return pushed == values.size() && written == read;
    }));
    std::vector<std::string> all = ours;
    while (all.size() < values.size()) {
        const std::string line = peer.nextLine();
        ASSERT_EQ(line.rfind("got ", 0), 0u) << line;
        all.push_back(line.substr(4));
    }
    std::sort(all.begin(), all.end());
    auto expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

// A queue left looking full by damage, its consumer idle in another process: the
// refused push still wakes the consumer, whose run drains it, and the next push goes in.
TEST_F(RingQueueTest, QueueMadeToLookFullHealsAtTheNextPush) {
    TextQueue queue(registry_, "q");
    ChildProcess& peer = startPeer();
    peer.writeLine("consume");
    ASSERT_EQ(peer.nextLine(), "ok");
    // A new subscription's first pass may run after its "ok": one element delivered shows
    // that pass over, and the consumer idle until it is woken.
    ASSERT_TRUE(queue.push("first"));
    ASSERT_EQ(peer.nextLine(), "got first");
    auto raw = ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
    // Ten claimed elements whose slots hold nothing current; nobody is told.
    raw->layout()->writeSequence = raw->layout()->readSequence + 10;
    EXPECT_FALSE(queue.push("refused"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sequences(queue).first != sequences(queue).second && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sequences(queue).first, sequences(queue).second) << "the consumer was woken and drained it";
    EXPECT_TRUE(queue.push("next"));
    EXPECT_EQ(peer.nextLine(), "got next");
}

// A withdrawn element is never delivered and leaves no payload byte; one already taken
// cannot be withdrawn.
TEST_F(RingQueueTest, WithdrawnElementIsSkippedAndWiped) {
    TextQueue queue(registry_, "q");
    for (const char* value : {"keep1", "secret", "keep2"})
        ASSERT_TRUE(queue.push(value));
    // An element's encoding starts with the text's length and bytes.
    const unsigned char prefix[] = {6, 0, 0, 0, 's', 'e', 'c'};
    EXPECT_TRUE(queue.withdraw(prefix, sizeof(prefix)));
    EXPECT_FALSE(queue.withdraw(prefix, sizeof(prefix))) << "only once";
    const auto bytes = shmBytes(queue.shmName());
    const std::string all(bytes.begin(), bytes.end());
    EXPECT_EQ(all.find("secret"), std::string::npos);
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got, (std::vector<std::string>{"keep1", "keep2"}));
    const unsigned char taken[] = {5, 0, 0, 0, 'k', 'e', 'e', 'p', '1'};
    EXPECT_FALSE(queue.withdraw(taken, sizeof(taken)));
}

// What the queue tells of its progress is its header's: the write sequence moves with each
// push, the read sequence with each element a consumer takes, a withdrawn one counted taken
// once the consumer has passed it; 0 and 0 for an object that cannot be had.
TEST_F(RingQueueTest, SequencesFollowPushesAndTakes) {
    TextQueue queue(registry_, "q");
    const auto told = [&queue] {
        const TextQueue::Sequences now = queue.sequences();
        return std::make_pair(now.written, now.read);
    };
    EXPECT_EQ(told(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    for (const char* value : {"a", "bb", "ccc"})
        ASSERT_TRUE(queue.push(value));
    const unsigned char prefix[] = {2, 0, 0, 0, 'b', 'b'};
    ASSERT_TRUE(queue.withdraw(prefix, sizeof(prefix)));
    EXPECT_EQ(told(), std::make_pair(std::uint64_t{3}, std::uint64_t{0}));
    EXPECT_EQ(told(), sequences(queue));
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_();
    ASSERT_EQ(got, (std::vector<std::string>{"a", "ccc"}));
    EXPECT_EQ(told(), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
    EXPECT_EQ(told(), sequences(queue));
}

TEST_F(RingQueueTest, DamagedSlotsAreConsumedWithoutACallback) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_();
    for (const char* value : {"s1", "s2", "s3", "s4", "good"})
        ASSERT_TRUE(queue.push(value));
    auto raw = ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
    auto& layout = *raw->layout();
    layout.slots[1].sequence = 99;    // wrong sequence
    layout.slots[2].size = 5000;      // size above 4096
    layout.slots[3].payload[0] = 200; // length field past the payload
    layout.slots[4].size = 3;         // too short for a length field
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(got, (std::vector<std::string>{"good"}));
    EXPECT_EQ(sequences(queue), std::make_pair(std::uint64_t{5}, std::uint64_t{5}));

    // A header claiming far more elements than slots is drained without looping for ever.
    layout.writeSequence = 1'000'000'000'000ULL;
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(sequences(queue).second, 1'000'000'000'000ULL);
    layout.writeSequence = layout.readSequence = 5;
}

// Before the repair such a queue took every push as room and then skipped each element
// as already read: pushes reported success for elements never delivered.
TEST_F(RingQueueTest, ReadSequenceSetAheadByAPeerLosesNoPush) {
    TextQueue queue(registry_, "q");
    ChildProcess& peer = startPeer();
    ASSERT_EQ(peerPush({"a", "b", "c"}), "pushed 3");
    int round = 0;
    for (const std::string ahead : {"+1", "+1000", "9223372036854775808", "18446744073709551615"}) {
        SCOPED_TRACE(ahead);
        ASSERT_TRUE(peer.writeLine("readAhead " + ahead));
        ASSERT_EQ(peer.nextLine(), "damaged");
        std::vector<std::string> pushed;
        for (int i = 0; i < 100; ++i) {
            const std::string value = "r" + std::to_string(round) + "_" + std::to_string(i);
            if (queue.push(KaString(value)))
                pushed.push_back(value);
        }
        // No consumer yet: exactly the capacity is accepted, the rest refused.
        EXPECT_EQ(pushed.size(), 10u);
        std::vector<std::string> got;
        auto subscription = record(queue, got);
        ASSERT_TRUE(pumpUntilCount(got, pushed.size()));
        pumpFor(*loop_, 50ms);
        EXPECT_EQ(got, pushed);
        EXPECT_EQ(sequences(queue).first, sequences(queue).second);
        ++round;
    }
    // The peer's own consumer side repairs too: damage, then a take before any push.
    ASSERT_TRUE(peer.writeLine("readAhead +5"));
    ASSERT_EQ(peer.nextLine(), "damaged");
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    detail::LoopPoller::instance().tick_();
    EXPECT_EQ(sequences(queue).first, sequences(queue).second);
    ASSERT_TRUE(queue.push("after"));
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"after"}));

    // Sequences at their limit: the next one would wrap to 0 and read as taken.
    auto raw = ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
    raw->layout()->writeSequence = raw->layout()->readSequence = ~std::uint64_t{0};
    ASSERT_TRUE(queue.push("wrapped"));
    ASSERT_TRUE(pumpUntilCount(got, 2));
    EXPECT_EQ(got.back(), "wrapped");
}

TEST_F(RingQueueTest, NestedRunOfTheSameSubscriptionStaysOutAndTheOuterRunTakesItsElement) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> got;
    auto subscription = queue.connect([&](const KaString& value) {
        got.push_back(describe(value));
        if (value == "first") {
            queue.push("pushed inside");
            detail::LoopPoller::instance().tick_();
            // The nested run delivered nothing in the middle of the outer one.
            EXPECT_EQ(got, (std::vector<std::string>{"first"}));
        }
    });
    ASSERT_TRUE(queue.push("first"));
    ASSERT_TRUE(queue.push("second"));
    detail::LoopPoller::instance().tick_();
    // The run that stayed out was the wake-up of "pushed inside": the outer run went once more.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "pushed inside"}));
}

// A request that comes while the server's handler of the one before has parked its fiber
// (it waits for something of its own) meets the run under way. That run takes it as soon
// as the handler is through, without another push or wake-up; the same when the pass
// that met the run under way was on another thread.
TEST_F(RingQueueTest, ElementPushedWhileACallbackIsParkedIsTakenWhenItIsThrough) {
    TextQueue queue(registry_, "q");
    std::vector<std::string> got;
    std::atomic<bool> parked{false};
    auto subscription = queue.connect([&](const KaString& value) {
        got.push_back(describe(value));
        if (value == "first") {
            parked = true;
            KaEventLoop::kasleep(300);
            parked = false;
        }
    });
    ASSERT_TRUE(queue.push("first"));
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return parked.load(); }));
    // Pushed on the loop by another fiber while the first callback is parked: its wake-up
    // runs a pass that meets the run under way.
    loop_->postEvent([&] { queue.push("second"); });
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return !parked.load(); }));
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 2; }, 10s));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));

    // A pass on another thread (a caller waiting without a fiber polls there) meets the
    // parked run likewise.
    ASSERT_TRUE(queue.push("first"));
    ASSERT_TRUE(pumpUntil(*loop_, [&] { return parked.load(); }));
    ASSERT_TRUE(queue.push("third"));
    std::thread([] { detail::LoopPoller::instance().tick_(); }).join();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 4; }, 10s));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "first", "third"}));
}

TEST_F(RingQueueTest, LockLeftByADeadProcessDoesNotStopPushOrDelivery) {
    TextQueue queue(registry_, "q");
    ChildProcess& peer = startPeer();
    ASSERT_TRUE(peer.writeLine("lockAndHang"));
    ASSERT_EQ(peer.nextLine(), "locked");
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), -SIGKILL);
    peer_.reset();

    EXPECT_TRUE(queue.push("recovered"));
    std::vector<std::string> got;
    auto subscription = record(queue, got);
    ASSERT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"recovered"}));
}

// A living process keeps the queue's lock over an element that waits. The delivery, which
// only tries the lock, comes again a few milliseconds later, whether or not a wake-up
// comes, until the holder has kept the lock past the bound and the try breaks it; a push
// goes on too, and the log names the object and the thread its word named, once.
TEST_F(RingQueueTest, LockKeptByALiveProcessDelaysDeliveryAndPushOnlyByTheBound) {
    KaAnyLogCapture log;
    TextQueue queue(registry_, "q");
    ASSERT_TRUE(queue.push("waiting"));
    ChildProcess& peer = startPeer();
    ASSERT_TRUE(peer.writeLine("lockAndHang"));
    ASSERT_EQ(peer.nextLine(), "locked");

    std::vector<std::string> got;
    auto subscription = record(queue, got);
    ASSERT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 1; }, 5s))
        << "the delivery went deaf";
    EXPECT_EQ(got, (std::vector<std::string>{"waiting"}));
    EXPECT_TRUE(queue.push("after"));
    ASSERT_TRUE(pumpUntil(
        *loop_, [&] { return got.size() == 2; }, 5s));
    EXPECT_EQ(got.back(), "after");

    // Named by the name it is used under, not the private one it was made under.
    const std::string line = "Lock of shared object " + std::string(shmSystemName(queue.shmName())) +
                             " broken, and the operation went on: the lock word named thread ";
    int lines = 0;
    for (const std::string& message : log.messages("ka.ipc.shm"))
        lines += message.rfind(line, 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 1) << (log.messages("ka.ipc.shm").empty() ? "" : log.messages("ka.ipc.shm").front());
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), -SIGKILL);
    peer_.reset();
}

// Another account may hard-link a queue it can write into a folder of its own and then
// damage it, again and again. Its owner makes it anew at its next look, keeping what waited
// in it (the object is its own at the name, whatever names it got since), and the object it
// lets go is cut to nothing and closed, so that the link keeps no pages alive.
TEST_F(RingQueueTest, AnOwnQueueLinkedElsewhereAndDamagedKeepsItsElementsAndLeavesNothingToTheLink) {
    TextQueue queue(registry_, "q");
    ASSERT_TRUE(queue.push(KaString("waiting")));
    const std::string folder = shmPath(queue.shmName()) + ".links";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string kept = folder + "/kept";
    std::vector<std::string> got;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(link(shmPath(queue.shmName()).c_str(), kept.c_str()), 0);
        const ino_t before = shmStat(queue.shmName())->st_ino;
        const int fd = shmOpen(queue.shmName(), O_RDWR);
        ASSERT_GE(fd, 0);
        const std::vector<unsigned char> zeros(64, 0);
        ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), 64);
        close(fd);
        detail::ShmOwnObjectWatch::lookAt(domain_.name());
        const auto after = shmStat(queue.shmName());
        ASSERT_TRUE(after);
        EXPECT_NE(after->st_ino, before) << "made anew";
        EXPECT_EQ(after->st_nlink, 1u);
        struct stat old {};
        ASSERT_EQ(stat(kept.c_str(), &old), 0);
        EXPECT_EQ(old.st_ino, before);
        EXPECT_EQ(old.st_size, 0) << "the object let go keeps its pages for the link";
        EXPECT_EQ(old.st_blocks, 0);
        EXPECT_EQ(old.st_mode & 0777, 0600u);
        ASSERT_EQ(unlink(kept.c_str()), 0);
    }
    const auto subscription = record(queue, got);
    EXPECT_TRUE(pumpUntilCount(got, 1));
    EXPECT_EQ(got, std::vector<std::string>{"waiting"}) << "what waited was kept";
    rmdir(folder.c_str());
}

TEST(RingQueueConstruction, AnotherCapacityOrArgumentListIsRefused) {
    IpcTestDomain domain;
    trackObject(domain, "obj", "q");
    Registry registry(domain.name(), "obj");
    RingQueue<25, KaString> queue(registry, "q");
    try {
        RingQueue<25, int, int, int> other(registry, "q");
        FAIL() << "opened a queue of another argument list";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), shmMismatch(detail::make_shm_name(domain.name(), "obj", "q"),
                                            "SHM type mismatch (subscriber/publisher types differ)"));
    }
    // A larger capacity would map past the object's end: refused.
    EXPECT_THROW((RingQueue<50, KaString>(registry, "q")), std::runtime_error);
    // A signal of the same name meets a queue header.
    EXPECT_THROW((Signal<KaString>(registry, "q")), std::runtime_error);
}

} // namespace

} // namespace ring_queue_test
