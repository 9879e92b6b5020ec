// The menu bar from the keyboard, through the real X server: F10 opens the first menu on
// screen, Left and Right move an open menu along the bar as it stands on screen
// (wrapping), Alt and a title's first letter open that menu, and Escape gives the focus
// back to the widget that had it. Keys a widget or a shortcut takes never reach the bar.
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaMenuPopupOverlay.h"
#include "windows_test_support.h"

#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace menu_bar_keys_xvfb_test {

using namespace kalyx::test;

namespace {

// One key as the user presses it, with the modifiers held around it.
struct MenuKeysChord {
    KeySym symbol;
    bool alt = false;
    bool shift = false;
};

// Keys pressed with the focus on a box of the window, and what they leave.
struct MenuKeysCase {
    const char* name;
    std::vector<MenuKeysChord> keys;
    std::string open; // the menu on screen afterwards, "" for none
    int openIndex;
    int currentRow; // of the open menu
    bool shortcutOn = false;
    int shortcutRuns = 0;
};

class MenuBarKeysXvfbTest : public KaXvfbWindowFixture {
protected:
    // Bar items in item order: "File" 0, "Fonts" 1 (left group), "?" 2 (the chrome's),
    // "Session" 3 (right group); on screen: File, Fonts, Session, ?.
    virtual void addMenus() {
        file_ = bar_->addMenuLeft("File");
        auto* recent = new KaAction();
        recent->setText("Recent");
        recent->setEnabled(false); // the first enabled row is the second
        file_->addAction(recent);
        file_->addAction("Open", [this] { ++opened_; });
        fonts_ = bar_->addMenuLeft("Fonts");
        fonts_->addAction("Bigger", [] {});
        session_ = bar_->addMenuRight("Session");
        session_->addAction("Logout", [] {});
    }
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        window_ = std::make_unique<KaMainWindow>(L"menu keys", 640, 360);
        bar_ = window_->menuBar();
        addMenus();
        const int items = bar_->itemCount();
        holder_ = new KaCheckBox(window_->centralWidget());
        holder_->setGeometry(20, 20, 160, 30);
        // Alt+F for a widget of the window, switched on by the cases that want it.
        takenAltF_ = new KaShortcut(window_.get(), ShortcutKey::Character, 'f', false, false, true);
        takenAltF_->setEnabled(false);
        KaObject::connect(takenAltF_, &KaShortcut::activated, window_.get(), [this] { ++altFTaken_; });
        // Ctrl+K marks the end of a sequence: once it has arrived, so has every key before it.
        auto* marker = new KaShortcut(window_.get(), ShortcutKey::Character, 'k', true, false, false);
        KaObject::connect(marker, &KaShortcut::activated, window_.get(), [this] { ++markers_; });
        window_->show();
        ASSERT_TRUE(pumpUntil([&] { return window_->isVisibleInHierarchy() && bar_->itemCount() == items; }));
        // Keys go to the window under the pointer.
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(display(), native(), DefaultRootWindow(display()), 320, 300, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display(), -1, rootX, rootY, CurrentTime);
        XFlush(display());
    }
    void TearDown() override {
        window_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    Display* display() const { return integration->display(); }
    Window native() const { return static_cast<Window>(window_->platformWindow()->nativeHandle()); }

    void press(const MenuKeysChord& chord, bool ctrl = false) {
        const KeyCode code = XKeysymToKeycode(display(), chord.symbol);
        const KeyCode alt = XKeysymToKeycode(display(), XK_Alt_L);
        const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
        const KeyCode control = XKeysymToKeycode(display(), XK_Control_L);
        if (ctrl)
            XTestFakeKeyEvent(display(), control, True, CurrentTime);
        if (chord.alt)
            XTestFakeKeyEvent(display(), alt, True, CurrentTime);
        if (chord.shift)
            XTestFakeKeyEvent(display(), shift, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, False, CurrentTime);
        if (chord.shift)
            XTestFakeKeyEvent(display(), shift, False, CurrentTime);
        if (chord.alt)
            XTestFakeKeyEvent(display(), alt, False, CurrentTime);
        if (ctrl)
            XTestFakeKeyEvent(display(), control, False, CurrentTime);
        XFlush(display());
    }
    // Presses the keys, then the marker, and waits for the marker.
    bool pressAll(const std::vector<MenuKeysChord>& keys) {
        for (const MenuKeysChord& chord : keys)
            press(chord);
        const int before = markers_;
        press({XK_k}, true);
        return pumpUntil([&] { return markers_ > before; });
    }

    static bool shown(KaMenu* menu) {
        return menu != nullptr && menu->popupList() != nullptr && menu->popupList()->getVisible();
    }
    // The title of the one menu on screen, "" when none, "several" when more than one.
    std::string shownMenu() const {
        std::string found;
        int count = 0;
        const std::vector<std::pair<const char*, KaMenu*>> menus = {
            {"File", file_}, {"Fonts", fonts_}, {"?", window_->helpMenu()}, {"Session", session_}, {"Tools", tools_}};
        for (const auto& [title, menu] : menus) {
            if (shown(menu)) {
                found = title;
                ++count;
            }
        }
        return count > 1 ? "several" : found;
    }
    KaMenu* menuTitled(const std::string& title) const {
        if (title == "File")
            return file_;
        if (title == "Fonts")
            return fonts_;
        if (title == "?")
            return window_->helpMenu();
        if (title == "Tools")
            return tools_;
        return session_;
    }
    // Each case from a closed bar: the menu its keys leave open holds the keys and Escape
    // closes it, giving the focus back to the box; no key reaches the box.
    void expectKeys(const std::vector<MenuKeysCase>& cases) {
        for (const MenuKeysCase& c : cases) {
            SCOPED_TRACE(c.name);
            takenAltF_->setEnabled(c.shortcutOn);
            holder_->requestFocusOwnership_();
            ASSERT_EQ(focused(), holder_);
            const int shortcutBefore = altFTaken_;
            ASSERT_TRUE(pressAll(c.keys)) << "the keys never arrived";

            EXPECT_EQ(shownMenu(), c.open);
            EXPECT_EQ(bar_->openIndex(), c.openIndex);
            EXPECT_EQ(altFTaken_ - shortcutBefore, c.shortcutRuns);
            if (c.open.empty()) {
                EXPECT_EQ(focused(), holder_) << "the focus did not come back";
                for (KaMenu* menu : {file_, fonts_, session_, tools_, window_->helpMenu()})
                    EXPECT_FALSE(menu != nullptr && menu->overlay() != nullptr && menu->overlay()->getVisible());
            } else {
                KaMenu* menu = menuTitled(c.open);
                ASSERT_NE(menu->popupList(), nullptr);
                EXPECT_EQ(focused(), menu->popupList()) << "the open menu does not have the keys";
                EXPECT_EQ(menu->popupList()->hoverRow(), c.currentRow);
                ASSERT_TRUE(pressAll({{XK_Escape}}));
                EXPECT_EQ(shownMenu(), "");
                EXPECT_EQ(bar_->openIndex(), -1);
                EXPECT_EQ(focused(), holder_) << "Escape did not give the focus back";
            }
            EXPECT_EQ(holder_->checkState(), KaCheckBox::Unchecked) << "a key reached the box";
        }
    }
    KaWidget* focused() const { return window_->findFocusedWidgetInHierarchy_(); }

    std::unique_ptr<KaMainWindow> window_;
    KaMenuBar* bar_ = nullptr;
    KaMenu* file_ = nullptr;
    KaMenu* fonts_ = nullptr;
    KaMenu* session_ = nullptr;
    KaMenu* tools_ = nullptr;
    KaCheckBox* holder_ = nullptr;
    KaShortcut* takenAltF_ = nullptr;
    int opened_ = 0;
    int altFTaken_ = 0;
    int markers_ = 0;
};

TEST_F(MenuBarKeysXvfbTest, KeysOpenMoveAndCloseTheBarsMenus) {
    const std::vector<MenuKeysCase> cases = {
        {"F10 opens the first item's menu at its first enabled row", {{XK_F10}}, "File", 0, 1},
        {"Right goes to the next item on screen", {{XK_F10}, {XK_Right}}, "Fonts", 1, 0},
        {"Left from the leftmost wraps to the rightmost", {{XK_F10}, {XK_Left}}, "?", 2, 0},
        {"right items stand right to left", {{XK_F10}, {XK_Left}, {XK_Left}}, "Session", 3, 0},
        {"Right walks once round the bar", {{XK_F10}, {XK_Right}, {XK_Right}, {XK_Right}, {XK_Right}}, "File", 0, 1},
        {"Right from the rightmost wraps to the leftmost", {{XK_F10}, {XK_Left}, {XK_Right}}, "File", 0, 1},
        {"Alt and a title's letter", {{XK_s, true}}, "Session", 3, 0},
        {"the letter in either case", {{XK_S, true, true}}, "Session", 3, 0},
        {"a shared letter opens the leftmost", {{XK_f, true}}, "File", 0, 1},
        {"a title that is a sign", {{XK_question, true, true}}, "?", 2, 0},
        {"Alt and a letter of no title", {{XK_x, true}}, "", -1, -1},
        {"the letter without Alt", {{XK_s}}, "", -1, -1},
        {"an arrow alone opens nothing", {{XK_Right}}, "", -1, -1},
        {"Alt and a letter switch an open menu", {{XK_F10}, {XK_s, true}}, "Session", 3, 0},
        {"Escape closes", {{XK_F10}, {XK_Escape}}, "", -1, -1},
        {"Escape after a switch closes", {{XK_F10}, {XK_Right}, {XK_Left}, {XK_Escape}}, "", -1, -1},
        {"F10 again closes", {{XK_F10}, {XK_F10}}, "", -1, -1},
        {"a shortcut of the window keeps its key", {{XK_f, true}}, "", -1, -1, true, 1},
    };
    expectKeys(cases);
    EXPECT_EQ(opened_, 0);
}

// A menu opened by the keyboard is the same menu a click opens: Return chooses its
// current row, and the menu goes with the bar's open highlight.
TEST_F(MenuBarKeysXvfbTest, ReturnChoosesTheRowF10MadeCurrent) {
    holder_->requestFocusOwnership_();
    ASSERT_TRUE(pressAll({{XK_F10}}));
    ASSERT_EQ(bar_->openIndex(), 0);
    const KaRect anchor = bar_->itemRects()[0];
    EXPECT_EQ(file_->popupList()->geometry().x, anchor.x);
    EXPECT_EQ(file_->popupList()->geometry().y, anchor.y + anchor.height);
    ASSERT_TRUE(pressAll({{XK_Return}}));
    EXPECT_EQ(opened_, 1);
    EXPECT_EQ(shownMenu(), "");
    EXPECT_EQ(bar_->openIndex(), -1);
    EXPECT_EQ(focused(), holder_);
}

// A bar of right items only, as a main window's own: the chrome's "?" is item 0 and the
// rightmost, and each item added later stands left of the one before. F10 opens the
// leftmost, which is the last added; Left and Right walk the bar as it stands.
class RightItemsMenuKeysXvfbTest : public MenuBarKeysXvfbTest {
protected:
    // Item order: "?" 0, "Session" 1, "Tools" 2; on screen: Tools, Session, ?.
    void addMenus() override {
        session_ = bar_->addMenuRight("Session");
        session_->addAction("Logout", [this] { ++loggedOut_; });
        tools_ = bar_->addMenuRight("Tools");
        auto* compare = new KaAction();
        compare->setText("Compare");
        compare->setEnabled(false); // the first enabled row is the second
        tools_->addAction(compare);
        tools_->addAction("Options", [this] { ++options_; });
    }

    int loggedOut_ = 0;
    int options_ = 0;
};

TEST_F(RightItemsMenuKeysXvfbTest, F10OpensTheLeftmostMenuAndTheArrowsFollowTheScreen) {
    const std::vector<MenuKeysCase> cases = {
        {"F10 opens the leftmost item's menu at its first enabled row", {{XK_F10}}, "Tools", 2, 1},
        {"Right goes to the next item on screen", {{XK_F10}, {XK_Right}}, "Session", 1, 0},
        {"and on to the rightmost", {{XK_F10}, {XK_Right}, {XK_Right}}, "?", 0, 0},
        {"Right from the rightmost wraps to the leftmost",
         {{XK_F10}, {XK_Right}, {XK_Right}, {XK_Right}},
         "Tools",
         2,
         1},
        {"Left from the leftmost wraps to the rightmost", {{XK_F10}, {XK_Left}}, "?", 0, 0},
        {"Left walks on leftwards", {{XK_F10}, {XK_Left}, {XK_Left}}, "Session", 1, 0},
        {"Escape closes the menu F10 opened", {{XK_F10}, {XK_Escape}}, "", -1, -1},
        {"F10 again closes", {{XK_F10}, {XK_F10}}, "", -1, -1},
        {"Alt and a title's letter", {{XK_s, true}}, "Session", 1, 0},
        {"Alt and the leftmost title's letter", {{XK_t, true}}, "Tools", 2, 1},
    };
    expectKeys(cases);
    EXPECT_EQ(loggedOut_, 0);
    EXPECT_EQ(options_, 0);
}

// Return right after F10 chooses the leftmost menu's current row, nothing of the menus
// right of it.
TEST_F(RightItemsMenuKeysXvfbTest, ReturnAfterF10ChoosesInTheLeftmostMenu) {
    holder_->requestFocusOwnership_();
    ASSERT_TRUE(pressAll({{XK_F10}}));
    ASSERT_EQ(shownMenu(), "Tools");
    ASSERT_TRUE(pressAll({{XK_Return}}));
    EXPECT_EQ(options_, 1);
    EXPECT_EQ(loggedOut_, 0);
    EXPECT_EQ(shownMenu(), "");
    EXPECT_EQ(focused(), holder_);
}

// In a text field or editor, where the window's first field holds the keys, F10 still
// opens the leftmost menu and types nothing; Escape gives the field its keys back.
TEST_F(RightItemsMenuKeysXvfbTest, F10FromATextFieldOpensTheLeftmostMenu) {
    auto* field = new KaLineEdit(window_->centralWidget());
    field->setGeometry(20, 60, 200, 28);
    auto* editor = new KaPlainTextEdit(window_->centralWidget());
    editor->setGeometry(20, 100, 300, 120);
    const auto typed = [&] { return field->text().size() + editor->toPlainText().size(); };
    // An editor takes Ctrl+K for itself, so each key is waited for by what it does.
    const auto pressUntil = [&](const MenuKeysChord& chord, const std::function<bool()>& done) {
        press(chord);
        return pumpUntil(done);
    };
    for (KaWidget* widget : std::vector<KaWidget*>{field, editor}) {
        SCOPED_TRACE(widget == field ? "line field" : "editor");
        widget->requestFocusOwnership_();
        ASSERT_EQ(focused(), widget);
        EXPECT_TRUE(pressUntil({XK_F10}, [&] { return shownMenu() == "Tools"; })) << shownMenu();
        EXPECT_TRUE(pressUntil({XK_Right}, [&] { return shownMenu() == "Session"; })) << shownMenu();
        EXPECT_TRUE(pressUntil({XK_Escape}, [&] { return shownMenu().empty() && focused() == widget; }))
            << "Escape did not close the menu and give the focus back";
        EXPECT_TRUE(pressUntil({XK_a}, [&] { return typed() > 0; })) << "the field lost its keys";
        EXPECT_EQ(typed(), 1u) << "F10 or the arrows typed into the field";
        field->setText("");
        editor->setPlainText("");
    }
    EXPECT_EQ(loggedOut_, 0);
    EXPECT_EQ(options_, 0);
}

// A menu of another kind open (a context menu) keeps its keys; an in-window modal dialog
// keeps the bar's keys from opening a menu over it.
TEST_F(MenuBarKeysXvfbTest, AnotherOpenMenuKeepsTheKeys) {
    auto* context = new KaMenu(window_->centralWidget());
    context->addAction("Copy", [] {});
    holder_->requestFocusOwnership_();
    context->popup(100, 100);
    ASSERT_TRUE(shown(context));
    ASSERT_TRUE(pressAll({{XK_F10}, {XK_s, true}}));
    EXPECT_EQ(shownMenu(), "");
    EXPECT_EQ(bar_->openIndex(), -1);
    EXPECT_TRUE(shown(context));
    ASSERT_TRUE(pressAll({{XK_Escape}}));
    EXPECT_FALSE(shown(context));
    EXPECT_EQ(focused(), holder_);

    auto* dialog = new KaDialog(window_.get());
    dialog->setUseNativeWindow(false);
    dialog->showModal();
    ASSERT_EQ(dialog->presentation(), KaDialog::UnderOverlay);
    ASSERT_TRUE(pressAll({{XK_F10}, {XK_s, true}}));
    EXPECT_EQ(shownMenu(), "");
    EXPECT_EQ(bar_->openIndex(), -1);
    dialog->done(0);
    ASSERT_TRUE(pressAll({{XK_s, true}}));
    EXPECT_EQ(shownMenu(), "Session") << "the bar's keys did not come back with the dialog gone";
}

} // namespace

} // namespace menu_bar_keys_xvfb_test
