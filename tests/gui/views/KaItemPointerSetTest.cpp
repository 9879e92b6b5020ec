/*
 * Checks a set of item addresses against std::set and pins down how it treats null. The addresses
 * are compared as values and the memory behind them is not read, so positions in a plain byte
 * array serve as items.
 */
#include "gui/views/KaItemPointerSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Random inserts checked against an ordered reference after every step, over addresses
// packed tightly (neighbouring bytes and aligned blocks alike), through several growths
// and a clear.
TEST(KaItemPointerSetTest, AgreesWithAReferenceSetThroughInsertsAndClears) {
    static char bytes[40000];
    // The strides give 40000, 2500 and 208 possible addresses. With the first, inserts are mostly
    // new and the set grows large; with the last, 6000 steps hit the same addresses again and
    // again, which tests the refusal of duplicates.
    for (const int stride : {1, 16, 192}) {
        std::mt19937 random(777);
        const int slots = static_cast<int>(sizeof bytes) / stride;
        KaItemPointerSet set;
        std::set<const void*> reference;
        // The second round fills the set again after a clear, so entries left over from the first
        // would show up as wrong answers.
        for (int round = 0; round < 2; ++round) {
            for (int step = 0; step < 6000; ++step) {
                const void* item = &bytes[static_cast<std::size_t>(random() % slots) * stride];
                ASSERT_EQ(set.insert(item), reference.insert(item).second) << stride << " step " << step;
                ASSERT_EQ(set.size(), reference.size()) << stride;
                const void* probe = &bytes[static_cast<std::size_t>(random() % slots) * stride];
                ASSERT_EQ(set.contains(probe), reference.count(probe) == 1) << stride << " step " << step;
            }
            for (const void* item : reference)
                ASSERT_TRUE(set.contains(item)) << stride;
            set.clear();
            reference.clear();
            EXPECT_EQ(set.size(), 0u);
            EXPECT_FALSE(set.contains(&bytes[0]));
        }
    }
}

TEST(KaItemPointerSetTest, NullIsNeverAnItem) {
    KaItemPointerSet set;
    EXPECT_FALSE(set.insert(nullptr));
    EXPECT_FALSE(set.contains(nullptr));
    int item = 0;
    EXPECT_TRUE(set.insert(&item));
    EXPECT_FALSE(set.insert(&item));
    EXPECT_FALSE(set.contains(nullptr));
    EXPECT_EQ(set.size(), 1u);
}

} // namespace
