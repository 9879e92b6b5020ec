// Which X buttons click, through the real X server: the wheel's notches (buttons 4 and 5)
// and its sideways tilt (6 and 7) scroll and never click, and buttons, check boxes, tabs,
// list rows, spin box arrows, combo boxes, scroll bars and menu rows answer the left
// button alone.
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/widgets/KaAction.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaTabWidget.h"
#include "windows_test_support.h"

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

class PaintCountingWindow : public KaMainWindow {
public:
    PaintCountingWindow() : KaMainWindow(L"buttons", 780, 420) {}
    int paints = 0;
    void paintEvent(PaintEvent* e) override {
        ++paints;
        KaMainWindow::paintEvent(e);
    }
};

class PointerButtonsXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        window_ = std::make_unique<PaintCountingWindow>();
        button_ = new KaPushButton("Clear", window_.get());
        button_->setGeometry(10, 10, 120, 34);
        KaObject::connect(button_, &KaPushButton::clicked, [this] { ++buttonClicks_; });
        box_ = new KaCheckBox(window_.get());
        box_->setGeometry(10, 56, 160, 28);
        tabs_ = new KaTabWidget(window_.get());
        tabs_->setGeometry(200, 10, 300, 110);
        tabs_->addTab(new KaWidget(nullptr), "First");
        tabs_->addTab(new KaWidget(nullptr), "Second");
        for (const char* text : {"one", "two", "three"})
            model_.appendRow(new KaStandardItem(text));
        list_ = new KaListView(window_.get());
        list_->setGeometry(10, 96, 170, 120);
        list_->setModel(&model_);
        KaObject::connect(list_, &KaListView::clicked,
                          [this](const KaModelIndex&) { listCalls_.push_back("clicked"); });
        KaObject::connect(list_, &KaListView::activated,
                          [this](const KaModelIndex&) { listCalls_.push_back("activated"); });
        area_ = new KaScrollArea(window_.get());
        area_->setGeometry(200, 140, 300, 160);
        auto* page = new KaWidget(nullptr);
        page->setMinimumSize(900, 700);
        page->resize(900, 700);
        area_->setWidget(page);
        // Clicked with the left button after each case: once it has answered, so has
        // everything sent before it.
        sentinel_ = new KaPushButton("Sentinel", window_.get());
        sentinel_->setGeometry(10, 240, 120, 34);
        KaObject::connect(sentinel_, &KaPushButton::clicked, [this] { ++sentinelClicks_; });
        window_->show();
        ASSERT_TRUE(pumpUntil([&] { return window_->paints > 0 && tabs_->tabRect(1).width > 0; }));
    }
    void TearDown() override {
        window_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    Display* display() const { return integration->display(); }
    std::uint64_t native() const { return window_->platformWindow()->nativeHandle(); }

    void pointAt(int x, int y) {
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(display(), static_cast<Window>(native()), DefaultRootWindow(display()), x, y, &rootX,
                              &rootY, &child);
        XTestFakeMotionEvent(display(), -1, rootX, rootY, CurrentTime);
    }
    // Presses and releases the X button at the point, twice in a row (a double click for
    // a real button), and waits until the sentinel's click after them has been handled.
    void pressTwiceAt(unsigned button, int x, int y) {
        pointAt(x, y);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(display(), button, True, CurrentTime);
            XTestFakeButtonEvent(display(), button, False, CurrentTime);
        }
        const int before = sentinelClicks_;
        pointAt(sentinel_->absoluteX + 20, sentinel_->absoluteY + 10);
        XTestFakeButtonEvent(display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        XFlush(display());
        ASSERT_TRUE(pumpUntil([&] { return sentinelClicks_ > before; })) << "the sentinel was not clicked";
    }

    struct Acted {
        int buttonClicks;
        KaCheckBox::CheckState box;
        int tab;
        std::vector<std::string> list;
    };
    Acted acted() const { return {buttonClicks_, box_->checkState(), tabs_->currentIndex(), listCalls_}; }

    std::unique_ptr<PaintCountingWindow> window_;
    KaPushButton* button_ = nullptr;
    KaCheckBox* box_ = nullptr;
    KaTabWidget* tabs_ = nullptr;
    KaStandardItemModel model_;
    KaListView* list_ = nullptr;
    KaScrollArea* area_ = nullptr;
    KaPushButton* sentinel_ = nullptr;
    int buttonClicks_ = 0;
    int sentinelClicks_ = 0;
    std::vector<std::string> listCalls_;
};

// Every button other than the left one, the wheel's and the tilt's among them, over
// each control: nothing is clicked, toggled, switched or chosen. Then the left button,
// which does each.
TEST_F(PointerButtonsXvfbTest, OnlyTheLeftButtonClicks) {
    struct Target {
        const char* name;
        int x;
        int y;
    };
    const KaRect second = tabs_->tabRect(1);
    const Target targets[] = {
        {"push button", 70, 27},
        {"check box", 20, 70},
        {"second tab", tabs_->absoluteX + second.x + second.width / 2, tabs_->absoluteY + second.y + second.height / 2},
        {"list row", 60, 110},
    };
    const Acted start = acted();
    for (const unsigned button : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(target.name) + ", X button " + std::to_string(button));
            pressTwiceAt(button, target.x, target.y);
            const Acted now = acted();
            EXPECT_EQ(now.buttonClicks, start.buttonClicks);
            EXPECT_EQ(now.box, start.box);
            EXPECT_EQ(now.tab, start.tab);
            EXPECT_EQ(now.list, start.list);
        }
    }
    for (const Target& target : targets)
        pressTwiceAt(1, target.x, target.y);
    const Acted clicked = acted();
    EXPECT_EQ(clicked.buttonClicks, 2);
    EXPECT_EQ(clicked.box, KaCheckBox::Unchecked); // toggled twice
    EXPECT_EQ(clicked.tab, 1);
    EXPECT_EQ(clicked.list, (std::vector<std::string>{"clicked", "activated", "clicked"}));
}

// Buttons 2, 3, 8 and 9 over a spin box's arrows, a combo box and its open list, a scroll
// bar's thumb and groove, and a menu's row: nothing steps, opens, chooses, scrolls or
// runs. Then the left button does each.
TEST_F(PointerButtonsXvfbTest, OnlyTheLeftButtonStepsChoosesScrollsAndRuns) {
    auto* spin = new KaSpinBox(window_.get());
    spin->setGeometry(540, 10, 140, 34);
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* combo = new KaComboBox(window_.get());
    combo->setGeometry(540, 60, 200, 34);
    for (const char* text : {"one", "two", "three"})
        combo->addItem(text);
    combo->setCurrentIndex(0);
    auto* bar = new KaScrollBar(1, window_.get());
    bar->setGeometry(740, 110, 16, 260);
    bar->setRange(0, 100);
    bar->setPageStep(10);
    bar->setValue(50);
    auto* menu = new KaMenu(window_.get());
    int ran = 0;
    menu->addAction("Logout", [&ran] { ++ran; });
    window_->update();
    ASSERT_TRUE(pumpUntil([&] { return spin->upButton()->width > 0 && bar->height == 260; }));

    const auto middle = [](const KaWidget* widget) {
        return KaPoint{static_cast<int>(widget->absoluteX) + widget->width / 2,
                       static_cast<int>(widget->absoluteY) + widget->height / 2};
    };
    const KaPoint up = middle(spin->upButton());
    const KaPoint down = middle(spin->downButton());
    const KaPoint box = middle(combo);
    const KaRect thumb = bar->thumbRect({0, 0, bar->width, bar->height});
    const KaPoint onThumb{static_cast<int>(bar->absoluteX) + 8, static_cast<int>(bar->absoluteY) + thumb.y + 4};
    const KaPoint onGroove{static_cast<int>(bar->absoluteX) + 8, static_cast<int>(bar->absoluteY) + bar->height - 6};
    // The combo box opened by the left button, and the point of its third row.
    const auto openCombo = [&] {
        pressTwiceAt(1, box.x, box.y); // opens, then closes
        EXPECT_FALSE(combo->isPopupVisible());
        combo->setPopupVisible(true);
        KaComboBox::PopupList* list = combo->popupList();
        EXPECT_NE(list, nullptr);
        int y = 0;
        while (y < list->height && combo->popupRowAt_(y) != 2)
            ++y;
        return KaPoint{static_cast<int>(list->absoluteX) + 20, static_cast<int>(list->absoluteY) + y + 4};
    };
    const auto openMenu = [&] {
        menu->popup(300, 320);
        const KaMenu::PopupList* list = menu->popupList();
        const KaRect row = list->rowRect(0);
        return KaPoint{static_cast<int>(list->absoluteX) + row.x + 20, static_cast<int>(list->absoluteY) + row.y + 8};
    };
    struct Target {
        const char* name;
        KaPoint at;
    };
    const Target targets[] = {
        {"up arrow", up}, {"down arrow", down}, {"combo box", box}, {"thumb", onThumb}, {"groove", onGroove}};
    for (const unsigned button : {2u, 3u, 8u, 9u}) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(target.name) + ", X button " + std::to_string(button));
            pressTwiceAt(button, target.at.x, target.at.y);
            EXPECT_EQ(spin->value(), 50);
            EXPECT_EQ(combo->popupList(), nullptr) << "the popup was opened";
            EXPECT_EQ(bar->value(), 50);
        }
    }
    // On the open list and the open menu: nothing chosen, nothing run (the sentinel's
    // click closes them).
    for (const unsigned button : {2u, 3u, 8u, 9u}) {
        SCOPED_TRACE("X button " + std::to_string(button));
        const KaPoint third = openCombo();
        pressTwiceAt(button, third.x, third.y);
        EXPECT_EQ(combo->currentIndex(), 0);
        const KaPoint row = openMenu();
        pressTwiceAt(button, row.x, row.y);
        EXPECT_EQ(ran, 0);
    }
    pressTwiceAt(1, up.x, up.y);
    EXPECT_EQ(spin->value(), 52);
    pressTwiceAt(1, onGroove.x, onGroove.y);
    EXPECT_GT(bar->value(), 50);
    const KaPoint third = openCombo();
    pressTwiceAt(1, third.x, third.y);
    EXPECT_EQ(combo->currentIndex(), 2);
    const KaPoint row = openMenu();
    pressTwiceAt(1, row.x, row.y);
    EXPECT_EQ(ran, 1);
}

// Over a page larger than its area: the notches scroll it up and down, the tilt left
// and right, each along its own axis only.
TEST_F(PointerButtonsXvfbTest, TheTiltScrollsSidewaysAndTheNotchesUpAndDown) {
    KaScrollBar* vertical = area_->verticalScrollBar();
    KaScrollBar* horizontal = area_->horizontalScrollBar();
    ASSERT_TRUE(vertical->getVisible() && horizontal->getVisible());
    struct Case {
        unsigned button;
        int verticalStep;   // -1 up, +1 down, 0 still
        int horizontalStep; // -1 left, +1 right, 0 still
    };
    const Case cases[] = {{4, -1, 0}, {5, 1, 0}, {6, 0, -1}, {7, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("X button " + std::to_string(c.button));
        vertical->setValue(vertical->maximum() / 2);
        horizontal->setValue(horizontal->maximum() / 2);
        const int verticalBefore = vertical->value();
        const int horizontalBefore = horizontal->value();
        pressTwiceAt(c.button, area_->absoluteX + 100, area_->absoluteY + 60);
        const auto direction = [](int after, int before) { return after > before ? 1 : (after < before ? -1 : 0); };
        EXPECT_EQ(direction(vertical->value(), verticalBefore), c.verticalStep);
        EXPECT_EQ(direction(horizontal->value(), horizontalBefore), c.horizontalStep);
    }
}

} // namespace
