/*
 * Checks how a selection model keeps its current index, anchor and list of selected indexes in
 * step, and which signals it emits in which order. A SelectionLog turns the signals into short
 * strings such as current(2,0), new row first, so that a whole sequence can be compared at once.
 * Most tests use three rows, r0 to r2; a log is attached after the set-up steps whose signals
 * should not count.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaStandardItemModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Events = std::vector<std::string>;

namespace {

std::string describe(const KaModelIndex& index) {
    return index.isValid() ? std::to_string(index.row) : "none";
}

// Records each signal with its arguments, and the anchor that a slot of
// currentChanged still sees.
class SelectionLog {
public:
    // The slots capture this log by address, so it must stay in place and exist for as long as the
    // selection can still emit.
    explicit SelectionLog(KaItemSelectionModel* selection) {
        KaObject::connect(selection, &KaItemSelectionModel::currentChanged,
                          [this, selection](const KaModelIndex& current, const KaModelIndex& previous) {
                              events.push_back("current(" + describe(current) + "," + describe(previous) + ")");
                              anchorSeen = selection->anchorIndex();
                          });
        KaObject::connect(selection, &KaItemSelectionModel::selectionChanged,
                          [this] { events.push_back("selection"); });
        KaObject::connect(selection, &KaItemSelectionModel::modelChanged, [this] { events.push_back("model"); });
    }
    Events events;
    KaModelIndex anchorSeen;
};

class KaItemSelectionModelTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* text : {"r0", "r1", "r2"})
            model.appendRow(new KaStandardItem(text));
    }
    KaModelIndex row(int number) const { return model.index(number, 0); }
    // Keeps the order of the selection's own list, so tests can tell the order of selecting from
    // the order of the rows.
    std::vector<int> selectedRows() const {
        std::vector<int> rows;
        for (const KaModelIndex& index : selection.selectedIndexes())
            rows.push_back(index.row);
        return rows;
    }

    // Declared before the selection, which is built on its address and is destroyed first.
    KaStandardItemModel model;
    KaItemSelectionModel selection{&model};
};

} // namespace

TEST_F(KaItemSelectionModelTest, StartsEmpty) {
    EXPECT_EQ(selection.model(), &model);
    EXPECT_FALSE(selection.currentIndex().isValid());
    EXPECT_FALSE(selection.anchorIndex().isValid());
    EXPECT_TRUE(selection.selectedIndexes().empty());
    EXPECT_EQ(selection.className(), "KaItemSelectionModel");
    EXPECT_EQ(selection.classHierarchy()[0], "KaItemSelectionModel");
    EXPECT_EQ(selection.classHierarchy()[1], "KaObject");
}

TEST_F(KaItemSelectionModelTest, SetCurrentIndexSignalSequences) {
    struct Step {
        int row; // -1: the invalid index
        bool select;
        bool setAnchor;
        Events events;
        std::vector<int> selected;
        int anchor; // -1: invalid
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each step lists the signals of that step alone and the state after it. In the third case the
    // current index moves to row 2 while row 1 stays selected; selecting row 2 then emits
    // current(2,2), although the current index does not change, and replaces the selection, while
    // the anchor stays at 0 because setAnchor is false. In the fourth case a repeated call without
    // select does nothing at all, not even set the requested anchor.
    const Case cases[] = {
        {"first select", {{1, true, true, {"current(1,none)", "selection"}, {1}, 1}}},
        {"current and only selected: nothing",
         {{1, true, true, {"current(1,none)", "selection"}, {1}, 1}, {1, true, true, {}, {1}, 1}}},
        {"current but two selected",
         {{1, true, true, {"current(1,none)", "selection"}, {1}, 1},
          {0, false, true, {"current(0,1)"}, {1}, 0},
          {2, false, false, {"current(2,0)"}, {1}, 0},
          {2, true, false, {"current(2,2)", "selection"}, {2}, 0}}},
        {"same current without select: nothing, anchor kept",
         {{1, false, false, {"current(1,none)"}, {}, -1}, {1, false, true, {}, {}, -1}}},
        {"invalid on a selection empties it",
         {{0, true, true, {"current(0,none)", "selection"}, {0}, 0},
          {-1, true, false, {"current(none,0)", "selection"}, {}, 0}}},
        {"invalid on an empty selection: only current",
         {{0, false, false, {"current(0,none)"}, {}, -1}, {-1, true, true, {"current(none,0)"}, {}, -1}}},
        {"move without select keeps the selection",
         {{0, true, true, {"current(0,none)", "selection"}, {0}, 0}, {2, false, false, {"current(2,0)"}, {0}, 0}}},
    };
    for (const Case& c : cases) {
        // A new selection per case keeps the state of one sequence out of the next; within a case
        // the steps build on each other.
        KaItemSelectionModel fresh(&model);
        SelectionLog log(&fresh);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            log.events.clear();
            const KaModelIndex index = step.row >= 0 ? row(step.row) : KaModelIndex();
            fresh.setCurrentIndex(index, step.select, step.setAnchor);
            EXPECT_EQ(log.events, step.events) << c.name << " step " << i;
            EXPECT_EQ(fresh.currentIndex(), index) << c.name << " step " << i;
            std::vector<int> rows;
            for (const KaModelIndex& selected : fresh.selectedIndexes())
                rows.push_back(selected.row);
            EXPECT_EQ(rows, step.selected) << c.name << " step " << i;
            EXPECT_EQ(fresh.anchorIndex(), step.anchor >= 0 ? row(step.anchor) : KaModelIndex())
                << c.name << " step " << i;
        }
    }
}

// The anchor is stored after the signal has gone out, so a slot that asks for it during a move
// still gets the start of the previous one.
TEST_F(KaItemSelectionModelTest, AnchorMovesAfterCurrentChanged) {
    SelectionLog log(&selection);
    selection.setCurrentIndex(row(0), false, true);
    selection.setCurrentIndex(row(2), true, true);
    EXPECT_EQ(log.anchorSeen, row(0)); // the slot saw the old anchor
    EXPECT_EQ(selection.anchorIndex(), row(2));
}

TEST_F(KaItemSelectionModelTest, SelectAddsAndRemovesOnce) {
    SelectionLog log(&selection);
    selection.select(row(2), true);
    selection.select(row(2), true);
    selection.select(row(0), true);
    selection.select(row(1), false); // not selected
    selection.select(KaModelIndex(), true);
    selection.select(KaModelIndex(-1, 0, nullptr, &model), true);
    // Of the six calls, two change something: the first for row 2 and the one for row 0. A
    // repeated select, a deselect of an unselected row and two invalid indexes stay silent.
    EXPECT_EQ(log.events, (Events{"selection", "selection"}));
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 0}));
    EXPECT_TRUE(selection.isSelected(row(2)));
    EXPECT_FALSE(selection.isSelected(row(1)));
    EXPECT_FALSE(selection.isSelected(KaModelIndex()));
    // Equal row and column but another pointer is another index.
    EXPECT_FALSE(selection.isSelected(KaModelIndex(2, 0, nullptr, &model)));
    log.events.clear();
    selection.select(row(2), false);
    EXPECT_EQ(log.events, Events{"selection"});
    EXPECT_EQ(selectedRows(), std::vector<int>{0});
    EXPECT_FALSE(selection.isSelected(row(2)));
    // Selecting an index does not make it current; that is left to setCurrentIndex.
    EXPECT_FALSE(selection.currentIndex().isValid());
}

TEST_F(KaItemSelectionModelTest, SetModelSequences) {
    KaStandardItemModel other;
    struct Case {
        const char* name;
        bool current;
        bool selected;
        Events events;
    };
    const Case cases[] = {
        {"current and selection", true, true, {"current(none,1)", "selection", "model"}},
        {"current only", true, false, {"current(none,1)", "model"}},
        {"selection only", false, true, {"selection", "model"}},
        {"nothing", false, false, {"model"}},
    };
    for (const Case& c : cases) {
        KaItemSelectionModel fresh(&model);
        if (c.current)
            fresh.setCurrentIndex(row(1), false, true);
        if (c.selected)
            fresh.select(row(0), true);
        SelectionLog log(&fresh);
        // The old state is dropped before the change is announced: first the current index, then
        // the selection, then modelChanged. A part that was empty already emits nothing, and
        // setting the same model again is silent.
        fresh.setModel(&other);
        EXPECT_EQ(log.events, c.events) << c.name;
        EXPECT_EQ(fresh.model(), &other);
        EXPECT_FALSE(fresh.currentIndex().isValid());
        EXPECT_FALSE(fresh.anchorIndex().isValid());
        EXPECT_TRUE(fresh.selectedIndexes().empty());
        log.events.clear();
        fresh.setModel(&other);
        EXPECT_TRUE(log.events.empty()) << c.name;
    }
}

TEST_F(KaItemSelectionModelTest, ReplacingTheListEmitsOnceAndKeepsTheHashInStep) {
    SelectionLog log(&selection);
    // The invalid index and the second row 1 are dropped, and the first occurrences keep their
    // order, which gives 1, 0, 2 with a single signal. The calls that follow change the list in
    // other ways and check that isSelected still agrees with it.
    selection.setSelectedIndexes({row(1), row(0), row(1), KaModelIndex(), row(2)});
    EXPECT_EQ(log.events, Events{"selection"});
    EXPECT_EQ(selectedRows(), (std::vector<int>{1, 0, 2}));
    selection.select(row(0), false);
    EXPECT_EQ(selectedRows(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(selection.isSelected(row(0)));
    selection.setCurrentIndex(row(2), true, true);
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    EXPECT_FALSE(selection.isSelected(row(1)));
}

TEST(KaItemSelectionModelLargeTest, HundredThousandSelectedRows) {
    constexpr int kRows = 100000;
    KaStandardItemModel model;
    for (int i = 0; i < kRows; ++i)
        model.appendRow(new KaStandardItem("row"));
    KaItemSelectionModel selection(&model);
    KaList<KaModelIndex> all;
    for (int i = 0; i < kRows; ++i)
        all.push_back(model.index(i, 0));
    selection.setSelectedIndexes(all);
    ASSERT_EQ(selection.selectedIndexes().size(), static_cast<std::size_t>(kRows));
    // Searching the list for each row would take about 50000 comparisons on average, or five
    // billion for this loop, so the lookup must not depend on the length of the list.
    for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(selection.isSelected(model.index(i, 0))) << i;
    selection.select(model.index(kRows - 1, 0), false);
    EXPECT_FALSE(selection.isSelected(model.index(kRows - 1, 0)));
    EXPECT_EQ(selection.selectedIndexes().size(), static_cast<std::size_t>(kRows - 1));
}

TEST(KaItemSelectionModelGuardTest, DestroyedModelReadsAsNone) {
    // Held by pointer so that the model can be destroyed while the selection that uses it lives
    // on.
    auto model = std::make_unique<KaStandardItemModel>();
    model->appendRow(new KaStandardItem("a"));
    KaItemSelectionModel selection(model.get());
    selection.setCurrentIndex(model->index(0, 0), true, true);
    model.reset();
    EXPECT_EQ(selection.model(), nullptr);
    // The stale index is only compared, never read through.
    EXPECT_TRUE(selection.isSelected(selection.currentIndex()));
    // Declared after the selection, so it is destroyed first and the selection's own destructor
    // also runs with its model gone.
    KaStandardItemModel next;
    selection.setModel(&next);
    EXPECT_TRUE(selection.selectedIndexes().empty());
}

TEST_F(KaItemSelectionModelTest, CurrentWithTwoSelectedCollapsesToItself) {
    selection.setCurrentIndex(row(0), false, true);
    selection.select(row(0), true);
    selection.select(row(1), true);
    selection.setCurrentIndex(row(1), false, false);
    SelectionLog log(&selection);
    // Row 1 is current already, but row 0 is selected with it, so the call is not skipped: it
    // emits current(1,1) and leaves row 1 alone in the selection. The anchor stays at row 0
    // because setAnchor is false.
    selection.setCurrentIndex(row(1), true, false);
    EXPECT_EQ(log.events, (Events{"current(1,1)", "selection"}));
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    EXPECT_EQ(selection.anchorIndex(), row(0));
}
