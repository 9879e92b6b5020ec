// The JSON node pool (object and array records): blocks never overlap, blocks move between threads and
// outlive the thread that made them, values are built and freed on threads
// whose pool lists have already been handed back, and freed blocks stay
// guarded under AddressSanitizer.

#include "core/types/KaJsonNodePool.h"
#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kajson::NodePool;

struct Block {
    unsigned char* memory;
    std::size_t size;
    unsigned char mark;
};

void fill(const Block& block) {
    std::memset(block.memory, block.mark, block.size);
}

bool intact(const Block& block) {
    for (std::size_t i = 0; i < block.size; ++i)
        if (block.memory[i] != block.mark)
            return false;
    return true;
}

Block takeBlock(std::size_t size, unsigned char mark) {
    Block block{static_cast<unsigned char*>(NodePool::allocate(size)), size, mark};
    fill(block);
    return block;
}

// Record-like value whose writing shows any damage to its nodes.
KaJsonValue sampleTree(int records) {
    KaJsonArray items;
    for (int i = 0; i < records; ++i) {
        KaJsonObject record;
        record["id"] = i;
        record["name"] = "a name long enough to leave the string buffer " + std::to_string(i);
        record["tags"] = KaJsonArray{KaJsonValue("a"), KaJsonValue(KaJsonObject{{"b", KaJsonValue(i % 2 == 0)}})};
        items.push_back(KaJsonValue(std::move(record)));
    }
    return KaJsonValue(std::move(items));
}

KaString written(const KaJsonValue& value) {
    return KaJsonDocument(value).toJson(KaJsonDocument::JsonFormat::Compact);
}

} // namespace

TEST(KaJsonNodePoolTest, BlocksOfEverySizeNeverOverlapAcrossReuse) {
    std::vector<Block> blocks;
    unsigned char mark = 1;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size = 1; size <= NodePool::maxBlockSize; size += 7)
            for (int i = 0; i < 300; ++i)
                blocks.push_back(takeBlock(size, mark++));
        for (const Block& block : blocks)
            ASSERT_TRUE(intact(block)) << "block of " << block.size << " bytes was overwritten";
        // Every other block goes back and is taken again by the next round.
        std::vector<Block> kept;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i % 2 == 0)
                NodePool::deallocate(blocks[i].memory, blocks[i].size);
            else
                kept.push_back(blocks[i]);
        }
        blocks = std::move(kept);
    }
    for (const Block& block : blocks)
        NodePool::deallocate(block.memory, block.size);
}

TEST(KaJsonNodePoolTest, ValuesMoveBetweenThreadsAndOutliveTheirMaker) {
    const KaString expected = written(sampleTree(200));
    for (int round = 0; round < 4; ++round) {
        KaJsonValue made;
        std::thread maker([&made] { made = sampleTree(200); });
        maker.join();
        // The maker has ended: its blocks are read here, freed on a third
        // thread, and its free lists are taken over by the next makers.
        EXPECT_EQ(written(made), expected);
        std::thread freer([value = std::move(made)]() mutable {
            KaJsonValue copy = value;
            value = KaJsonValue();
            EXPECT_EQ(written(copy), written(sampleTree(200)));
        });
        freer.join();
    }
}

namespace {

// Holds nothing until it is destroyed, so that it is made before the thread
// first uses the pool and destroyed after the thread's lists are handed back.
struct BuildOnDestruction {
    ~BuildOnDestruction() {
        KaJsonValue value = sampleTree(50);
        KaJsonValue copy = value;
        value = KaJsonValue();
        if (written(copy) != written(sampleTree(50)))
            std::abort();
    }
};

} // namespace

TEST(KaJsonNodePoolTest, ValuesAreBuiltAndFreedAfterTheThreadListsAreGone) {
    for (int round = 0; round < 3; ++round) {
        std::thread worker([] {
            thread_local BuildOnDestruction late;
            (void)late;
            KaJsonValue value = sampleTree(20);
            EXPECT_FALSE(written(value).empty());
        });
        worker.join();
    }
    // Blocks freed by the ended workers serve this thread correctly.
    EXPECT_EQ(written(sampleTree(100)), written(sampleTree(100)));
}

#if defined(KALYX_ASAN)
namespace {

// Reads the member count of an object after deleting the object.
int readFreedObject() {
    KaJsonObject* object = new KaJsonObject;
    (*object)["member"] = 1;
    delete object;
    return static_cast<int>(object->size());
}

} // namespace

TEST(KaJsonNodePoolDeathTest, UseOfAFreedObjectIsReported) {
    EXPECT_DEATH(std::exit(readFreedObject()), "use-after-poison");
}
#endif
