/*
 * Exercises parent and child ownership, event dispatch, class names and event filters of KaObject.
 * Recording subclasses and connected slots store the pointers they receive, so hooks and signals
 * can be compared separately. An event about a child passes the parent's filters before it reaches
 * the parent's hooks. Several tests ask about an object after its destruction and use the old
 * pointer merely as an address there. Children built on the stack are declared after their parent,
 * so they are destroyed and detached before the parent would delete them.
 */
#include "core/object/KaChildEvent.h"
#include "core/object/KaDeferredDeleteEvent.h"
#include "core/object/KaObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records the child hooks and the child events an object receives.
class RecordingObject : public KaObject {
    KA_CLASS(RecordingObject, KaObject)
public:
    explicit RecordingObject(KaObject* parent = nullptr) : KaObject(parent) {}

    // These overrides run from event dispatch, so a filter that consumes the event keeps the list
    // unchanged.
    void addChildEvent(KaObject* child) override { added.push_back(child); }
    void removedChildEvent(KaObject* child) override { removed.push_back(child); }
    void newParentEvent(KaObject* parent) override { newParents.push_back(parent); }

    std::vector<KaObject*> added;
    std::vector<KaObject*> removed;
    std::vector<KaObject*> newParents;
};

struct SignalCounts {
    std::vector<KaObject*> added;
    std::vector<KaObject*> removed;
};

// The slots hold counts by reference, so it has to stay alive for as long as the parent can still
// emit either signal.
void recordChildSignals(KaObject* parent, SignalCounts& counts) {
    KaObject::connect(parent, &KaObject::childAdded, [&counts](KaObject* child) { counts.added.push_back(child); });
    KaObject::connect(parent, &KaObject::childRemoved, [&counts](KaObject* child) { counts.removed.push_back(child); });
}

TEST(KaObjectTreeTest, DeletingAParentDestroysChildrenInOrderBeforeItself) {
    auto* parent = new KaObject();
    std::vector<KaObject*> children{new KaObject(parent), new KaObject(parent), new KaObject(parent)};
    SignalCounts counts;
    // Connected after the three children were attached, so their childAdded signals are not
    // recorded. The test looks at the removed list alone.
    recordChildSignals(parent, counts);

    std::vector<std::string> destroyedOrder;
    std::vector<bool> liveInsideDestroyed;
    for (std::size_t i = 0; i < children.size(); ++i) {
        KaObject* child = children[i];
        // By the time destroyed is emitted the object no longer counts as live, so the slot
        // records false. The captured pointer serves for the lookup and is not dereferenced.
        KaObject::connect(child, &KaObject::destroyed, [&, child, i] {
            destroyedOrder.push_back("child" + std::to_string(i));
            liveInsideDestroyed.push_back(KaObject::isLive(child));
        });
    }
    KaObject::connect(parent, &KaObject::destroyed, [&] {
        destroyedOrder.push_back("parent");
        liveInsideDestroyed.push_back(KaObject::isLive(parent));
    });

    delete parent;

    EXPECT_EQ(destroyedOrder, (std::vector<std::string>{"child0", "child1", "child2", "parent"}));
    // Four entries: three children and the parent.
    EXPECT_EQ(liveInsideDestroyed, std::vector<bool>(4, false));
    EXPECT_TRUE(counts.removed.empty()) << "children deleted with their parent emit no childRemoved";
    for (KaObject* child : children)
        EXPECT_FALSE(KaObject::isLive(child));
}

TEST(KaObjectTreeTest, DeletingAChildOfALivingParentTellsTheParentOnce) {
    RecordingObject parent;
    SignalCounts counts;
    recordChildSignals(&parent, counts);
    // Passing the parent to the constructor is enough to trigger both the hook and the signal,
    // once each.
    auto* child = new KaObject(&parent);
    ASSERT_EQ(parent.added, std::vector<KaObject*>{child});
    ASSERT_EQ(counts.added, std::vector<KaObject*>{child});

    delete child;

    EXPECT_EQ(counts.removed, std::vector<KaObject*>{child});
    EXPECT_EQ(parent.removed, std::vector<KaObject*>{child}) << "one type-4 child event";
    EXPECT_TRUE(parent.children().empty());
}

TEST(KaObjectTreeTest, NewChildIsLiveInsideTheParentsChildAddedSlot) {
    KaObject parent;
    bool liveInSlot = false;
    KaObject::connect(&parent, &KaObject::childAdded,
                      [&liveInSlot](KaObject* child) { liveInSlot = KaObject::isLive(child); });
    // Declared after the parent so that it is destroyed first. In the other order the parent would
    // try to delete an object that lives on the stack.
    KaObject child(&parent);
    EXPECT_TRUE(liveInSlot);
    EXPECT_FALSE(KaObject::isLive(nullptr));
}

TEST(KaObjectTreeTest, ChildAddedTwiceIsListedTwiceRemovedOnceAndDeletedOnce) {
    auto* parent = new KaObject();
    SignalCounts counts;
    recordChildSignals(parent, counts);
    auto* child = new KaObject();
    parent->addChild(child);
    parent->addChild(child);
    EXPECT_EQ(parent->children(), (KaList<KaObject*>{child, child}));

    // One call drops both entries, [child, child] to [], and emits a single childRemoved.
    parent->removeChild(child);
    EXPECT_TRUE(parent->children().empty());
    EXPECT_EQ(counts.removed.size(), 1u);

    // Listed twice again so that the parent's destructor meets the duplicate. It has to delete the
    // child at the first entry and skip the second.
    parent->addChild(child);
    parent->addChild(child);
    int destroyedCount = 0;
    KaObject::connect(child, &KaObject::destroyed, [&destroyedCount] { ++destroyedCount; });
    delete parent; // a double delete would be caught by the sanitizers
    EXPECT_EQ(destroyedCount, 1);
    EXPECT_FALSE(KaObject::isLive(child));
}

TEST(KaObjectTreeTest, RemovingANonChildStillSignalsAndSendsTheEvent) {
    RecordingObject parent;
    SignalCounts counts;
    recordChildSignals(&parent, counts);
    KaObject stranger;
    // The stranger was never in the child list. Listeners therefore cannot take childRemoved as
    // proof that the object had been a child.
    parent.removeChild(&stranger);
    EXPECT_EQ(counts.removed, std::vector<KaObject*>{&stranger});
    EXPECT_EQ(parent.removed, std::vector<KaObject*>{&stranger});
}

TEST(KaObjectTreeTest, SetParentMovesTheObject) {
    RecordingObject first;
    RecordingObject second;
    SignalCounts firstCounts;
    recordChildSignals(&first, firstCounts);
    auto* a = new RecordingObject(&first);
    auto* b = new RecordingObject(&first);

    // The same parent again moves the object to the end, with both signals.
    a->setParent(&first);
    // The list goes from [a, b] to [b, a]: a is taken out and then appended.
    EXPECT_EQ(first.children(), (KaList<KaObject*>{b, a}));
    EXPECT_EQ(firstCounts.removed, std::vector<KaObject*>{a});
    EXPECT_EQ(firstCounts.added, (std::vector<KaObject*>{a, b, a}));
    // The single entry comes from the setParent call. Construction with a parent recorded nothing
    // here.
    EXPECT_EQ(a->newParents, std::vector<KaObject*>{&first});

    a->setParent(&second);
    EXPECT_EQ(a->parent(), &second);
    EXPECT_EQ(second.children(), KaList<KaObject*>{a});

    // A null parent detaches the object, and newParentEvent still runs, with null as its argument.
    a->setParent(nullptr);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_TRUE(second.children().empty());
    EXPECT_EQ(a->newParents.back(), nullptr);
    // Without a parent nothing else owns a, so the test deletes it. b is still a child of first
    // and goes with it.
    delete a;
}

TEST(KaObjectTreeTest, SetParentRefusesOwnershipCycles) {
    RecordingObject root;
    auto* middle = new RecordingObject(&root);
    auto* leaf = new RecordingObject(middle);
    SignalCounts middleCounts;
    recordChildSignals(middle, middleCounts);

    // The candidates are the object itself and its own child. Accepting either would close a loop
    // in which no object is owned from outside, so the call must leave parent, lists, hooks and
    // signals untouched.
    for (KaObject* candidate : {static_cast<KaObject*>(middle), static_cast<KaObject*>(leaf)}) {
        middle->setParent(candidate);
        EXPECT_EQ(middle->parent(), &root);
        EXPECT_TRUE(middle->newParents.empty());
    }
    EXPECT_EQ(root.children(), KaList<KaObject*>{middle});
    EXPECT_EQ(middle->children(), KaList<KaObject*>{leaf});
    EXPECT_TRUE(middleCounts.added.empty());
    EXPECT_TRUE(middleCounts.removed.empty());
}

// Can carry any type number without being a KaChildEvent, which lets a test separate the type
// number from the class of the event.
class NonChildEvent : public KaEvent {
public:
    explicit NonChildEvent(std::int32_t type) : KaEvent(type) {}
    KaEvent* clone() const override { return new NonChildEvent(*this); }
};

TEST(KaObjectTreeTest, EventDispatchesByType) {
    RecordingObject object;
    KaObject child;
    struct Case {
        std::int32_t type;
        bool childEvent;
        bool expectedResult;
        bool expectedAccepted;
    };
    // childEvent picks the class to build. The last row has the number of a child event but the
    // wrong class, so dispatch must check the class too and report the event as neither handled
    // nor accepted.
    const Case cases[] = {
        {KaEvent::ChildAdded, true, true, true},
        {KaEvent::ChildRemoved, true, true, true},
        {5, false, false, false},
        {KaEvent::ChildAdded, false, false, false}, // type 3 that carries no child
    };
    for (const Case& c : cases) {
        std::unique_ptr<KaEvent> event;
        if (c.childEvent)
            event = std::make_unique<KaChildEvent>(c.type, &child);
        else
            event = std::make_unique<NonChildEvent>(c.type);
        EXPECT_EQ(object.event(event.get()), c.expectedResult) << "type " << c.type;
        EXPECT_EQ(event->isAccepted(), c.expectedAccepted) << "type " << c.type;
    }
    // One entry in each list: the last row, also of type ChildAdded, did not reach the hook.
    EXPECT_EQ(object.added, std::vector<KaObject*>{&child});
    EXPECT_EQ(object.removed, std::vector<KaObject*>{&child});
    // A null event is reported as not handled. The direct childEvent call has no result to
    // compare, so it passes by returning normally.
    EXPECT_FALSE(object.event(nullptr));
    object.childEvent(nullptr);
}

TEST(KaObjectTreeTest, EventsCloneWithTheirFlags) {
    KaObject child;
    KaChildEvent event(KaEvent::ChildRemoved, &child);
    event.setAccepted(true);
    event.setAuxiliaryFlag(true);
    // The caller owns the clone, hence the unique_ptr.
    std::unique_ptr<KaEvent> copy(event.clone());
    auto* childCopy = dynamic_cast<KaChildEvent*>(copy.get());
    ASSERT_NE(childCopy, nullptr);
    EXPECT_EQ(childCopy->type(), KaEvent::ChildRemoved);
    EXPECT_EQ(childCopy->child(), &child);
    EXPECT_TRUE(childCopy->isAccepted());
    EXPECT_TRUE(childCopy->auxiliaryFlag());
    EXPECT_FALSE(childCopy->isInDelivery());

    // The temporary event is gone at the end of this statement, so the copy must not depend on it.
    std::unique_ptr<KaEvent> deferred(KaDeferredDeleteEvent().clone());
    EXPECT_EQ(deferred->type(), KaEvent::DeferredDelete);
    EXPECT_NE(dynamic_cast<KaDeferredDeleteEvent*>(deferred.get()), nullptr);
}

TEST(KaObjectTreeTest, DeferredDeleteEventDeletesTheObject) {
    auto* object = new KaObject();
    KaDeferredDeleteEvent event;
    // The object is destroyed inside its own event call, which must still return true without
    // touching members afterwards. The event is on the stack and remains the caller's.
    EXPECT_TRUE(object->event(&event));
    EXPECT_FALSE(KaObject::isLive(object));
}

} // namespace

// Outside the anonymous namespace: readable class names carry their namespaces.
class TreeTestBase : public KaObject {
    KA_CLASS(TreeTestBase, KaObject)
};

class TreeTestMiddle : public TreeTestBase {
    KA_CLASS(TreeTestMiddle, TreeTestBase)
};

class TreeTestLeaf : public TreeTestMiddle {
    KA_CLASS(TreeTestLeaf, TreeTestMiddle)
};

// Has no KA_CLASS, so className answers with the nearest declared ancestor, TreeTestMiddle.
class TreeTestUndeclared : public TreeTestMiddle {};

namespace {

TEST(KaObjectTreeTest, ClassNamesAndHierarchy) {
    TreeTestLeaf leaf;
    TreeTestUndeclared undeclared;
    KaObject plain;
    EXPECT_EQ(leaf.className(), "TreeTestLeaf");
    // Runs from the most derived class up to KaObject.
    EXPECT_EQ(leaf.classHierarchy(), (KaList<KaString>{"TreeTestLeaf", "TreeTestMiddle", "TreeTestBase", "KaObject"}));
    EXPECT_EQ(undeclared.className(), "TreeTestMiddle");
    EXPECT_EQ(plain.className(), "KaObject");
    EXPECT_EQ(plain.classHierarchy(), KaList<KaString>{"KaObject"});
    EXPECT_EQ(KaObject::staticClassName(), "KaObject");
}

TEST(KaObjectTreeTest, FailedConstructionLeavesNoTrace) {
    KaObject parent;
    const void* address = nullptr;
    // The slot runs while the child's constructor is still executing. Since C++ does not call the
    // destructor of an object whose constructor throws, the constructor itself has to undo both
    // the live registration and the entry in the parent's list.
    KaObject::connect(&parent, &KaObject::childAdded, [&address](KaObject* child) {
        address = child;
        throw std::runtime_error("refused");
    });
    EXPECT_THROW(KaObject child(&parent), std::runtime_error);
    ASSERT_NE(address, nullptr);
    EXPECT_FALSE(KaObject::isLive(address));
    EXPECT_TRUE(parent.children().empty());
}

// A filter that consumes child events of the object it watches.
class ConsumingFilter : public KaObject {
public:
    // Returning true consumes the event: filters installed earlier and the watched object's own
    // handling are skipped. The event is recorded before the answer, so a filter that lets events
    // pass logs them as well.
    bool eventFilter(KaObject* watched, KaEvent* event) override {
        seen.emplace_back(watched, event->type());
        return consume;
    }
    std::vector<std::pair<KaObject*, std::int32_t>> seen;
    bool consume = true;
};

TEST(KaObjectTreeTest, EventFiltersSeeChildEventsLastInstalledFirst) {
    RecordingObject parent;
    ConsumingFilter early;
    ConsumingFilter late;
    early.consume = false;
    parent.installEventFilter(&early);
    parent.installEventFilter(&late);

    // Construction sends a ChildAdded event to the parent. late, installed last, sees it first and
    // consumes it, so neither early nor the addChildEvent hook is reached.
    KaObject child(&parent);
    EXPECT_EQ(late.seen.size(), 1u);
    EXPECT_TRUE(early.seen.empty()) << "the later filter consumed the event";
    EXPECT_TRUE(parent.added.empty());

    // With both filters now letting events pass, the removal event goes through late and early and
    // ends in the parent's hook.
    late.consume = false;
    parent.removeChild(&child);
    EXPECT_EQ(early.seen.size(), 1u);
    EXPECT_EQ(parent.removed, std::vector<KaObject*>{&child});

    parent.removeEventFilter(&late);
    parent.removeEventFilter(&early);
    EXPECT_TRUE(parent.eventFilters().empty());
}

TEST(KaObjectTreeTest, EventFilterDispatchRejectsNullAndDeadObjects) {
    ConsumingFilter filter;
    KaObject watched;
    KaDeferredDeleteEvent event;
    EXPECT_FALSE(kaDispatchEventFilter(nullptr, &watched, &event));
    EXPECT_FALSE(kaDispatchEventFilter(&filter, nullptr, &event));
    EXPECT_FALSE(kaDispatchEventFilter(&filter, &watched, nullptr));
    auto* dead = new KaObject();
    delete dead;
    // The watched pointer is not null but its object is gone, so the dispatcher has to find that
    // out from the address before calling the filter.
    EXPECT_FALSE(kaDispatchEventFilter(&filter, dead, &event));
    EXPECT_TRUE(filter.seen.empty());
    // With three valid arguments the result is the filter's own answer, true because consume
    // starts out true.
    EXPECT_TRUE(kaDispatchEventFilter(&filter, &watched, &event));
}

} // namespace
