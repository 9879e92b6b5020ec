/*
 * Pins the defaults of the base item model through a small flat model: when an index is valid,
 * when two are equal, which flags a cell gets, and that writes, headers and sorts do nothing
 * unless a model overrides them. The first two tests walk tables of hand-built indexes. The third
 * attaches a signal log before calling the defaults and expects it to stay empty.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaAbstractItemModel.h"

#include <gtest/gtest.h>

using kalyx::test::FlatModel;
using kalyx::test::ModelSignalLog;

namespace {

// Only its address is used, as a non-null internal pointer; the value is not read.
int marker = 0;

} // namespace

TEST(KaModelIndexTest, ValidityAndEqualityTable) {
    FlatModel model({"a"});
    FlatModel other({"a"});
    struct Case {
        const char* name;
        KaModelIndex index;
        bool valid;
    };
    // Row 3, column 2 counts as valid although the model holds one item: validity asks for a model
    // and non-negative numbers, not for an existing cell. A null internal pointer does not matter
    // either.
    const Case cases[] = {
        {"default", KaModelIndex(), false},
        {"null pointer", KaModelIndex(0, 0, nullptr, &model), true},
        {"with pointer", KaModelIndex(3, 2, &marker, &model), true},
        {"row -1", KaModelIndex(-1, 0, &marker, &model), false},
        {"column -1", KaModelIndex(0, -1, &marker, &model), false},
        {"no model", KaModelIndex(0, 0, &marker, nullptr), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index.isValid(), c.valid) << c.name;
    const KaModelIndex defaults;
    EXPECT_EQ(defaults.row, -1);
    EXPECT_EQ(defaults.column, -1);
    EXPECT_EQ(defaults.internalPointer, nullptr);
    EXPECT_EQ(defaults.model, nullptr);

    // Equal only when all four fields are.
    const KaModelIndex base(1, 0, nullptr, &model);
    EXPECT_EQ(base, KaModelIndex(1, 0, nullptr, &model));
    EXPECT_NE(base, KaModelIndex(1, 0, &marker, &model));
    EXPECT_NE(base, KaModelIndex(1, 0, nullptr, &other));
    EXPECT_NE(base, KaModelIndex(2, 0, nullptr, &model));
    EXPECT_NE(base, KaModelIndex(1, 1, nullptr, &model));
    // Both pointers are non-null here, so a comparison that only asked whether a pointer is set
    // would fail.
    EXPECT_NE(KaModelIndex(0, 0, &marker, &model), KaModelIndex(0, 0, &model, &model));
}

TEST(KaAbstractItemModelTest, DefaultFlagsTable) {
    FlatModel model({"a", "b"});
    struct Case {
        const char* name;
        KaModelIndex index;
        KaItemFlags flags;
    };
    // The 5 is ItemIsValid and ItemIsEnabled together. Adding ItemIsEditable gives 7, as checked
    // below, so cells are not editable by default.
    const Case cases[] = {
        {"invalid", KaModelIndex(), 0},
        {"row -1", KaModelIndex(-1, 0, nullptr, &model), 0},
        {"column -1", KaModelIndex(0, -1, nullptr, &model), 0},
        {"null model", KaModelIndex(0, 0, &marker, nullptr), 0},
        {"valid, null pointer", KaModelIndex(0, 0, nullptr, &model), 5},
        {"valid, pointer", KaModelIndex(1, 0, &marker, &model), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.flags(c.index), c.flags) << c.name;
    EXPECT_EQ(ItemIsValid | ItemIsEnabled, 5u);
    EXPECT_EQ(ItemIsValid | ItemIsEditable | ItemIsEnabled, 7u);
}

TEST(KaAbstractItemModelTest, DefaultsStoreNothingAndEmitNothing) {
    FlatModel model({"b", "a"});
    ModelSignalLog log(&model);
    const KaModelIndex first = model.index(0, 0);
    EXPECT_FALSE(model.setData(first, KaAny(KaString("x")), EditRole));
    EXPECT_FALSE(model.setData(first, KaAny(KaString("x")), DisplayRole));
    // Covers 4 sections, 2 orientations and 6 roles, 48 calls in all, including a negative section
    // and the largest int.
    for (int section : {-1, 0, 5, 2147483647})
        for (KaOrientation orientation : {Horizontal, Vertical})
            for (int role : {-1, 0, 1, 2, 3, 100})
                EXPECT_TRUE(model.headerData(section, orientation, role).isEmpty());
    model.sort(0, AscendingOrder);
    model.sort(0, DescendingOrder);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "b");
    EXPECT_TRUE(log.events.empty());
}

TEST(KaAbstractItemModelTest, ClassNamesPutTheMostDerivedFirst) {
    FlatModel model({});
    EXPECT_EQ(KaAbstractItemModel::staticClassName(), "KaAbstractItemModel");
    // The qualified call bypasses virtual dispatch, so the list begins with the base model
    // although the object is a FlatModel.
    const KaList<KaString> hierarchy = model.KaAbstractItemModel::classHierarchy();
    // Must be an ASSERT: it ends the test before the two lookups below could read past the end of
    // a shorter list.
    ASSERT_GE(hierarchy.size(), 2u);
    EXPECT_EQ(hierarchy[0], "KaAbstractItemModel");
    EXPECT_EQ(hierarchy[1], "KaObject");
}
