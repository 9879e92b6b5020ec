/*
 * Covers signals and slots within one thread: the order of slots, what an emission does when
 * connections or objects vanish under it, and the bookkeeping on both sides. Slots append to a
 * trace or set a flag, and the test compares that with what should have run. An emission works
 * through the connections present when it began, yet passes over receivers destroyed since. The
 * sender's connection counts and the receiver's back-reference counts are checked to fall together
 * on disconnect or destruction. The last tests leave emission aside and examine signal keys and
 * list removal directly.
 */
#include "core/object/KaObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class SignalTestSender : public KaObject {
    KA_CLASS(SignalTestSender, KaObject)
public:
    using KaObject::KaObject;

    void fired(int value) { KA_EMIT(SignalTestSender, fired, value); }
    void named(const KaString& text) { KA_EMIT(SignalTestSender, named, text); }
    void pinged() { KA_EMIT(SignalTestSender, pinged); }
};

// Several signals of one type, some virtual, so that their keys differ in several bytes.
class SignalSlotSender : public KaObject {
public:
    void first() { KA_EMIT(SignalSlotSender, first); }
    void second() { KA_EMIT(SignalSlotSender, second); }
    // On common ABIs a member pointer to a virtual function may hold a table offset instead of a
    // code address, which gives these two keys a different byte pattern.
    virtual void third() { KA_EMIT(SignalSlotSender, third); }
    virtual void fourth() { KA_EMIT(SignalSlotSender, fourth); }
    void fifth() { KA_EMIT(SignalSlotSender, fifth); }
};

namespace {

using Trace = std::vector<std::string>;

TEST(KaSignalSlotTest, SlotsRunInConnectionOrderAndDuplicatesRunTwice) {
    SignalTestSender sender;
    KaObject receiver;
    Trace trace;
    // Makes a slot that logs its label and the value, so fired(1) on the "r" slot adds "r1". The
    // label is kept as a bare pointer, which string literals outlive.
    auto record = [&trace](const char* who) {
        return [&trace, who](int value) { trace.push_back(who + std::to_string(value)); };
    };
    KaObject::connect(&sender, &SignalTestSender::fired, &receiver, record("r"));
    KaObject::connect(&sender, &SignalTestSender::fired, record("free"));
    KaObject::connect(&sender, &SignalTestSender::fired, &receiver, record("r"));

    sender.fired(1);
    EXPECT_EQ(trace, (Trace{"r1", "free1", "r1"}));

    // One disconnect removes both connections made for the receiver.
    KaObject::disconnect(&sender, &receiver);
    trace.clear();
    sender.fired(2);
    EXPECT_EQ(trace, Trace{"free2"});
}

TEST(KaSignalSlotTest, EmissionWorksOnItsSnapshot) {
    SignalTestSender sender;
    KaObject later;
    Trace trace;
    bool connectedNew = false;
    KaObject::connect(&sender, &SignalTestSender::pinged, [&] {
        trace.push_back("first");
        KaObject::disconnect(&sender, &later); // does not stop this emission reaching it
        // Without this guard each emission would connect one more "added" slot. The new slot
        // misses the emission that connected it and first runs in the second one.
        if (!connectedNew) {
            connectedNew = true;
            KaObject::connect(&sender, &SignalTestSender::pinged, [&trace] { trace.push_back("added"); });
        }
    });
    KaObject::connect(&sender, &SignalTestSender::pinged, &later, [&trace] { trace.push_back("later"); });

    sender.pinged();
    EXPECT_EQ(trace, (Trace{"first", "later"}));
    trace.clear();
    sender.pinged();
    EXPECT_EQ(trace, (Trace{"first", "added"}));
}

TEST(KaSignalSlotTest, ReceiverDestroyedByAnEarlierSlotIsPassedOver) {
    SignalTestSender sender;
    auto* doomed = new KaObject();
    Trace trace;
    KaObject::connect(&sender, &SignalTestSender::pinged, [&] {
        trace.push_back("killer");
        delete doomed;
    });
    KaObject::connect(&sender, &SignalTestSender::pinged, doomed, [&trace] { trace.push_back("doomed"); });
    // Emitted only once, since a second run of the first slot would delete the receiver again.
    // Unlike a mere disconnect, destruction does stop the running emission from reaching the
    // receiver's slot.
    sender.pinged();
    EXPECT_EQ(trace, Trace{"killer"});
    EXPECT_EQ(sender.connectionCount(), 1u) << "the dead receiver's connection left with it";
}

TEST(KaSignalSlotTest, ReceiverDeletedInsideItsOwnSlot) {
    SignalTestSender sender;
    auto* receiver = new KaObject();
    int calls = 0;
    KaObject::connect(&sender, &SignalTestSender::pinged, receiver, [&calls, receiver] {
        ++calls;
        delete receiver;
    });
    KaObject::connect(&sender, &SignalTestSender::pinged, receiver, [&calls] { ++calls; });
    // The first slot counts and then deletes its receiver, so the second slot, bound to the same
    // receiver, is skipped. The next emission finds neither connection and calls stays at 1.
    sender.pinged();
    EXPECT_EQ(calls, 1);
    sender.pinged();
    EXPECT_EQ(calls, 1);
}

TEST(KaSignalSlotTest, SenderDeletedInsideOneOfItsSlots) {
    auto* sender = new SignalTestSender();
    KaObject bystander;
    Trace trace;
    // A name says nothing about argument types, so they are given as template arguments; the empty
    // list matches a signal without arguments.
    KaObject::connectByName<>(sender, "pinged", [&] {
        trace.push_back("by name");
        delete sender;
    });
    KaObject::connect(sender, &SignalTestSender::pinged, &bystander, [&trace] { trace.push_back("by key"); });
    sender->pinged(); // the second half of the emission must not touch the dead sender
    EXPECT_EQ(trace, Trace{"by name"});
}

TEST(KaSignalSlotTest, RecursiveEmissionRunsNestedToItsEnd) {
    SignalTestSender sender;
    Trace trace;
    KaObject::connect(&sender, &SignalTestSender::fired, [&](int depth) {
        trace.push_back("enter" + std::to_string(depth));
        // Direct calls nest, so fired(0) leads to fired(1) and then fired(2), where the recursion
        // ends. Each "leave" is logged only after the deeper emission has completed.
        if (depth < 2)
            sender.fired(depth + 1);
        trace.push_back("leave" + std::to_string(depth));
    });
    sender.fired(0);
    EXPECT_EQ(trace, (Trace{"enter0", "enter1", "enter2", "leave2", "leave1", "leave0"}));
}

TEST(KaSignalSlotTest, ByNameAndByKeyConnectionsBothRunAndBothGo) {
    SignalTestSender sender;
    KaObject receiver;
    Trace trace;
    KaObject::connectByName<KaString>(&sender, "named", &receiver,
                                      [&trace](KaString text) { trace.push_back("n:" + text); });
    KaObject::connect(&sender, &SignalTestSender::named, &receiver,
                      [&trace](KaString text) { trace.push_back("k:" + text); });
    sender.named("x");
    EXPECT_EQ(trace, (Trace{"n:x", "k:x"}));
    // Back references count connections, not senders: one by name and one by key make 2. A single
    // disconnect then clears both kinds.
    EXPECT_EQ(receiver.backReferenceCount(&sender), 2);

    KaObject::disconnect(&sender, &receiver);
    EXPECT_EQ(sender.connectionCount(), 0u);
    EXPECT_EQ(sender.connectionListCount(), 0u) << "emptied lists leave both tables";
    EXPECT_EQ(receiver.backReferenceCount(&sender), 0);
}

TEST(KaSignalSlotTest, BackReferencesVanishWhenEitherSideDies) {
    auto* sender = new SignalTestSender();
    auto* receiver = new KaObject();
    KaObject::connect(sender, &SignalTestSender::fired, receiver, [](int) {});
    KaObject::connect(sender, &SignalTestSender::pinged, receiver, [] {});
    EXPECT_EQ(receiver->backReferenceCount(sender), 2);

    // The receiver held connections in two signal lists of the sender; its destruction must empty
    // and drop both lists, not just lower the count.
    delete receiver;
    EXPECT_EQ(sender->connectionCount(), 0u);
    EXPECT_EQ(sender->connectionListCount(), 0u);

    receiver = new KaObject();
    KaObject::connect(sender, &SignalTestSender::pinged, receiver, [] {});
    // Makes sure there is a reference to lose, so that the zero after the sender's deletion means
    // something.
    ASSERT_EQ(receiver->backReferenceCount(sender), 1);
    delete sender;
    EXPECT_EQ(receiver->backReferenceCount(sender), 0);
    delete receiver;
}

TEST(KaSignalSlotTest, DisconnectingANullReceiverRemovesFreeSlotsOnly) {
    SignalTestSender sender;
    KaObject receiver;
    Trace trace;
    KaObject::connect(&sender, &SignalTestSender::pinged, [&trace] { trace.push_back("free"); });
    KaObject::connect(&sender, &SignalTestSender::pinged, &receiver, [&trace] { trace.push_back("bound"); });
    // A null receiver selects the connections that have none; it is not a wildcard, so the bound
    // slot survives.
    KaObject::disconnect(&sender, nullptr);
    sender.pinged();
    EXPECT_EQ(trace, Trace{"bound"});
    EXPECT_EQ(receiver.backReferenceCount(&sender), 1);

    KaObject::disconnect(&sender, &receiver);
    KaObject::disconnect(&sender, &receiver); // nothing left: changes nothing
    EXPECT_EQ(sender.connectionCount(), 0u);
}

TEST(KaSignalSlotTest, ConnectionToADeadReceiverIsStoredButNeverCalled) {
    SignalTestSender sender;
    auto* gone = new KaObject();
    delete gone;
    bool called = false;
    // Connecting still stores an entry for an object that is already dead, so the count is 1, but
    // emissions pass over it.
    KaObject::connect(&sender, &SignalTestSender::pinged, gone, [&called] { called = true; });
    EXPECT_EQ(sender.connectionCount(), 1u);
    sender.pinged();
    EXPECT_FALSE(called);

    // A later object at the same address is not taken for the dead receiver.
    auto* next = new KaObject();
    sender.pinged();
    EXPECT_FALSE(called);
    EXPECT_EQ(next->backReferenceCount(&sender), 0);
    delete next;

    // The old address is still enough to find the stored entry and remove it.
    KaObject::disconnect(&sender, gone);
    EXPECT_EQ(sender.connectionCount(), 0u);
}

TEST(KaSignalSlotTest, SlotOfAnotherArgumentListIsNeverCalled) {
    SignalTestSender sender;
    bool called = false;
    // Goes past connect and pairs an int signal with a slot expecting a KaString. The emission
    // skips such a slot without an error and leaves its connection in place.
    sender.addConnection(KaObject::createSignalKey(&SignalTestSender::fired),
                         new SlotFunction<KaString>([&called](KaString) { called = true; }), ConnectionType::Automatic);
    // The connection type is cast from a bare number. The test does not ask whether this slot
    // runs, only that the emission returns and the connection stays.
    sender.addConnection(KaObject::createSignalKey(&SignalTestSender::fired), new SlotFunction<int>([](int) {}),
                         static_cast<ConnectionType>(42));
    sender.fired(7);
    EXPECT_FALSE(called);
    EXPECT_EQ(sender.connectionCount(), 2u);
}

TEST(KaSignalSlotTest, ThrowingDirectSlotStopsTheEmissionAndReachesTheCaller) {
    SignalTestSender sender;
    Trace trace;
    KaObject::connect(&sender, &SignalTestSender::pinged, [&trace] { trace.push_back("first"); });
    KaObject::connect(
        &sender, &SignalTestSender::pinged, [] { throw std::runtime_error("slot failed"); }, ConnectionType::Direct);
    KaObject::connect(&sender, &SignalTestSender::pinged, [&trace] { trace.push_back("third"); });
    // The exception leaves through the signal call, so the slot connected third is not reached and
    // the trace ends at "first".
    EXPECT_THROW(sender.pinged(), std::runtime_error);
    EXPECT_EQ(trace, Trace{"first"});
}

TEST(KaSignalSlotTest, BadInputDoesNotCrash) {
    SignalTestSender sender;
    // Typed null variables are used because a bare nullptr would give the templates no sender type
    // to deduce from.
    SignalTestSender* none = nullptr;
    KaObject* noReceiver = nullptr;
    KaObject::connect(none, &SignalTestSender::pinged, [] {});
    KaObject::connect(&sender, &SignalTestSender::pinged, noReceiver, [] {});
    // A null receiver passed to connect stores nothing, rather than turning the slot into a free
    // one.
    EXPECT_EQ(sender.connectionCount(), 0u);
    KaObject::disconnect(none, &sender);

    std::function<void()> empty;
    // An empty std::function is accepted when connecting; it throws std::bad_function_call only
    // once the emission calls it.
    KaObject::connect(&sender, &SignalTestSender::pinged, empty);
    EXPECT_THROW(sender.pinged(), std::bad_function_call);
}

TEST(KaSignalSlotTest, SlotCallRecordsTheSender) {
    SignalTestSender sender;
    KaObject receiver;
    KaObject* seen = nullptr;
    // The sender is read inside the slot, while the call is in progress; the test makes no claim
    // about its value afterwards.
    KaObject::connect(&sender, &SignalTestSender::pinged, &receiver, [&] { seen = receiver.currentSender(); });
    sender.pinged();
    EXPECT_EQ(seen, &sender);
}

TEST(KaSignalSlotTest, SignalKeysOrderAndCompare) {
    const KaSignalKey fired = KaObject::createSignalKey(&SignalTestSender::fired);
    const KaSignalKey again = KaObject::createSignalKey(&SignalTestSender::fired);
    const KaSignalKey pinged = KaObject::createSignalKey(&SignalTestSender::pinged);
    const KaSignalKey destroyed = KaObject::createSignalKey(&KaObject::destroyed);
    EXPECT_EQ(fired, again);
    EXPECT_FALSE(fired < again);
    EXPECT_NE(fired, pinged);
    EXPECT_NE(pinged, destroyed) << "same type, different member";
    // Exactly one direction may hold for unequal keys; with both or neither, a sorted table could
    // lose or confuse entries.
    EXPECT_TRUE((pinged < destroyed) != (destroyed < pinged));
    EXPECT_EQ(fired.size(), 16u);
}

// Keys of one member-pointer type order as their bytes do under memcmp (unsigned, the
// first byte weighing most), whatever the machine's word order; equal bytes, equal keys.
TEST(KaSignalSlotTest, SignalKeysOfOneTypeOrderAsTheirBytes) {
    // An inherited member named through SignalTestSender keeps the member-pointer type of
    // KaObject, so the two destroyed entries bring equal keys from separate expressions.
    const std::vector<KaSignalKey> keys = {
        KaObject::createSignalKey(&SignalTestSender::pinged),    KaObject::createSignalKey(&KaObject::destroyed),
        KaObject::createSignalKey(&SignalTestSender::destroyed), KaObject::createSignalKey(&SignalSlotSender::first),
        KaObject::createSignalKey(&SignalSlotSender::second),    KaObject::createSignalKey(&SignalSlotSender::third),
        KaObject::createSignalKey(&SignalSlotSender::fourth),    KaObject::createSignalKey(&SignalSlotSender::fifth),
    };
    for (const KaSignalKey& left : keys) {
        for (const KaSignalKey& right : keys) {
            // The byte order is promised only among keys of one type.
            if (left.type() != right.type())
                continue;
            // Only the sign of the memcmp result counts. The loops cover both directions and each
            // key against itself, where 0 must mean equal and not less.
            const int bytes = std::memcmp(left.bytes(), right.bytes(), left.size());
            EXPECT_EQ(left < right, bytes < 0);
            EXPECT_EQ(left == right, bytes == 0);
        }
    }
}

TEST(KaSignalSlotTest, RemoveReceiverConnectionsKeepsTheRestInOrder) {
    KaObject receiver;
    auto bound = std::make_shared<SlotFunctionReceiver<KaObject>>(&receiver, [] {});
    auto freeA = std::make_shared<SlotFunction<>>([] {});
    auto freeB = std::make_shared<SlotFunction<>>([] {});
    KaConnectionList list{{freeA}, {bound}, {nullptr}, {freeB}, {bound}};
    // Entries 1 and 4 go, which gives 2 and leaves freeA, the empty entry and freeB in their old
    // order.
    EXPECT_EQ(KaObject::removeReceiverConnectionsFromList_(list, &receiver), 2);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].slot, freeA);
    EXPECT_EQ(list[1].slot, nullptr);
    EXPECT_EQ(list[2].slot, freeB);
    // Two of the three remaining entries match, freeA and freeB; an entry without a slot does not
    // count as a free slot.
    EXPECT_EQ(KaObject::removeReceiverConnectionsFromList_(list, nullptr), 2) << "free slots match a null receiver";
    EXPECT_EQ(KaObject::receiverObjectForSlot_(bound), &receiver);
    EXPECT_EQ(KaObject::receiverObjectForSlot_(freeA), nullptr);
}

} // namespace
