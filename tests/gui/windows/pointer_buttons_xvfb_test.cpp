// Which X buttons click, through the real X server: the wheel's notches (buttons 4 and 5)
// and its sideways tilt (6 and 7) scroll and never click, and buttons, check boxes, tabs
// and list rows answer the left button alone.
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaTabWidget.h"
#include "windows_test_support.h"

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

class PaintCountingWindow : public KaMainWindow {
public:
    PaintCountingWindow() : KaMainWindow(L"buttons", 520, 320) {}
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
