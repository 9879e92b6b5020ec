/*
 * Drives a list view through synthetic mouse, key and wheel events and checks scrolling, hit
 * testing, selection, dragging, painting and embedded widgets. Most tests take a 200 x 400 list
 * from makeList, whose 6 px margins leave a viewport of 188 x 388; a visible scroll bar takes 14
 * px of that width. Results are read from the scroll bar, the selection model, emitted signals and
 * the text form of paint calls. Two delegates supply row heights, and one of them can also compute
 * any row's top, which gives the large-model test exact expectations without a table of its own.
 */
#include "ItemViewTestSupport.h"
#include "support/KaContrastChecker.h"

#include "gui/platform/KaDragDrop.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/widgets/KaToolTip.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not shipped with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

using namespace kalyx::test;

namespace {

// Answers one fixed height for every row.
class HeightDelegate : public KaStyledItemDelegate {
public:
    explicit HeightDelegate(int h) : height(h) {}
    KaSize sizeHint(const KaStyleOptionViewItem&, const KaModelIndex&) const override { return {10, height}; }
    int height;
};

// Heights 20, 25, 30, repeating: a row's top follows from its number.
class CyclingHeightDelegate : public KaStyledItemDelegate {
public:
    KaSize sizeHint(const KaStyleOptionViewItem&, const KaModelIndex& index) const override {
        return {10, 20 + (index.row % 3) * 5};
    }
    // Three rows make a cycle of 75 px, and the remainder adds the rows already passed in the
    // current cycle. Row 4 starts at 75 + 20 = 95, the sum of 20, 25, 30 and 20. The arithmetic is
    // in long long, so row counts in the millions cannot overflow it.
    static long long topOf(long long row) { return row / 3 * 75 + (row % 3 == 0 ? 0 : row % 3 == 1 ? 20 : 45); }
};

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation while armed, seen through the sanitizer's allocation hooks.
std::atomic<bool> largestAllocationArmed{false};
std::atomic<std::size_t> largestAllocation{0};

// Runs for each allocation in the process while the hooks are installed, possibly on several
// threads. It must not allocate itself, since that would call it again, so it works on atomics
// alone.
void noteAllocation(const volatile void*, std::size_t size) {
    if (!largestAllocationArmed.load(std::memory_order_relaxed))
        return;
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange loads the stored value into seen, so the loop ends as soon as this size is
    // in place or another thread has stored one at least as large.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size))
        ;
}
// The hooks are installed as a pair; frees do not matter for the largest single allocation.
void noteFree(const volatile void*) {}
#endif

class ListViewTest : public ViewFixture {
protected:
    // A 200 x 400 list of 60 px rows over the model.
    KaListView* makeList(KaAbstractItemModel* model, int rowHeight = 60) {
        auto* list = new KaListView(&root);
        list->setRowHeight(rowHeight);
        list->setModel(model);
        list->resize(200, 400);
        // The list leaves key presses unaccepted without the focus state, so tests that send keys
        // depend on this line.
        list->setFocusState_(true);
        return list;
    }
    // Lists created on this parent outlive the models local to a test unless the test deletes
    // them, because the fixture is destroyed after the test body has ended.
    KaWidget root{nullptr};
};

TEST_F(ListViewTest, DefaultsAndExactSheet) {
    KaListView list(nullptr);
    EXPECT_EQ(list.getStyleSheet(),
              "\n            KaListView {\n                background-color: rgb(255, 255, 255);\n"
              "                border-color: rgb(220, 224, 232);\n                border-width: "
              "1px;\n                border-radius: 12px;\n            }\n        ");
    EXPECT_EQ(list.getFocusPolicy(), FocusPolicyEnum::Strong);
    ASSERT_NE(list.verticalScrollBar(), nullptr);
    EXPECT_FALSE(list.verticalScrollBar()->getVisible());
    EXPECT_EQ(list.rowAt(50, 50), -1);
    EXPECT_EQ(list.className(), "KaListView");
    EXPECT_EQ(list.classHierarchy().front(), "KaListView");
}

// The height of 400 minus two margins of 6 gives the 388 px that serve as both viewport and page
// step. Changing to an empty model must bring the range and value back to 0, not just hide the
// bar.
TEST_F(ListViewTest, ScrollRangeAndPageFollowContent) {
    IdentityModel model(100, 1);
    KaListView* list = makeList(&model, 50);
    KaScrollBar* bar = list->verticalScrollBar();
    EXPECT_TRUE(bar->getVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 4612); // 5000 content - 388 viewport
    EXPECT_EQ(bar->pageStep(), 388);
    IdentityModel empty(0, 1);
    list->setModel(&empty);
    EXPECT_FALSE(bar->getVisible());
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ListViewTest, VariableHeightsAreClampedAndFoundByBinarySearch) {
    struct Case {
        int hint;
        int expected;
    };
    // Hints are brought into 18 to 10000, but 0 and negative hints count as no answer and give 34,
    // not the minimum of 18.
    for (const Case& c : {Case{5, 18}, Case{20000, 10000}, Case{0, 34}, Case{-3, 34}}) {
        IdentityModel model(3, 1);
        KaListView list(nullptr);
        list.setItemDelegate(new HeightDelegate(c.hint));
        // Row heights come from the delegate once uniform heights are off.
        list.setUniformRowHeights(false);
        list.setModel(&model);
        list.resize(200, 400);
        EXPECT_EQ(list.contentHeight(), 3 * c.expected) << c.hint;
        // Row 1 starts right at the first boundary.
        if (c.expected < 380) {
            // With rows of 18 px, y = 23 is the last pixel of row 0 and y = 24 the first of row 1.
            // The 10000 px case is left out, since its first boundary lies far below the viewport.
            EXPECT_EQ(list.rowAt(20, 6 + c.expected - 1), 0) << c.hint;
            EXPECT_EQ(list.rowAt(20, 6 + c.expected), 1) << c.hint;
        }
    }
}

TEST_F(ListViewTest, HitTestingEdges) {
    IdentityModel model(3, 1);
    KaListView* list = makeList(&model);
    // The right edge itself still counts: x = 194 hits row 0 and 195 hits nothing. At the foot of
    // the rows it is the other way round, since y = 186, right below three rows of 60, already
    // misses.
    const int right = 6 + (200 - 12); // no scroll bar: viewport 188 wide
    struct Case {
        int x, y, row;
    };
    for (const Case& c : {Case{right, 10, 0}, Case{right + 1, 10, -1}, Case{5, 10, -1}, Case{6, 6, 0}, Case{6, 65, 0},
                          Case{6, 66, 1}, Case{20, 6 + 180, -1}, Case{20, 5, -1}})
        EXPECT_EQ(list->rowAt(c.x, c.y), c.row) << c.x << "," << c.y;
}

TEST_F(ListViewTest, IconModeGapsHitNothing) {
    IdentityModel model(10, 1);
    KaListView* list = makeList(&model);
    list->setViewMode(1);
    // Cells 72 x 72 with 6 px spacing: columns = (188 + 6) / 78 = 2.
    struct Case {
        int x, y, row;
    };
    for (const Case& c : {Case{6, 6, 0}, Case{6 + 78, 6, 1}, Case{6 + 73, 10, -1}, Case{10, 6 + 73, -1},
                          Case{6 + 78, 6 + 78, 3}, Case{6 + 156, 10, -1}})
        EXPECT_EQ(list->rowAt(c.x, c.y), c.row) << c.x << "," << c.y;
}

// The view scrolls by the least amount that shows the row. Row 3 starts at 150, above the value of
// 662, so its top becomes the new value; row 4 spans 200 to 250 and lies within 150 to 538, so
// nothing moves.
TEST_F(ListViewTest, EnsureRowVisibleMeetsTheNearerEdge) {
    IdentityModel model(100, 1);
    KaListView* list = makeList(&model, 50);
    list->ensureRowVisible(20); // bottom 1050 meets the 388 px viewport's bottom
    EXPECT_EQ(list->verticalScrollBar()->value(), 1050 - 388);
    list->ensureRowVisible(3); // above: top to the top
    EXPECT_EQ(list->verticalScrollBar()->value(), 150);
    list->ensureRowVisible(4); // already visible
    EXPECT_EQ(list->verticalScrollBar()->value(), 150);
}

TEST_F(ListViewTest, ClickSignalsInOrder) {
    IdentityModel model(5, 1);
    KaListView* list = makeList(&model);
    std::vector<std::string> log;
    KaObject::connect(list->selectionModel(), &KaItemSelectionModel::currentChanged,
                      [&](const KaModelIndex&, const KaModelIndex&) { log.push_back("current"); });
    KaObject::connect(list->selectionModel(), &KaItemSelectionModel::selectionChanged,
                      [&] { log.push_back("selection"); });
    KaObject::connect(list, &KaListView::clicked,
                      [&](const KaModelIndex& i) { log.push_back("clicked" + std::to_string(i.row)); });
    MouseEvent e = press(20, 6 + 70);
    list->mousePressEvent(&e);
    EXPECT_TRUE(e.isAccepted());
    // The clicked signal comes last, so a slot connected to it finds the current index and the
    // selection already updated.
    EXPECT_EQ(log, (std::vector<std::string>{"current", "selection", "clicked1"}));
    EXPECT_EQ(list->selectionModel()->anchorIndex().row, 1);
    // The five rows end 300 px into the content and this press is at 350, so it meets no row. It
    // stays unaccepted and leaves the selection as it was.
    MouseEvent empty = press(20, 6 + 350);
    list->mousePressEvent(&empty);
    EXPECT_FALSE(empty.isAccepted());
    EXPECT_EQ(rowsOf(list->selectionModel()->selectedIndexes()), std::vector<int>{1});
}

TEST_F(ListViewTest, ShiftClickWithoutAnchorOrCurrentSelectsBeforeMovingTheCurrent) {
    IdentityModel model(8, 1);
    KaListView* list = makeList(&model, 40);
    KaItemSelectionModel* sel = list->selectionModel();
    std::vector<std::string> order;
    KaObject::connect(sel, &KaItemSelectionModel::currentChanged,
                      [&](const KaModelIndex& current, const KaModelIndex&) {
                          order.push_back("current " + std::to_string(current.row));
                      });
    KaObject::connect(sel, &KaItemSelectionModel::selectionChanged, [&] { order.push_back("selection"); });
    // With neither anchor nor current index the range shrinks to the pressed row, (136 - 6) / 40 =
    // 3. The selection is set first and the current index after it, the reverse of a plain click,
    // and row 3 becomes the anchor too.
    MouseEvent shiftClick = press(20, 6 + 3 * 40 + 10, 1, true);
    list->mousePressEvent(&shiftClick);
    EXPECT_EQ(order, (std::vector<std::string>{"selection", "current 3"}));
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), std::vector<int>{3});
    EXPECT_EQ(sel->anchorIndex().row, 3);
    EXPECT_EQ(sel->currentIndex().row, 3);
}

TEST_F(ListViewTest, AResetDropsTheCurrentAnchorAndHoverSoReturnActivatesNothingStale) {
    KaStandardItemModel model;
    for (const char* text : {"a", "b", "c"})
        model.appendRow(new KaStandardItem(text));
    KaListView* list = makeList(&model, 40);
    KaItemSelectionModel* sel = list->selectionModel();
    sel->setCurrentIndex(model.index(2, 0), true, true);
    MouseEvent hover = move(20, 6 + 2 * 40 + 10);
    hover.setInDelivery(true);
    list->mouseMoveEvent(&hover);
    ASSERT_EQ(list->hoverRow(), 2);
    std::vector<KaModelIndex> activated;
    KaObject::connect(list, &KaListView::activated, [&](const KaModelIndex& index) { activated.push_back(index); });

    model.clear(); // destroys the item the current index points at
    EXPECT_FALSE(sel->currentIndex().isValid());
    EXPECT_FALSE(sel->anchorIndex().isValid());
    EXPECT_EQ(list->hoverRow(), -1);
    KeyEvent enter = key(0xff0d);
    // The model is empty here and the old index is gone, so there is nothing that an activated
    // signal could name.
    list->keyPressEvent(&enter);
    EXPECT_TRUE(activated.empty());

    // A reset that only appends keeps nothing stale either: the old current is asked for again.
    model.appendRow(new KaStandardItem("x"));
    sel->setCurrentIndex(model.index(0, 0), true, true);
    model.appendRow(new KaStandardItem("y"));
    EXPECT_FALSE(sel->currentIndex().isValid());
    KeyEvent enter2 = key(0xff0d);
    // Two rows exist at this point, yet the key activates neither: activation needs a valid
    // current index and does not take the first row instead.
    list->keyPressEvent(&enter2);
    EXPECT_TRUE(activated.empty());
}

TEST_F(ListViewTest, ShiftAndCtrlSequences) {
    IdentityModel model(8, 1);
    KaListView* list = makeList(&model, 40);
    KaItemSelectionModel* sel = list->selectionModel();
    // Gives a point 10 px inside the row, clear of both boundaries of its 40 px.
    auto rowY = [](int row) { return 6 + row * 40 + 10; };
    // Current on row 2 without an anchor.
    sel->setCurrentIndex(model.index(2, 0), false, false);
    // Without an anchor the range runs from the current row, 2 to 5. This press does not store an
    // anchor either, which decides the result of the next one.
    MouseEvent a = press(20, rowY(5), 1, true);
    list->mousePressEvent(&a);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(sel->currentIndex().row, 5);
    EXPECT_FALSE(sel->anchorIndex().isValid());
    // With the anchor still missing, the range starts at the current row, which the last press
    // moved to 5, and reaches up to row 1. With an anchor at row 2 it would have been rows 1 and
    // 2.
    MouseEvent b = press(20, rowY(1), 1, true);
    list->mousePressEvent(&b);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{1, 2, 3, 4, 5}));

    // Shift+Down from the same start stores the anchor.
    IdentityModel second(8, 1);
    // A new model drops the current index, anchor and selection, so the key sequence starts from
    // the same state as the clicks did.
    list->setModel(&second);
    sel->setCurrentIndex(second.index(2, 0), false, false);
    KeyEvent down = key(0xff54, true);
    list->keyPressEvent(&down);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 3}));
    EXPECT_EQ(sel->anchorIndex().row, 2);
    // The range is measured from the stored anchor at row 2, not from the current row 3, so it
    // grows to three rows.
    KeyEvent down2 = key(0xff54, true);
    list->keyPressEvent(&down2);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 3, 4}));

    // Ctrl toggles, moving current and anchor.
    MouseEvent c = press(20, rowY(3), 1, false, true);
    list->mousePressEvent(&c);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 4}));
    EXPECT_EQ(sel->anchorIndex().row, 3);
    // Row 6 was not selected, so this press adds it, where the one before took the selected row 3
    // out.
    MouseEvent d = press(20, rowY(6), 1, false, true);
    list->mousePressEvent(&d);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(sel->currentIndex().row, 6);

    // Right press: a selected row keeps the selection, an unselected one is selected alone.
    MouseEvent r1 = press(20, rowY(4), 2);
    list->mousePressEvent(&r1);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(sel->currentIndex().row, 4);
    MouseEvent r2 = press(20, rowY(5), 2);
    list->mousePressEvent(&r2);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), std::vector<int>{5});
}

TEST_F(ListViewTest, KeysAtTheEndsAndUnknownKeys) {
    IdentityModel model(3, 1);
    KaListView* list = makeList(&model);
    KaItemSelectionModel* sel = list->selectionModel();
    sel->setCurrentIndex(model.index(2, 0), true, true);
    struct Case {
        int key;
        bool accepted;
        int row;
    };
    // The cases share one list, so each starts from the row where the last one ended. A key that
    // the list handles is accepted even if the row cannot move, as with the first one on the last
    // row; the others are left to the parent and keep the row.
    for (const Case& c :
         {Case{0xff54, true, 2}, Case{0xff50, true, 0}, Case{0xff52, true, 0}, Case{0xff57, true, 2},
          Case{0xff51, false, 2}, Case{0xff53, false, 2}, Case{0xff63, false, 2}, Case{0x1234, false, 2}}) {
        KeyEvent e = key(c.key);
        list->keyPressEvent(&e);
        EXPECT_EQ(e.isAccepted(), c.accepted) << std::hex << c.key;
        EXPECT_EQ(sel->currentIndex().row, c.row) << std::hex << c.key;
    }
    KeyEvent all = key('a', false, true);
    list->keyPressEvent(&all);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{0, 1, 2}));
    // The same key was accepted in the loop above, so the missing focus alone explains why it is
    // refused now.
    list->setFocusState_(false);
    KeyEvent unfocused = key(0xff50);
    list->keyPressEvent(&unfocused);
    EXPECT_FALSE(unfocused.isAccepted());
}

// A page is the 388 px viewport of the 200 x 400 list: six 60 px rows, fifteen rows of
// 20, 25 and 30 px, or five lines of two icon cells. The modifiers act as on the arrows;
// Ctrl with a page key belongs to an enclosing tab widget.
TEST_F(ListViewTest, PageKeysMoveAPageAndCtrlHomeAndEndReachTheEnds) {
    enum Rows { Uniform, Cycling, Icons };
    constexpr int kPageUp = 0xff55, kPageDown = 0xff56, kHome = 0xff50, kEnd = 0xff57;
    struct Case {
        const char* name;
        Rows rows;
        int start;
        std::vector<KeyStroke> keys;
        bool accepted;
        int current;
        std::vector<int> selected;
    };
    // The expected rows follow from the 388 px page. Fifteen cycling rows take 5 * 75 = 375 px and
    // the next would need 395, so a page down goes from 0 to 15, and a page up from 29 passes rows
    // 28 to 14. Icon lines fit (388 + 6) / 78 = 4.97 full steps with the gap, so the fifth line
    // counts although its foot is cut off by 2 px less than the gap. Steps past an end stop there:
    // 27 + 6 ends at 29.
    const Case cases[] = {
        {"PageDown moves six rows", Uniform, 0, {{kPageDown}}, true, 6, {6}},
        {"PageDown then PageUp comes back", Uniform, 3, {{kPageDown}, {kPageUp}}, true, 3, {3}},
        {"PageUp stops at the first row", Uniform, 4, {{kPageUp}}, true, 0, {0}},
        {"PageDown stops at the last row", Uniform, 27, {{kPageDown}}, true, 29, {29}},
        {"Shift+PageDown extends the selection", Uniform, 2, {{kPageDown, true}}, true, 8, {2, 3, 4, 5, 6, 7, 8}},
        {"Ctrl+PageDown is left to the parents", Uniform, 2, {{kPageDown, false, true}}, false, 2, {2}},
        {"Ctrl+PageUp is left to the parents", Uniform, 9, {{kPageUp, false, true}}, false, 9, {9}},
        {"Ctrl+End moves the current row alone to the last", Uniform, 2, {{kEnd, false, true}}, true, 29, {2}},
        {"Ctrl+Home moves the current row alone to the first", Uniform, 10, {{kHome, false, true}}, true, 0, {10}},
        {"varying heights: the rows that fit below", Cycling, 0, {{kPageDown}}, true, 15, {15}},
        {"varying heights: the rows that fit above", Cycling, 29, {{kPageUp}}, true, 14, {14}},
        {"varying heights: back to the first row", Cycling, 0, {{kPageDown}, {kPageUp}}, true, 0, {0}},
        {"icon cells: five lines of two", Icons, 1, {{kPageDown}}, true, 11, {11}},
        {"icon cells: and back", Icons, 1, {{kPageDown}, {kPageUp}}, true, 1, {1}},
    };
    for (const Case& c : cases) {
        // Forty icon cells make twenty lines of two, enough for a full page in both directions
        // from the start row.
        IdentityModel model(c.rows == Icons ? 40 : 30, 1);
        KaListView* list = makeList(&model);
        if (c.rows == Cycling) {
            list->setItemDelegate(new CyclingHeightDelegate);
            list->setUniformRowHeights(false);
        } else if (c.rows == Icons) {
            list->setViewMode(1);
        }
        list->selectionModel()->setCurrentIndex(model.index(c.start, 0), true, true);
        EXPECT_EQ(pressKeys(*list, c.keys), c.accepted) << c.name;
        EXPECT_EQ(list->selectionModel()->currentIndex().row, c.current) << c.name;
        EXPECT_EQ(rowsOf(list->selectionModel()->selectedIndexes()), c.selected) << c.name;
        // The list has to go before its model, which ends with this pass of the loop.
        delete list;
    }

    // The view follows the current row: a page down shows it at the viewport's foot.
    IdentityModel model(30, 1);
    KaListView* list = makeList(&model);
    list->selectionModel()->setCurrentIndex(model.index(0, 0), true, true);
    KeyEvent down = key(kPageDown);
    list->keyPressEvent(&down);
    // Row 6 ends at 7 * 60 = 420, so the list scrolls 32 px to bring that edge to the viewport's
    // foot.
    EXPECT_EQ(list->verticalScrollBar()->value(), 7 * 60 - 388);
}

TEST_F(ListViewTest, WheelSteps) {
    IdentityModel model(100, 1);
    struct Case {
        int page;
        int delta;
        int scrolled;
    };
    // A 400 px page scrolls 60 px, the row height here, and a 1000 px page scrolls 100, a tenth of
    // it. A turn of 30 moves as far as a full 120, and a positive turn lowers the scroll value.
    for (const Case& c : {Case{400, 120, 60}, Case{1000, 120, 100}, Case{400, 30, 60}, Case{400, -120, -60}}) {
        KaListView* list = makeList(&model);
        KaScrollBar* bar = list->verticalScrollBar();
        bar->setValue(1000);
        // The page step is overwritten after layout, so the effect of the page length can be
        // tested without resizing the list.
        bar->setPageStep(c.page);
        WheelEvent e = wheel(50, 50, c.delta);
        list->wheelEvent(&e);
        EXPECT_EQ(1000 - bar->value(), c.scrolled) << c.page << " " << c.delta;
        EXPECT_TRUE(e.isAccepted());
        delete list;
    }
    KaListView* list = makeList(&model);
    // The extremes check the arithmetic: INT_MIN has no positive counterpart in int, and
    // multiplying either limit by a row height would overflow. The value must stay within the
    // bar's range.
    for (int delta : {0, INT_MIN, INT_MAX}) {
        WheelEvent e = wheel(50, 50, delta);
        list->wheelEvent(&e);
        EXPECT_GE(list->verticalScrollBar()->value(), 0);
        EXPECT_LE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    }
    EXPECT_EQ(list->verticalScrollBar()->value(), 0); // the last, INT_MAX, scrolled to the top
}

// Only an upright turn scrolls the list: a sideways one, or Shift with the wheel, is left
// to the parent.
TEST_F(ListViewTest, SidewaysTurnsAreLeftToTheParent) {
    IdentityModel model(100, 1);
    KaListView* list = makeList(&model);
    struct Case {
        bool sideways;
        bool shift;
        bool scrolls;
    };
    for (const Case c :
         {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}, Case{true, true, false}}) {
        // Starting from 600, well away from both ends of the range, a scroll in either direction
        // would show.
        list->verticalScrollBar()->setValue(600);
        WheelEvent e = wheel(50, 50, -120, c.shift);
        e.sideways = c.sideways;
        list->wheelEvent(&e);
        EXPECT_EQ(list->verticalScrollBar()->value() != 600, c.scrolls) << c.sideways << c.shift;
        EXPECT_EQ(e.isAccepted(), c.scrolls) << c.sideways << c.shift;
    }
}

// A row's tip is dropped as soon as the rows move under the pointer, however they move;
// a turn that moves nothing keeps it, and another widget's tip is left alone.
TEST_F(ListViewTest, ScrollingDropsTheRowsToolTip) {
    KaStandardItemModel model;
    for (int row = 0; row < 20; ++row) {
        auto* item = new KaStandardItem("row " + KaString::number(row));
        item->setToolTip("tip " + KaString::number(row));
        model.appendRow(item);
    }
    root.resize(400, 400);
    KaListView* list = makeList(&model);
    auto* other = new KaWidget(&root);
    other->setGeometry(250, 0, 100, 100);
    other->setToolTips("other");
    KaToolTip& tips = KaToolTip::instance_();
    struct Case {
        const char* name;
        std::function<void()> scroll;
        bool dropped;
    };
    const Case cases[] = {
        {"a notch down",
         [&] {
             WheelEvent e = wheel(50, 90, -120);
             list->wheelEvent(&e);
         },
         true},
        {"the bar dragged", [&] { list->verticalScrollBar()->setValue(300); }, true},
        {"a notch up at the top",
         [&] {
             WheelEvent e = wheel(50, 90, 120);
             list->wheelEvent(&e);
         },
         false},
    };
    for (const Case& c : cases) {
        // Back at the top, y = 90 lies in row 1, since (90 - 6) / 60 is 1, which is why the tip
        // expected below is tip 1.
        list->verticalScrollBar()->setValue(0);
        MouseEvent over = move(50, 90);
        list->mouseMoveEvent(&over);
        ASSERT_EQ(list->getToolTips(), KaString("tip 1")) << c.name;
        // The move handler on the list only sets its tip text. The tool tip object has to be told
        // of the pointer separately before it takes the list as its target.
        tips.handleMouseMove_(&root, list, 50, 90);
        ASSERT_EQ(tips.target(), list) << c.name;
        c.scroll();
        EXPECT_EQ(tips.target() == nullptr, c.dropped) << c.name;
        EXPECT_EQ(list->getToolTips().empty(), c.dropped) << c.name;
    }
    // The pointer is now over the other widget. The list still scrolls, but it may drop the tip
    // only while it is the target itself.
    tips.handleMouseMove_(&root, other, 260, 10);
    list->verticalScrollBar()->setValue(120);
    EXPECT_EQ(tips.target(), other);
    EXPECT_EQ(tips.text(), KaString("other"));
    // The tool tip object is shared by the whole process, so its target must not be left set for
    // later tests.
    tips.hide_();
}

TEST_F(ListViewTest, DragStartsAtSixPixels) {
    KaStandardItemModel model;
    model.setColumnCount(1);
    model.appendRow(new KaStandardItem(""));
    model.appendRow(new KaStandardItem("two"));
    KaListView* list = makeList(&model);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    std::vector<std::string> log;
    KaObject::connect(list, &KaListView::dragStarted,
                      [&](const KaModelIndex& s) { log.push_back("start" + std::to_string(s.row)); });
    KaObject::connect(list, &KaListView::dragDropped, [&](const KaModelIndex& s, const KaModelIndex& t) {
        log.push_back("drop" + std::to_string(s.row) + (t.isValid() ? "valid" : "invalid"));
    });
    MouseEvent p = press(20, 20);
    list->mousePressEvent(&p);
    // The distance is the sum of both directions. This move is 3 + 2 = 5 px from the press and
    // does not start a drag; the next is 3 + 3 = 6 and does. A straight-line distance would be
    // about 4.2 for the second one.
    MouseEvent m1 = move(23, 22);
    list->mouseMoveEvent(&m1);
    EXPECT_TRUE(log.empty());
    MouseEvent m2 = move(23, 23);
    list->mouseMoveEvent(&m2);
    EXPECT_EQ(log, std::vector<std::string>{"start0"});
    EXPECT_TRUE(list->isDragActive());
    MouseEvent r = release(23, 23);
    list->mouseReleaseEvent(&r);
    EXPECT_TRUE(r.isAccepted());
    EXPECT_EQ(log.back(), "drop0invalid"); // no drop indicator: no target tracked
}

TEST_F(ListViewTest, ResetEndsPressTrackingDropsTheCurrentButKeepsSelection) {
    IdentityModel model(5, 1);
    KaListView* list = makeList(&model);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    int dropped = 0;
    KaObject::connect(list, &KaListView::dragDropped, [&](const KaModelIndex&, const KaModelIndex&) { ++dropped; });
    MouseEvent p = press(20, 70);
    list->mousePressEvent(&p);
    // The press was on row 1 and this move is 40 px away in sum, well past the threshold, so a
    // drag is running when the model is reset.
    MouseEvent m = move(40, 90);
    list->mouseMoveEvent(&m);
    ASSERT_TRUE(list->isDragActive());
    model.reverse();
    EXPECT_FALSE(list->isDragActive());
    EXPECT_FALSE(list->isDragArmed());
    // The release arrives after the drag was cancelled, so it must not report a drop for a row
    // that was picked up in the old order.
    MouseEvent r = release(40, 90);
    list->mouseReleaseEvent(&r);
    EXPECT_EQ(dropped, 0);
    // The current index named a row of the old order: it is asked for again, not kept.
    EXPECT_FALSE(list->selectionModel()->currentIndex().isValid());
    EXPECT_EQ(rowsOf(list->selectionModel()->selectedIndexes()), std::vector<int>{1});
}

// Notes, row by row, what the view told the delegate about the focus and the key row.
class KeyRowNotingDelegate : public KaStyledItemDelegate {
public:
    // Draws nothing and only records the options it was given, so a test sees what the view
    // decided before a delegate turns it into colours.
    void paint(KaPainter*, const KaStyleOptionViewItem& option, const KaModelIndex& index) const override {
        if (option.current)
            currentRows.push_back(index.row);
        focusShown = focusShown || option.hasFocus;
    }
    // Mutable because paint is const. The notes add up over paint passes, so each case uses a new
    // delegate and paints once.
    mutable std::vector<int> currentRows;
    mutable bool focusShown = false;
};

// The row the keys act on is the one the delegate is told to mark: the first row before
// any is current, then the row the keys moved to; a current item of another model counts
// as none.
TEST_F(ListViewTest, TheKeyRowIsTheOneTheDelegateMarks) {
    struct Case {
        const char* name;
        int startRow; // -1: no current item
        std::vector<int> keys;
        bool focus;
        int keyRow;
        std::vector<int> marked;
    };
    // Without a current index the keys act as if row 0 were current, so Down goes to row 1. End
    // followed by Up gives 3, then 2.
    const Case cases[] = {
        {"no current item yet", -1, {}, true, 0, {0}},
        {"Down from no current item moves past the first row", -1, {0xff54}, true, 1, {1}},
        {"End then Up", -1, {0xff57, 0xff52}, true, 2, {2}},
        {"current row set by a click", 2, {}, true, 2, {2}},
        {"Home from the last row", 3, {0xff50}, true, 0, {0}},
        {"without the focus the row is still told, the focus is not", 1, {}, false, 1, {1}},
    };
    for (const Case& c : cases) {
        IdentityModel model(4, 1);
        KaListView* list = makeList(&model);
        auto* notes = new KeyRowNotingDelegate;
        list->setItemDelegate(notes);
        if (c.startRow >= 0)
            list->selectionModel()->setCurrentIndex(model.index(c.startRow, 0), true, true);
        for (int k : c.keys) {
            KeyEvent e = key(k);
            list->keyPressEvent(&e);
            EXPECT_TRUE(e.isAccepted()) << c.name;
        }
        // Set after the keys have been sent, because a list without the focus would not have
        // accepted them.
        list->setFocusState_(c.focus);
        EXPECT_EQ(list->keyRow(), c.keyRow) << c.name;
        paintCalls(*list);
        EXPECT_EQ(notes->currentRows, c.marked) << c.name;
        EXPECT_EQ(notes->focusShown, c.focus) << c.name;
        delete list;
    }

    IdentityModel other(4, 1);
    IdentityModel model(4, 1);
    KaListView* list = makeList(&model);
    // The index has a valid row number but belongs to another model. It counts as no current
    // index, so the key row is 0 and Down goes to row 1; taking over its row 3 would have kept the
    // list on the last row.
    list->selectionModel()->setCurrentIndex(other.index(3, 0), true, true);
    EXPECT_EQ(list->keyRow(), 0);
    KeyEvent down = key(0xff54);
    list->keyPressEvent(&down);
    EXPECT_EQ(list->selectionModel()->currentIndex().row, 1);
    IdentityModel empty(0, 1);
    list->setModel(&empty);
    EXPECT_EQ(list->keyRow(), -1);
}

TEST_F(ListViewTest, PaintsOnlyVisibleRowsAndNoneForZeroHeight) {
    IdentityModel model(1000, 1);
    KaListView* list = makeList(&model, 60);
    const auto calls = paintCalls(*list);
    // 388 px of 60 px rows: 7 rows (the 7th partly), each painted by the delegate.
    EXPECT_EQ(countPrefix(calls, "pushClipRect 6,6,174,388"), 1);
    // One row more than the seven that meet the viewport is tolerated, so the check does not
    // depend on how the lower edge is rounded.
    EXPECT_LE(countPrefix(calls, "drawText"), 8);
    EXPECT_GE(countPrefix(calls, "drawText"), 7);
    // With a height of 0 or less no row has any extent, so nothing is painted for it.
    list->setRowHeight(0);
    EXPECT_EQ(countPrefix(paintCalls(*list), "drawText"), 0);
    list->setRowHeight(-5);
    EXPECT_EQ(countPrefix(paintCalls(*list), "drawText"), 0);
}

TEST_F(ListViewTest, AbsurdModelsAndMarginsStayBounded) {
    struct Case {
        int rows;
        int margin;
    };
    // INT_MAX rows of 60 px would be about 129 billion px, far beyond int, so the scroll range is
    // capped at 1 << 30. The other cases check a negative count, a negative margin, and a margin
    // larger than the list itself.
    for (const Case& c : {Case{INT_MAX, 6}, Case{-5, 6}, Case{10, -50}, Case{10, 100000}}) {
        CountModel model(c.rows, 1);
        KaListView* list = makeList(&model);
        list->setContentMargin(c.margin);
        KaScrollBar* bar = list->verticalScrollBar();
        EXPECT_LE(bar->maximum(), 1 << 30);
        EXPECT_GE(bar->maximum(), 0);
        // Far beyond the ten-row models too; this and the calls after it have no result to compare
        // and must simply finish.
        list->ensureRowVisible(1 << 29);
        paintCalls(*list);
        MouseEvent p = press(20, 20);
        list->mousePressEvent(&p);
        KeyEvent end = key(0xff57);
        list->keyPressEvent(&end);
        delete list;
    }
}

TEST_F(ListViewTest, VariableHeightMetricsOfAHugeModelStayBoundedWithExactAnswers) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so the hooks are installed once in the process even if the test is repeated. The
    // function returns 0 when it could not install them.
    static const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
    ASSERT_NE(hooksInstalled, 0);
#endif
    // 16.7 million rows: one offset per row would take 128 MB.
    const int rows = 1 << 24;
    CountModel model(rows, 1);
    KaListView list(nullptr);
    list.resize(200, 400);
    list.setItemDelegate(new CyclingHeightDelegate());
    list.setUniformRowHeights(false);
#if defined(__SANITIZE_ADDRESS__)
    // Cleared before arming and disarmed right after setModel, so allocations by the set-up and by
    // later checks do not count.
    largestAllocation = 0;
    largestAllocationArmed = true;
#endif
    list.setModel(&model);
#if defined(__SANITIZE_ADDRESS__)
    largestAllocationArmed = false;
    // The hooks saw the cached table (about 8 MB), and nothing larger was taken.
    EXPECT_GE(largestAllocation.load(), std::size_t{4} << 20);
    EXPECT_LE(largestAllocation.load(), std::size_t{16} << 20);
#endif
    // The rows come to 5592405 cycles of 75 px plus one row of 20, which is 419430395 px. That is
    // below the cap of 1 << 30, so the height must be exact.
    EXPECT_EQ(list.contentHeight(), CyclingHeightDelegate::topOf(rows));
    // Rows at and between cached boundaries, each brought to the viewport's bottom edge.
    for (const int row : {0, 1, 2, 15, 16, 17, 1000001, 14000000, 14000002}) {
        // The rows are visited in rising order, so each lies below the viewport or is visible
        // already, and its bottom edge is what the view moves to. Row 15 ends at 395, which gives
        // a value of 7; rows 0 to 2 fit without scrolling.
        list.ensureRowVisible(row);
        const long long top = CyclingHeightDelegate::topOf(row);
        const long long bottom = CyclingHeightDelegate::topOf(row + 1);
        const long long value = list.verticalScrollBar()->value();
        if (bottom > 388) {
            EXPECT_EQ(value, bottom - 388) << row;
        }
        // Absolute positions need long long, but the difference to the scroll value is within the
        // viewport and fits an int.
        const int topY = static_cast<int>(6 + top - value);
        EXPECT_EQ(list.rowAt(20, topY), row) << row;
        EXPECT_EQ(list.rowAt(20, 6 + static_cast<int>(bottom - value) - 1), row) << row;
        // The pixel above belongs to the row before, provided it lies inside the viewport; a row
        // at the very top has no such pixel.
        if (row > 0 && topY > 6) {
            EXPECT_EQ(list.rowAt(20, topY - 1), row - 1) << row;
        }
    }
    // Exactly the rows the viewport meets are painted, once each.
    list.ensureRowVisible(1000001);
    const long long value = list.verticalScrollBar()->value();
    const auto calls = paintCalls(list);
    auto paintsOf = [&calls](long long row) {
        // The quotes are part of the search, so a shorter number does not match inside a longer
        // one.
        const std::string text = "'" + std::to_string(row) + "'";
        return std::count_if(calls.begin(), calls.end(), [&text](const std::string& c) {
            return c.rfind("drawText", 0) == 0 && c.find(text) != std::string::npos;
        });
    };
    int visible = 0;
    // Forty rows to both sides are more than enough, as at most about twenty rows of 20 px or more
    // meet the viewport; those further away must not be painted at all.
    for (long long row = 1000001 - 40; row <= 1000001 + 40; ++row) {
        // The lower edge is inclusive. Row 1000001 ends exactly at value + 388, so row 1000002
        // starts on that edge and counts as met, and the painter is expected to draw it.
        const bool meets =
            CyclingHeightDelegate::topOf(row + 1) > value && CyclingHeightDelegate::topOf(row) <= value + 388;
        visible += meets ? 1 : 0;
        EXPECT_EQ(paintsOf(row), meets ? 1 : 0) << row;
    }
    // Even if each row were 30 px high, 388 px would meet thirteen of them, so a smaller count
    // would mean that the loop above had checked too little.
    EXPECT_GE(visible, 13);
}

TEST_F(ListViewTest, IndexWidgetsArePlacedAndDroppedOnReset) {
    IdentityModel model(20, 1);
    KaListView* list = makeList(&model);
    auto* w = new KaWidget(nullptr);
    // Far too large on purpose: the list has to give the widget the size of its row, which the
    // checks below show.
    w->resize(500, 500);
    list->setIndexWidget(model.index(1, 0), w);
    KaPointer<KaWidget> guard(w);
    EXPECT_EQ(w->parent(), list);
    EXPECT_TRUE(w->getVisible());
    EXPECT_EQ(w->geometry().x, 6 + 8);
    // The row keeps 8 px free to the left and right of the widget and 8 px of its height, so the
    // widget becomes 158 x 52.
    EXPECT_EQ(w->width, 188 - 16 - 14); // scroll bar shown: viewport 174
    EXPECT_EQ(w->height, 60 - 8);
    auto* foreign = new KaWidget(nullptr);
    KaPointer<KaWidget> foreignGuard(foreign);
    IdentityModel other(2, 1);
    // The list takes charge of the widget even when it cannot place it. An index of another model
    // has no row here, so the widget is destroyed at once, and a caller must not use it
    // afterwards.
    list->setIndexWidget(other.index(0, 0), foreign);
    EXPECT_TRUE(foreignGuard.isNull());
    // The reset destroys the placed widget as well, since its index may now name a different row;
    // the guard turns null with it.
    model.reverse();
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(list->indexWidgets().empty());
}

// A dark list (the console's e-mail suggestions): rows take the sheet's text colour,
// readable on the sheet's fill, not the built-in dark ink.
TEST_F(ListViewTest, RowsTakeTheSheetsTextColour) {
    IdentityModel model(3, 1);
    KaListView* list = makeList(&model, 28);
    list->setStyleSheet("KaListView { background-color: rgb(16, 31, 40); border-color: rgb(47, 72, 82); "
                        "border-width: 1px; border-radius: 10px; color: rgb(224, 231, 233); }");
    // Row 0 becomes the selected current row, which is drawn in its own text colour and so is the
    // one exception to the sheet's colour below.
    list->selectionModel()->setCurrentIndex(model.index(0, 0), true, true);
    const auto calls = paintCalls(*list);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].rfind("fillRoundedRect 0,0,200,400 r10 #16.31.40 #47.72.82 1", 0), 0u) << calls[0];
    int rows = 0;
    for (const std::string& call : calls) {
        if (call.rfind("drawText", 0) != 0)
            continue;
        ++rows;
        if (call.find("'r0c0'") != std::string::npos)
            EXPECT_NE(call.find("#30.64.175"), std::string::npos) << "the current row keeps its pair: " << call;
        else
            EXPECT_NE(call.find("#224.231.233"), std::string::npos) << call;
    }
    // Without this count the loop would also pass if no text had been painted at all.
    EXPECT_EQ(rows, 3);
    EXPECT_GE(kalyx::test::kaContrastRatio({224, 231, 233}, {16, 31, 40}), kalyx::test::kMinimumTextContrast);
}

} // namespace
