// The wheel over value controls on a scrolling page, through the real X server: a combo
// box or spin box the user has not focused lets the page scroll past it; a focused combo
// box takes the wheel; outside any scroll area the controls keep their former behaviour.
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "windows_test_support.h"

#include <X11/keysym.h>

#include <string>

using namespace kalyx::test;

namespace {

// Counts the wheel turns that nothing below it accepted.
class WheelPageWindow : public KaMainWindow {
public:
    WheelPageWindow() : KaMainWindow(L"wheel", 420, 240) {}
    int unclaimedWheels = 0;
    int paints = 0;
    void wheelEvent(WheelEvent* e) override {
        ++unclaimedWheels;
        e->setAccepted(false);
    }
    void paintEvent(PaintEvent* e) override {
        ++paints;
        KaMainWindow::paintEvent(e);
    }
};

class ScrollAreaWheelXvfbTest : public KaXvfbWindowFixture {
protected:
    // A page taller than its area with a combo box and a spin box near its top, and the
    // same pair beside the area, outside it.
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        window_ = std::make_unique<WheelPageWindow>();
        area_ = new KaScrollArea(window_.get());
        area_->setGeometry(0, 0, 200, 240);
        auto* page = new KaWidget(nullptr);
        auto* layout = new KaVerticalLayout();
        page->setLayout(layout);
        pageCombo_ = makeCombo(page);
        pageSpin_ = makeSpin(page);
        layout->addWidget(pageCombo_);
        layout->addWidget(pageSpin_);
        auto* filler = new KaWidget(page);
        filler->setMinimumSize(0, 600);
        layout->addWidget(filler);
        area_->setWidget(page);
        looseCombo_ = makeCombo(window_.get());
        looseCombo_->setGeometry(220, 20, 180, 34);
        looseSpin_ = makeSpin(window_.get());
        looseSpin_->setGeometry(220, 80, 160, 34);
        window_->show();
        ASSERT_TRUE(pumpUntil([&] { return window_->paints > 0; }));
    }
    void TearDown() override {
        window_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    static KaComboBox* makeCombo(KaWidget* parent) {
        auto* combo = new KaComboBox(parent);
        for (const char* item : {"any", "tcp", "udp", "icmp", "other"})
            combo->addItem(item);
        combo->setCurrentIndex(2);
        return combo;
    }
    static KaSpinBox* makeSpin(KaWidget* parent) {
        auto* spin = new KaSpinBox(parent);
        spin->setRange(0, 100);
        spin->setValue(50);
        return spin;
    }

    Display* display() const { return integration->display(); }
    std::uint64_t native() const { return window_->platformWindow()->nativeHandle(); }

    void pointAt(const KaWidget* widget) {
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(display(), static_cast<Window>(native()), DefaultRootWindow(display()),
                              widget->absoluteX + widget->width / 2, widget->absoluteY + widget->height / 2, &rootX,
                              &rootY, &child);
        XTestFakeMotionEvent(display(), -1, rootX, rootY, CurrentTime);
        XFlush(display());
    }
    // One notch towards the user: X button 5.
    void turnWheelDown() {
        XTestFakeButtonEvent(display(), 5, True, CurrentTime);
        XTestFakeButtonEvent(display(), 5, False, CurrentTime);
        XFlush(display());
    }
    void pressKey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display(), sym);
        XTestFakeKeyEvent(display(), code, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, False, CurrentTime);
        XFlush(display());
    }
    // Focuses as a user does: a click into the spin box's field; a click on the combo box
    // (which opens its list) and Escape (which closes it, the focus staying).
    void focusByClick(KaComboBox* combo, KaSpinBox* spin) {
        KaWidget* target = combo != nullptr ? static_cast<KaWidget*>(combo) : spin->lineEdit();
        moveAndClick(display(), native(), target->absoluteX + target->width / 2, target->absoluteY + target->height / 2,
                     1);
        ASSERT_TRUE(pumpUntil([&] { return target->getFocus() && (combo == nullptr || combo->isPopupVisible()); }));
        if (combo != nullptr) {
            pressKey(XK_Escape);
            ASSERT_TRUE(pumpUntil([&] { return !combo->isPopupVisible(); }));
            ASSERT_TRUE(combo->getFocus());
        }
    }

    std::unique_ptr<WheelPageWindow> window_;
    KaScrollArea* area_ = nullptr;
    KaComboBox* pageCombo_ = nullptr;
    KaSpinBox* pageSpin_ = nullptr;
    KaComboBox* looseCombo_ = nullptr;
    KaSpinBox* looseSpin_ = nullptr;
};

TEST_F(ScrollAreaWheelXvfbTest, AValueControlTakesTheWheelOnlyWhenFocusedOrOutsideAScrollArea) {
    struct Case {
        bool combo;
        bool focused;
        bool inside;
        bool valueChanges; // else the turn goes on: the page scrolls, or nothing takes it outside
    };
    const Case cases[] = {
        {true, false, true, false},   {true, true, true, true},    {true, false, false, true},
        {true, true, false, true},    {false, false, true, false}, {false, true, true, false},
        {false, false, false, false}, {false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.combo ? "combo" : "spin") + (c.focused ? ", focused" : ", unfocused") +
                     (c.inside ? ", inside the area" : ", outside"));
        KaComboBox* combo = c.combo ? (c.inside ? pageCombo_ : looseCombo_) : nullptr;
        KaSpinBox* spin = c.combo ? nullptr : (c.inside ? pageSpin_ : looseSpin_);
        KaWidget* control = combo != nullptr ? static_cast<KaWidget*>(combo) : spin;
        combo != nullptr ? combo->setCurrentIndex(2) : spin->setValue(50);
        area_->verticalScrollBar()->setValue(0);
        // Nothing focused, then the control when the case asks for it.
        window_->clearFocusInHierarchy_();
        if (c.focused)
            focusByClick(combo, spin);
        ASSERT_EQ(window_->findFocusedWidgetInHierarchy_() != nullptr, c.focused);

        const auto value = [&] { return combo != nullptr ? combo->currentIndex() : spin->value(); };
        const int valueBefore = value();
        const int scrollBefore = area_->verticalScrollBar()->value();
        const int unclaimedBefore = window_->unclaimedWheels;
        pointAt(control);
        turnWheelDown();
        ASSERT_TRUE(pumpUntil([&] {
            return value() != valueBefore || area_->verticalScrollBar()->value() != scrollBefore ||
                   window_->unclaimedWheels != unclaimedBefore;
        })) << "the wheel turn reached nothing";

        if (c.valueChanges) {
            EXPECT_EQ(value(), valueBefore + 1) << "a notch towards the user moves to the next entry";
            EXPECT_EQ(area_->verticalScrollBar()->value(), scrollBefore);
        } else {
            EXPECT_EQ(value(), valueBefore);
            if (c.inside)
                EXPECT_EQ(area_->verticalScrollBar()->value(), scrollBefore + 24) << "the page did not scroll";
            else
                EXPECT_EQ(window_->unclaimedWheels, unclaimedBefore + 1);
        }
    }
}

} // namespace
