/*
 * Drives the item model through its public calls and checks three things: what it returns, what
 * its items say about their own place, and which signals it sends. Most tests build rows with
 * appendRow or fill, take indexes, change the model and then ask again. A ModelSignalLog records
 * from the moment it is attached, so it is created after the setup whose signals should not count.
 * An index carries a row, a column, an item pointer and a model, and the later tests check that
 * one which no longer matches the tree is answered as invalid without its item being read.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaStandardItemModel.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using kalyx::test::FlatModel;
using kalyx::test::ModelSignalLog;

namespace {

// A type KaAny has no text conversion for; setData has to refuse a value of it and keep the old
// text.
struct Unregistered {
    int value = 0;
};

// Reads through index() and data() as a view would, so after a sort it shows the order callers see
// and not just the order of the stored items.
std::vector<std::string> topTexts(const KaStandardItemModel& model, int column = 0) {
    std::vector<std::string> texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.push_back(model.data(model.index(row, column)).toString());
    return texts;
}

// Gives each text a row of its own in column 0; when the model has more columns, appendRow pads
// the rest. The model takes over the new items, so callers never delete them.
void fill(KaStandardItemModel& model, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        model.appendRow(new KaStandardItem(KaString(text)));
}

} // namespace

TEST(KaStandardItemModelTest, FreshModelHasOneColumnAndNothingElse) {
    KaStandardItemModel model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.index(0, 0).isValid());
    EXPECT_TRUE(model.headerData(0, Horizontal, DisplayRole).isEmpty());
    EXPECT_EQ(model.className(), "KaStandardItemModel");
    const KaList<KaString> hierarchy = model.classHierarchy();
    ASSERT_GE(hierarchy.size(), 3u);
    EXPECT_EQ(hierarchy[0], "KaStandardItemModel");
    EXPECT_EQ(hierarchy[1], "KaAbstractItemModel");
}

TEST(KaStandardItemModelTest, IndexTable) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    fill(model, {"r0", "r1"});
    // Narrowing the model does not trim existing rows. Index (0,1) must therefore be refused
    // because of the column count, although a cell is still stored there.
    model.setColumnCount(1); // the rows still hold two cells
    struct Case {
        int row;
        int column;
        bool valid;
    };
    // With two rows and one column only (0,0) and (1,0) exist. Row 2 is the first one past the
    // end, and the INT_MAX and INT_MIN cases catch a bounds check that overflows or misses
    // negative values.
    const Case cases[] = {{0, 0, true},        {1, 0, true},        {0, 1, false},
                          {2, 0, false},       {-1, 0, false},      {0, -1, false},
                          {INT_MAX, 0, false}, {0, INT_MAX, false}, {INT_MIN, INT_MIN, false}};
    for (const Case& c : cases) {
        const KaModelIndex index = model.index(c.row, c.column);
        EXPECT_EQ(index.isValid(), c.valid) << c.row << "," << c.column;
        if (c.valid) {
            EXPECT_EQ(index.row, c.row);
            EXPECT_EQ(index.column, c.column);
            EXPECT_EQ(index.model, &model);
            // The index carries the item itself as its pointer; item look-ups and the stale index
            // checks further down depend on this.
            EXPECT_EQ(index.internalPointer, model.item(c.row, c.column));
        }
    }
}

TEST(KaStandardItemModelTest, AppendedRowsArePaddedWithEmptyItems) {
    KaStandardItemModel model;
    model.setColumnCount(3);
    // Attached after setColumnCount, so the log holds one reset for each appendRow and nothing
    // from the setup.
    ModelSignalLog log(&model);
    auto* first = new KaStandardItem("first");
    ASSERT_TRUE(model.appendRow(first));
    ASSERT_TRUE(model.appendRow(nullptr)); // a row of empty items
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset", "reset"}));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0, 0), first);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const KaModelIndex index = model.index(row, column);
            ASSERT_TRUE(index.isValid()) << row << "," << column;
            // A top-level cell has no child rows yet, and asking with its index must not return
            // the top-level count of 2.
            EXPECT_EQ(model.rowCount(index), 0);
            const KaStandardItem* item = model.itemFromIndex(index);
            EXPECT_EQ(item->row(), row);
            EXPECT_EQ(item->column(), column);
            // Only (0,0) was given a text; the other five cells were made by the model and must
            // read as empty text, not as missing.
            if (row != 0 || column != 0) {
                EXPECT_EQ(model.data(index, DisplayRole).toString(), "");
            }
        }
    }
    // A model whose column count is 0 still gets one cell per row.
    KaStandardItemModel zero;
    // Appending to a model with no columns raises the count to 1, otherwise the new item would be
    // stored but could not be reached by an index.
    zero.setColumnCount(0);
    zero.appendRow(new KaStandardItem("z"));
    EXPECT_EQ(zero.columnCount(), 1);
    EXPECT_EQ(zero.data(zero.index(0, 0)).toString(), "z");
}

TEST(KaStandardItemModelTest, AnItemIsNeverPlacedTwice) {
    KaStandardItemModel model;
    KaStandardItemModel other;
    ModelSignalLog log(&model);
    auto* item = new KaStandardItem("once");
    EXPECT_TRUE(model.appendRow(item));
    // A second placement would give the item two owners and two positions. Both refusals leave it
    // where it was, so the model still holds one row and has sent one reset.
    EXPECT_FALSE(model.appendRow(item));
    EXPECT_FALSE(other.appendRow(item));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(other.rowCount(), 0);
    EXPECT_EQ(log.count("reset"), 1);

    // Child rows refuse placed cells, repeated cells and cycles.
    auto* child = new KaStandardItem("child");
    EXPECT_TRUE(item->appendRow({child}));
    EXPECT_FALSE(item->appendRow({child}));
    // item is the parent of child, so accepting this would close a loop that a walk up or down the
    // tree could not leave.
    EXPECT_FALSE(child->appendRow({item}));
    EXPECT_FALSE(child->appendRow({child}));
    auto* loose = new KaStandardItem("loose");
    // The same pointer twice in one row is refused as a whole. Nothing is placed, which is why
    // loose can still be used in the next call.
    EXPECT_FALSE(child->appendRow({loose, loose}));
    // A null entry is allowed beside a real cell, and the two entries make one row, not two.
    EXPECT_TRUE(child->appendRow({loose, nullptr}));
    EXPECT_EQ(child->rowCount(), 1);
    auto* top = new KaStandardItem("top");
    auto* below = new KaStandardItem("below");
    EXPECT_TRUE(top->appendRow({below}));
    // Because top has neither a model nor a parent, a check for items already placed would let it
    // through; only a walk up from below finds it.
    EXPECT_FALSE(below->appendRow({top})); // top is unplaced but an ancestor
    // top never entered a model, so the test still owns it and has to delete it.
    delete top;
}

TEST(KaStandardItemModelTest, DataByRole) {
    KaStandardItemModel model;
    auto* item = new KaStandardItem("shown");
    item->setToolTip("tip");
    model.appendRow(item);
    const KaModelIndex index = model.index(0, 0);
    EXPECT_EQ(model.data(index, DisplayRole).toString(), "shown");
    EXPECT_EQ(model.data(index, EditRole).toString(), "shown"); // no edit text yet
    EXPECT_EQ(model.data(index, ToolTipRole).toString(), "tip");
    EXPECT_TRUE(model.data(index, ImageRole).isEmpty());
    // The image is set on the item directly and then read through the model; the setData table
    // below shows that writing ImageRole through the model is refused.
    item->setImage(KaAny(KaString("pixels")));
    EXPECT_EQ(model.data(index, ImageRole).toString(), "pixels");
    item->setEditText("edit");
    EXPECT_EQ(model.data(index, EditRole).toString(), "edit");
    // None of these roles has a value on an item. The answer is an empty value, and the extreme
    // numbers must not be used as a position in some table.
    for (int role : {-1, 4, 100, INT_MAX})
        EXPECT_TRUE(model.data(index, role).isEmpty()) << role;
    EXPECT_TRUE(model.data(KaModelIndex(), DisplayRole).isEmpty());
}

TEST(KaStandardItemModelTest, SetDataRulesAndSignals) {
    // The fields display, edit and tip are the texts expected when the cell is read back after the
    // call, while stored is both the expected result of setData and the condition for a signal.
    struct Case {
        const char* name;
        bool editable;
        int role;
        KaAny value;
        bool stored;
        const char* display;
        const char* edit;
        const char* tip;
    };
    // The editable flag guards EditRole only: a display text or tool tip is stored on an item that
    // is not editable. While no edit text is set, EditRole falls back to the display text, so
    // writing "new" for display changes both answers; writing an edit text leaves the display at
    // "old". A value must convert to text, as 42 does to "42"; an empty value or an unregistered
    // type is refused and does not blank the cell.
    const Case cases[] = {
        {"display, not editable", false, DisplayRole, KaAny(KaString("new")), true, "new", "new", ""},
        {"edit, not editable", false, EditRole, KaAny(KaString("new")), false, "old", "old", ""},
        {"edit, editable", true, EditRole, KaAny(KaString("new")), true, "old", "new", ""},
        {"tool tip", false, ToolTipRole, KaAny(KaString("new")), true, "old", "old", "new"},
        {"image role", true, ImageRole, KaAny(KaString("new")), false, "old", "old", ""},
        {"unknown role", true, 100, KaAny(KaString("new")), false, "old", "old", ""},
        {"negative role", true, -1, KaAny(KaString("new")), false, "old", "old", ""},
        {"int converts", false, DisplayRole, KaAny(42), true, "42", "42", ""},
        {"unregistered type", true, DisplayRole, KaAny(Unregistered{1}), false, "old", "old", ""},
        {"empty value", true, DisplayRole, KaAny(), false, "old", "old", ""},
    };
    for (const Case& c : cases) {
        KaStandardItemModel model;
        auto* item = new KaStandardItem("old");
        item->setEditable(c.editable);
        model.appendRow(item);
        // Attached after appendRow, so that row's reset does not mix with the change signal under
        // test.
        ModelSignalLog log(&model);
        const KaModelIndex index = model.index(0, 0);
        EXPECT_EQ(model.setData(index, c.value, c.role), c.stored) << c.name;
        EXPECT_EQ(model.data(index, DisplayRole).toString(), c.display) << c.name;
        EXPECT_EQ(model.data(index, EditRole).toString(), c.edit) << c.name;
        EXPECT_EQ(model.data(index, ToolTipRole).toString(), c.tip) << c.name;
        // A stored value reports exactly the one cell that changed, and a refused one reports
        // nothing, so views do not repaint for it.
        const std::vector<std::string> expected =
            c.stored ? std::vector<std::string>{"changed(0,0)-(0,0)"} : std::vector<std::string>{};
        EXPECT_EQ(log.events, expected) << c.name;
    }
}

TEST(KaStandardItemModelTest, FlagsAreFiveOrSevenAndZeroWhenInvalid) {
    KaStandardItemModel model;
    auto* editable = new KaStandardItem("e");
    // Being editable is the whole difference between 7 and 5, the bit with value 2.
    editable->setEditable(true);
    model.appendRow(editable);
    model.appendRow(new KaStandardItem("plain"));
    EXPECT_EQ(model.flags(model.index(0, 0)), 7u);
    EXPECT_EQ(model.flags(model.index(1, 0)), 5u);
    EXPECT_EQ(model.flags(KaModelIndex()), 0u);
    // An index of this model with a row and column in range but no item pointer still gets the
    // flags of a plain cell.
    EXPECT_EQ(model.flags(KaModelIndex(0, 0, nullptr, &model)), 5u); // valid, no item
    // The negative row alone makes the index invalid, even though its pointer leads to a live,
    // editable item.
    EXPECT_EQ(model.flags(KaModelIndex(-1, 0, editable, &model)), 0u);
}

// An index of another model is never read through as an item: its pointer may
// be anything (here the other model's own flat index carries a stranger).
TEST(KaStandardItemModelTest, ForeignIndexesAnswerAsInvalid) {
    KaStandardItemModel model;
    auto* item = new KaStandardItem("mine");
    item->setEditable(true);
    model.appendRow(item);
    item->appendRow({new KaStandardItem("child")});
    FlatModel other({"theirs"});
    int stranger = 7;
    // The pointer leads to an int, so treating it as an item would read and write memory that is
    // no item at all.
    const KaModelIndex foreign(0, 0, &stranger, &other);
    // Here the pointer is a real item of this model and only the model field is wrong. It shows
    // that the model is compared, not just the pointer looked up.
    const KaModelIndex foreignWithItem(0, 0, item, &other);
    ModelSignalLog log(&model);
    for (const KaModelIndex& index : {foreign, foreignWithItem}) {
        EXPECT_TRUE(model.data(index, DisplayRole).isEmpty());
        EXPECT_FALSE(model.setData(index, KaAny(KaString("x")), DisplayRole));
        EXPECT_EQ(model.flags(index), 0u);
        EXPECT_EQ(model.rowCount(index), 0);
        EXPECT_FALSE(model.parent(index).isValid());
        EXPECT_FALSE(model.index(0, 0, index).isValid());
        EXPECT_EQ(model.itemFromIndex(index), nullptr);
    }
    // Together with the unchanged text and the empty log, this shows that the refused setData
    // calls wrote nowhere.
    EXPECT_EQ(stranger, 7);
    EXPECT_EQ(item->text(), "mine");
    EXPECT_TRUE(log.events.empty());
}

TEST(KaStandardItemModelTest, ParentIsReportedInColumnZero) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    fill(model, {"r0", "r1", "r2"});
    // fill supplied only column 0, so this is one of the empty items the model padded the row
    // with; such an item can hold child rows too.
    KaStandardItem* holder = model.item(2, 1);
    ASSERT_NE(holder, nullptr);
    auto* child = new KaStandardItem("child");
    ASSERT_TRUE(holder->appendRow({child}));
    const KaModelIndex holderIndex = model.index(2, 1);
    EXPECT_EQ(model.rowCount(holderIndex), 1);
    const KaModelIndex childIndex = model.index(0, 0, holderIndex);
    ASSERT_TRUE(childIndex.isValid());
    EXPECT_EQ(childIndex.internalPointer, child);
    // The child hangs below the cell in column 1, yet its parent index says column 0. The pointer
    // still names holder, so the item below which the child sits is not lost.
    EXPECT_EQ(model.parent(childIndex), KaModelIndex(2, 0, holder, &model));
    EXPECT_FALSE(model.parent(model.index(0, 0)).isValid());
    EXPECT_FALSE(model.parent(KaModelIndex()).isValid());
    // Going from item to index gives the same index as going down from the parent, with holder's
    // real column used on the way down.
    EXPECT_EQ(model.indexFromItem(child), childIndex);
}

// The name becomes the suffix of the generated test, and googletest accepts only letters, digits
// and underscores there.
struct SortCase {
    const char* name;
    std::vector<std::string> texts;
    KaSortOrder order;
    std::vector<std::string> expected;
};

class KaStandardItemModelSortTest : public testing::TestWithParam<SortCase> {};

// Every case expects a single reset, even one whose rows end in the order they started in. The log
// is attached after fill, so the resets of the appends are left out.
TEST_P(KaStandardItemModelSortTest, SortsTopLevelRowsStablyWithFolding) {
    KaStandardItemModel model;
    fill(model, GetParam().texts);
    ModelSignalLog log(&model);
    model.sort(0, GetParam().order);
    EXPECT_EQ(topTexts(model), GetParam().expected);
    EXPECT_EQ(log.events, std::vector<std::string>{"reset"});
    // Moving the items is not enough: each must also know its new row, because index look-ups
    // compare that number with the one in the index.
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(model.item(row)->row(), row);
        EXPECT_EQ(model.item(row)->column(), 0);
    }
}

// Letter case is folded for the comparison, and equal keys keep the order they came in, in both
// directions. From b, B, a, A, ab ascending gives a, A, ab, b, B, while descending gives b, B, ab,
// a, A: the groups swap but b stays before B. Reversing the ascending result would break that.
// Bytes above 127 come before ASCII, as they do when bytes compare as signed values: 0xc3 is -61,
// below the 65 of A. Order values other than AscendingOrder, such as 7, sort descending.
INSTANTIATE_TEST_SUITE_P(
    Cases, KaStandardItemModelSortTest,
    testing::Values(SortCase{"FoldedAscending", {"b", "B", "a", "A", "ab"}, AscendingOrder, {"a", "A", "ab", "b", "B"}},
                    SortCase{
                        "FoldedDescending", {"b", "B", "a", "A", "ab"}, DescendingOrder, {"b", "B", "ab", "a", "A"}},
                    SortCase{"EqualKeysKeepOrderDescending", {"A", "a"}, DescendingOrder, {"A", "a"}},
                    SortCase{"HighByteBeforeAscii", {"A", "\xc3\xa9", "z"}, AscendingOrder, {"\xc3\xa9", "A", "z"}},
                    SortCase{"HighByteLastDescending", {"\xc3\xa9", "A"}, DescendingOrder, {"A", "\xc3\xa9"}},
                    SortCase{"EmptyFirst", {"b", "", "a"}, AscendingOrder, {"", "a", "b"}},
                    SortCase{"AnyNonZeroOrderDescends", {"a", "b"}, static_cast<KaSortOrder>(7), {"b", "a"}}),
    [](const testing::TestParamInfo<SortCase>& info) { return info.param.name; });

// Rows keep the width they were made with. "short" is added while the model has one column, and
// widening to two afterwards does not give it a second cell, so its key in column 1 counts as
// empty text. Ascending the keys are "", "a", "b"; descending they run the other way, with the
// missing cell last.
TEST(KaStandardItemModelTest, MissingCellSortsAsEmptyText) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    model.appendRow(new KaStandardItem("long-b"));
    model.item(0, 1)->setText("b");
    model.setColumnCount(1);
    model.appendRow(new KaStandardItem("short")); // one cell only
    model.setColumnCount(2);
    model.appendRow(new KaStandardItem("long-a"));
    model.item(2, 1)->setText("a");
    model.sort(1, AscendingOrder);
    EXPECT_EQ(topTexts(model), (std::vector<std::string>{"short", "long-a", "long-b"}));
    model.sort(1, DescendingOrder);
    EXPECT_EQ(topTexts(model), (std::vector<std::string>{"long-b", "long-a", "short"}));
}

TEST(KaStandardItemModelTest, SortOutsideTheColumnsEmitsNothing) {
    KaStandardItemModel model;
    fill(model, {"b", "a"});
    ModelSignalLog log(&model);
    // The model has one column, so 1 is already the first column past the end. Such a request is
    // dropped before anything moves, and no reset is sent.
    for (int column : {-1, 1, INT_MAX, INT_MIN})
        model.sort(column, AscendingOrder);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(topTexts(model), (std::vector<std::string>{"b", "a"}));
}

TEST(KaStandardItemModelTest, SortDescendsIntoEveryCellWithRows) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    fill(model, {"y", "x"});
    // Child rows hang below both cells of the first top-level row, with the sort keys in their own
    // column 1: k2 and k1 below (0,0), k9 and k0 below (0,1). Both groups have to swap although
    // the top-level rows stay put.
    model.item(0, 0)->appendRow({new KaStandardItem("c0"), new KaStandardItem("k2")});
    model.item(0, 0)->appendRow({new KaStandardItem("c1"), new KaStandardItem("k1")});
    model.item(0, 1)->appendRow({new KaStandardItem("d0"), new KaStandardItem("k9")});
    model.item(0, 1)->appendRow({new KaStandardItem("d1"), new KaStandardItem("k0")});
    model.sort(1, AscendingOrder); // top-level keys are both empty: order kept
    EXPECT_EQ(topTexts(model), (std::vector<std::string>{"y", "x"}));
    const KaStandardItem* first = model.item(0, 0);
    EXPECT_EQ(first->child(0)->text(), "c1");
    EXPECT_EQ(first->child(1)->text(), "c0");
    // A row moves as a whole, so the cell in column 1 must carry the new row number as well as the
    // one in column 0.
    EXPECT_EQ(first->child(0, 1)->row(), 0);
    EXPECT_EQ(first->child(1, 1)->row(), 1);
    const KaStandardItem* second = model.item(0, 1);
    EXPECT_EQ(second->child(0)->text(), "d1");
    // The path up from a moved child still ends at the unmoved top-level cell.
    EXPECT_EQ(model.parent(model.indexFromItem(first->child(1))), model.index(0, 0));
}

TEST(KaStandardItemModelTest, ClearKeepsColumnsAndLabels) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    model.setHorizontalHeaderLabels({"Name", "Kind"});
    fill(model, {"a", "b"});
    // Gives clear() a nested row to drop as well as the two top-level ones.
    model.item(0)->appendRow({new KaStandardItem("deep")});
    ModelSignalLog log(&model);
    model.clear();
    EXPECT_EQ(log.events, std::vector<std::string>{"reset"});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Horizontal, DisplayRole).toString(), "Kind");
    // Header requests with no label behind them: the vertical header, a role other than display,
    // and sections outside 0 and 1.
    struct HeaderCase {
        int section;
        KaOrientation orientation;
        int role;
    };
    for (const HeaderCase& c : {HeaderCase{0, Vertical, DisplayRole}, HeaderCase{0, Horizontal, ToolTipRole},
                                HeaderCase{2, Horizontal, DisplayRole}, HeaderCase{-1, Horizontal, DisplayRole},
                                HeaderCase{INT_MAX, Horizontal, DisplayRole}})
        EXPECT_TRUE(model.headerData(c.section, c.orientation, c.role).isEmpty()) << c.section;
    // The kept column count applies to rows added after clear(), so this single item brings an
    // empty second cell with it.
    model.appendRow(new KaStandardItem("again"));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "");
}

// Out-of-range counts are clamped, not refused: INT_MAX becomes kMaxColumnCount and -5 becomes 0.
// With 0 columns not even cell (0,0) exists.
TEST(KaStandardItemModelTest, ColumnCountIsBounded) {
    KaStandardItemModel model;
    model.setColumnCount(INT_MAX);
    EXPECT_EQ(model.columnCount(), KaStandardItemModel::kMaxColumnCount);
    model.setColumnCount(-5);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
}

// A very deep tree is sorted and destroyed on a small fiber stack.
constexpr int kDepth = 100000;

// Sorting or destroying the tree with one nested call per level would need 100000 stack frames,
// far more than a small stack holds, so both have to work through the levels without recursion.
TEST(KaStandardItemModelTest, DeepTreeIsSortedAndDestroyedOnAFiber) {
    kalyx::test::runOnPoolFiber([] {
        auto* model = new KaStandardItemModel;
        auto* top = new KaStandardItem("top");
        model->appendRow(top);
        KaStandardItem* level = top;
        for (int depth = 0; depth < kDepth; ++depth) {
            // The chain continues through the second row until the sort swaps it.
            auto* leaf = new KaStandardItem("b-leaf");
            auto* next = new KaStandardItem("a-next");
            level->appendRow({leaf});
            level->appendRow({next});
            // Each level now has the leaf in row 0 and the item that carries on the chain in row
            // 1. Since "a-next" sorts before "b-leaf", the sort must swap the two at every level.
            level = next;
        }
        model->sort(0, AscendingOrder);
        const KaStandardItem* walk = model->item(0);
        int depth = 0;
        // The last item of the chain has no rows, which ends the walk; reaching the full depth
        // shows that no level was skipped.
        while (walk->rowCount() == 2) {
            ASSERT_EQ(walk->child(0)->text(), "a-next") << depth;
            ASSERT_EQ(walk->child(1)->text(), "b-leaf") << depth;
            walk = walk->child(0);
            ++depth;
        }
        EXPECT_EQ(depth, kDepth);
        EXPECT_EQ(model->parent(model->indexFromItem(walk)).internalPointer, walk->parent());
        // Deleted inside the fiber so that the destruction runs on the small stack too.
        delete model;
    });
}

namespace {

// Every question a caller can ask of an index, asked of a stale one: under the
// sanitizer a read of a freed item stops the test.
void expectStale(KaStandardItemModel& model, const KaModelIndex& stale, const char* what) {
    // The roles are asked one by one, since each may read a different field of the item.
    EXPECT_TRUE(model.data(stale, DisplayRole).isEmpty()) << what;
    EXPECT_TRUE(model.data(stale, EditRole).isEmpty()) << what;
    EXPECT_TRUE(model.data(stale, ToolTipRole).isEmpty()) << what;
    EXPECT_EQ(model.flags(stale), 0u) << what;
    EXPECT_FALSE(model.parent(stale).isValid()) << what;
    EXPECT_FALSE(model.index(0, 0, stale).isValid()) << what;
    EXPECT_EQ(model.rowCount(stale), 0) << what;
    EXPECT_EQ(model.itemFromIndex(stale), nullptr) << what;
    // Writing comes last; a setData that trusted the stale pointer would change an item that has
    // moved or been freed.
    EXPECT_FALSE(model.setData(stale, KaAny(KaString("x")), DisplayRole)) << what;
}

TEST(KaStandardItemModelTest, IndexesKeptAcrossClearAnswerInvalidWithoutReadingFreedItems) {
    KaStandardItemModel model;
    fill(model, {"a", "b", "c"});
    model.item(1)->appendRow({new KaStandardItem("child")});
    // One index from the top level and one from below it, since the two are checked in different
    // ways.
    const KaModelIndex top = model.index(2, 0);
    const KaModelIndex child = model.index(0, 0, model.index(1, 0));
    // Shows that the index worked before clear(), so the refusals afterwards come from the
    // clearing and not from a wrong index.
    ASSERT_EQ(model.data(child, DisplayRole).toString(), "child");
    model.clear();
    expectStale(model, top, "top after clear");
    expectStale(model, child, "child after clear");
    // New rows do not bring the old indexes back to life (their items are other ones).
    fill(model, {"x"});
    expectStale(model, top, "top after a new row");
    expectStale(model, child, "child after a new row");
    EXPECT_EQ(model.data(model.index(0, 0), DisplayRole).toString(), "x");
}

TEST(KaStandardItemModelTest, AnIndexOfARowThatASortMovedAnswersInvalid) {
    KaStandardItemModel model;
    fill(model, {"b", "a"});
    // Holds row 0 and the item "b". After the sort that item sits in row 1, so row and pointer no
    // longer agree, and a fresh index for (1,0) is needed to reach it.
    const KaModelIndex wasFirst = model.index(0, 0);
    model.sort(0, AscendingOrder);
    expectStale(model, wasFirst, "moved by the sort");
    EXPECT_EQ(model.data(model.index(1, 0), DisplayRole).toString(), "b");
}

// Rows below the top level are proven live by a look-up of their own, top-level rows by
// the root's row: a sort below a top-level item, and indexes of every depth across clear().
TEST(KaStandardItemModelTest, NestedIndexesMovedBySortOrKeptAcrossClearAnswerInvalid) {
    KaStandardItemModel model;
    fill(model, {"top"});
    model.item(0)->appendRow({new KaStandardItem("b")});
    model.item(0)->appendRow({new KaStandardItem("a")});
    model.item(0)->child(0)->appendRow({new KaStandardItem("grandchild")});
    const KaModelIndex top = model.index(0, 0);
    // Points to "b" in row 0, which the sort moves to row 1 behind "a"; the grandchild below it
    // keeps row 0 under the same parent item.
    const KaModelIndex wasFirstChild = model.index(0, 0, top);
    const KaModelIndex grandchild = model.index(0, 0, wasFirstChild);
    ASSERT_EQ(model.data(grandchild, DisplayRole).toString(), "grandchild");
    model.sort(0, AscendingOrder);
    EXPECT_EQ(model.data(top, DisplayRole).toString(), "top"); // not moved: still its row
    expectStale(model, wasFirstChild, "child moved by the sort");
    const KaModelIndex movedChild = model.index(1, 0, model.index(0, 0));
    EXPECT_EQ(model.data(movedChild, DisplayRole).toString(), "b");
    EXPECT_EQ(model.data(model.index(0, 0, movedChild), DisplayRole).toString(), "grandchild");
    // An index is judged by its own row alone. An ancestor may move without making it stale, as
    // long as the item and its direct place stay the same.
    EXPECT_EQ(model.data(grandchild, DisplayRole).toString(), "grandchild"); // its own row did not change
    model.clear();
    // Two new rows put the rows of the old indexes, 0 and 1, back in range, so a check of the row
    // number alone would accept them.
    fill(model, {"x", "y"});
    for (const auto& [index, what] :
         {std::pair{top, "top"}, std::pair{movedChild, "child"}, std::pair{grandchild, "grandchild"}})
        expectStale(model, index, what);
}

// Every cell of a top-level row, the padded empty ones too, is reached through its index.
TEST(KaStandardItemModelTest, EveryTopLevelCellIsReachedThroughItsIndex) {
    KaStandardItemModel model;
    model.setColumnCount(3);
    fill(model, {"a", "b"});
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const KaModelIndex index = model.index(row, column);
            // The flags check beside this one shows that padded cells count as live, plain items.
            EXPECT_EQ(model.itemFromIndex(index), model.item(row, column)) << row << "," << column;
            EXPECT_EQ(model.flags(index), 5u) << row << "," << column;
        }
    }
}

TEST(KaStandardItemModelTest, ItemsAddedBelowAPlacedItemAreReadable) {
    KaStandardItemModel model;
    fill(model, {"a"});
    auto* holder = model.item(0);
    auto* child = new KaStandardItem("child");
    // The grandchild is attached while child is still outside the model, so placing child has to
    // make the rows already below it known as well, not only child itself.
    child->appendRow({new KaStandardItem("grandchild")}); // built before it is placed
    ASSERT_TRUE(holder->appendRow({child}));
    const KaModelIndex childIndex = model.index(0, 0, model.index(0, 0));
    EXPECT_EQ(model.data(childIndex, DisplayRole).toString(), "child");
    EXPECT_EQ(model.data(model.index(0, 0, childIndex), DisplayRole).toString(), "grandchild");
    EXPECT_EQ(model.flags(childIndex), 5u);
}

} // namespace
