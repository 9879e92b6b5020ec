#include "gui/views/KaModelIndexSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

namespace {

auto keyOf(const KaModelIndex& index) {
    return std::make_tuple(index.row, index.column, index.internalPointer, index.model);
}

// Random inserts and erases checked against an ordered reference after every step, over
// key spaces that crowd the table: flat indexes that differ only by row, and per-row identities.
TEST(KaModelIndexSetTest, AgreesWithAReferenceSetThroughInsertsAndErases) {
    static char identities[512];
    const auto* owner = reinterpret_cast<const KaAbstractItemModel*>(&identities);
    struct Case {
        const char* name;
        bool identity;
        int rows;
        int columns;
    };
    for (const Case& c :
         {Case{"flat rows", false, 400, 1}, Case{"flat cells", false, 60, 7}, Case{"identities", true, 512, 3}}) {
        std::mt19937 random(12345);
        KaModelIndexSet set;
        std::set<decltype(keyOf(KaModelIndex()))> reference;
        auto make = [&](int row, int column) {
            return KaModelIndex(row, column, c.identity ? &identities[row] : nullptr, owner);
        };
        for (int step = 0; step < 20000; ++step) {
            const KaModelIndex index =
                make(static_cast<int>(random() % c.rows), static_cast<int>(random() % c.columns));
            if (random() % 3 == 0) {
                ASSERT_EQ(set.erase(index), reference.erase(keyOf(index)) == 1) << c.name << " step " << step;
            } else {
                ASSERT_EQ(set.insert(index), reference.insert(keyOf(index)).second) << c.name << " step " << step;
            }
            ASSERT_EQ(set.size(), reference.size()) << c.name;
            const KaModelIndex probe =
                make(static_cast<int>(random() % c.rows), static_cast<int>(random() % c.columns));
            ASSERT_EQ(set.contains(probe), reference.count(keyOf(probe)) == 1) << c.name << " step " << step;
        }
        // Every present key stays reachable after all the backward shifts.
        for (int row = 0; row < c.rows; ++row)
            for (int column = 0; column < c.columns; ++column)
                ASSERT_EQ(set.contains(make(row, column)), reference.count(keyOf(make(row, column))) == 1) << c.name;
        // Both ways of emptying forget every key and take new ones.
        set.clearFor(reference.size());
        EXPECT_EQ(set.size(), 0u);
        EXPECT_FALSE(set.contains(make(0, 0)));
        EXPECT_TRUE(set.insert(make(0, 0)));
        set.clear();
        EXPECT_EQ(set.size(), 0u);
        EXPECT_FALSE(set.contains(make(0, 0)));
        EXPECT_TRUE(set.insert(make(0, 0)));
    }
}

} // namespace
