/*
 * Drives a table view the way a window would, by building mouse, key and wheel events and calling
 * the handlers directly, then checks geometry, selection, model writes and recorded paint calls.
 * Tables come from makeTable, which fixes the size and focus so that expected pixels can be worked
 * out by hand from a 6 px frame, a 32 px header, 26 px rows and 160 px columns. Editing tests
 * install a delegate that counts commits, and their models record which rows were written. Closing
 * an editor on focus loss is deferred, so those tests pump the event loop before they look at the
 * result. Unless a test deletes its table, the local model goes out of scope first and the view
 * outlives it.
 */
#include "ItemViewTestSupport.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/views/KaTableView.h"

#include <climits>

using namespace kalyx::test;

namespace {

// Line-edit editors over the cell; every write is logged with the current row seen
// at that moment.
class LineEditDelegate : public KaStyledItemDelegate {
public:
    KaWidget* createEditor(KaWidget* parent, const KaStyleOptionViewItem&, const KaModelIndex&) const override {
        return new KaLineEdit(parent);
    }
    // Reads through the model the index belongs to, so over a proxy the editor is filled with the
    // proxy's value and needs no mapping here.
    void setEditorData(KaWidget* editor, const KaModelIndex& index) const override {
        static_cast<KaLineEdit*>(editor)->setText(index.model->data(index, EditRole).toString());
    }
    void setModelData(KaWidget* editor, KaAbstractItemModel* model, const KaModelIndex& index) const override {
        ++commits;
        model->setData(index, KaAny(static_cast<KaLineEdit*>(editor)->getText()), EditRole);
    }
    void updateEditorGeometry(KaWidget* editor, const KaStyleOptionViewItem& option,
                              const KaModelIndex&) const override {
        editor->setGeometry(option.rect.x, option.rect.y, option.rect.width, option.rect.height);
    }
    // Counts calls to setModelData, whether or not the model accepted the value. It is mutable
    // because the delegate interface makes that method const.
    mutable int commits = 0;
};

// Tables are parented to the root member, which is destroyed after a test body's locals. A test
// that puts its model in a loop body therefore deletes the table itself before the model goes.
class TableViewTest : public ViewFixture {
protected:
    KaTableView* makeTable(KaAbstractItemModel* model, int w = 600, int h = 400) {
        auto* table = new KaTableView(&root);
        // Stretching would widen the last column to fill the view and break the arithmetic that
        // relies on 160 px columns and exact content widths.
        table->header()->setStretchLastSection(false);
        table->setModel(model);
        table->resize(w, h);
        // Sets the focus state directly, with no window involved. The focus ring tests count on it
        // being on from the start.
        table->setFocusState_(true);
        return table;
    }
    // The centre of a cell without scrolling (header 32, rows 26, columns 160).
    static int cellX(int column) { return 6 + column * 160 + 20; }
    // Ten pixels below the row's top edge, clear of the resize band that starts at pixel 23 of a
    // row: cellY(2) = 6 + 32 + 52 + 10 = 100.
    static int cellY(int row) { return 6 + 32 + row * 26 + 10; }
    KaWidget root{nullptr};
};

// Each bar takes room from the other axis, so one appearing can force the other. The cases sit on
// both sides of each limit by a single pixel.
TEST_F(TableViewTest, ScrollBarsFollowContentWidth) {
    struct Case {
        int rows, width;
        bool horizontal, vertical;
    };
    // 400 px wide: W = 388; 200 px high: H = 188.
    for (const Case& c : {Case{2, 388, false, false}, Case{2, 389, true, false}, Case{6, 389, true, true},
                          Case{10, 374, false, true}, Case{10, 375, true, true}}) {
        IdentityModel model(c.rows, 1);
        KaTableView* table = makeTable(&model, 400, 200);
        table->setColumnWidth(0, c.width);
        EXPECT_EQ(table->horizontalScrollBar()->getVisible(), c.horizontal) << c.rows << " " << c.width;
        EXPECT_EQ(table->verticalScrollBar()->getVisible(), c.vertical) << c.rows << " " << c.width;
        delete table;
    }
    IdentityModel ten(10, 1);
    KaTableView* table = makeTable(&ten, 400, 200);
    // Ten rows are 260 px and the body shows 156, so the last scroll position is 260 - 156 = 104.
    // The default 160 px column leaves the horizontal bar away.
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 104);
}

// Checks the edges of what counts as a cell: the header, the frame and the empty strip right of
// the last column all give an invalid index.
TEST_F(TableViewTest, HitTestingAndResizeBand) {
    IdentityModel model(10, 3);
    KaTableView* table = makeTable(&model, 500, 400); // 3 x 160 = 480 = Wv + ... no bars
    const int wv = 500 - 12;
    struct Case {
        int x, y, row, column;
    };
    // Columns start at x = 6 and cover 480 px, so 6 + 479 = 485 is the last pixel of column 2,
    // while wv + 6 = 494 falls in the empty strip. In y, 38 is the first pixel of row 0 and 38 +
    // 26 the first of row 1.
    for (const Case& c : {Case{20, 20, -1, -1}, Case{5, 50, -1, -1}, Case{6, 50, 0, 0}, Case{wv + 7, 50, -1, -1},
                          Case{wv + 6, 50, -1, -1}, Case{6 + 479, 38, 0, 2}, Case{20, 38 + 26, 1, 0}}) {
        const KaModelIndex i = table->indexAt_(c.x, c.y);
        EXPECT_EQ(i.isValid() ? i.row : -1, c.row) << c.x << "," << c.y;
        EXPECT_EQ(i.isValid() ? i.column : -1, c.column) << c.x << "," << c.y;
    }
    // The last column reaches the right edge: x = Wv + 6 still hits it.
    table->setColumnWidth(2, 169);
    // The widths now add up to 160 + 160 + 169 = 489. Offset 488 from the first column is the last
    // pixel of column 2, just where the earlier loop found nothing.
    EXPECT_EQ(table->indexAt_(wv + 6, 50).column, 2);
    // The band is the lowest three pixels of a row, offsets 23 to 25. Offset 26 is already the top
    // of row 1, 259 is the last pixel of row 9 (259 % 26 = 25), and 260 lies below all rows and
    // must not match.
    for (int yy : {22, 23, 24, 25, 26 * 10 - 1, 26 * 10})
        EXPECT_EQ(table->hitRowResizeHandle_(50, 38 + yy), yy % 26 >= 23 && yy < 260) << yy;
}

// A second click on the same section flips the order, and a click on another section starts again
// at ascending. The model records each sort call, so the order of the calls is checked as well as
// the final indicator.
TEST_F(TableViewTest, HeaderClicksSortAscDescAsc) {
    IdentityModel model(3, 3);
    KaTableView* table = makeTable(&model);
    for (int section : {1, 1, 2})
        table->header()->sectionClicked(section);
    ASSERT_EQ(model.sorts.size(), 3u);
    EXPECT_EQ(model.sorts[0], std::make_pair(1, AscendingOrder));
    EXPECT_EQ(model.sorts[1], std::make_pair(1, DescendingOrder));
    EXPECT_EQ(model.sorts[2], std::make_pair(2, AscendingOrder));
    EXPECT_EQ(table->header()->sortIndicatorSection(), 2);
    table->setSortingEnabled(false);
    EXPECT_FALSE(table->header()->isSortIndicatorShown());
    EXPECT_EQ(table->header()->sortIndicatorSection(), -1);
    // With sorting off the click must not reach the model, so the count stays at the three sorts
    // made before.
    table->header()->sectionClicked(0);
    EXPECT_EQ(model.sorts.size(), 3u);
}

// Current cell, selection, anchor and cell widget belong to the item, not to the row number.
// Sorting c, a, b ascending takes "c" from row 0 to row 2, and all four must arrive there with it.
TEST_F(TableViewTest, StandardModelSortKeepsCurrentSelectionAndWidgets) {
    KaStandardItemModel model;
    model.setColumnCount(2);
    for (const char* name : {"c", "a", "b"})
        model.appendRow(new KaStandardItem(name));
    KaTableView* table = makeTable(&model);
    MouseEvent p = press(cellX(1), cellY(0)); // row "c"
    table->mousePressEvent(&p);
    auto* w = new KaWidget(nullptr);
    table->setIndexWidget(model.index(0, 1), w);
    table->header()->sectionClicked(0); // ascending: a, b, c
    KaItemSelectionModel* sel = table->selectionModel();
    EXPECT_EQ(sel->currentIndex().row, 2);
    EXPECT_EQ(sel->currentIndex().column, 1);
    // Compares row numbers only; the column of the current cell is checked separately above.
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), std::vector<int>{2});
    EXPECT_EQ(sel->anchorIndex().row, 2);
    EXPECT_EQ(table->indexWidget(model.index(2, 1)), w);
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "c");
}

// Each keystroke commits at once, so the model follows the text while the editor stays open.
// Losing the focus then closes the editor from the event loop and not inside the focus call.
TEST_F(TableViewTest, EditingWritesEveryKeyAndClosesOnFocusLoss) {
    IdentityModel model(5, 3);
    KaTableView* table = makeTable(&model);
    auto* delegate = new LineEditDelegate;
    table->setItemDelegate(delegate);
    MouseEvent dc = doubleClick(cellX(1), cellY(2));
    table->mouseDoubleClickEvent(&dc);
    auto* editor = dynamic_cast<KaLineEdit*>(table->editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getText(), "r2c1");
    EXPECT_TRUE(editor->getFocus());
    // The new text is appended to the loaded "r2c1", one commit per key: three commits and
    // "r2c1xyz" at the end.
    for (int ch : {'x', 'y', 'z'}) {
        KeyEvent k = key(ch);
        k.text = ch;
        k.hasText = true;
        editor->keyPressEvent(&k);
    }
    EXPECT_EQ(delegate->commits, 3);
    EXPECT_EQ(model.text(2, 1), "r2c1xyz");
    EXPECT_EQ(table->editor(), editor);
    // The guarded pointer turns null when the widget is destroyed, which lets the test wait for
    // that without touching a dead editor.
    KaPointer<KaWidget> guard(editor);
    editor->setFocusState_(false);
    EXPECT_EQ(table->editor(), editor); // not in the same turn
    ASSERT_TRUE(pumpUntil(app, [&] { return guard.isNull(); }));
    EXPECT_EQ(table->editor(), nullptr);
    EXPECT_EQ(delegate->commits, 4); // the close commits once more
}

// A press on another cell must finish the open edit first. Otherwise code reacting to the
// selection change would read the model without the last edit.
TEST_F(TableViewTest, PressElsewhereCommitsBeforeSelectionMoves) {
    IdentityModel model(5, 3);
    KaTableView* table = makeTable(&model);
    auto* delegate = new LineEditDelegate;
    table->setItemDelegate(delegate);
    ASSERT_TRUE(table->edit(model.index(1, 0)));
    static_cast<KaLineEdit*>(table->editor())->setText("typed");
    // Taken after setText, which commits by itself, so the later comparison proves that the press
    // adds a commit of its own.
    const int before = delegate->commits;
    // Receives the model's write count at the moment the selection changes. The start value -1
    // makes the final comparison fail if the signal never comes.
    int currentAtSelection = -1;
    KaObject::connect(table->selectionModel(), &KaItemSelectionModel::selectionChanged,
                      [&] { currentAtSelection = model.writes; });
    MouseEvent p = press(cellX(2), cellY(3));
    table->mousePressEvent(&p);
    EXPECT_EQ(table->editor(), nullptr);
    EXPECT_EQ(model.text(1, 0), "typed");
    EXPECT_GT(delegate->commits, before);
    EXPECT_EQ(currentAtSelection, model.writes); // the write came before the selection moved
    EXPECT_EQ(table->selectionModel()->currentIndex().row, 3);
}

// The same key on the same cell is tried twice, with only the model's editable flag changed in
// between. When no editor can open, the event stays unaccepted so that it can go on to a parent.
TEST_F(TableViewTest, ReturnOpensOnlyEditableCells) {
    IdentityModel model(3, 2);
    KaTableView* table = makeTable(&model);
    table->setItemDelegate(new LineEditDelegate);
    table->selectionModel()->setCurrentIndex(model.index(1, 1), false, false);
    model.editable = false;
    KeyEvent ro = key(0xff0d);
    table->keyPressEvent(&ro);
    EXPECT_FALSE(ro.isAccepted());
    EXPECT_EQ(table->editor(), nullptr);
    model.editable = true;
    KeyEvent rw = key(0xff0d);
    table->keyPressEvent(&rw);
    EXPECT_TRUE(rw.isAccepted());
    EXPECT_NE(table->editor(), nullptr);
    EXPECT_EQ(table->editingIndex(), model.index(1, 1));
}

// Escape from the cell editor, as the window delivers it: to the editor, which leaves
// it, then up to the view, which closes the editor and takes the focus back.
TEST_F(TableViewTest, EscapeClosesTheCellEditor) {
    IdentityModel model(3, 2);
    KaTableView* table = makeTable(&model);
    table->setItemDelegate(new LineEditDelegate);
    ASSERT_TRUE(table->edit(model.index(1, 1)));
    KaPointer<KaWidget> editor(table->editor());
    ASSERT_TRUE(editor->getFocus());
    KeyEvent first = key(0xff1b);
    // The editor must leave Escape unaccepted. The window's step up to the view is then played by
    // hand with a second event, because sending to the editor reaches only the editor here.
    KaCoreApplication::sendEvent(editor.data(), &first);
    EXPECT_FALSE(first.isAccepted());
    KeyEvent escape = key(0xff1b);
    table->keyPressEvent(&escape);
    EXPECT_TRUE(escape.isAccepted());
    // No event loop runs in between: unlike the close on focus loss, Escape has destroyed the
    // editor by the time the handler returns.
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(table->editor(), nullptr);
    EXPECT_TRUE(table->getFocus());
    KeyEvent again = key(0xff1b);
    table->keyPressEvent(&again);
    EXPECT_FALSE(again.isAccepted()) << "without an editor Escape travels on (a dialog closes)";
}

// The table is a stop of Tab like the other controls; with the focus its keys open the
// current cell's editor (F2, Return, keypad Enter; nothing for another key), an editor
// closed with the focus in it gives the focus back to the view, and the current row wears
// a ring while the view shows its focus.
TEST_F(TableViewTest, KeysEditTheCurrentCellAndTheFocusReturnsToTheRingedRow) {
    IdentityModel model(3, 2);
    KaTableView* table = makeTable(&model);
    EXPECT_EQ(table->getFocusPolicy(), FocusPolicyEnum::Strong);
    table->setItemDelegate(new LineEditDelegate);
    struct Case {
        const char* name;
        int key;
        bool opens;
    };
    for (const Case& c : {Case{"F2", 0xffbf, true}, Case{"Return", 0xff0d, true}, Case{"keypad Enter", 0xff8d, true},
                          Case{"F3", 0xffc0, false}}) {
        SCOPED_TRACE(c.name);
        // Every round starts from the same state, since a key opens the editor only on the view's
        // current cell and the previous round may have moved the focus into an editor.
        table->requestFocusOwnership_();
        table->selectionModel()->setCurrentIndex(model.index(2, 1), true, true);
        KeyEvent e = key(c.key);
        table->keyPressEvent(&e);
        EXPECT_EQ(e.isAccepted(), c.opens);
        // An assertion and not an expectation, because the lines below use the editor and would
        // dereference null.
        ASSERT_EQ(table->editor() != nullptr, c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(table->editingIndex(), model.index(2, 1));
        ASSERT_TRUE(table->editor()->getFocus());
        table->commitAndCloseEditor_(true);
        EXPECT_EQ(table->editor(), nullptr);
        EXPECT_TRUE(table->getFocus()) << "the focus went nowhere with the closed editor";
    }
    // Finds ringed rows in the recorded paint calls. The ring is a 2 px rectangle set one pixel
    // inside the row, so row 2 gives y = cellY(2) - 9 = 91 while the row itself starts at 90. The
    // comma after the number keeps a longer y with the same leading digits from matching.
    const auto ringedRows = [&] {
        std::vector<int> rows;
        for (const std::string& call : paintCalls(*table))
            if (call.rfind("drawRect", 0) == 0 && call.find("#37.99.235 2") != std::string::npos)
                for (int row = 0; row < 3; ++row)
                    if (call.rfind("drawRect 7," + std::to_string(cellY(row) - 9) + ",", 0) == 0)
                        rows.push_back(row);
        return rows;
    };
    // The last case opened nothing and left the current cell alone, so the ring is still on row 2
    // from the loop.
    EXPECT_EQ(ringedRows(), std::vector<int>{2});
    KeyEvent up = key(0xff52);
    table->keyPressEvent(&up);
    EXPECT_EQ(ringedRows(), std::vector<int>{1});
    table->setFocusState_(false);
    EXPECT_TRUE(ringedRows().empty());
}

// The focus always shows: without a current row the first row, where the keys start,
// wears the ring; a table without rows rings its body (388 - 32 high, 588 wide, inside).
TEST_F(TableViewTest, AFocusedTableWithoutACurrentRowStillShowsItsFocus) {
    IdentityModel model(3, 2);
    KaTableView* table = makeTable(&model);
    // Keeps only the shape and rectangle of each ring. "drawRect " is nine characters long, so the
    // search from position 9 finds the space after the coordinates and the colour is cut off.
    const auto rings = [&] {
        std::vector<std::string> found;
        for (const std::string& call : paintCalls(*table))
            if (call.rfind("drawRect", 0) == 0 && call.find("#37.99.235 2") != std::string::npos)
                found.push_back(call.substr(0, call.find(' ', 9)));
        return found;
    };
    // The body is 588 px wide and a row 26 px high. One pixel is taken off each side, which leaves
    // 586 x 24.
    const auto rowRing = [&](int row) { return "drawRect 7," + std::to_string(cellY(row) - 9) + ",586,24"; };
    ASSERT_FALSE(table->selectionModel()->currentIndex().isValid());
    EXPECT_EQ(rings(), std::vector<std::string>{rowRing(0)});
    KeyEvent down = key(0xff54);
    table->keyPressEvent(&down);
    // Without a current row, Down counts from row 0, the one that wore the ring, and so lands on
    // row 1.
    EXPECT_EQ(rings(), std::vector<std::string>{rowRing(1)});

    IdentityModel empty(0, 2);
    table->setModel(&empty);
    // With no rows the ring goes round the whole body, again one pixel inside: 588 - 2 = 586 wide
    // and 356 - 2 = 354 high.
    EXPECT_EQ(rings(), std::vector<std::string>{"drawRect 7,39,586,354"});
    table->setFocusState_(false);
    EXPECT_TRUE(rings().empty());
}

// The cases form one sequence, each starting from the cell where the one before ended, so their
// order matters.
TEST_F(TableViewTest, NavigationKeysAndSelectAll) {
    IdentityModel model(5, 3);
    KaTableView* table = makeTable(&model);
    KaItemSelectionModel* sel = table->selectionModel();
    sel->setCurrentIndex(model.index(4, 1), false, false);
    struct Case {
        int key;
        bool shift;
        bool accepted;
        int row, column;
    };
    // Down on the last row and the second 0xff53 in the last column stay where they are but are
    // still accepted; only 0xff63 is left unhandled. The last three steps go from row 0 to row 1
    // and then extend with Shift to row 3.
    for (const Case& c :
         {Case{0xff54, false, true, 4, 1}, Case{0xff50, false, true, 0, 1}, Case{0xff57, false, true, 4, 1},
          Case{0xff63, false, false, 4, 1}, Case{0xff53, false, true, 4, 2}, Case{0xff53, false, true, 4, 2},
          Case{0xff50, false, true, 0, 2}, Case{0xff54, false, true, 1, 2}, Case{0xff54, true, true, 2, 2},
          Case{0xff54, true, true, 3, 2}}) {
        KeyEvent e = key(c.key, c.shift);
        table->keyPressEvent(&e);
        EXPECT_EQ(e.isAccepted(), c.accepted) << std::hex << c.key;
        EXPECT_EQ(sel->currentIndex().row, c.row) << std::hex << c.key;
        EXPECT_EQ(sel->currentIndex().column, c.column) << std::hex << c.key;
    }
    // Row 1 was the last row reached without Shift, so it is the anchor, and the two Shift steps
    // select rows 1 to 3.
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sel->anchorIndex().row, 1);
    KeyEvent all = key('A', false, true);
    table->keyPressEvent(&all);
    EXPECT_EQ(rowsOf(sel->selectedIndexes()), (std::vector<int>{0, 1, 2, 3, 4}));
    // Select all leaves the current cell on row 3 and moves only the anchor, to the first cell.
    EXPECT_EQ(sel->currentIndex().row, 3);
    EXPECT_EQ(sel->anchorIndex(), model.index(0, 0));
}

// A page is the rows the 600 x 400 table's body shows: (388 - 32) / 26 = 13. The
// modifiers act as on the arrows; Ctrl with a page key belongs to an enclosing tab widget.
TEST_F(TableViewTest, PageKeysMoveAPageAndCtrlHomeAndEndReachTheEnds) {
    constexpr int kPageUp = 0xff55, kPageDown = 0xff56, kHome = 0xff50, kEnd = 0xff57;
    struct Case {
        const char* name;
        int start;
        std::vector<KeyStroke> keys;
        bool accepted;
        int row;
        std::vector<int> selected;
    };
    // With 13 rows a page and 40 rows in all, 35 + 13 = 48 is cut to 39 and 7 - 13 to 0. Shift
    // from row 20 reaches 20 - 13 = 7 and selects both ends, fourteen rows.
    const Case cases[] = {
        {"PageDown moves thirteen rows", 0, {{kPageDown}}, true, 13, {13}},
        {"PageDown then PageUp comes back", 5, {{kPageDown}, {kPageUp}}, true, 5, {5}},
        {"PageUp stops at the first row", 7, {{kPageUp}}, true, 0, {0}},
        {"PageDown stops at the last row", 35, {{kPageDown}}, true, 39, {39}},
        {"Shift+PageUp extends the selection",
         20,
         {{kPageUp, true}},
         true,
         7,
         {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"Ctrl+PageDown is left to the parents", 5, {{kPageDown, false, true}}, false, 5, {5}},
        {"Ctrl+PageUp is left to the parents", 20, {{kPageUp, false, true}}, false, 20, {20}},
        {"Ctrl+End moves the current row alone to the last", 5, {{kEnd, false, true}}, true, 39, {5}},
        {"Ctrl+Home moves the current row alone to the first", 20, {{kHome, false, true}}, true, 0, {20}},
    };
    for (const Case& c : cases) {
        IdentityModel model(40, 3);
        KaTableView* table = makeTable(&model);
        KaItemSelectionModel* sel = table->selectionModel();
        // Selection, current cell and anchor are set one by one. The Ctrl cases need a selection
        // that can be seen to stay put, and the Shift case needs an anchor to extend from. The
        // current cell is in column 1 to show that paging keeps the column.
        sel->setSelectedIndexes({model.index(c.start, 0)});
        sel->setCurrentIndex(model.index(c.start, 1), false, false);
        sel->setAnchorIndex(model.index(c.start, 0));
        EXPECT_EQ(pressKeys(*table, c.keys), c.accepted) << c.name;
        EXPECT_EQ(sel->currentIndex().row, c.row) << c.name;
        EXPECT_EQ(sel->currentIndex().column, 1) << c.name;
        EXPECT_EQ(rowsOf(sel->selectedIndexes()), c.selected) << c.name;
        delete table;
    }
}

// The drag changes the height shared by all rows, counted from where the press landed, and stops
// at a lower limit of 18.
TEST_F(TableViewTest, RowResizeDragKeepsAtLeast18) {
    IdentityModel model(5, 2);
    KaTableView* table = makeTable(&model);
    // Gives y = 62, offset 24 in row 0 and so within its three-pixel band. Moving 14 px down makes
    // 26 + 14 = 40; moving 100 px up would give -74 and is held at 18.
    const int y = 38 + 26 - 2; // lowest band of row 0
    MouseEvent p = press(50, y);
    table->mousePressEvent(&p);
    ASSERT_TRUE(table->isRowResizing());
    MouseEvent down = move(50, y + 14);
    table->mouseMoveEvent(&down);
    EXPECT_EQ(table->rowHeight(), 40);
    MouseEvent up = move(50, y - 100);
    table->mouseMoveEvent(&up);
    EXPECT_EQ(table->rowHeight(), 18);
    MouseEvent r = release(50, y);
    table->mouseReleaseEvent(&r);
    EXPECT_FALSE(table->isRowResizing());
}

// The distance is the sum of the horizontal and vertical parts: 3 + 2 = 5 is not yet a drag, 3 + 3
// = 6 is. A straight-line measure would put the second point at about 4.2 and start nothing.
TEST_F(TableViewTest, DragNeedsMoreThanFivePixels) {
    IdentityModel model(5, 2);
    KaTableView* table = makeTable(&model);
    table->setDragEnabled(true);
    std::vector<std::string> log;
    KaObject::connect(table, &KaTableView::dragStarted, [&](const KaModelIndex&) { log.push_back("started"); });
    KaObject::connect(table, &KaTableView::dragMoved, [&](const KaModelIndex&, int, int) { log.push_back("moved"); });
    MouseEvent p = press(cellX(0), cellY(1));
    table->mousePressEvent(&p);
    MouseEvent five = move(cellX(0) + 3, cellY(1) + 2);
    table->mouseMoveEvent(&five);
    EXPECT_TRUE(log.empty());
    MouseEvent six = move(cellX(0) + 3, cellY(1) + 3);
    table->mouseMoveEvent(&six);
    // The move that crosses the threshold reports both signals, the start first, so a listener
    // does not lose that first position.
    EXPECT_EQ(log, (std::vector<std::string>{"started", "moved"}));
    MouseEvent r = release(0, 0);
    table->mouseReleaseEvent(&r);
    EXPECT_FALSE(table->isDragActive());
}

// The view fits a cell widget into its cell with a margin of 8 px at the sides and 4 px above and
// below, whatever size it had. That turns 500 x 500 into 144 x 18.
TEST_F(TableViewTest, IndexWidgetsAreFittedMovedAndHidden) {
    IdentityModel model(30, 3);
    KaTableView* table = makeTable(&model);
    auto* big = new KaWidget(nullptr);
    big->resize(500, 500);
    table->setIndexWidget(model.index(1, 1), big);
    EXPECT_EQ(big->width, 160 - 16);
    EXPECT_EQ(big->height, 26 - 8);
    EXPECT_EQ(big->geometry().x, 6 + 160 + 8);
    EXPECT_EQ(big->geometry().y, 38 + 26 + 4);
    EXPECT_TRUE(big->getVisible());
    // Moving the widget to another cell drops the old entry without destroying it.
    KaPointer<KaWidget> guard(big);
    table->setIndexWidget(model.index(2, 0), big);
    EXPECT_FALSE(guard.isNull());
    EXPECT_EQ(table->indexWidgets().size(), 1u);
    EXPECT_EQ(table->indexWidget(model.index(1, 1)), nullptr);
    // Half scrolled out of view: hidden.
    table->verticalScrollBar()->setValue(26 * 2 + 13);
    EXPECT_FALSE(big->getVisible());
    // Deleted by its owner: the entry reads null and nothing crashes.
    delete big;
    paintCalls(*table);
    table->updateIndexWidgetsGeometry();
    IdentityModel other(1, 1);
    auto* foreign = new KaWidget(nullptr);
    KaPointer<KaWidget> foreignGuard(foreign);
    // The index belongs to another model, so the view cannot place the widget. It has taken
    // ownership all the same and destroys it at once.
    table->setIndexWidget(other.index(0, 0), foreign);
    EXPECT_TRUE(foreignGuard.isNull());
}

// The console's rules editor: a proxy over a flat model whose rows carry identities.
class ProxiedEditingTest : public TableViewTest {
protected:
    // The model is declared before the proxy, so it is built first and destroyed last, and the
    // proxy never outlives its source.
    ProxiedEditingTest() : model(6, 2) {
        proxy.setSourceModel(&model);
        table = makeTable(&proxy);
        delegate = new LineEditDelegate;
        table->setItemDelegate(delegate);
    }
    IdentityModel model;
    KaSortFilterProxyModel proxy;
    KaTableView* table = nullptr;
    LineEditDelegate* delegate = nullptr;
};

// Each text change writes through the proxy to the source model. The data change that comes back
// must not close the editor, move the current cell or alter the selection, or typing would stop
// after one character.
TEST_F(ProxiedEditingTest, TypingKeepsEditorCurrentCellAndSelection) {
    MouseEvent p = press(cellX(1), cellY(2));
    table->mousePressEvent(&p);
    ASSERT_TRUE(table->edit(proxy.index(2, 1)));
    auto* editor = static_cast<KaLineEdit*>(table->editor());
    for (const char* text : {"a", "ab", "abc"})
        editor->setText(text);
    EXPECT_EQ(delegate->commits, 3);
    EXPECT_EQ(table->editor(), editor);
    EXPECT_EQ(table->editingIndex().row, 2);
    EXPECT_EQ(table->selectionModel()->currentIndex(), proxy.index(2, 1));
    EXPECT_EQ(rowsOf(table->selectionModel()->selectedIndexes()), std::vector<int>{2});
    EXPECT_EQ(model.text(2, 1), "abc");
    EXPECT_EQ(model.writtenRows, (std::vector<int>{2, 2, 2}));
}

// Cell texts have the form "r3c1", so the filter "c1" on column 1 lets all six rows through at
// first. Writing "gone" removes the edited row in the middle of its own commit and leaves five.
TEST_F(ProxiedEditingTest, EditFilteringItsOwnRowOutClosesTheEditor) {
    proxy.setFilterKeyColumn(1);
    proxy.setFilterFixedString("c1");
    ASSERT_TRUE(table->edit(proxy.index(3, 1)));
    KaPointer<KaWidget> guard(table->editor());
    static_cast<KaLineEdit*>(table->editor())->setText("gone");
    // The view forgets the editor at once, but the widget is destroyed later from the event loop,
    // since its own text change is still running when the row disappears.
    EXPECT_EQ(table->editor(), nullptr);
    EXPECT_FALSE(table->editingIndex().isValid());
    EXPECT_EQ(proxy.rowCount(), 5);
    ASSERT_TRUE(pumpUntil(app, [&] { return guard.isNull(); }));
    // Just one write, to row 3. A further commit on closing would land in whichever item has moved
    // up into that row.
    EXPECT_EQ(model.writtenRows, std::vector<int>{3});
}

// A reset can put another item under the edited row number, so the view drops the editor without
// committing.
TEST_F(ProxiedEditingTest, ResetWithOpenEditorWritesNowhere) {
    ASSERT_TRUE(table->edit(proxy.index(1, 0)));
    model.reverse(); // row 1 now holds another item
    EXPECT_EQ(table->editor(), nullptr);
    // Runs whatever was queued by the close, to show that no late commit follows the reset.
    pumpIdle(app);
    EXPECT_EQ(model.writes, 0);
    model.rebuild(); // destroyed items: nothing to follow, nothing written
    EXPECT_EQ(model.writes, 0);
}

// A check box has no typing phase, so its toggle is committed straight away and not on focus loss.
TEST_F(ProxiedEditingTest, CheckBoxWritesItsToggleAtOnce) {
    class BoxDelegate : public KaStyledItemDelegate {
    public:
        KaWidget* createEditor(KaWidget* parent, const KaStyleOptionViewItem&, const KaModelIndex&) const override {
            return new KaCheckBox(parent);
        }
        void setModelData(KaWidget* editor, KaAbstractItemModel* model, const KaModelIndex& index) const override {
            model->setData(
                index,
                KaAny(KaString(static_cast<KaCheckBox*>(editor)->checkState() == KaCheckBox::Checked ? "on" : "off")));
        }
    };
    table->setItemDelegate(new BoxDelegate);
    ASSERT_TRUE(table->edit(proxy.index(4, 1)));
    KaPointer<KaWidget> box(table->editor());
    static_cast<KaCheckBox*>(table->editor())->setCheckState(KaCheckBox::Checked);
    EXPECT_EQ(model.text(4, 1), "on");
    model.reverse(); // before the deferred close
    ASSERT_TRUE(pumpUntil(app, [&] { return box.isNull(); }));
    // The write from the toggle remains the only one. By the time the editor is destroyed the rows
    // are reversed, and another commit by row number would hit a different item.
    EXPECT_EQ(model.writtenRows, std::vector<int>{4});
}

// The deferred close is still queued when its view is deleted. Running the loop afterwards must
// neither touch the deleted view nor write to the model.
TEST_F(ProxiedEditingTest, DestroyingTheViewWithADeferredCommitPending) {
    ASSERT_TRUE(table->edit(proxy.index(0, 0)));
    table->editor()->setFocusState_(false); // schedules the deferred close
    delete table;
    pumpIdle(app);
    EXPECT_EQ(model.writes, 0);
}

// Cells whose internal pointers come from a grid of item numbers (0 = none), so a reset
// can put one item anywhere, several times or nowhere.
class ItemGridModel : public KaAbstractItemModel {
public:
    explicit ItemGridModel(std::vector<std::vector<int>> grid) : grid_(std::move(grid)) {}
    void resetTo(std::vector<std::vector<int>> grid) {
        // The grid is replaced before the signal, so that a listener asking for indexes during the
        // reset already sees the new layout.
        grid_ = std::move(grid);
        modelReset();
    }
    // Only the address serves as the item's identity; the byte behind it is not used. Numbers must
    // stay within 1 to 15 to fall inside items_, and 0 stands for a cell with no item.
    void* item(int number) const { return number == 0 ? nullptr : const_cast<char*>(&items_[number]); }
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return {};
        return KaModelIndex(row, column, item(grid_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]),
                            this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return {}; }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(grid_.size());
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override {
        return grid_.empty() ? 0 : static_cast<int>(grid_.front().size());
    }
    KaAny data(const KaModelIndex&, int = DisplayRole) const override { return {}; }

private:
    std::vector<std::vector<int>> grid_;
    char items_[16] = {};
};

// After a reset the current cell goes to its item's first cell in its own column, else to
// the item's first cell row by row, else nowhere; the selection follows the same rule in
// column 0.
TEST_F(TableViewTest, ResetFindsEachItemsFirstCellInItsColumnThenRowByRow) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> after;
        int currentRow, currentColumn; // -1: none
        int selectedRow;               // -1: none
    };
    // In the first case item 7 is at (0, 0) and (3, 1): the current cell keeps column 1 and goes
    // to row 3, while the selection looks in column 0 and finds row 0. In the second, column 0
    // holds no 7, so the selection falls back to the row-by-row search and takes row 1. In the
    // third the current cell falls back to (2, 2), and the selection finds (3, 0).
    const std::vector<Case> cases = {
        {"own column wins over an earlier row", {{7, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 7, 0}}, 3, 1, 0},
        {"first of two in the column", {{0, 0, 0}, {0, 7, 0}, {0, 0, 0}, {0, 7, 0}}, 1, 1, 1},
        {"moved out of its column", {{0, 0, 0}, {0, 0, 0}, {0, 0, 7}, {7, 0, 0}}, 2, 2, 3},
        {"gone", {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}, {0, 0, 0}}, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // Item 7 fills row 2 at first; the current cell is (2, 1) and row 2 is selected.
        ItemGridModel model({{1, 1, 1}, {2, 2, 2}, {7, 7, 7}, {3, 3, 3}});
        KaTableView* table = makeTable(&model);
        MouseEvent p = press(cellX(1), cellY(2));
        table->mousePressEvent(&p);
        KaItemSelectionModel* sel = table->selectionModel();
        ASSERT_EQ(sel->currentIndex(), model.index(2, 1)) << c.name;
        model.resetTo(c.after);
        EXPECT_EQ(sel->currentIndex().row, c.currentRow) << c.name;
        EXPECT_EQ(sel->currentIndex().column, c.currentColumn) << c.name;
        const std::vector<int> expectedRows = c.selectedRow < 0 ? std::vector<int>{} : std::vector<int>{c.selectedRow};
        EXPECT_EQ(rowsOf(sel->selectedIndexes()), expectedRows) << c.name;
        delete table;
    }
}

// Drag and hover both hold on to cells that a reset makes stale. The hover is set up before the
// press, and the release afterwards must not report a drop.
TEST_F(TableViewTest, ResetEndsDragAndHover) {
    IdentityModel model(5, 2);
    KaTableView* table = makeTable(&model);
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    int drops = 0;
    KaObject::connect(table, &KaTableView::dragDropped, [&](const KaModelIndex&, const KaModelIndex&) { ++drops; });
    MouseEvent hover = move(cellX(1), cellY(1));
    table->mouseMoveEvent(&hover);
    MouseEvent p = press(cellX(0), cellY(1));
    table->mousePressEvent(&p);
    MouseEvent m = move(cellX(0) + 20, cellY(1));
    table->mouseMoveEvent(&m);
    ASSERT_TRUE(table->isDragActive());
    model.reverse();
    EXPECT_FALSE(table->isDragActive());
    EXPECT_FALSE(table->hoverIndex().isValid());
    MouseEvent r = release(0, 0);
    table->mouseReleaseEvent(&r);
    EXPECT_EQ(drops, 0);
}

// Either object may go while an editor is open and a drag is running. The second half only sends
// ordinary events and passes if nothing touches the destroyed one.
TEST_F(TableViewTest, ModelOrDelegateDestroyedMidEditOrDrag) {
    for (bool dropModel : {true, false}) {
        auto* model = new IdentityModel(5, 2);
        KaTableView* table = makeTable(model);
        auto* delegate = new LineEditDelegate;
        table->setItemDelegate(delegate);
        table->setDragEnabled(true);
        table->setAcceptDrops(true);
        ASSERT_TRUE(table->edit(model->index(1, 1)));
        KaPointer<KaWidget> editor(table->editor());
        MouseEvent p = press(cellX(0), cellY(3));
        table->mousePressEvent(&p);
        MouseEvent m = move(cellX(0) + 30, cellY(3));
        table->mouseMoveEvent(&m);
        ASSERT_TRUE(table->isDragActive());
        // The press on row 3 ended the first edit, so a second one is opened during the drag to
        // have both states live at the moment of destruction.
        ASSERT_TRUE(table->edit(model->index(2, 1)));
        if (dropModel)
            delete model;
        else
            delete delegate;
        // Checks something only in the round that deletes the model; in the other both sides are
        // null.
        EXPECT_EQ(dropModel ? table->model() : nullptr, nullptr);
        MouseEvent m2 = move(cellX(1), cellY(4));
        table->mouseMoveEvent(&m2);
        MouseEvent r = release(cellX(1), cellY(4));
        table->mouseReleaseEvent(&r);
        // If an editor survived, taking its focus away queues the deferred close, which then has
        // to run without the delegate or model that was deleted.
        table->editor() != nullptr ? table->editor()->setFocusState_(false) : void();
        pumpIdle(app);
        paintCalls(*table);
        KeyEvent down = key(0xff54);
        table->keyPressEvent(&down);
        delete table;
        if (!dropModel)
            delete model;
    }
}

// Extreme counts and heights must not overflow the layout. INT_MAX rows of 26 px do not fit in an
// int, so the scroll range has to be capped; negative counts and heights of zero or less are tried
// as well.
TEST_F(TableViewTest, BadInputStaysBounded) {
    struct Case {
        int rows, columns, rowHeight;
    };
    for (const Case& c :
         {Case{INT_MAX, INT_MAX, 26}, Case{-3, -3, 26}, Case{10, 3, 0}, Case{10, 3, -40}, Case{10, 3, INT_MAX}}) {
        CountModel model(c.rows, c.columns);
        KaTableView* table = makeTable(&model);
        table->setRowHeight(c.rowHeight);
        EXPECT_LE(table->verticalScrollBar()->maximum(), 1 << 30);
        paintCalls(*table);
        // INT_MIN is included because its negation does not fit in an int, which matters to code
        // that flips the sign of a wheel step.
        for (int delta : {0, INT_MIN, INT_MAX}) {
            WheelEvent w = wheel(100, 100, delta);
            table->wheelEvent(&w);
        }
        for (int button : {1, 2, 3, 9}) {
            MouseEvent p = press(100, 100, button);
            table->mousePressEvent(&p);
            MouseEvent outside = press(-5, 100000, button);
            table->mousePressEvent(&outside);
        }
        KeyEvent end = key(0xff57);
        table->keyPressEvent(&end);
        delete table;
    }
}

// The body's panel follows the sheet (the console's range rules table is dark); the
// view's own see-through default keeps the white panel.
TEST_F(TableViewTest, BodyPanelTakesTheSheetsFill) {
    IdentityModel model(2, 2);
    KaTableView* table = makeTable(&model);
    // The panel has to be the first recorded call, since everything else in the body is painted
    // over it.
    EXPECT_EQ(paintCalls(*table).at(0), "fillRoundedRect 0,0,600,400 r12 #255.255.255 #220.224.232 1");
    table->setStyleSheet("KaTableView { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); "
                         "border-width: 1px; border-radius: 12px; color: rgb(224, 231, 233); }");
    const auto calls = paintCalls(*table);
    EXPECT_EQ(calls.at(0), "fillRoundedRect 0,0,600,400 r12 #11.24.31 #47.72.82 1");
    // Counts the matching text calls, so the colour check inside the loop cannot pass simply
    // because no cell was found. Row 1 has two columns, hence two.
    int cells = 0;
    for (const std::string& call : calls)
        if (call.rfind("drawText", 0) == 0 && call.find("'r1c") != std::string::npos) {
            ++cells;
            EXPECT_NE(call.find("#224.231.233"), std::string::npos) << call;
        }
    EXPECT_EQ(cells, 2);
}

} // namespace
