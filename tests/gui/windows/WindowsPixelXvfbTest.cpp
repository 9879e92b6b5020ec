/*
 * Draws menu bars, tabs and combo boxes in real windows on an X display and compares single pixels
 * with expected colours. A test builds a widget tree and passes it to expectPixels with a setup
 * step and a list of samples. That helper opens the window, runs the setup, waits for a paint that
 * follows it, saves a screenshot and reads the samples. Sample positions are window coordinates,
 * so they depend on the geometry the test sets up.
 */
#include "WindowsTestSupport.h"

#include "gui/controls/KaComboBox.h"
#include "gui/widgets/KaAction.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaStatusBar.h"
#include "gui/windows/KaTabWidget.h"
#include "support/KaTestPictureFile.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <filesystem>
#include <functional>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace windows_pixel_xvfb_test {

using namespace kalyx::test;

namespace {

constexpr int kDown = 0xFF54;

struct Sample {
    const char* what;
    int x;
    int y;
    KaColor colour;
};

// A failed ASSERT in expectPixels returns from that helper, not from the test that called it.
class WindowsPixelXvfbTest : public KaXvfbWindowFixture {
protected:
    // Paints the root into a fresh window, saves a screenshot beside the tests and checks the samples.
    // The setup runs once the widgets have their window, so that texts are measured.
    void expectPixels(KaWidget& root, int w, int h, const char* name, const std::function<void()>& setup,
                      const std::vector<Sample>& samples) {
        KaWidgetWindowHarness harness(integration, &root, w, h);
        setup();
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
        // The count is taken after the setup, and update() asks for one more paint. Without this,
        // the wait could end on a paint made before the setup changed the widgets.
        const int before = harness.paints();
        root.update();
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
        // Waits until the X server has handled the drawing requests, so that the pixels read next
        // are the finished ones.
        XSync(integration->display(), False);
        saveScreenshot_(harness, w, h, name);
        // EXPECT rather than ASSERT: one wrong sample does not hide the others.
        for (const Sample& s : samples)
            EXPECT_EQ(pixel(harness, s.x, s.y), s.colour) << s.what << " at " << s.x << "," << s.y;
    }

private:
    void saveScreenshot_(KaWidgetWindowHarness& harness, int w, int h, const char* name) {
        // XGetImage returns null on failure. The screenshot is then skipped and the samples are
        // still checked.
        XImage* image = XGetImage(integration->display(), harness.window()->nativeHandle(), 0, 0,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (image == nullptr)
            return;
        // The mask keeps the low 24 bits of the pixel value. The callback reads the image, which
        // is therefore destroyed after the save.
        kalyx::test::savePpm(std::string(name) + ".ppm", w, h,
                             [image](int x, int y) { return XGetPixel(image, x, y) & 0xFFFFFF; });
        XDestroyImage(image);
    }
};

TEST_F(WindowsPixelXvfbTest, BarsAndOpenMenu) {
    KaWidget root(nullptr);
    auto* bar = new KaMenuBar(&root);
    auto* status = new KaStatusBar(&root);
    // 572 leaves 28 of the root's 600 rows for the status bar, and its top line is sampled at that
    // row.
    status->move(0, 572);
    KaMenu* help = bar->addMenuRight("?");
    help->addAction("About...", nullptr);
    bar->addMenuRight("?");
    auto open = [&] {
        bar->updateGeometryCache();
        // One menu is open while the other item is hovered, so a single picture holds both
        // colours. The first menu added lies rightmost: x = 511 falls in item 0 (506 to 552) and x
        // = 459 in item 1 (454 to 500). The list covers rows 28 to 64, so y = 40 hits its hovered
        // row and y = 62 the strip below it.
        bar->openMenu(0);      // item {506,0,46,28}, list {506,28,220,36}
        bar->setHoverIndex(1); // item {454,0,46,28}
        ASSERT_TRUE(help->popupList()->getVisible());
        EXPECT_TRUE(sendKey(help->popupList(), kDown)); // hover row 0
    };
    expectPixels(root, 800, 600, "windows_bars_and_menu", open,
                 {{"open item", 511, 14, {198, 222, 252}},
                  {"hovered item", 459, 14, {224, 238, 255}},
                  {"bar bottom line", 100, 27, {218, 218, 218}},
                  {"bar background", 100, 10, {255, 255, 255}},
                  {"status bar top line", 300, 572, {218, 218, 218}},
                  {"list hover row", 700, 40, {241, 245, 249}},
                  {"list background", 600, 62, {255, 255, 255}}});
}

TEST_F(WindowsPixelXvfbTest, TabIndicatorAndSegmentShadow) {
    struct Case {
        const char* sheet;
        const char* name;
        Sample sample;
    };
    // A null sheet leaves the tab widget's default style, which marks the current tab with an
    // underline. The segmented style is sampled three rows lower, at its shadow.
    const Case cases[] = {
        {nullptr, "windows_tabs_underline", {"underline indicator", 90, 24, {59, 130, 246}}},
        {"KaTabWidget { tab-style: segmented; }",
         "windows_tabs_segmented",
         {"segment shadow", 90, 27, {218, 223, 232}}},
    };
    for (const Case& c : cases) {
        KaWidget root(nullptr);
        auto* tabs = new KaTabWidget(&root);
        if (c.sheet != nullptr)
            tabs->setStyleSheet(c.sheet);
        for (const char* text : {"VPNs", "Filtering", "Monitor"})
            tabs->addTab(new KaWidget(nullptr), text);
        expectPixels(root, 560, 360, c.name, [] {}, {c.sample});
    }
}

} // namespace

// A combo box keeps its frame under a see-through container (the rule the main window's
// central area carries), and a disabled box on a dark sheet is drawn as a disabled line
// edit is: its ":disabled" fill and frame a step darker, not a neutral grey.
TEST_F(WindowsPixelXvfbTest, ComboBoxFrameUnderAContainerAndDisabledOnADarkSheet) {
    // Both outer sheets set a zero border width for KaWidget. The plain box's own sheet names no
    // border, so its grey top row shows that the containers' rule did not take its frame away.
    KaWidget root(nullptr);
    root.setStyleSheet("KaWidget { background-color: rgb(10, 22, 30); border-width: 0px; }");
    auto* central = new KaWidget(&root);
    central->setGeometry(0, 0, 400, 200);
    central->setStyleSheet("KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }");
    auto* plain = new KaComboBox(central);
    plain->setStyleSheet("KaComboBox { background-color: rgb(255, 255, 255); }");
    plain->setGeometry(20, 20, 200, 32);
    plain->addItem("Plain");
    auto* dark = new KaComboBox(central);
    dark->setStyleSheet("KaComboBox { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); "
                        "border-width: 1px; color: rgb(224, 231, 233); }\n"
                        "KaComboBox:disabled { background-color: rgb(17, 28, 35); border-color: rgb(38, 56, 63); }");
    dark->setGeometry(20, 80, 200, 32);
    dark->addItem("Dark");
    // Selects the ":disabled" rule. Expected colours are that rule's values less 15 per channel:
    // the frame 38, 56, 63 becomes 23, 41, 48 and the fill 17, 28, 35 becomes 2, 13, 20.
    dark->setEnable(false);
    expectPixels(root, 400, 200, "combo-box-frames", [] {},
                 {{"plain box, top of its frame", 150, 20, {172, 172, 172}},
                  {"plain box, inside", 150, 36, {255, 255, 255}},
                  {"disabled dark box, top of its frame", 150, 80, {23, 41, 48}},
                  {"disabled dark box, inside", 150, 96, {2, 13, 20}}});
}

} // namespace windows_pixel_xvfb_test
