/*
 * Sends Tab, Shift+Tab and menu keys into a shown window and checks which widget ends up with the
 * focus. The tests build a small widget tree, show it, set a starting focus where one is needed
 * and pass key events to the window's native key handler. The outcome is read back by searching
 * the window's hierarchy for the focused widget, and text fields are checked to show that a
 * traversal key typed nothing.
 */
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaFocusChain.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"
#include "windows_test_support.h"

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// X11 keysyms. Shift+Tab has its own value, so a comparison with 0xFF09 alone would miss every
// backward step.
constexpr int kTab = 0xFF09;
constexpr int kIsoLeftTab = 0xFE20;

// The using declaration makes the key handler callable from the tests, so keys pass through the
// window's own dispatch.
class KeyWindow : public KaMainWindow {
public:
    KeyWindow() : KaMainWindow(L"keys", 400, 300) {}
    using KaMainWindow::onNativeKeyPress_;
};

class KeyboardFocusTest : public KaXvfbWindowFixture {
protected:
    // Tab as the X server reports it: Shift+Tab arrives as ISO_Left_Tab, both with text 9.
    void tab(KeyWindow& window, bool forward = true) {
        window.onNativeKeyPress_(KaKeyEvent{forward ? kTab : kIsoLeftTab, false, !forward, false, 9, true});
    }
    // The search starts at the window, so it also finds fields of a dialog or rows of a popup that
    // live inside it.
    static KaWidget* focused(KeyWindow& window) { return window.findFocusedWidgetInHierarchy_(); }
};

TEST_F(KeyboardFocusTest, TabVisitsFocusableWidgetsInTheOrderTheyWereAdded) {
    KeyWindow window;
    auto* first = new KaLineEdit(&window);
    new KaLabel("caption", &window);
    auto* disabled = new KaLineEdit(&window);
    disabled->setEnable(false);
    auto* hidden = new KaLineEdit(&window);
    hidden->hide();
    auto* box = new KaWidget(&window); // a plain container: no stop, but its children are
    auto* spin = new KaSpinBox(box);
    auto* combo = new KaComboBox(&window);
    combo->addItem("one");
    combo->addItem("two");
    auto* check = new KaCheckBox(&window);
    auto* last = new KaLineEdit(&window);
    window.show();
    first->requestFocusOwnership_();

    // The walk starts on the first field, so that field comes last, after the wrap. The spin box
    // is represented by its inner line edit; the label, the disabled field, the hidden field and
    // the container are passed over.
    const std::vector<KaWidget*> expected = {spin->lineEdit(), combo, check, last, first};
    for (KaWidget* next : expected) {
        tab(window);
        EXPECT_EQ(focused(window), next) << (next != nullptr ? next->className() : KaString("null"));
        EXPECT_TRUE(next->getFocus());
    }
    EXPECT_EQ(first->getText(), "") << "Tab types nothing";
    // Backwards from the first field wraps to the last one, then steps to the check box.
    tab(window, false);
    EXPECT_EQ(focused(window), last);
    tab(window, false);
    EXPECT_EQ(focused(window), check);
    EXPECT_FALSE(first->getFocus());
    EXPECT_EQ(KaFocusChain::stops(&window).size(), expected.size());
}

TEST_F(KeyboardFocusTest, WithNothingFocusedTabTakesTheFirstOrLastStop) {
    KeyWindow window;
    auto* a = new KaLineEdit(&window);
    auto* b = new KaLineEdit(&window);
    window.show();
    tab(window);
    EXPECT_EQ(focused(window), a);
    // Focus is recorded in two places, the owner entries and the widget's own state, and both are
    // cleared before Shift+Tab.
    KaWidget::removeFocusOwnerEntriesForWidget_(a);
    a->setFocusState_(false);
    tab(window, false);
    EXPECT_EQ(focused(window), b);
}

TEST_F(KeyboardFocusTest, TheCodeEditorKeepsTabForIndentation) {
    KeyWindow window;
    auto* edit = new KaLineEdit(&window);
    auto* editor = new KaCodeEditor(&window);
    window.show();
    editor->requestFocusOwnership_();
    tab(window);
    EXPECT_EQ(focused(window), editor);
    // One Tab inserts four spaces at the start of the empty text.
    EXPECT_EQ(editor->toPlainText(), "    ");
    EXPECT_FALSE(edit->getFocus());
}

TEST_F(KeyboardFocusTest, TabStaysInsideTheDialogThatHoldsTheFocus) {
    KeyWindow window;
    auto* outside = new KaLineEdit(&window);
    auto* dialog = new KaDialog(&window);
    // Keeps the dialog in the window's hierarchy, where focused() can find its fields.
    dialog->setUseNativeWindow(false);
    auto* d1 = new KaLineEdit(dialog->contentWidget());
    auto* d2 = new KaLineEdit(dialog->contentWidget());
    window.show();
    dialog->show();
    d2->requestFocusOwnership_();
    tab(window);
    EXPECT_EQ(focused(window), d1);
    tab(window);
    EXPECT_EQ(focused(window), d2);
    EXPECT_FALSE(outside->getFocus());
    // From outside, the chain does not enter the dialog.
    outside->requestFocusOwnership_();
    // The outside field is the single stop out here, so Tab wraps back to it.
    tab(window);
    EXPECT_EQ(focused(window), outside);
}

TEST_F(KeyboardFocusTest, CtrlTabIsNoTraversal) {
    KeyWindow window;
    auto* a = new KaLineEdit(&window);
    new KaLineEdit(&window);
    window.show();
    a->requestFocusOwnership_();
    // The second member is Ctrl. The extra field gives a wrong traversal somewhere to go, which
    // would show as a change of focus.
    window.onNativeKeyPress_(KaKeyEvent{kTab, true, false, false, 0, false});
    EXPECT_EQ(focused(window), a);
    EXPECT_EQ(a->getText(), "");
}

// The keys of an open menu reach its rows wherever the focus was, and closing the menu
// gives the focus back: Escape closes it, Down and Return choose a row.
TEST_F(KeyboardFocusTest, AnOpenMenuTakesTheKeysAndGivesTheFocusBack) {
    constexpr int kEscape = 0xFF1B, kDown = 0xFF54, kReturn = 0xFF0D;
    KeyWindow window;
    auto* field = new KaLineEdit(&window);
    auto* menu = new KaMenu(&window);
    int chosen = 0;
    menu->addAction("Logout", [&] { ++chosen; });
    window.show();
    field->requestFocusOwnership_();
    const auto press = [&](int key) { window.onNativeKeyPress_(KaKeyEvent{key, false, false, false, 0, false}); };

    menu->popup(10, 10);
    EXPECT_EQ(focused(window), menu->popupList());
    press(kEscape);
    EXPECT_FALSE(menu->popupList()->getVisible());
    EXPECT_EQ(focused(window), field);
    EXPECT_EQ(chosen, 0);

    menu->popup(10, 10);
    // No row is chosen when the menu opens, so one Down reaches the only action and Return
    // triggers it.
    press(kDown);
    press(kReturn);
    EXPECT_EQ(chosen, 1);
    EXPECT_FALSE(menu->popupList()->getVisible());
    EXPECT_EQ(focused(window), field);
    EXPECT_EQ(field->getText(), "");
}

} // namespace
