#include "core/object/KaPointer.h"
#include "core/object/KaObject.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

class PointerTestWidget : public KaObject {
    KA_CLASS(PointerTestWidget, KaObject)
public:
    using KaObject::KaObject;
    int answer() const { return 42; }
};

// A first base ahead of KaObject puts the typed address away from the object's own.
struct PointerTestMixin {
    virtual ~PointerTestMixin() = default;
    int mixinValue = 7;
};

class PointerTestPanel : public PointerTestMixin, public KaObject {
    KA_CLASS(PointerTestPanel, KaObject)
public:
    using KaObject::KaObject;
};

// Reads a guarded pointer to its parent while the parent destroys its children, when the
// parent's dynamic type is already the bare object.
class PointerTeardownReader : public KaObject {
    KA_CLASS(PointerTeardownReader, KaObject)
public:
    PointerTeardownReader(PointerTestPanel* panel, PointerTestPanel** seen)
        : KaObject(panel), panel_(panel), seen_(seen) {}
    ~PointerTeardownReader() override { *seen_ = panel_.data(); }

private:
    KaPointer<PointerTestPanel> panel_;
    PointerTestPanel** seen_;
};

namespace {

using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

TEST(KaPointerTest, NullAndDeadObjectsReadNull) {
    KaPointer<KaObject> empty;
    KaPointer<KaObject> fromNull(nullptr);
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(fromNull.isNull());

    auto* gone = new KaObject();
    delete gone;
    KaPointer<KaObject> toDead(gone);
    EXPECT_TRUE(toDead.isNull()) << "an object that is not live reads null from the start";
}

TEST(KaPointerTest, PointersToOneObjectShareOneBlockAndOneConnection) {
    auto* widget = new PointerTestWidget();
    const std::size_t before = widget->connectionCount();
    KaPointer<PointerTestWidget> first(widget);
    KaPointer<PointerTestWidget> second(widget);
    KaPointer<KaObject> base(first);
    EXPECT_TRUE(first.sharesControlWith(second));
    EXPECT_TRUE(base.sharesControlWith(first));
    EXPECT_EQ(widget->connectionCount(), before + 1);
    EXPECT_EQ(first->answer(), 42);
    EXPECT_EQ(base.data(), widget);

    KaPointer<PointerTestWidget> copy = first;
    delete widget;
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(copy.isNull());
    EXPECT_TRUE(base.isNull());

    // A later object (possibly at the same address) starts over with a block of its own.
    auto* next = new PointerTestWidget();
    KaPointer<PointerTestWidget> fresh(next);
    EXPECT_EQ(fresh.data(), next);
    EXPECT_FALSE(fresh.sharesControlWith(first));
    EXPECT_TRUE(first.isNull());
    delete next;
}

TEST(KaPointerTest, ClearedWhateverWayTheObjectDies) {
    auto* parent = new KaObject();
    KaPointer<KaObject> child(new KaObject(parent));
    delete parent;
    EXPECT_TRUE(child.isNull());

    WorkerThread worker("pointer");
    KaObject* deferred = worker.run([] { return new KaObject(); });
    KaPointer<KaObject> guarded(deferred);
    deferred->deleteLater();
    EXPECT_TRUE(waitUntil([&guarded] { return guarded.isNull(); }));
}

TEST(KaPointerTest, ReadDuringTheParentsTeardownMakesNoDowncast) {
    auto* panel = new PointerTestPanel();
    PointerTestPanel* seen = reinterpret_cast<PointerTestPanel*>(&seen);
    new PointerTeardownReader(panel, &seen);
    ASSERT_NE(static_cast<void*>(panel), static_cast<void*>(static_cast<KaObject*>(panel)));
    PointerTestPanel* const address = panel;
    delete panel;
    // Until the destroyed signal the block still holds the object: the read gives the address
    // taken while it was whole, not one cast from the base.
    EXPECT_EQ(seen, address);
}

TEST(KaPointerTest, GuardedPointerOutlivingItsObjectIsReleasedSafely) {
    auto holder = std::make_unique<KaPointer<KaObject>>();
    {
        KaObject scoped;
        *holder = &scoped;
        EXPECT_EQ(holder->data(), &scoped);
    }
    EXPECT_TRUE(holder->isNull());
    holder.reset();
}

} // namespace
