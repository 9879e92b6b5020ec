// A window's smallest size: the tab widget answers its largest page's minimum plus its
// bar, the main window's layout adds the chrome, the widget tree never goes below it,
// and the X11 window tells the window manager and clamps its own resizes to it.
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformWindow.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaTabWidget.h"
#include "windows_test_support.h"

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

} // namespace
