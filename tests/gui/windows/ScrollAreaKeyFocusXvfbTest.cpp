// What the keyboard focuses on a scrolling page comes into view, through the real X
// server: Tab to a field below the view, and a field a button's key adds to the page after
// it was set up and focuses at once (as a new rule's cell editor does); a click that
// focuses a field half in view leaves the page where it was.
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "windows_test_support.h"

#include <X11/keysym.h>

using namespace kalyx::test;

namespace {

class PageWindow : public KaMainWindow {
public:
    PageWindow() : KaMainWindow(L"focus", 300, 240) {}
    int paints = 0;
    void paintEvent(PaintEvent* e) override {
        ++paints;
        KaMainWindow::paintEvent(e);
    }
};

class ScrollAreaKeyFocusXvfbTest : public KaXvfbWindowFixture {
protected:
    // A page of 700 px in a 240 px area: a button and a field at its top, a field at 400
    // (half below the view) and one at its foot; the button adds a field under the foot
    // one and focuses it.
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        window_ = std::make_unique<PageWindow>();
        area_ = new KaScrollArea(window_.get());
        area_->setGeometry(0, 0, 300, 240);
        page_ = new KaWidget(nullptr);
        page_->setMinimumSize(0, 700);
        button_ = new KaPushButton("Add", page_);
        button_->setGeometry(10, 10, 100, 30);
        top_ = new KaLineEdit(page_);
        top_->setGeometry(10, 50, 200, 34);
        middle_ = new KaLineEdit(page_);
        middle_->setGeometry(10, 222, 200, 34);
        foot_ = new KaLineEdit(page_);
        foot_->setGeometry(10, 600, 200, 34);
        area_->setWidget(page_);
        KaObject::connect(button_, &KaPushButton::clicked, button_, [this] {
            added_ = new KaLineEdit(page_);
            added_->setGeometry(10, 650, 200, 34);
            added_->show();
            added_->requestFocusOwnership_();
        });
        window_->show();
        ASSERT_TRUE(pumpUntil([&] { return window_->paints > 0; }));
    }
    void TearDown() override {
        window_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    Display* display() const { return integration->display(); }
    std::uint64_t native() const { return window_->platformWindow()->nativeHandle(); }
    int scrolled() const { return area_->verticalScrollBar()->value(); }
    // Whether the widget lies whole inside the area's viewport.
    bool inView(const KaWidget* widget) const {
        const KaWidget* viewport = area_->viewport();
        return widget->absoluteY >= viewport->absoluteY &&
               widget->absoluteY + widget->height <= viewport->absoluteY + viewport->height;
    }
    void pressKey(KeySym sym, bool shift = false) {
        const KeyCode shiftCode = XKeysymToKeycode(display(), XK_Shift_L);
        const KeyCode code = XKeysymToKeycode(display(), sym);
        if (shift)
            XTestFakeKeyEvent(display(), shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display(), shiftCode, False, CurrentTime);
        XFlush(display());
    }
    // Clicks the widget's point that lies dy below its top, where it is now.
    void clickOn(const KaWidget* widget, int dy) {
        moveAndClick(display(), native(), widget->absoluteX + widget->width / 2, widget->absoluteY + dy, 1);
    }

    std::unique_ptr<PageWindow> window_;
    KaScrollArea* area_ = nullptr;
    KaWidget* page_ = nullptr;
    KaPushButton* button_ = nullptr;
    KaLineEdit* top_ = nullptr;
    KaLineEdit* middle_ = nullptr;
    KaLineEdit* foot_ = nullptr;
    KaLineEdit* added_ = nullptr;
};

TEST_F(ScrollAreaKeyFocusXvfbTest, TabBringsTheFocusedFieldIntoViewAndBack) {
    clickOn(top_, 17);
    ASSERT_TRUE(pumpUntil([&] { return top_->getFocus(); }));
    ASSERT_EQ(scrolled(), 0);
    pressKey(XK_Tab);
    ASSERT_TRUE(pumpUntil([&] { return middle_->getFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return inView(middle_); })) << "scrolled to " << scrolled();
    pressKey(XK_Tab);
    ASSERT_TRUE(pumpUntil([&] { return foot_->getFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return inView(foot_); })) << "scrolled to " << scrolled();
    EXPECT_EQ(scrolled(), 600 + 34 + 8 - 240);
    pressKey(XK_Tab, true);
    pressKey(XK_Tab, true);
    ASSERT_TRUE(pumpUntil([&] { return top_->getFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return inView(top_); })) << "scrolled to " << scrolled();
}

TEST_F(ScrollAreaKeyFocusXvfbTest, AFieldAKeyAddsAndFocusesComesIntoView) {
    clickOn(top_, 17);
    ASSERT_TRUE(pumpUntil([&] { return top_->getFocus(); }));
    pressKey(XK_Tab, true);
    ASSERT_TRUE(pumpUntil([&] { return button_->getFocus(); }));
    pressKey(XK_space);
    ASSERT_TRUE(pumpUntil([&] { return added_ != nullptr && added_->getFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return inView(added_); })) << "scrolled to " << scrolled();
    // What is typed shows in the added field.
    pressKey(XK_a);
    EXPECT_TRUE(pumpUntil([&] { return added_->getText() == "a"; }));
}

TEST_F(ScrollAreaKeyFocusXvfbTest, AClickFocusesAFieldHalfInViewWithoutScrolling) {
    clickOn(top_, 17);
    ASSERT_TRUE(pumpUntil([&] { return top_->getFocus(); }));
    ASSERT_FALSE(inView(middle_));
    clickOn(middle_, 8);
    ASSERT_TRUE(pumpUntil([&] { return middle_->getFocus(); }));
    // A key after the click scrolls nothing either, while the focus stays.
    pressKey(XK_b);
    ASSERT_TRUE(pumpUntil([&] { return middle_->getText() == "b"; }));
    EXPECT_EQ(scrolled(), 0);
}

} // namespace
