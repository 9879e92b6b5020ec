/*
 * Checks the main window's chrome, its About dialog, and the widths of menus and tabs, against
 * real windows on an Xvfb display. Layout tests compare exact rectangles; where a size depends on
 * text, the test measures that text with the widget's own handle and font and derives the expected
 * width from it, so no font is assumed. The About tests trigger the Help menu's first action,
 * which builds the dialog, and then look up its parts by type. The wrapping test goes further and
 * examines the pixels on screen.
 */
#include "WindowsTestSupport.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaTextEdit.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaStatusBar.h"
#include "gui/windows/KaTabWidget.h"
#include "support/KaXvfbWindowFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// Looks at direct children only, in their order, and returns the first that is a T or derives from
// it, or null if there is none.
template <typename T>
T* childOfType(KaWidget* parent) {
    for (KaObject* child : parent->children()) {
        if (auto* typed = dynamic_cast<T*>(child))
            return typed;
    }
    return nullptr;
}

class ChromeXvfbTest : public KaXvfbWindowFixture {
protected:
    // Measures with the widget's native handle, so the widget must already belong to a real
    // window.
    int measure(KaWidget& widget, const KaString& text) {
        return KaWidgetPlatformAdapter::textWidthUntil(widget.nativeHandle, text, widget.getFont(), text.size(), 5000);
    }
};

TEST_F(ChromeXvfbTest, ChromeStacksBarCentralAreaAndStatusBarOnce) {
    KaMainWindow window(L"Chrome", 800, 600);
    KaMenuBar* bar = window.menuBar();
    ASSERT_NE(bar, nullptr);
    // Asking again must give the same object; a getter that built a new one each time would also
    // add entries to the layout counted below.
    EXPECT_EQ(window.menuBar(), bar);
    EXPECT_EQ(window.statusBar(), window.statusBar());
    EXPECT_EQ(window.centralWidget(), window.centralWidget());
    EXPECT_EQ(window.helpMenu(), window.helpMenu());
    EXPECT_EQ(rectText(bar->geometry()), "0,0,800,28");
    // The two bars come off the height: 600 - 28 - 26 = 546, and the status bar starts at 28 + 546
    // = 574.
    EXPECT_EQ(rectText(window.centralWidget()->geometry()), "0,28,800,546");
    EXPECT_EQ(rectText(window.statusBar()->geometry()), "0,574,800,26");
    EXPECT_EQ(window.chromeLayout()->entries().size(), 3u);
    ASSERT_EQ(window.helpMenu()->rowCount(), 1);
    EXPECT_EQ(window.helpMenu()->actionAt(0)->getText(), "About...");
    EXPECT_EQ(window.helpMenu()->parent(), bar);
    // "?" measures at most 24 px: the item keeps its 46 px with its right edge 8 px in.
    ASSERT_LE(measure(*bar, "?"), 24);
    EXPECT_EQ(rectText(bar->itemRects()[0]), "746,0,46,28");
    window.resize(640, 480);
    EXPECT_EQ(rectText(window.centralWidget()->geometry()), "0,28,640,426");
    EXPECT_EQ(rectText(window.statusBar()->geometry()), "0,454,640,26");
    // The item follows the right edge: 640 - 8 - 46 = 586, as 800 - 8 - 46 = 746 before.
    EXPECT_EQ(rectText(bar->itemRects()[0]), "586,0,46,28");
}

TEST_F(ChromeXvfbTest, AboutIsBuiltOnceAndClosesWithAccepted) {
    KaMainWindow window(L"Chrome", 800, 600);
    KaAction* about = window.helpMenu()->actionAt(0);
    // Emits the signal directly, as if the row had been chosen; the second time the dialog exists
    // and must be reused.
    about->triggered(false);
    KaDialog* dialog = window.aboutDialog();
    ASSERT_NE(dialog, nullptr);
    about->triggered(false);
    EXPECT_EQ(window.aboutDialog(), dialog);
    EXPECT_TRUE(dialog->getVisible());
    EXPECT_GE(dialog->width, 460);
    EXPECT_GE(dialog->height, 380);
    EXPECT_EQ(dialog->windowTitle(), "About Kalyx");

    KaWidget* buttons = dialog->buttonBar();
    auto* close = childOfType<KaPushButton>(buttons);
    auto* notice = childOfType<KaLabel>(buttons);
    ASSERT_TRUE(close != nullptr && notice != nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_EQ(close->width, 90);
    // The button ends flush with the right edge of its bar, while the notice starts at the left
    // edge.
    EXPECT_EQ(close->geometry().x + close->width, buttons->width);
    EXPECT_EQ(notice->geometry().x, 0);
    EXPECT_EQ(notice->width, 140);

    auto* text = childOfType<KaTextEdit>(dialog->contentWidget());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getFocusPolicy(), FocusPolicyEnum::NoFocus);
    const KaString plain = text->pieceTable().toPlainText();
    EXPECT_NE(plain.find("Kalyx is a C++ application framework"), std::string::npos);
    EXPECT_NE(plain.find("Version 0.1.0"), std::string::npos);
    // A literal tag here would mean the markup was shown as text instead of being turned into
    // formatting.
    EXPECT_EQ(plain.find("<b>"), std::string::npos);
    EXPECT_EQ(rectText(text->geometry()),
              rectText({0, 0, dialog->contentWidget()->width, dialog->contentWidget()->height}));

    int accepted = 0;
    KaObject::connect(dialog, &KaDialog::accepted, [&] { ++accepted; });
    close->clicked();
    EXPECT_EQ(accepted, 1);
    EXPECT_FALSE(dialog->getVisible());
    // Closing only hides the dialog: it stays a child of the window, so the pointer remains valid
    // for the next showing.
    EXPECT_EQ(dialog->parent(), &window);
    EXPECT_EQ(window.width, 800);
    about->triggered(false); // shown again, still one dialog
    EXPECT_EQ(window.aboutDialog(), dialog);
    EXPECT_TRUE(dialog->getVisible());
}

TEST_F(ChromeXvfbTest, MeasuredWidthsOfBarItemsListsAndTabs) {
    KaWidget root(nullptr);
    auto* bar = new KaMenuBar(&root);
    auto* tabs = new KaTabWidget(&root);
    KaWidgetWindowHarness harness(integration, &root, 800, 600);
    ASSERT_LE(measure(*bar, "?"), 24);
    bar->addMenuRight("?");
    bar->addMenuRight("?");
    // Right-hand items fill from the right: the first ends at 506 + 46 = 552, and the second ends
    // at 454 + 46 = 500, which leaves a gap of 6 px.
    EXPECT_EQ(rectText(bar->itemRects()[0]), "506,0,46,28");
    EXPECT_EQ(rectText(bar->itemRects()[1]), "454,0,46,28");

    // A title and a row text made to measure exactly 300 px.
    const int glyph = measure(*bar, "m");
    ASSERT_GT(glyph, 0);
    // Rounds the count up, then drops characters until the text measures 300 px or less. With a 10
    // px glyph 30 characters give 300; with 11 px, 28 give 308 and one is dropped, leaving 297.
    KaString wide(static_cast<std::size_t>((300 + glyph - 1) / glyph), 'm');
    while (!wide.empty() && measure(*bar, wide) > 300)
        wide.pop_back();
    KaMenu* menu = bar->addMenuRight(wide);
    // A title wider than this is cut to 220 px, the widest a bar item gets.
    EXPECT_EQ(bar->itemRects()[2].width, 220);
    auto* row = new KaAction(menu);
    KaString rowText = wide;
    menu->addAction(row);
    // Popped up once with the row still empty, so that the list's own handle and font can measure
    // the text; the second popup then sizes the list to it.
    menu->popup(0, 0);
    const int rowWidth = KaWidgetPlatformAdapter::textWidthUntil(menu->popupList()->nativeHandle, rowText,
                                                                 menu->popupList()->getFont(), rowText.size(), 5000);
    row->setText(rowText);
    menu->popup(0, 0);
    // List padding of 4 on both sides, row insets of 50 and 22, and the text; 220 is the least
    // width.
    EXPECT_EQ(menu->popupList()->width, std::max(220, 4 + 50 + rowWidth + 22 + 4));
    // The text hits 300 only when the glyph width allows it; then the sum is 4 + 50 + 300 + 22 + 4
    // = 380.
    if (rowWidth == 300) {
        EXPECT_EQ(menu->popupList()->width, 380);
    }

    // Tabs that do not fill: text + 24, at least 68.
    tabs->setTabsFillSpace(false);
    tabs->addTab(new KaWidget(nullptr), "x");
    tabs->addTab(new KaWidget(nullptr), wide);
    const int wideTab =
        KaWidgetPlatformAdapter::textWidthUntil(tabs->nativeHandle, wide, tabs->getFont(), wide.size(), 8);
    EXPECT_EQ(tabs->tabRect(0).width, 68);
    EXPECT_EQ(tabs->tabRect(1).width, wideTab + 24);
    // The first tab is 68 wide and a gap of 1 px follows.
    EXPECT_EQ(tabs->tabRect(1).x, 69);
}

// A program's About dialog presents the program, its version and its summary, then names
// the framework and its version once, without the framework's own text; its title names
// the program. Set again while the dialog is built, the dialog follows.
TEST_F(ChromeXvfbTest, AboutPresentsTheProgramBeforeTheFramework) {
    KaMainWindow window(L"Chrome", 800, 600);
    // The angle brackets and the ampersand must come out as typed, not be read as markup.
    window.setAboutProgram({"Demo <Tool>", "2.3.4", "Counts & shows things."});
    window.helpMenu()->actionAt(0)->triggered(false);
    KaDialog* dialog = window.aboutDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "About Demo <Tool>");
    auto* text = childOfType<KaTextEdit>(dialog->contentWidget());
    ASSERT_NE(text, nullptr);
    const std::string plain = text->pieceTable().toPlainText();
    const std::vector<std::string> inOrder = {"Demo <Tool>", "Version 2.3.4", "Counts & shows things.",
                                              "Built with Kalyx 0.1.0"};
    std::size_t at = 0;
    for (const std::string& piece : inOrder) {
        const std::size_t found = plain.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" missing or out of order in: " << plain;
        // The next search starts behind this match, which enforces the order. After a miss the
        // position stays, so the later pieces are still checked on their own.
        at = found == std::string::npos ? at : found + piece.size();
    }
    EXPECT_EQ(plain.find("Kalyx is a C++ application framework"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Main features"), std::string::npos) << plain;
    // The framework's name and version once in the whole box: not again under the text.
    auto* notice = childOfType<KaLabel>(dialog->buttonBar());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->getText(), "");
    // The dialog is already built, so its title and the same text widget must change in place.
    window.setAboutProgram({"Other", "9", ""});
    EXPECT_EQ(dialog->windowTitle(), "About Other");
    EXPECT_EQ(text->pieceTable().toPlainText().find("Demo"), std::string::npos);
    // An empty program brings back the framework's own title, text and notice.
    window.setAboutProgram({});
    EXPECT_EQ(dialog->windowTitle(), "About Kalyx");
    // With a start position of 0, rfind can match only at the beginning, so this tests that the
    // text starts with the version.
    EXPECT_EQ(text->pieceTable().toPlainText().rfind("Version 0.1.0", 0), 0u) << "the framework alone";
    EXPECT_EQ(notice->getText(), "Kalyx 0.1.0");
}

// The About text wraps at the dialog's width: its bold paragraph, wider than the text
// area, goes on over two rows and no row runs into the right edge.
TEST_F(ChromeXvfbTest, AboutTextWrapsInsideTheDialog) {
    KaMainWindow window(L"Chrome", 800, 600);
    window.helpMenu()->actionAt(0)->triggered(false);
    KaDialog* dialog = window.aboutDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->nativeWindow(), nullptr);
    auto* text = childOfType<KaTextEdit>(dialog->contentWidget());
    ASSERT_NE(text, nullptr);
    const KaString plain = text->pieceTable().toPlainText();
    const std::uint64_t bold = plain.find("Kalyx is a C++");
    ASSERT_NE(bold, std::string::npos);
    // Its padding is 4 px on either side and it has no border.
    const int contentWidth = text->width - 8;
    // Guards the test itself: the paragraph, measured up to its newline, must be wider than a row,
    // or the band count below would prove nothing about wrapping.
    ASSERT_GT(text->richTextWidth(bold, plain.find('\n', bold) - bold, 5000), contentWidth)
        << "the paragraph fits a row: nothing to wrap";

    // The text's ink: rows of pixels with something other than the white background.
    const KaRect area{text->absoluteX + 4, text->absoluteY + 2, contentWidth, text->height - 4};
    // Copies the area from the server as a row-by-row list of 24-bit colours, so pixel (x, y) lies
    // at y * width + x.
    const auto grab = [&] {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage(integration->display(), dialog->nativeWindow()->nativeHandle(), area.x, area.y,
                                  area.width, area.height, AllPlanes, ZPixmap);
        // An empty list makes the wait below go on, since 0 < 0 is false.
        if (image == nullptr)
            return pixels;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        // The wait may grab many times, so each image is freed before returning.
        XDestroyImage(image);
        return pixels;
    };
    std::vector<unsigned long> pixels;
    // Ends as soon as one pixel is not white, and keeps that grab for the scan.
    ASSERT_TRUE(pumpUntil([&] {
        pixels = grab();
        return std::count(pixels.begin(), pixels.end(), rgb(255, 255, 255)) < static_cast<long>(pixels.size());
    })) << "no About text on screen";
    int rightmost = -1;
    int bands = 0;
    bool inkAbove = false;
    for (int y = 0; y < area.height; ++y) {
        bool ink = false;
        for (int x = 0; x < area.width; ++x)
            if (pixels[static_cast<std::size_t>(y * area.width + x)] != rgb(255, 255, 255)) {
                ink = true;
                rightmost = std::max(rightmost, x);
            }
        // Counts a band where an inked pixel row follows a blank one: ink on rows 3 to 12 and
        // again from 16 makes two bands. Text rows count separately only if a blank pixel row lies
        // between them.
        bands += ink && !inkAbove ? 1 : 0;
        inkAbove = ink;
    }
    // Eight lines hold text; the bold paragraph takes two rows.
    EXPECT_GE(bands, 9);
    // The last two columns must stay white; cut-off text would reach into them.
    EXPECT_LT(rightmost, area.width - 2) << "a row runs into the right edge";
}

// A menu is as wide as its widest row: each row's text has its whole measured width
// between the row's insets, inside the list's padding, whatever its length.
TEST_F(ChromeXvfbTest, EveryMenuRowHasRoomForItsWholeText) {
    const char* const texts[] = {"Open", "Save As...", "Export the whole session log to a file...",
                                 "Reconnect every VPN of this machine at the next start of the console"};
    for (const char* text : texts) {
        // A fresh window and menu for every text, so no list keeps a width from a longer text
        // before it.
        KaWidget root(nullptr);
        auto* bar = new KaMenuBar(&root);
        KaWidgetWindowHarness harness(integration, &root, 800, 600);
        KaMenu* menu = bar->addMenuLeft("File");
        auto* shortRow = new KaAction(menu);
        shortRow->setText("New");
        // The short row comes first, so the text under test is row 1 and the list cannot simply
        // take its width from the first row.
        menu->addAction(shortRow);
        auto* row = new KaAction(menu);
        row->setText(text);
        menu->addAction(row);
        menu->popup(0, 0);
        KaMenu::PopupList* list = menu->popupList();
        ASSERT_NE(list, nullptr) << text;
        const int textWidth = KaWidgetPlatformAdapter::textWidthUntil(list->nativeHandle, text, list->getFont(),
                                                                      KaString(text).size(), 5000);
        // A result this large is taken to mean that no font answered, and comparing with it would
        // be meaningless.
        ASSERT_LT(textWidth, 5000) << "no font measured " << text;
        // The row's insets, 50 on the left and 22 on the right, come off its width. A short text
        // has room to spare: at the least list width of 220, 220 - 8 - 72 = 140 px remain, hence
        // the comparison by at least.
        const int room = list->rowRect(1).width - 50 - 22;
        EXPECT_GE(room, textWidth) << text;
    }
}

} // namespace
