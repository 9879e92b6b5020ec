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
