// The views painted into real windows on the private Xvfb, read back at sampled
// pixels (text is left alone: fonts differ between machines).
#include "ItemViewTestSupport.h"

#include "gui/controls/KaLineEdit.h"
#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/views/KaTableView.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbServer.h"
#include "support/KaXvfbWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kalyx::test;

namespace {

// One expected pixel in window coordinates; the name appears only in the failure message.
struct Sample {
    const char* what;
    int x;
    int y;
    KaColor colour;
};

class ItemViewsXvfbTest : public KaXvfbWindowFixture {
protected:
    // Shows the root in a real window and compares single pixels with the expected colours. The
    // ASSERTs leave only this helper, so a timeout here fails the test but does not stop the
    // caller's body.
    void expectPixels(KaWidget& root, int w, int h, const std::vector<Sample>& samples) {
        KaWidgetWindowHarness harness(integration, &root, w, h);
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
        // The count is taken before update(), so the second wait ends only on a further paint and
        // not on the one already seen.
        const int before = harness.paints();
        root.update();
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
        // Drawing requests are buffered and handled by the server later. XSync sends them and
        // waits until the server has processed them; without it the pixels could be read before
        // the drawing is done.
        XSync(integration->display(), False);
        for (const Sample& s : samples)
            EXPECT_EQ(pixel(harness, s.x, s.y), s.colour) << s.what << " at " << s.x << "," << s.y;
    }
};

TEST_F(ItemViewsXvfbTest, ListFrameSelectedAndHoveredRows) {
    KaWidget root(nullptr);
    IdentityModel model(3, 1);
    auto* list = new KaListView(&root);
    list->setModel(&model);
    list->setGeometry(0, 0, 200, 300);
    list->selectionModel()->setCurrentIndex(model.index(0, 0), true, true);
    // Rows start 6 pixels down and are 34 high, so y = 6 + 34 + 17 = 57 is the middle of row 1.
    MouseEvent hover = move(150, 6 + 34 + 17);
    list->mouseMoveEvent(&hover);
    ASSERT_EQ(list->hoverRow(), 1);
    // The three rows end at 6 + 3 * 34 = 108, so y 250 shows the bare fill below them. Sampling at
    // x 150 stays right of the short cell texts.
    expectPixels(root, 200, 300,
                 {{"border", 100, 0, {220, 224, 232}},
                  {"fill", 100, 250, {255, 255, 255}},
                  {"selected", 150, 6 + 17, {219, 234, 254}},
                  {"hovered", 150, 6 + 34 + 17, {248, 250, 252}}});
}

TEST_F(ItemViewsXvfbTest, TableHeaderRowsAndGrid) {
    KaWidget root(nullptr);
    IdentityModel model(6, 3);
    auto* table = new KaTableView(&root);
    // The sampled divider and caret positions count on sections that keep their own width, not on
    // a last one that takes up the rest of the 600 pixels.
    table->header()->setStretchLastSection(false);
    table->setModel(&model);
    table->setGeometry(0, 0, 600, 300);
    // The texts r0c1 to r5c1 already stand in ascending order, so sorting by this column leaves
    // row 3 where it is.
    table->header()->sectionClicked(1); // ascending caret on column 1
    table->selectionModel()->setSelectedIndexes({model.index(3, 0)});
    // The header ends at y 38 and rows are 26 high, so row 3 starts at 38 + 78 = 116. Its outline
    // is sampled 2 pixels below that and its fill at the middle, 13 pixels below.
    const int row3 = 38 + 3 * 26;
    // The corner samples differ on purpose: the header's top-left pixel shows white because that
    // corner is rounded, while the bottom-left one already has the header fill.
    expectPixels(root, 600, 300,
                 {{"header fill", 156, 20, {248, 250, 252}},
                  {"header round top-left", 6, 6, {255, 255, 255}},
                  {"header square bottom-left", 7, 36, {248, 250, 252}},
                  {"divider", 166, 20, {226, 232, 240}},
                  {"caret apex", 6 + 302, 6 + 13, {100, 116, 139}},
                  {"alternate row", 7, 38 + 26 + 1, {248, 250, 252}},
                  {"grid", 166, 38 + 2 * 26 + 10, {226, 232, 240}},
                  {"selected outline", 168, row3 + 2, {147, 197, 253}},
                  {"selected fill", 150, row3 + 13, {219, 234, 254}}});
}

// Draws no cells, so the row's own selection fill shows, as under a delegate that draws
// only text.
class BareCellsDelegate : public KaStyledItemDelegate {
public:
    using KaStyledItemDelegate::KaStyledItemDelegate;
    // Painting nothing leaves visible whatever the view itself drew under the cell.
    void paint(KaPainter*, const KaStyleOptionViewItem&, const KaModelIndex&) const override {}
};

// A sheet that darkens the body gives the selection its own fill and outline.
TEST_F(ItemViewsXvfbTest, TableSelectionFromItsSheet) {
    // The colours in the sheet differ from the default ones expected in the test above, so a view
    // that ignored its sheet would fail each sample.
    KaWidget root(nullptr);
    IdentityModel model(4, 2);
    auto* table = new KaTableView(&root);
    table->setStyleSheet("KaTableView { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); "
                         "border-width: 1px; selection-background-color: rgb(30, 56, 68); "
                         "selection-border-color: #42626e; }");
    // The body colour is sampled in row 3, and an odd row could otherwise wear the alternate fill.
    table->setAlternatingRowColors(false);
    table->setItemDelegate(new BareCellsDelegate(table));
    table->setModel(&model);
    table->setGeometry(0, 0, 400, 240);
    table->selectionModel()->setSelectedIndexes({model.index(1, 0)});
    const int row1 = 38 + 26;
    // The outline is given as #42626e in the sheet, which is 66, 98, 110 in decimal. Row 1 starts
    // at 38 + 26 = 64, so the two selection samples lie at y 66 and 77.
    expectPixels(root, 400, 240,
                 {{"body", 200, 38 + 3 * 26 + 13, {11, 24, 31}},
                  {"selected outline", 168, row1 + 2, {66, 98, 110}},
                  {"selected fill", 150, row1 + 13, {30, 56, 68}}});
}

// A completer's list shows its highlight where the keys put it: Down and Up move the
// selected fill, and Return takes the row that wears it.
TEST_F(ItemViewsXvfbTest, CompleterHighlightFollowsTheKeysAndReturnTakesIt) {
    KaWidget root(nullptr);
    auto* field = new KaLineEdit(&root);
    field->setGeometry(10, 10, 200, 30);
    KaCompleter completer(nullptr);
    completer.setWidget(field);
    // The cast holds because no other model has been set on the completer; it still uses the
    // standard model it starts with.
    auto* rows = static_cast<KaStandardItemModel*>(completer.model());
    for (const char* text : {"a1", "a2", "a3"})
        rows->appendRow(new KaStandardItem(text));
    KaListView* list = completer.popup();
    // Equal rows of 30 pixels and no margin put the middle of row n at 30 * n + 15 below the
    // list's top, which filledRows relies on.
    list->setUniformRowHeights(true);
    list->setRowHeight(30);
    list->setContentMargin(0);
    std::vector<std::string> taken;
    KaObject::connect(&completer, &KaCompleter::activated, [&](const KaString& text) { taken.push_back(text); });
    KaWidgetWindowHarness harness(integration, &root, 300, 200);
    completer.complete();
    ASSERT_TRUE(list->getVisible());
    const KaColor selectedFill{219, 234, 254};
    // The rows wearing the selected fill, sampled at the middle of each.
    const auto filledRows = [&] {
        std::vector<int> filled;
        for (int row = 0; row < 3; ++row) {
            // Subtracting the root's absolute position turns the list's position into window
            // coordinates, as the root fills the window from its corner.
            const int x = static_cast<int>(list->absoluteX - root.absoluteX) + 100;
            const int y = static_cast<int>(list->absoluteY - root.absoluteY) + 30 * row + 15;
            // All filled rows are gathered, so comparing with a one-row list also proves that the
            // previous row has lost its fill.
            if (pixel(harness, x, y) == selectedFill)
                filled.push_back(row);
        }
        return filled;
    };
    ASSERT_TRUE(pumpUntil([&] { return filledRows() == std::vector<int>{0}; })) << "the first row is not highlighted";
    struct Case {
        const char* what;
        int key;
        int row;
    };
    // The keys are the X keysyms for Down (0xff54) and Up (0xff52). Each case goes on from the one
    // before: the highlight starts on row 0 and moves to 1, 2 and back to 1.
    for (const Case& c : {Case{"Down", 0xff54, 1}, Case{"Down again", 0xff54, 2}, Case{"Up", 0xff52, 1}}) {
        KeyEvent press = key(c.key);
        ASSERT_TRUE(completer.handleEditorKeyPress(&press)) << c.what;
        EXPECT_TRUE(pumpUntil([&] { return filledRows() == std::vector<int>{c.row}; }, std::chrono::seconds(2)))
            << c.what << ": the highlight is not on row " << c.row;
        // Row n holds the text "a" followed by n + 1, so row 1 must report "a2".
        EXPECT_EQ(completer.currentCompletion(), "a" + std::to_string(c.row + 1)) << c.what;
    }
    // Return (0xff0d) arrives with row 1 highlighted, so exactly "a2" is taken; the arrow keys
    // before it must not have activated anything.
    KeyEvent enter = key(0xff0d);
    ASSERT_TRUE(completer.handleEditorKeyPress(&enter));
    EXPECT_EQ(taken, std::vector<std::string>{"a2"});
}

// An item without display text is dragged under a fallback label, in the view's window.
TEST_F(ItemViewsXvfbTest, DragLabelsForEmptyTexts) {
    KaWidget root(nullptr);
    KaStandardItemModel model;
    model.setColumnCount(1);
    model.appendRow(new KaStandardItem(""));
    auto* list = new KaListView(&root);
    list->setModel(&model);
    list->setDragEnabled(true);
    list->setGeometry(0, 0, 200, 150);
    IdentityModel cells(2, 1);
    // Emptied before the table gets the model, since setText() emits no signal.
    cells.setText(0, 0, "");
    auto* table = new KaTableView(&root);
    table->setModel(&cells);
    table->setDragEnabled(true);
    table->setGeometry(200, 0, 300, 150);
    KaWidgetWindowHarness harness(integration, &root, 500, 150);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    struct Case {
        KaWidget* view;
        int x, y;
        const char* label;
    };
    // The handlers are called directly, so the positions are relative to each view, though the
    // table starts at x 200 in the window. Both hit row 0: y 20 lies within 6 to 40 in the list, y
    // 50 within 38 to 64 in the table.
    for (const Case& c : {Case{list, 20, 20, "Item"}, Case{table, 30, 50, "Cell"}}) {
        MouseEvent p = press(c.x, c.y);
        c.view->mousePressEvent(&p);
        // Moving 10 pixels with the button down is far enough to turn the press into a drag.
        MouseEvent m = move(c.x + 10, c.y);
        c.view->mouseMoveEvent(&m);
        EXPECT_TRUE(KaDragDrop::instance()->isActive()) << c.label;
        EXPECT_EQ(KaDragDrop::instance()->text(), c.label);
        EXPECT_EQ(KaDragDrop::instance()->handle(), harness.handle());
        // Ending the drag matters for the next case too, as both views share the one KaDragDrop
        // instance.
        MouseEvent r = release(c.x + 10, c.y);
        c.view->mouseReleaseEvent(&r);
        EXPECT_FALSE(KaDragDrop::instance()->isActive()) << c.label;
    }
}

} // namespace
