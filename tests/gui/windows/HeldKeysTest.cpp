// A held key is one press for what acts on it: push buttons (Return on its press, Space
// on its release), check boxes, list rows, a dialog's default button, the combo box's
// Return and the menu bar's F10 act once however many repeats follow; text, arrows and
// Backspace go on with every repeat. Keys go through a real window's routing.
#include "RoutedTestWindow.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/widgets/KaAction.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaWindowInput.h"
#include "support/KaTestKeys.h"
#include "windows_test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

constexpr int kRepeats = 3;

class HeldWindow : public RoutedTestWindow {
public:
    HeldWindow() : RoutedTestWindow(L"held keys") {}
};

KaKeyEvent keyRecord(int key, bool repeat = false) {
    const int character = key < 0x100 ? key : (key == keys::Return ? 13 : (key == keys::BackSpace ? 8 : 0));
    KaKeyEvent record{key, false, false, false, character, character != 0};
    record.autoRepeat = repeat;
    return record;
}

// The key as a user holds it: a press, the server's repeats, then one release.
void hold(HeldWindow& window, int key, int repeats = kRepeats) {
    window.onNativeKeyPress_(keyRecord(key));
    for (int i = 0; i < repeats; ++i)
        window.onNativeKeyPress_(keyRecord(key, true));
    window.onNativeKeyRelease_(keyRecord(key));
}

KaStandardItemModel* rows(KaObject* parent, int count) {
    auto* model = new KaStandardItemModel(parent);
    for (int row = 0; row < count; ++row)
        model->appendRow(new KaStandardItem(std::to_string(row)));
    return model;
}

using HeldKeysTest = KaXvfbWindowFixture;

// Each acting control held down by each of its keys acts exactly once.
TEST_F(HeldKeysTest, AHeldKeyActsOncePerPress) {
    struct Case {
        const char* name;
        int key;
        // Builds the control in the window, gives it the focus, and counts what it does.
        std::function<void(HeldWindow&, int& acts)> build;
    };
    const auto button = [](HeldWindow& window, int& acts) {
        auto* go = new KaPushButton("Go", &window);
        KaObject::connect(go, &KaPushButton::clicked, [&acts] { ++acts; });
        window.show();
        go->requestFocusOwnership_();
    };
    const auto box = [](HeldWindow& window, int& acts) {
        auto* check = new KaCheckBox(&window);
        KaObject::connect(check, &KaCheckBox::clicked, [&acts](bool) { ++acts; });
        window.show();
        check->requestFocusOwnership_();
    };
    const auto list = [](HeldWindow& window, int& acts) {
        auto* view = new KaListView(&window);
        view->setGeometry(10, 10, 200, 200);
        view->setModel(rows(view, 3));
        KaObject::connect(view, &KaListView::activated, [&acts](const KaModelIndex&) { ++acts; });
        window.show();
        view->requestFocusOwnership_();
        view->selectionModel()->setCurrentIndex(view->model()->index(1, 0), true, true);
    };
    // A dialog over the window, its default button clicked once; with its field focused
    // Return reaches the dialog, else the overlay that covers the window.
    const auto dialogWith = [](bool fieldFocused) {
        return [fieldFocused](HeldWindow& window, int& acts) {
            window.show();
            auto* dialog = new KaDialog(&window);
            dialog->setUseNativeWindow(false);
            auto* field = new KaLineEdit(dialog->contentWidget());
            auto* ok = new KaPushButton("OK", dialog->buttonBar());
            ok->setDefault(true);
            KaObject::connect(ok, &KaPushButton::clicked, [&acts] { ++acts; });
            dialog->showModal();
            if (fieldFocused)
                field->requestFocusOwnership_();
        };
    };
    const Case cases[] = {
        {"push button, Space", keys::Space, button},
        {"push button, Return", keys::Return, button},
        {"push button, keypad Enter", keys::KeypadEnter, button},
        {"check box, Space", keys::Space, box},
        {"list row, Return", keys::Return, list},
        {"dialog over its window, field focused", keys::Return, dialogWith(true)},
        {"dialog over its window, nothing focused", keys::Return, dialogWith(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldWindow window;
        int acts = 0;
        c.build(window, acts);
        hold(window, c.key);
        EXPECT_EQ(acts, 1);
    }
}

// Space holds a push button down without clicking it; its release clicks once. Space let
// go after the focus moved, or after a click of the mouse in between, clicks nothing more.
TEST_F(HeldKeysTest, SpaceClicksAButtonOnItsReleaseOnly) {
    HeldWindow window;
    auto* first = new KaPushButton("First", &window);
    first->setGeometry(10, 10, 120, 34);
    auto* second = new KaPushButton("Second", &window);
    second->setGeometry(10, 60, 120, 34);
    int firstClicks = 0;
    int secondClicks = 0;
    KaObject::connect(first, &KaPushButton::clicked, [&] { ++firstClicks; });
    KaObject::connect(second, &KaPushButton::clicked, [&] { ++secondClicks; });
    window.show();
    first->requestFocusOwnership_();

    window.onNativeKeyPress_(keyRecord(keys::Space));
    for (int i = 0; i < kRepeats; ++i)
        window.onNativeKeyPress_(keyRecord(keys::Space, true));
    EXPECT_TRUE(first->getPressed());
    EXPECT_EQ(firstClicks, 0);
    window.onNativeKeyRelease_(keyRecord(keys::Space));
    EXPECT_FALSE(first->getPressed());
    EXPECT_EQ(firstClicks, 1);

    // Tab while Space is down: the first button is let go, the second sees only a release.
    window.onNativeKeyPress_(keyRecord(keys::Space));
    window.onNativeKeyPress_(keyRecord(keys::Tab));
    ASSERT_EQ(window.findFocusedWidgetInHierarchy_(), second);
    EXPECT_FALSE(first->getPressed());
    window.onNativeKeyRelease_(keyRecord(keys::Space));
    EXPECT_EQ(firstClicks, 1);
    EXPECT_EQ(secondClicks, 0);

    // A click of the left button while Space is down clicks; Space's release adds nothing.
    window.onNativeKeyPress_(keyRecord(keys::Space));
    const KaMouseEvent at{static_cast<int>(second->absoluteX - window.absoluteX) + 60,
                          static_cast<int>(second->absoluteY - window.absoluteY) + 17, 1};
    window.onNativeMouseButton_(at, EventType::MousePress);
    window.onNativeMouseButton_(at, EventType::MouseRelease);
    EXPECT_EQ(secondClicks, 1);
    window.onNativeKeyRelease_(keyRecord(keys::Space));
    EXPECT_EQ(secondClicks, 1);
    EXPECT_FALSE(second->getPressed());
}

// Return held on a closed combo box opens its popup and leaves it open; F10 held opens
// the menu bar's first menu and leaves it open.
TEST_F(HeldKeysTest, AHeldKeyOpensOnceAndStaysOpen) {
    {
        SCOPED_TRACE("combo box");
        HeldWindow window;
        auto* combo = new KaComboBox(&window);
        combo->setGeometry(10, 10, 200, 34);
        for (const char* text : {"one", "two", "three"})
            combo->addItem(text);
        window.show();
        combo->requestFocusOwnership_();
        hold(window, keys::Return);
        EXPECT_TRUE(combo->isPopupVisible());
        EXPECT_EQ(combo->currentIndex(), 0);
    }
    {
        SCOPED_TRACE("menu bar");
        HeldWindow window;
        KaMenu* file = window.menuBar()->addMenuLeft("File");
        file->addAction("Open", [] {});
        window.show();
        hold(window, keys::F10);
        EXPECT_TRUE(window.menuBar()->isMenuShown());
    }
}

// Typing, Backspace and the arrows take every repeat.
TEST_F(HeldKeysTest, TextAndArrowsRepeat) {
    HeldWindow window;
    auto* field = new KaLineEdit(&window);
    field->setGeometry(10, 10, 200, 30);
    auto* view = new KaListView(&window);
    view->setGeometry(10, 60, 200, 200);
    view->setModel(rows(view, 8));
    window.show();
    field->requestFocusOwnership_();
    hold(window, 'a');
    EXPECT_EQ(field->getText(), "aaaa");
    hold(window, keys::BackSpace, 1);
    EXPECT_EQ(field->getText(), "aa");
    view->requestFocusOwnership_();
    view->selectionModel()->setCurrentIndex(view->model()->index(0, 0), true, true);
    hold(window, keys::Down);
    EXPECT_EQ(view->selectionModel()->currentIndex().row, 4);
}

} // namespace
