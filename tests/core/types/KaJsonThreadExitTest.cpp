// Values copied, written and freed while a thread or the process ends: the
// walks keep their work lists per thread, and objects destroyed after those
// lists (other thread-local or static objects) must still find one.

#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// A wide and nested value, so that each walk needs its work list.
KaJsonValue sampleTree() {
    KaJsonArray items;
    for (int i = 0; i < 64; ++i) {
        KaJsonObject record;
        record["id"] = i;
        record["tags"] = KaJsonArray{KaJsonValue("a"), KaJsonValue(KaJsonObject{{"b", KaJsonValue(true)}})};
        items.push_back(KaJsonValue(std::move(record)));
    }
    return KaJsonValue(std::move(items));
}

// Copies, writes and frees a value when it is destroyed.
struct WalkOnDestruction {
    KaJsonValue value = sampleTree();
    ~WalkOnDestruction() {
        KaJsonValue copy = value;
        KaString text = KaJsonDocument(copy).toJson();
        KaJsonDocument read;
        KaString error;
        if (!read.loadFromJson(text, error) || !(read == KaJsonDocument(value)))
            std::abort();
    }
};

} // namespace

TEST(KaJsonThreadExitTest, WalksRunInThreadLocalDestructorsAfterTheWorkListsAreGone) {
    std::thread worker([] {
        // Made before the first walk, so destroyed after the thread's work lists.
        thread_local WalkOnDestruction lateWalker;
        KaJsonValue copy = lateWalker.value;
        EXPECT_FALSE(KaJsonDocument(copy).toJson().empty());
    });
    worker.join();
}

TEST(KaJsonThreadExitDeathTest, WalksRunInStaticDestructorsAtExit) {
    EXPECT_EXIT(
        {
            static WalkOnDestruction atExit;
            KaJsonValue copy = atExit.value;
            KaJsonDocument(copy).toJson();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
