// A window's smallest size: the tab widget answers its largest page's minimum plus its
// bar, the main window's layout adds the chrome, the widget tree never goes below it,
// and the X11 window tells the window manager and clamps its own resizes to it. And the
// size it opens at: what its content asks for, within the screen, in fonts as large as
// the display draws them.
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformWindow.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaStatusBar.h"
#include "gui/windows/KaTabWidget.h"
#include "windows_test_support.h"

#include "support/KaLargerFontDisplay.h"

#include <algorithm>
#include <vector>

using namespace kalyx::test;

namespace {

class WindowMinimumSizeTest : public KaXvfbWindowFixture {};

KaWidget* pageWithMinimum(int w, int h) {
    auto* page = new KaWidget(nullptr);
    page->setMinimumSize(w, h);
    return page;
}

TEST_F(WindowMinimumSizeTest, TabWidgetAnswersItsLargestPageAndItsBar) {
    KaWidget root(nullptr);
    auto* tabs = new KaTabWidget(&root);
    const KaSize empty = tabs->minimumSizeHint();
    tabs->addTab(pageWithMinimum(300, 120), "wide");
    tabs->addTab(pageWithMinimum(150, 400), "tall");
    const KaSize least = tabs->minimumSizeHint();
    // Each axis takes the largest page, the hidden one too: switching tabs must not
    // leave a page below its minimum.
    EXPECT_EQ(least.width, empty.width + 300);
    EXPECT_EQ(least.height, empty.height + 400);
    const KaTabStyleValues& values = tabs->styleValues();
    EXPECT_GE(empty.height, values.tabBarHeight);

    // A layout holding the tab widget cannot be made smaller than that.
    auto* layout = new KaVerticalLayout();
    layout->setMargins(5, 5, 5, 5);
    root.setLayout(layout);
    layout->addWidget(tabs, 1);
    root.resize(50, 50);
    EXPECT_EQ(root.width, least.width + 10);
    EXPECT_EQ(root.height, least.height + 10);
    EXPECT_GE(tabs->width, least.width);
    EXPECT_GE(tabs->height, least.height);
}

TEST_F(WindowMinimumSizeTest, MainWindowPublishesAndKeepsItsLayoutsMinimum) {
    KaMainWindow window(L"minimum", 640, 480);
    window.ensureChrome();
    auto* layout = new KaVerticalLayout();
    layout->setMargins(0, 0, 0, 0);
    window.centralWidget()->setLayout(layout);
    auto* tabs = new KaTabWidget(window.centralWidget());
    layout->addWidget(tabs, 1);
    tabs->addTab(pageWithMinimum(420, 300), "page");
    const KaSize least = window.minimumSizeHint();
    EXPECT_GE(least.width, 420);
    EXPECT_GE(least.height, 300 + tabs->styleValues().tabBarHeight);

    window.show();
    auto* native = static_cast<KaX11PlatformWindow*>(window.platformWindow());
    Display* display = integration->display();
    const Window id = static_cast<Window>(native->nativeHandle());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display, id, &hints, &supplied), 0);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, least.width);
    EXPECT_EQ(hints.min_height, least.height);

    // Asked for less, the native window stays at the minimum and so does the tree.
    native->resize(100, 100);
    ASSERT_TRUE(pumpUntil([&] { return native->width() == least.width && native->height() == least.height; }))
        << native->width() << "x" << native->height();
    EXPECT_EQ(window.width, least.width);
    EXPECT_EQ(window.height, least.height);

    // A window manager that sends a smaller size anyway: the widgets keep their minimum.
    XResizeWindow(display, id, 200, 150);
    ASSERT_TRUE(pumpUntil([&] { return native->width() == 200; }));
    EXPECT_EQ(window.width, least.width);
    EXPECT_EQ(window.height, least.height);
    EXPECT_GE(tabs->height, 300 + tabs->styleValues().tabBarHeight);

    // A page that needs more later is published at the next size change.
    tabs->addTab(pageWithMinimum(700, 300), "wider");
    XResizeWindow(display, id, 900, 600);
    ASSERT_TRUE(pumpUntil([&] { return native->publishedMinimumWidth() >= 700; }));
    ASSERT_NE(XGetWMNormalHints(display, id, &hints, &supplied), 0);
    EXPECT_EQ(hints.min_width, window.minimumSizeHint().width);
}

// What a window asked for at one size opens at: at least what its content asks for, and
// no larger than the work area because of it.
TEST(WindowOpeningSize, TheContentsNeedWithinTheWorkArea) {
    struct Case {
        KaSize requested;
        KaSize content;
        KaRect area;
        KaSize opened;
    };
    const KaRect screen{0, 0, 1280, 1024};
    const Case cases[] = {
        {{440, 530}, {400, 500}, screen, {440, 530}},      // the content fits: as asked
        {{440, 530}, {606, 579}, screen, {606, 579}},      // a larger font's form
        {{1260, 820}, {1260, 992}, screen, {1260, 992}},   // a taller page
        {{1260, 820}, {1400, 1100}, screen, {1280, 1024}}, // no larger than the screen
        {{1024, 600}, {1150, 990}, {0, 0, 1024, 600}, {1024, 600}},
        {{440, 530}, {606, 700}, {0, 24, 1280, 600}, {606, 600}}, // a panel's room is not the window's
        {{300, 200}, {2000, 2000}, {}, {2000, 2000}},             // no work area known: the content
        {{640, 480}, {100, 100}, {0, 0, 320, 240}, {640, 480}},   // asked larger than the area: kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(KaMainWindow::openingSize(c.requested, c.content, c.area), c.opened)
            << c.content.width << "x" << c.content.height;
}

// Shown the first time, a window whose content needs more than its size grows to that
// (centred on the screen again); one whose content needs more than the screen has opens
// as large as the screen and tells the window manager a minimum no larger than it.
TEST_F(WindowMinimumSizeTest, MainWindowOpensAtWhatItsContentNeedsWithinTheScreen) {
    Display* display = integration->display();
    const auto rootRect = [&](KaMainWindow& window) {
        const Window id = static_cast<Window>(window.platformWindow()->nativeHandle());
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, id, &attributes);
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return KaRect{x, y, attributes.width, attributes.height};
    };
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    struct Case {
        KaSize content;
        KaSize opened;
    };
    const Case cases[] = {
        {{200, 100}, {300, 200}},
        {{500, 420}, {500, 420}},
        {{screenWidth + 300, 150}, {screenWidth, 200}},
    };
    for (const Case& c : cases) {
        KaMainWindow window(L"opening", 300, 200);
        auto* layout = new KaVerticalLayout();
        layout->setMargins(0, 0, 0, 0);
        window.setLayout(layout);
        layout->addWidget(pageWithMinimum(c.content.width, c.content.height), 1);
        window.show();
        ASSERT_TRUE(pumpUntil([&] {
            const KaRect rect = rootRect(window);
            return rect.width == c.opened.width && rect.height == c.opened.height;
        })) << c.content.width;
        const KaRect rect = rootRect(window);
        EXPECT_EQ(rect.x, (screenWidth - c.opened.width) / 2) << c.content.width;
        EXPECT_EQ(rect.y, (screenHeight - c.opened.height) / 2) << c.content.width;
        XSizeHints hints{};
        long supplied = 0;
        const Window id = static_cast<Window>(window.platformWindow()->nativeHandle());
        ASSERT_NE(XGetWMNormalHints(display, id, &hints, &supplied), 0);
        EXPECT_EQ(hints.min_width, std::min(c.content.width, screenWidth));
        EXPECT_EQ(hints.min_height, c.content.height);
        // Shown again, it keeps the size it has.
        window.hide();
        layout->addWidget(pageWithMinimum(10, 50));
        window.show();
        XSync(display, False);
        EXPECT_EQ(rootRect(window).width, c.opened.width);
    }
}

// Pages that scroll only down, the widest of them wider than the screen: the window shown
// asks for no more than the screen's width, each such page gives the difference and
// scrolls sideways, and the widget tree is as wide as the native window. Where the screen
// has room for every page, none gives anything.
TEST_F(WindowMinimumSizeTest, PagesWiderThanTheScreenScrollSideways) {
    Display* display = integration->display();
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    struct Case {
        int pageWidth;
        bool sideways;
    };
    for (const Case& c : {Case{screenWidth + 200, true}, Case{screenWidth / 2, false}}) {
        SCOPED_TRACE(c.pageWidth);
        KaMainWindow window(L"sideways", 300, 200);
        auto* layout = new KaVerticalLayout();
        layout->setMargins(0, 0, 0, 0);
        window.setLayout(layout);
        auto* tabs = new KaTabWidget(&window);
        layout->addWidget(tabs, 1);
        std::vector<KaScrollArea*> areas;
        for (const int width : {c.pageWidth, 200}) {
            auto* area = new KaScrollArea();
            area->setScrollsSideways(false);
            area->setWidget(pageWithMinimum(width, 100));
            tabs->addTab(area, "page");
            areas.push_back(area);
        }
        const int asked = window.minimumSizeHint().width;
        window.show();
        auto* native = static_cast<KaX11PlatformWindow*>(window.platformWindow());
        ASSERT_TRUE(pumpUntil([&] { return native->width() == std::min(asked, screenWidth); })) << native->width();
        EXPECT_EQ(window.width, native->width());
        const int given = c.sideways ? asked - screenWidth : 0;
        for (KaScrollArea* area : areas)
            EXPECT_EQ(area->sidewaysAllowance(), given);
        EXPECT_LE(window.minimumSizeHint().width, screenWidth);
        EXPECT_LE(native->publishedMinimumWidth(), screenWidth);
        KaScrollArea* wide = areas.front();
        EXPECT_EQ(wide->horizontalScrollBar()->getVisible(), c.sideways);
        if (c.sideways) { // scrolled to its end, the page's right edge shows
            EXPECT_EQ(wide->horizontalScrollBar()->maximum(), c.pageWidth - wide->viewport()->width);
        }
    }
}

// On a display that draws fonts 1.6 times larger, the tab bar is as much taller as a line
// of its font, and the tab widget's hint holds its pages' hints and that bar; the status
// bar is at least as high as its message's line.
TEST_F(WindowMinimumSizeTest, TheTabAndStatusBarsGrowWithTheirFonts) {
    KaLargerFontDisplay larger;
    ASSERT_NE(larger.get(), nullptr);
    KaWidget root(nullptr);
    auto* tabs = new KaTabWidget(&root);
    tabs->addTab(pageWithMinimum(300, 120), "wide");
    tabs->addTab(pageWithMinimum(150, 400), "tall");
    auto* status = new KaStatusBar(&root);
    status->setMessageText("Signed in as demo@nerit.example");

    root.setNativeWindowHandleRecursive({0, integration->display()});
    const KaSize plainTabs = tabs->minimumSizeHint();
    const KaSize plainHint = tabs->sizeHint();
    const int plainStatus = status->minimumSizeHint().height;
    EXPECT_GE(plainHint.height, plainTabs.height);
    EXPECT_LE(plainStatus, 26) << "the bar's own height holds its line";

    root.setNativeWindowHandleRecursive({0, larger.get()});
    KaFont tabFont = tabs->getFont();
    tabFont.weight = 600;
    const int growth = textLineGrowth(*tabs, tabFont);
    EXPECT_GE(growth, 10);
    EXPECT_EQ(tabs->minimumSizeHint(), (KaSize{plainTabs.width, plainTabs.height + growth}));
    EXPECT_EQ(tabs->sizeHint(), (KaSize{plainHint.width, plainHint.height + growth}));
    EXPECT_EQ(tabs->tabBarRect().height, tabs->styleValues().tabBarHeight + growth);
    EXPECT_EQ(tabs->pageArea().y, tabs->tabBarRect().y + tabs->tabBarRect().height);
    const KaLabel* message = status->messageLabel();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(status->minimumSizeHint().height, plainStatus + textLineGrowth(*message, message->resolveStyledFont(0)));
    EXPECT_GT(status->minimumSizeHint().height, 26);
    root.setNativeWindowHandleRecursive({});
}

} // namespace
