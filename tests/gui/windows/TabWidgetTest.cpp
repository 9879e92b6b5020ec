/*
 * Drives a tab widget through synthetic mouse, wheel and key events and style sheets, and checks
 * tab geometry, page switching, scrolling, style parsing and painting. SetUp builds a new widget
 * and connects its three signals to a shared text log, so a test can compare both which signals
 * came and in what order. Tests driven by a table call SetUp again for each case. Style sheets
 * take effect at the next paint or an explicit apply call, so geometry and style values are read
 * after one of these.
 */
#include "WindowsTestSupport.h"
#include "support/KaContrastChecker.h"

#include "gui/widgets/WheelEvent.h"
#include "gui/windows/KaTabWidget.h"

#include <cstdio>
#include <memory>

using namespace kalyx::test;

namespace {

// SetUp replaces the widget but leaves the log as it is, so a test that calls SetUp in a loop and
// compares the log has to clear it first.
class TabWidgetTest : public WindowsFixture {
protected:
    void SetUp() override {
        tabs = std::make_unique<KaTabWidget>(nullptr);
        KaObject::connect(tabs.get(), &KaTabWidget::currentChanged,
                          [this](int i) { log.push_back("current " + std::to_string(i)); });
        KaObject::connect(tabs.get(), &KaTabWidget::tabMoved, [this](int from, int to) {
            log.push_back("moved " + std::to_string(from) + ">" + std::to_string(to));
        });
        KaObject::connect(tabs.get(), &KaTabWidget::tabCloseRequested,
                          [this](int i) { log.push_back("close " + std::to_string(i)); });
    }

    // The pages are created without a parent; the tab widget becomes their parent when they are
    // added.
    void addTabs(int n, const KaString& text = "T") {
        for (int i = 0; i < n; ++i)
            tabs->addTab(new KaWidget(nullptr), text);
    }

    void mouse(EventType type, int x, int y) {
        // A move carries button 0, while a press and a release carry button 1.
        MouseEvent event(type, x, y, type == EventType::MouseMove ? 0 : 1);
        KaCoreApplication::sendEvent(tabs.get(), &event);
    }

    bool wheel(int x, int y, int delta) {
        WheelEvent event(x, y, delta);
        KaCoreApplication::sendEvent(tabs.get(), &event);
        // An event that is not accepted was left for others, so the result tells whether the bar
        // made use of the wheel.
        return event.isAccepted();
    }

    // Applies a sheet of style keys as the next paint would.
    std::vector<std::string> paintWithSheet(const char* sheet) {
        tabs->setStyleSheet(sheet);
        return paintCalls(*tabs);
    }

    bool pressKey(int keysym, bool ctrl = false, bool shift = false) {
        KeyEvent event(EventType::KeyPress, keysym);
        event.ctrl = ctrl;
        event.shift = shift;
        KaCoreApplication::sendEvent(tabs.get(), &event);
        return event.isAccepted();
    }

    std::vector<std::string> rects() const {
        std::vector<std::string> out;
        for (int i = 0; i < tabs->count(); ++i)
            out.push_back(rectText(tabs->tabRect(i)));
        return out;
    }

    std::unique_ptr<KaTabWidget> tabs;
    std::vector<std::string> log;
};

// The frame takes 1 px on each side, so 560 px leave 558, or 3 x 186. At 561 the one spare pixel
// goes to the first tab. Tabs that do not fill follow each other at 68 + 4 = 72 px. A tab lower
// than its bar sits on the bar's bottom edge: 1 + 40 - 30 = 11.
TEST_F(TabWidgetTest, TabRectanglesFillTheBarOrFollowTheirTexts) {
    struct Case {
        int width;
        const char* sheet;
        std::vector<std::string> expected;
    };
    // Without a display a text measures 8 px, so a tab that does not fill is 32 but at least 68.
    const Case cases[] = {
        {560, nullptr, {"1,2,186,24", "187,2,186,24", "373,2,186,24"}},
        {561, nullptr, {"1,2,187,24", "188,2,186,24", "374,2,186,24"}},
        {560, "KaTabWidget { tabs-fill-space: off; tab-spacing: 4px; }", {"1,2,68,24", "73,2,68,24", "145,2,68,24"}},
        {560,
         "KaTabWidget { tab-bar-height: 40px; tab-item-height: 30px; }",
         {"1,11,186,30", "187,11,186,30", "373,11,186,30"}},
    };
    for (const Case& c : cases) {
        SetUp();
        tabs->resize(c.width, 360);
        addTabs(3);
        // The paint is what applies the sheet; without it the rectangles would still follow the
        // default style.
        if (c.sheet != nullptr)
            paintWithSheet(c.sheet);
        EXPECT_EQ(rects(), c.expected) << c.width << " " << (c.sheet ? c.sheet : "");
        EXPECT_FALSE(tabs->scrollButtonsShown());
    }
}

TEST_F(TabWidgetTest, AddTabKeepsTheFirstCurrentAndEmitsNothing) {
    auto* first = new KaWidget(nullptr);
    auto* second = new KaWidget(nullptr);
    // A null page is ignored: no tab appears and there is still no current index.
    tabs->addTab(nullptr, "none");
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_EQ(tabs->currentIndex(), -1);
    tabs->addTab(first, "A");
    tabs->addTab(second, "B");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(first->parent(), tabs.get());
    EXPECT_TRUE(first->getVisible());
    EXPECT_FALSE(second->getVisible());
    // The page fills what the bar and the 1 px frame leave: from y = 26 down to 359, which is 333
    // px.
    EXPECT_EQ(rectText(first->geometry()), "1,26,558,333");
}

TEST_F(TabWidgetTest, PressSelectsOnceBeforeTheRelease) {
    addTabs(3);
    mouse(EventType::MousePress, 20, 10); // the current tab
    mouse(EventType::MouseRelease, 20, 10);
    EXPECT_TRUE(log.empty());
    // x = 200 lies in the second tab, which spans 187 to 373. The signal has to be in the log
    // before the release is sent.
    mouse(EventType::MousePress, 200, 10);
    EXPECT_EQ(log, (std::vector<std::string>{"current 1"}));
    mouse(EventType::MouseRelease, 200, 10);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_FALSE(tabs->page(0)->getVisible());
    EXPECT_TRUE(tabs->page(1)->getVisible());
    EXPECT_EQ(rectText(tabs->page(1)->geometry()), "1,26,558,333");
    mouse(EventType::MousePress, 200, 200); // the page area: not the bar
    EXPECT_EQ(log.size(), 1u);
}

// A drag begins once |dx| + |dy| from the press reaches 6. Tabs change places while the mouse
// still moves, one signal for each step, and the dragged tab stays current without a "current"
// signal, since the page shown is the same.
TEST_F(TabWidgetTest, DragStartsAfterSixPixelsAndReordersTabs) {
    tabs->setMovable(true);
    addTabs(3);
    mouse(EventType::MousePress, 20, 10);
    mouse(EventType::MouseMove, 23, 12); // |dx| + |dy| = 5
    EXPECT_FALSE(tabs->isDragging());
    mouse(EventType::MouseMove, 23, 13);
    EXPECT_TRUE(tabs->isDragging());
    // x = 200 is over the second tab and x = 400 over the third, so the tab moves one place at
    // each event.
    mouse(EventType::MouseMove, 200, 13);
    mouse(EventType::MouseMove, 400, 13);
    mouse(EventType::MouseRelease, 400, 13);
    EXPECT_EQ(log, (std::vector<std::string>{"moved 0>1", "moved 1>2"}));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_FALSE(tabs->isDragging());
}

TEST_F(TabWidgetTest, WithoutMovableDraggingDoesNothing) {
    addTabs(3);
    mouse(EventType::MousePress, 20, 10);
    mouse(EventType::MouseMove, 400, 13);
    mouse(EventType::MouseRelease, 400, 13);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(TabWidgetTest, MoveTabKeepsTheCurrentPage) {
    struct Case {
        int current, from, to, expected;
    };
    // The index follows the page, not the place: moving tab 0 to 2 while tab 1 is current shifts
    // the current index down to 0, and moving tab 2 to 0 while tab 0 is current shifts it up to 1.
    // Equal indexes and indexes outside 0 to 2 change nothing.
    for (const Case& c : {Case{0, 0, 2, 2}, Case{1, 0, 2, 0}, Case{2, 2, 0, 0}, Case{0, 2, 0, 1}, Case{1, 1, 1, 1},
                          Case{1, -1, 2, 1}, Case{1, 0, 3, 1}}) {
        SetUp();
        addTabs(3);
        // The page pointer is taken before the move, because afterwards the same index may name
        // another page.
        KaWidget* current = tabs->page(0);
        if (c.current != 0) {
            mouse(EventType::MousePress, tabs->tabRect(c.current).x + 5, 10);
            current = tabs->page(c.current);
        }
        tabs->moveTab_(c.from, c.to);
        EXPECT_EQ(tabs->currentIndex(), c.expected) << c.from << ">" << c.to;
        EXPECT_EQ(tabs->page(tabs->currentIndex()), current);
    }
}

TEST_F(TabWidgetTest, CloseButtonRequestsOnlyOnAReleaseOverIt) {
    tabs->setTabsClosable(true);
    addTabs(2);
    const KaRect r = tabs->tabRect(1);
    const KaRect button = tabs->closeButtonRect(1);
    // The button is 12 px square, centred in the tab's 24 px of height, and ends 10 px before the
    // tab's right edge.
    EXPECT_EQ(rectText(button), rectText({r.x + r.width - 22, r.y + 6, 12, 12}));
    mouse(EventType::MousePress, button.x + 2, button.y + 2);
    mouse(EventType::MouseRelease, button.x + 40, button.y + 2);
    EXPECT_TRUE(log.empty());
    mouse(EventType::MousePress, button.x + 2, button.y + 2);
    // Offset 11 is the last pixel inside the 12 px button, so this release still counts.
    mouse(EventType::MouseRelease, button.x + 11, button.y + 11);
    EXPECT_EQ(log, (std::vector<std::string>{"close 1"}));
    // The signal is just a request: the tab stays until its receiver removes it. The press on the
    // button did not select the second tab either.
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(TabWidgetTest, WheelAndButtonsScrollAnOverflowingBar) {
    addTabs(20); // 20 x 68 px in a 508-px strip
    ASSERT_TRUE(tabs->scrollButtonsShown());
    // Each scroll button takes 25 px of the 558 px inner width, which leaves 508 starting at x =
    // 26.
    EXPECT_EQ(rectText(tabs->tabStrip()), "26,1,508,25");
    EXPECT_EQ(tabs->maximumScroll(), 20 * 68 - 508);
    struct Step {
        int delta;
        int offset;
    };
    // A delta of 120 scrolls 40 px, and a negative one moves towards the later tabs. A delta of
    // 900 moves just 240 px, six such steps, so -900 leads from 40 to 280 and 900 leads back. At
    // offset 0 the wheel is still accepted although nothing moves.
    for (const Step& s : {Step{-120, 40}, Step{-900, 280}, Step{900, 40}, Step{120, 0}, Step{119, 0}}) {
        EXPECT_TRUE(wheel(100, 10, s.delta));
        // Nothing paints between the steps, so the rectangles are brought up to date by hand.
        tabs->recalcTabRects();
        EXPECT_EQ(tabs->scrollOffset(), s.offset) << s.delta;
    }
    EXPECT_EQ(tabs->tabRect(0).x, 26);
    EXPECT_FALSE(wheel(100, 200, -120));   // over the page
    mouse(EventType::MousePress, 540, 10); // second button: half the strip
    tabs->recalcTabRects();
    // The step is 200 px, which is less than half of the 508 px strip.
    EXPECT_EQ(tabs->scrollOffset(), 200);
    EXPECT_EQ(tabs->tabRect(0).x, 26 - 200);
    mouse(EventType::MouseRelease, 540, 10);
    // Turning the buttons off also returns the offset to 0, so the first tab is not left out of
    // reach, and the wheel is no longer taken.
    tabs->setScrollButtonsEnabled(false);
    EXPECT_FALSE(tabs->scrollButtonsShown());
    EXPECT_EQ(tabs->scrollOffset(), 0);
    EXPECT_FALSE(wheel(100, 10, -120));
}

TEST_F(TabWidgetTest, OverflowingTabsThatDoNotFillMovePastTheFirstButton) {
    struct Case {
        int position;
        std::vector<std::string> firstTwo;
        std::string strip;
    };
    // Left bars stack 24-px tabs below a 24-px button: the 358-px inner height holds 14, not 20.
    const Case cases[] = {{KaTabWidget::North, {"26,2,68,24", "94,2,68,24"}, "26,1,508,25"},
                          {KaTabWidget::West, {"1,25,180,24", "1,49,180,24"}, "1,25,180,310"}};
    for (const Case& c : cases) {
        SetUp();
        tabs->setTabsFillSpace(false);
        tabs->setTabPosition(c.position);
        addTabs(20);
        ASSERT_TRUE(tabs->scrollButtonsShown());
        EXPECT_EQ(rects()[0], c.firstTwo[0]);
        EXPECT_EQ(rects()[1], c.firstTwo[1]);
        EXPECT_EQ(rectText(tabs->tabStrip()), c.strip);
        // On the left bar the 20 tabs need 480 px, and the strip has 358 - 2 x 24 = 310, so 170 px
        // can be scrolled.
        EXPECT_EQ(tabs->maximumScroll(), c.position == KaTabWidget::North ? 20 * 68 - 508 : 20 * 24 - 310);
    }
}

TEST_F(TabWidgetTest, PressingAHiddenTabScrollsItIntoView) {
    addTabs(20);
    mouse(EventType::MousePress, 530, 10); // tab 7 spans 502..570 past the strip's end at 534
    EXPECT_EQ(tabs->currentIndex(), 7);
    // The bar scrolls no further than needed: 570 - 534 = 36 brings the tab's right edge to the
    // end of the strip.
    EXPECT_EQ(tabs->scrollOffset(), 36);
    EXPECT_EQ(tabs->tabRect(7).x + tabs->tabRect(7).width, 534);
}

TEST_F(TabWidgetTest, BadInputNeverCrashes) {
    // No tabs at all.
    EXPECT_FALSE(wheel(10, 10, -120));
    mouse(EventType::MousePress, 10, 10);
    mouse(EventType::MouseMove, 30, 10);
    mouse(EventType::MouseRelease, 30, 10);
    EXPECT_TRUE(callsStartingWith(paintCalls(*tabs), "drawText").empty());
    // A thousand tabs with long texts, a page that dies, a widget of width 0.
    addTabs(1000, KaString(10000, 'x'));
    // This page is the current one. Its tab and text have to outlive it, and the painting and
    // events below run with a null page in the list.
    delete tabs->page(0);
    EXPECT_EQ(tabs->page(0), nullptr);
    EXPECT_EQ(tabs->tabText(0).size(), 10000u);
    paintCalls(*tabs);
    tabs->setTabsFillSpace(false);
    EXPECT_TRUE(wheel(100, 10, -720));
    tabs->resize(0, 0);
    paintCalls(*tabs);
    mouse(EventType::MousePress, 0, 0);
    // Neither adding a thousand tabs, nor losing the current page, nor a press on a widget without
    // size sends a signal.
    EXPECT_TRUE(log.empty());
    tabs->resize(560, 360);
    mouse(EventType::MousePress, 300, 10);
    EXPECT_EQ(log.size(), 1u);
    paintCalls(*tabs);
}

TEST_F(TabWidgetTest, PixelKeysSaturateThenClamp) {
    struct Case {
        const char* text;
        int fallback;
        int parsed;
    };
    // Parsing skips leading blanks, takes a sign and digits, and stops at the first other
    // character, so "2.9em" gives 2. Without a digit the fallback is returned, and a number too
    // large for an int becomes the nearest limit. The lowest int is written as a subtraction
    // because 2147483648 is not an int literal.
    const Case parse[] = {{"12px", 7, 12},
                          {" -5px", 7, -5},
                          {"2.9em", 7, 2},
                          {"px", 7, 7},
                          {"abc", 7, 7},
                          {"", 7, 7},
                          {"+40%", 7, 40},
                          {"99999999999px", 7, 2147483647},
                          {"-99999999999", 7, -2147483647 - 1}};
    for (const Case& c : parse)
        EXPECT_EQ(KaTabWidget::parsePixelValue_(c.text, c.fallback), c.parsed) << c.text;

    struct Key {
        const char* value;
        int height;
    };
    // Readable heights are held within 24 to 160: "2.9em" is read as 2 and raised to 24. Text
    // without a number leaves the height that was in force, here 40.
    const Key keys[] = {{"12px", 24}, {"2.9em", 24}, {"px", 40}, {"99999999999px", 160},
                        {"-5px", 24}, {"abc", 40},   {"", 40},   {"60px", 60}};
    for (const Key& k : keys) {
        SetUp();
        // This first sheet puts 40 in force, so a rejected value can be told from a return to the
        // default.
        tabs->setStyleSheet("KaTabWidget { tab-bar-height: 40px; }");
        tabs->applyStyleSheetOverrides_();
        tabs->setStyleSheet(std::string("KaTabWidget { tab-bar-height: ") + k.value + "; }");
        tabs->applyStyleSheetOverrides_();
        EXPECT_EQ(tabs->styleValues().tabBarHeight, k.height) << k.value;
    }
}

TEST_F(TabWidgetTest, BooleansStylesAndColours) {
    const char* trueWords[] = {"1", "true", " YES ", "On"};
    const char* falseWords[] = {"0", "False", "no", "OFF"};
    // The fallback is the opposite of the expected answer, so a word that was not recognised would
    // fail here.
    for (const char* w : trueWords)
        EXPECT_TRUE(KaTabWidget::parseBool_(w, false)) << w;
    for (const char* w : falseWords)
        EXPECT_FALSE(KaTabWidget::parseBool_(w, true)) << w;
    EXPECT_TRUE(KaTabWidget::parseBool_("maybe", true));
    EXPECT_FALSE(KaTabWidget::parseBool_("", false));

    struct Case {
        const char* sheet;
        int style;
        bool fill;
        KaColor accent;
    };
    // Words are matched without regard to case or surrounding blanks. An unknown word or a
    // malformed colour keeps the default: style 1, filling on, accent 59,130,246. A colour channel
    // above 255 is cut to 255, as in rgb(300,0,0).
    const Case cases[] = {
        {"KaTabWidget { tab-style:  PILLS ; tabs-fill-space: NO; }", 2, false, {59, 130, 246}},
        {"KaTabWidget { tab-style: segmented; tabs-fill-space: maybe; }", 0, true, {59, 130, 246}},
        {"KaTabWidget { tab-style: tabs; accent-color: rgb(300,0,0); }", 1, true, {255, 0, 0}},
        {"KaTabWidget { accent-color: #12; }", 1, true, {59, 130, 246}},
        {"KaTabWidget { accent-color: rgb(1,2,x); }", 1, true, {59, 130, 246}},
        {"KaTabWidget { accent-color: rgba(1,2,3); }", 1, true, {1, 2, 3}}, // the sheet's parser takes it
        {"KaTabWidget { accent-color: ; }", 1, true, {59, 130, 246}},
        {"KaTabWidget { accent-color: #102030; }", 1, true, {16, 32, 48}},
    };
    for (const Case& c : cases) {
        SetUp();
        addTabs(2);
        paintWithSheet(c.sheet);
        EXPECT_EQ(tabs->styleValues().tabStyle, c.style) << c.sheet;
        EXPECT_EQ(tabs->styleValues().tabsFillSpace, c.fill) << c.sheet;
        EXPECT_EQ(tabs->styleValues().accent, c.accent) << c.sheet;
    }
    // The third argument is the percentage of the second colour, held within 0 to 100. The result
    // is rounded down: 65 % of 255 is 165.75 and gives 165.
    EXPECT_EQ(KaTabWidget::mix({0, 0, 0}, {100, 200, 255}, 65), (KaColor{65, 130, 165}));
    EXPECT_EQ(KaTabWidget::mix({0, 0, 0}, {100, 200, 255}, 500), (KaColor{100, 200, 255}));
    EXPECT_EQ(KaTabWidget::mix({10, 20, 30}, {100, 200, 255}, -3), (KaColor{10, 20, 30}));
}

TEST_F(TabWidgetTest, FrameBorderSides) {
    struct Case {
        const char* sheet;
        std::vector<std::string> lines;
        bool roundedBorder;
    };
    // A border equal on all sides is drawn as one rectangle; as soon as one side has a width or
    // colour of its own, the sides are drawn as separate lines. A width set for one side shows
    // even under border-style none, as the left line of 3 px does, and sides without a colour of
    // their own keep the default.
    const Case cases[] = {
        {"KaTabWidget { border-width: 0px; }", {}, false},
        {"KaTabWidget { border-width: 2px; border-style: none; }", {}, false},
        {"KaTabWidget { border-width: 2px; border-style: none; border-left-width: 3px; }",
         {"drawLine 0,0-0,359 #226.232.240 3"},
         false},
        {"KaTabWidget { border-width: 2px; border-color: #102030; }", {}, true},
        {"KaTabWidget::pane { border-width: 1px; border-top-color: #ff0000; }",
         {"drawLine 0,0-559,0 #255.0.0 1", "drawLine 0,359-559,359 #226.232.240 1", "drawLine 0,0-0,359 #226.232.240 1",
          "drawLine 559,0-559,359 #226.232.240 1"},
         false},
    };
    for (const Case& c : cases) {
        SetUp();
        const auto calls = paintWithSheet(c.sheet);
        EXPECT_EQ(callsStartingWith(calls, "drawLine"), c.lines) << c.sheet;
        EXPECT_EQ(containsCall(calls, "fillRoundedRect 0,0,560,360 r0 #255.255.255 #16.32.48 2"), c.roundedBorder)
            << c.sheet;
    }
}

TEST_F(TabWidgetTest, IndicatorsAndPillText) {
    struct Case {
        const char* sheet;
        std::string expected;
    };
    // The indicator stands on the bar's bottom edge at y = 26, with a radius of half its height.
    // Its thickness is held within limits: 1 px becomes 2, at y = 24, and 20 px become 8, at y =
    // 18. With pills the current tab's text is white whatever text-color says; the other tabs
    // follow the sheet.
    const Case cases[] = {
        {"KaTabWidget { indicator-thickness: 1px; }", "fillRoundedRect 1,24,186,2 r1 #59.130.246 #59.130.246 0"},
        {"KaTabWidget { indicator-thickness: 20px; }", "fillRoundedRect 1,18,186,8 r4 #59.130.246 #59.130.246 0"},
        {"KaTabWidget { tab-style: segmented; indicator-thickness: 3px; }",
         "fillRoundedRect 1,22,186,4 r2 #59.130.246 #59.130.246 0"},
        // The first segment keeps its four corners apart: 6, 6, 0, 0.
        {"KaTabWidget { tab-style: segmented; }", "fillRoundedRect 1,4,186,24 r6/6/0/0 #218.223.232 #218.223.232 0"},
        {"KaTabWidget { tab-style: pills; text-color: #000000; }", "drawText 1,2,186,24 'T' 37 #255.255.255"},
        {"KaTabWidget { tab-style: pills; text-color: #000000; }", "drawText 187,2,186,24 'T' 37 #0.0.0"},
    };
    for (const Case& c : cases) {
        SetUp();
        addTabs(3);
        EXPECT_TRUE(containsCall(paintWithSheet(c.sheet), c.expected)) << c.sheet << " / " << c.expected;
    }
}

// These are X11 keysyms. X commonly reports Shift+Tab as ISO_Left_Tab, a key of its own, so the
// cases below cover both forms.
constexpr int kBarTab = 0xff09, kBarLeftTab = 0xfe20, kBarLeft = 0xff51, kBarUp = 0xff52, kBarRight = 0xff53;
constexpr int kBarDown = 0xff54, kBarPageUp = 0xff55, kBarPageDown = 0xff56, kBarHome = 0xff50, kBarEnd = 0xff57;

// Ctrl with Tab, Shift+Tab, Page Down and Page Up switch pages around the ends from
// anywhere inside; the arrows along the bar, Home and End only while the bar itself has
// the focus, and stop at the ends.
TEST_F(TabWidgetTest, KeysSwitchPages) {
    struct Case {
        const char* name;
        int position;
        bool focused;
        int start;
        int key;
        bool ctrl;
        bool shift;
        bool accepted;
        int current;
    };
    // An arrow at the end of the bar is accepted although the page stays, so it does not travel on
    // to another widget. Keys that are not the bar's are left unaccepted.
    const Case cases[] = {
        {"Ctrl+Tab", KaTabWidget::North, false, 0, kBarTab, true, false, true, 1},
        {"Ctrl+Tab wraps", KaTabWidget::North, false, 2, kBarTab, true, false, true, 0},
        {"Ctrl+Shift+Tab as ISO_Left_Tab wraps", KaTabWidget::North, false, 0, kBarLeftTab, true, true, true, 2},
        {"Ctrl+Shift+Tab as Tab", KaTabWidget::North, false, 1, kBarTab, true, true, true, 0},
        {"Ctrl+PageDown", KaTabWidget::North, true, 1, kBarPageDown, true, false, true, 2},
        {"Ctrl+PageUp", KaTabWidget::North, false, 1, kBarPageUp, true, false, true, 0},
        {"plain Tab is left to the focus chain", KaTabWidget::North, true, 0, kBarTab, false, false, false, 0},
        {"plain PageDown", KaTabWidget::North, true, 0, kBarPageDown, false, false, false, 0},
        {"Right on the focused bar", KaTabWidget::North, true, 0, kBarRight, false, false, true, 1},
        {"Left on the focused bar", KaTabWidget::South, true, 2, kBarLeft, false, false, true, 1},
        {"Left stops at the first tab", KaTabWidget::North, true, 0, kBarLeft, false, false, true, 0},
        {"Right stops at the last tab", KaTabWidget::North, true, 2, kBarRight, false, false, true, 2},
        {"End", KaTabWidget::North, true, 0, kBarEnd, false, false, true, 2},
        {"Home", KaTabWidget::North, true, 2, kBarHome, false, false, true, 0},
        {"Right from inside a page is the page's", KaTabWidget::North, false, 0, kBarRight, false, false, false, 0},
        {"Down is not along a top bar", KaTabWidget::North, true, 0, kBarDown, false, false, false, 0},
        {"Down along a side bar", KaTabWidget::West, true, 0, kBarDown, false, false, true, 1},
        {"Up along a side bar", KaTabWidget::East, true, 1, kBarUp, false, false, true, 0},
        {"Right is not along a side bar", KaTabWidget::West, true, 0, kBarRight, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        addTabs(3);
        tabs->setTabPosition(c.position);
        // The first tab is already current, so just the other starting tabs need a press.
        if (c.start > 0)
            sendPress(tabs.get(), tabs->tabRect(c.start).x + 2, tabs->tabRect(c.start).y + 2);
        ASSERT_EQ(tabs->currentIndex(), c.start) << c.name;
        // The focus is set after the press, so the key meets the state the case asks for, whatever
        // the press did to it.
        tabs->setFocusState_(c.focused);
        // This drops the signal of the press above and whatever earlier cases left behind.
        log.clear();
        EXPECT_EQ(pressKey(c.key, c.ctrl, c.shift), c.accepted) << c.name;
        EXPECT_EQ(tabs->currentIndex(), c.current) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tabs->page(i)->getVisible(), i == c.current) << c.name << ", page " << i;
        // A signal is expected just when the index changes; a key that stops at an end stays
        // silent.
        const std::vector<std::string> expected =
            c.current == c.start ? std::vector<std::string>{}
                                 : std::vector<std::string>{"current " + std::to_string(c.current)};
        EXPECT_EQ(log, expected) << c.name;
    }
    SetUp();
    EXPECT_FALSE(pressKey(kBarTab, true)) << "no tabs";
}

// Ctrl+Tab from a widget in the page hides that page: the focus moves to the bar, which
// answers the next keys.
TEST_F(TabWidgetTest, SwitchingAwayFromTheFocusedPageFocusesTheBar) {
    addTabs(2);
    auto* field = new KaWidget(tabs->page(0));
    field->setFocusPolicy(FocusPolicyEnum::Strong);
    field->requestFocusOwnership_();
    ASSERT_TRUE(field->getFocus());
    // The key is sent straight to the tab widget, not to the field that has the focus.
    ASSERT_TRUE(pressKey(kBarTab, true));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_FALSE(field->getFocus());
    EXPECT_TRUE(tabs->getFocus());
    // A plain arrow is answered just while the bar itself has the focus, so this confirms that the
    // focus really moved.
    EXPECT_TRUE(pressKey(kBarLeft));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->getFocusPolicy(), FocusPolicyEnum::Strong) << "the bar is a stop of the Tab chain";
}

// The bar with the focus rings its current tab in a colour that stands out at 3:1 or more
// from the tab and the bar, whichever of the text and accent colours that takes; without
// the focus there is no ring.
TEST_F(TabWidgetTest, FocusedBarRingsTheCurrentTabReadably) {
    const char* const sheets[] = {
        "",
        "KaTabWidget { surface-color: rgb(10, 22, 30); tab-bar-color: rgb(16, 31, 40); text-color: rgb(229, 235, "
        "237); accent-color: rgb(220, 154, 84); }",
        // A faint text colour: the accent has to carry the ring.
        "KaTabWidget { surface-color: rgb(255, 255, 255); text-color: rgb(200, 200, 200); accent-color: rgb(20, 60, "
        "160); }",
        "KaTabWidget { tab-style: segmented; tab-bar-color: rgb(240, 242, 246); accent-color: rgb(250, 250, 250); }",
        "KaTabWidget { tab-style: pills; }",
    };
    for (const char* sheet : sheets) {
        SetUp();
        addTabs(3);
        // The second tab is made current, so a ring fixed to the first tab would be noticed.
        sendPress(tabs.get(), tabs->tabRect(1).x + 2, tabs->tabRect(1).y + 2);
        tabs->setFocusState_(false);
        EXPECT_TRUE(callsStartingWith(paintWithSheet(sheet), "drawRect").empty()) << sheet;
        tabs->setFocusState_(true);
        // The prefix holds the current tab's rectangle, so a ring around another tab would not be
        // counted.
        const auto rings = callsStartingWith(paintWithSheet(sheet), "drawRect " + rectText(tabs->tabRect(1)) + " #");
        ASSERT_EQ(rings.size(), 1u) << sheet;
        KaColor ring;
        int width = 0;
        // From the "#" on, the call reads as red, green and blue joined by dots and then the line
        // width, so four values have to be read.
        ASSERT_EQ(std::sscanf(rings[0].c_str() + rings[0].find('#'), "#%d.%d.%d %d", &ring.red, &ring.green, &ring.blue,
                              &width),
                  4)
            << rings[0];
        EXPECT_GE(width, 2) << sheet;
        const KaTabStyleValues& v = tabs->styleValues();
        // A bar with almost no opacity lets the surface show through, so the ring is then measured
        // against the surface.
        const KaColor bar = v.tabBarOpacity > 0.001f ? v.tabBar : v.surface;
        EXPECT_GE(kaContrastRatio(ring, v.surface), 3.0) << sheet << " " << kaColorText(ring);
        EXPECT_GE(kaContrastRatio(ring, bar), 3.0) << sheet << " " << kaColorText(ring);
    }
}

TEST_F(TabWidgetTest, DeadPageKeepsItsTabAndPaintsNothingInTheArea) {
    addTabs(2);
    tabs->page(0)->setStyleSheet("KaWidget { background-color: rgb(1,2,3); }");
    // While the page lives its fill is painted, which gives the check for its absence after the
    // deletion a meaning.
    EXPECT_FALSE(callsStartingWith(paintCalls(*tabs), "fillRect 1,26,558,333 #1.2.3").empty());
    delete tabs->page(0);
    const auto calls = paintCalls(*tabs);
    EXPECT_TRUE(callsStartingWith(calls, "fillRect 1,26,558,333 #1.2.3").empty());
    EXPECT_TRUE(callsStartingWith(calls, "pushClipRect 1,26").empty());
    // The dead page's tab keeps its text and its half of the bar, 558 / 2 = 279 px.
    EXPECT_TRUE(containsCall(calls, "drawText 1,2,279,24 'T' 37 #17.24.39"));
}

} // namespace
