// Every control within reach of the keyboard: push buttons, check boxes and tables are
// stops of Tab in child order, a focused button answers Space and Return, a dialog's
// Return presses its default button, and focus marks show after keys but not after a
// click. Keys and clicks go through a real window's routing.
#include "../../support/KaRecordingPainter.h"
#include "RoutedTestWindow.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaFocusChain.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMessageBox.h"
#include "gui/windows/KaTabWidget.h"
#include "gui/windows/KaWindowInput.h"
#include "support/KaContrastChecker.h"
#include "support/KaTestKeys.h"
#include "windows_test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

class ReachWindow : public RoutedTestWindow {
public:
    ReachWindow() : RoutedTestWindow(L"reach") {}
};

// A text model of three rows and two columns.
KaStandardItemModel* threeRows(KaObject* parent) {
    auto* model = new KaStandardItemModel(parent);
    model->setColumnCount(2);
    for (const char* text : {"one", "two", "three"})
        model->appendRow(new KaStandardItem(text));
    return model;
}

std::vector<std::string> paintCallsOf(KaWidget& widget) {
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    widget.paintEvent(&event);
    return painter.calls;
}

bool anyCall(const std::vector<std::string>& calls, const std::function<bool(const std::string&)>& match) {
    for (const std::string& call : calls)
        if (match(call))
            return true;
    return false;
}

// Notes whether the view told it that it shows its focus.
class FocusNotingDelegate : public KaStyledItemDelegate {
public:
    void paint(KaPainter*, const KaStyleOptionViewItem& option, const KaModelIndex&) const override {
        focusShown = focusShown || option.hasFocus;
    }
    mutable bool focusShown = false;
};

class KeyboardReachTest : public KaXvfbWindowFixture {
protected:
    static void press(ReachWindow& window, int key, bool ctrl = false, int character = 0) {
        window.onNativeKeyPress_(KaKeyEvent{key, ctrl, false, false, character, character != 0});
    }
    static void release(ReachWindow& window, int key, bool ctrl = false) {
        window.onNativeKeyRelease_(KaKeyEvent{key, ctrl, false, false, 0, false});
    }
    // A press and release of the first button at the widget's point (x, y).
    static void click(ReachWindow& window, KaWidget* widget, int x, int y) {
        const KaMouseEvent record{static_cast<int>(widget->absoluteX - window.absoluteX) + x,
                                  static_cast<int>(widget->absoluteY - window.absoluteY) + y, 1};
        window.onNativeMouseButton_(record, EventType::MousePress);
        window.onNativeMouseButton_(record, EventType::MouseRelease);
    }
    static KaWidget* focused(ReachWindow& window) { return window.findFocusedWidgetInHierarchy_(); }
};

TEST_F(KeyboardReachTest, TabStopsAtButtonsBoxesAndTablesInChildOrder) {
    ReachWindow window;
    auto* field = new KaLineEdit(&window);
    auto* first = new KaPushButton("First", &window);
    auto* box = new KaCheckBox(&window);
    auto* table = new KaTableView(&window);
    table->setModel(threeRows(table));
    auto* disabled = new KaPushButton("Disabled", &window);
    disabled->setEnable(false);
    auto* last = new KaPushButton("Last", &window);
    window.show();
    field->requestFocusOwnership_();
    const std::vector<KaWidget*> expected = {first, box, table, last, field};
    for (KaWidget* next : expected) {
        press(window, keys::Tab, false, 9);
        EXPECT_EQ(focused(window), next) << next->className();
    }
    EXPECT_EQ(KaFocusChain::stops(&window).size(), expected.size());
}

// Space, Return and keypad Enter pressed and let go press the focused button (a checkable
// one toggles); with Ctrl, another key, or the focus elsewhere nothing is pressed.
TEST_F(KeyboardReachTest, TheFocusedButtonAnswersSpaceAndReturn) {
    struct Case {
        const char* name;
        int key;
        bool ctrl;
        bool buttonFocused;
        bool checkable;
        int clicks;
        bool checked;
    };
    const Case cases[] = {
        {"space", keys::Space, false, true, false, 1, false},
        {"return", keys::Return, false, true, false, 1, false},
        {"keypad enter", keys::KeypadEnter, false, true, false, 1, false},
        {"space on a toggle", keys::Space, false, true, true, 1, true},
        {"ctrl+space", keys::Space, true, true, false, 0, false},
        {"a letter", 'x', false, true, false, 0, false},
        {"space in the field beside it", keys::Space, false, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReachWindow window;
        auto* field = new KaLineEdit(&window);
        auto* button = new KaPushButton("Go", &window);
        button->setCheckable(c.checkable);
        int clicks = 0;
        KaObject::connect(button, &KaPushButton::clicked, [&clicks] { ++clicks; });
        window.show();
        if (c.buttonFocused)
            button->requestFocusOwnership_();
        else
            field->requestFocusOwnership_();
        press(window, c.key, c.ctrl, c.key < 0x100 ? c.key : 0);
        release(window, c.key, c.ctrl);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(button->isChecked(), c.checked);
    }
}

// A focused button's ring is drawn in its own text colour inside its edge, so it reads on
// the button's fill as its text does (4.5:1 for these sheets).
TEST_F(KeyboardReachTest, AButtonsRingTakesItsTextColour) {
    struct Case {
        const char* sheet;
        KaColor fill;
        KaColor text;
    };
    const Case cases[] = {
        {"", {243, 243, 243}, {18, 18, 18}},
        {"KaPushButton { background-color: rgb(22, 40, 49); color: rgb(216, 225, 228); border-width: 1px; }",
         {22, 40, 49},
         {216, 225, 228}},
        {"KaPushButton { background-color: rgb(37, 99, 235); color: #FFFFFF; border-width: 0px; }",
         {37, 99, 235},
         {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        ReachWindow window;
        auto* button = new KaPushButton("Go", &window);
        button->setGeometry(10, 10, 120, 40);
        button->setStyleSheet(c.sheet);
        window.show();
        button->requestFocusOwnership_();
        const std::string ring = "drawRect 3,3,114,34 #" + std::to_string(c.text.red) + "." +
                                 std::to_string(c.text.green) + "." + std::to_string(c.text.blue) + " 2";
        EXPECT_TRUE(anyCall(paintCallsOf(*button), [&](const std::string& call) { return call == ring; })) << ring;
        EXPECT_GE(kaContrastRatio(c.text, c.fill), 4.5);
    }
}

// Return in a dialog presses its default button: a message box's first primary button
// (Yes, else OK), unless a focused button takes Return itself; a box without a primary
// button, or Ctrl+Return, ends nothing; Escape still ends it with 0.
TEST_F(KeyboardReachTest, ReturnPressesTheDialogsDefaultButton) {
    struct Case {
        const char* name;
        int buttons;
        int focusedButton; // index in buttons(), or -1
        int key;
        bool ctrl;
        int finished; // -1: not ended
        int clicked;
    };
    const Case cases[] = {
        {"OK", KaMessageBox::Ok, -1, keys::Return, false, 1, KaMessageBox::Ok},
        {"Yes of Yes and No", KaMessageBox::Yes | KaMessageBox::No, -1, keys::Return, false, 1, KaMessageBox::Yes},
        {"focused No", KaMessageBox::Yes | KaMessageBox::No, 1, keys::Return, false, 1, KaMessageBox::No},
        {"keypad Enter on OK and Cancel", KaMessageBox::Ok | KaMessageBox::Cancel, -1, keys::KeypadEnter, false, 1,
         KaMessageBox::Ok},
        {"Cancel alone", KaMessageBox::Cancel, -1, keys::Return, false, -1, 0},
        {"ctrl+return", KaMessageBox::Ok, -1, keys::Return, true, -1, 0},
        {"escape", KaMessageBox::Ok, -1, keys::Escape, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaMessageBox box;
        box.setStandardButtons(c.buttons);
        int finished = -1;
        KaObject::connect(&box, &KaDialog::finished, [&finished](int result) { finished = result; });
        box.show();
        if (c.focusedButton >= 0)
            box.buttons()[static_cast<std::size_t>(c.focusedButton)]->requestFocusOwnership_();
        ka::windows::deliverKeyPress(&box, KaKeyEvent{c.key, c.ctrl, false, false, 0, false});
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(box.clickedButton(), c.clicked);
    }
}

// A dialog shown over its window (under the modal overlay) answers Return from the window
// too, with the focus on the overlay or in the dialog's field.
TEST_F(KeyboardReachTest, ReturnReachesTheDefaultButtonOfADialogOverItsWindow) {
    for (const bool fieldFocused : {false, true}) {
        SCOPED_TRACE(fieldFocused ? "field focused" : "nothing in the dialog focused");
        ReachWindow window;
        window.show();
        auto* dialog = new KaDialog(&window);
        dialog->setUseNativeWindow(false);
        auto* field = new KaLineEdit(dialog->contentWidget());
        auto* ok = new KaPushButton("OK", dialog->buttonBar());
        ok->setDefault(true);
        int finished = -1;
        KaObject::connect(ok, &KaPushButton::clicked, [dialog] { dialog->done(1); });
        KaObject::connect(dialog, &KaDialog::finished, [&finished](int result) { finished = result; });
        dialog->showModal();
        ASSERT_EQ(dialog->presentation(), KaDialog::UnderOverlay);
        if (fieldFocused)
            field->requestFocusOwnership_();
        press(window, keys::Return);
        EXPECT_EQ(finished, 1);
    }
}

// The About dialog's Close is its default button: Return closes it, accepted.
TEST_F(KeyboardReachTest, ReturnClosesTheAboutDialog) {
    ReachWindow window;
    window.show();
    window.helpMenu()->actionAt(0)->triggered(false);
    KaDialog* about = window.aboutDialog();
    ASSERT_NE(about, nullptr);
    int accepted = 0;
    KaObject::connect(about, &KaDialog::accepted, [&accepted] { ++accepted; });
    ka::windows::deliverKeyPress(about, KaKeyEvent{keys::Return, false, false, false, 0, false});
    EXPECT_EQ(accepted, 1);
}

// A control clicked takes the focus without a mark; a key (a modifier alone aside) shows
// the mark, and a click hides it again, for every control that draws one.
TEST_F(KeyboardReachTest, FocusMarksShowAfterKeysAndNotAfterAClick) {
    ReachWindow window;
    auto* button = new KaPushButton("Go", &window);
    button->setGeometry(10, 10, 120, 40);
    auto* box = new KaCheckBox(&window);
    box->setGeometry(10, 60, 160, 28);
    auto* list = new KaListView(&window);
    list->setModel(threeRows(list));
    auto* noting = new FocusNotingDelegate;
    list->setItemDelegate(noting);
    list->setGeometry(200, 10, 200, 150);
    auto* table = new KaTableView(&window);
    table->setModel(threeRows(table));
    table->setGeometry(10, 180, 400, 150);
    auto* tabs = new KaTabWidget(&window);
    tabs->addTab(new KaWidget(nullptr), "A");
    tabs->addTab(new KaWidget(nullptr), "B");
    tabs->setGeometry(420, 10, 200, 150);
    window.show();
    struct Control {
        const char* name;
        KaWidget* widget;
        KaPoint point; // where a click lands, in the widget
        std::function<bool()> markDrawn;
    };
    const std::vector<Control> controls = {
        {"push button",
         button,
         {60, 20},
         [&] {
             return anyCall(paintCallsOf(*button),
                            [](const std::string& c) { return c.rfind("drawRect 3,3,", 0) == 0; });
         }},
        {"check box",
         box,
         {9, 14},
         [&] { return paintCallsOf(*box).front().find("#59.130.246 2") != std::string::npos; }},
        {"list view",
         list,
         {100, 20},
         [&] {
             noting->focusShown = false;
             paintCallsOf(*list);
             return noting->focusShown;
         }},
        {"table view",
         table,
         {100, 50},
         [&] {
             return anyCall(paintCallsOf(*table), [](const std::string& c) {
                 return c.rfind("drawRect", 0) == 0 && c.find("#37.99.235 2") != std::string::npos;
             });
         }},
        {"tab bar",
         tabs,
         {tabs->tabRect(1).x + 4, tabs->tabRect(1).y + 4},
         [&] {
             const KaRect r = tabs->tabRect(tabs->currentIndex());
             const std::string ring = "drawRect " + std::to_string(r.x) + "," + std::to_string(r.y) + ",";
             return anyCall(paintCallsOf(*tabs), [&](const std::string& c) { return c.rfind(ring, 0) == 0; });
         }},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        click(window, control.widget, control.point.x, control.point.y);
        ASSERT_EQ(focused(window), control.widget);
        EXPECT_FALSE(control.widget->showsFocusMark());
        EXPECT_FALSE(control.markDrawn()) << "a mark after a click";
        press(window, keys::ShiftL);
        EXPECT_FALSE(control.markDrawn()) << "a mark after Shift alone";
        press(window, keys::F3);
        EXPECT_TRUE(control.widget->showsFocusMark());
        EXPECT_TRUE(control.markDrawn()) << "no mark after a key";
    }
}

} // namespace
