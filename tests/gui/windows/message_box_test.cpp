/*
 * Builds message boxes on an X display and checks their buttons, layout, icons and texts. The
 * early tests read a box that has never been opened, so its geometry must already be right after
 * each setter returns. The later ones open the box with showModal, take the fonts it resolved, and
 * measure the same texts with the platform adapter. Colours and whole lines of text are checked on
 * pixels read back from the server, polled with pumpUntil because drawing arrives some time after
 * the call that causes it. A box opened in a loop is closed with done(0) before the next case
 * starts.
 */
#include <gtest/gtest.h>

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/windows/KaMessageBox.h"
#include "windows_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// Keeps the order of buttons(), so comparing the result checks the order of the buttons as well as
// their labels.
std::vector<std::string> buttonTexts(const KaMessageBox& box) {
    std::vector<std::string> out;
    for (KaPushButton* button : box.buttons())
        out.push_back(button->text());
    return out;
}

class MessageBoxTest : public KaXvfbWindowFixture {};

} // namespace

TEST_F(MessageBoxTest, NewBoxHasOneOkButtonAndTheDialogLayout) {
    KaMessageBox box(nullptr);
    EXPECT_EQ(box.className(), "KaMessageBox");
    EXPECT_EQ(box.width, 380);
    EXPECT_EQ(box.height, 140);
    EXPECT_FALSE(box.iconWidget()->getVisible());
    EXPECT_FALSE(box.informativeLabel()->getVisible());
    // The numbers hang together: 380 less a margin of 18 on both sides leaves 344, and the
    // content's 18 + 66 ends at 84, where the bar begins.
    EXPECT_EQ(box.buttonBar()->geometry(), (KaRect{18, 84, 344, 46}));
    EXPECT_EQ(box.contentWidget()->geometry(), (KaRect{18, 18, 344, 66}));
    ASSERT_EQ(box.buttons().size(), 1u);
    EXPECT_EQ(box.buttons()[0]->text(), "OK");
    // Relative to the bar, not the box: 250 + 90 ends at 340, 4 pixels short of the bar's right
    // edge.
    EXPECT_EQ(box.buttons()[0]->geometry(), (KaRect{250, 4, 90, 34}));
    EXPECT_EQ(box.textLabel()->geometry(), (KaRect{0, 0, 344, 30})); // the empty text's one line
}

TEST_F(MessageBoxTest, StandardButtonsReadInTheirFixedOrder) {
    struct Case {
        int flags;
        std::vector<std::string> texts;
        std::vector<int> xs;
    };
    // Buttons fill the bar from the right, each 90 wide with a gap of 8, so the left edges step
    // back by 98 from 250: 152, 54, -44. The value 15 selects all four, 0 leaves the bar empty,
    // and the bits 16 and 256 match no button and add none.
    for (const Case& c : {Case{KaMessageBox::Yes | KaMessageBox::No, {"Yes", "No"}, {152, 250}},
                          Case{KaMessageBox::Ok | KaMessageBox::Cancel, {"OK", "Cancel"}, {152, 250}},
                          Case{15, {"Yes", "No", "OK", "Cancel"}, {-44, 54, 152, 250}}, Case{0, {}, {}},
                          Case{KaMessageBox::Ok | 16 | 256, {"OK"}, {250}}}) {
        KaMessageBox box(nullptr);
        box.setStandardButtons(c.flags);
        EXPECT_EQ(buttonTexts(box), c.texts) << c.flags;
        std::vector<int> xs;
        for (KaPushButton* button : box.buttons())
            xs.push_back(button->geometry().x);
        EXPECT_EQ(xs, c.xs) << c.flags;
    }
}

// No and Cancel also finish with result 1 and emit accepted, so a caller can't tell the answer
// from result(); only clickedButton() carries it. The log also fixes the order, finished before
// accepted.
TEST_F(MessageBoxTest, EveryButtonAcceptsAndTellsWhichItWas) {
    struct Case {
        int flag;
        const char* text;
    };
    for (const Case& c : {Case{KaMessageBox::Yes, "Yes"}, Case{KaMessageBox::No, "No"}, Case{KaMessageBox::Ok, "OK"},
                          Case{KaMessageBox::Cancel, "Cancel"}}) {
        KaMessageBox box(nullptr);
        box.setStandardButtons(15);
        std::vector<std::string> log;
        KaObject::connect(&box, &KaDialog::finished, [&](int r) { log.push_back("finished:" + std::to_string(r)); });
        KaObject::connect(&box, &KaDialog::accepted, [&] { log.push_back("accepted"); });
        // Emits the signal directly, with no pointer event, so the box needn't be open.
        for (KaPushButton* button : box.buttons())
            if (button->text() == c.text)
                button->clicked();
        EXPECT_EQ(log, (std::vector<std::string>{"finished:1", "accepted"})) << c.text;
        EXPECT_EQ(box.clickedButton(), c.flag);
        EXPECT_EQ(box.result(), 1);
        // Setting the buttons again forgets the earlier answer, even though the new set holds just
        // one button.
        box.setStandardButtons(KaMessageBox::Ok);
        EXPECT_EQ(box.clickedButton(), 0);
    }
}

// The accepted handler replaces the buttons while the old button's clicked signal is still
// running. The old button must therefore outlive the call: it is hidden at once and destroyed
// later, from the event loop.
TEST_F(MessageBoxTest, RebuildingFromInsideAClickIsSafe) {
    KaMessageBox box(nullptr);
    KaObject::connect(&box, &KaDialog::accepted, [&] { box.setStandardButtons(KaMessageBox::Yes | KaMessageBox::No); });
    KaPushButton* old = box.buttons()[0];
    // Turns null when the button is destroyed, which lets the test watch for that without touching
    // a dangling pointer.
    KaPointer<KaPushButton> guard(old);
    old->clicked();
    EXPECT_EQ(buttonTexts(box), (std::vector<std::string>{"Yes", "No"}));
    // Reads through the guard before events are pumped, so it relies on the old button still
    // existing here.
    EXPECT_FALSE(guard->getVisible());
    ASSERT_TRUE(pumpUntil([&] { return guard.isNull(); }));
}

// The box grows to hold both texts whole: the main text wraps over its lines and the
// informative text starts below it with the height its own lines need.
TEST_F(MessageBoxTest, HeightFollowsTheTexts) {
    struct Case {
        int width;
        KaMessageBox::Icon icon;
        std::string text;
        std::string informative;
        int textLines; // 0: the empty text's 30 pixels
        int informativeLines;
    };
    std::string twoByte;
    for (int i = 0; i < 30; ++i)
        twoByte += "\xc3\xa9"; // 60 bytes in 30 characters: bytes count
    // Without an icon a box 380 wide takes 49 characters a line: 49 stay on one line and 50 need
    // two. At width 100 the break comes after 14, as 28 characters give two lines and 29 give
    // three. The 60 bytes of two-byte characters wrap like 60 plain letters.
    for (const Case& c :
         {Case{380, KaMessageBox::Critical, std::string(60, 'a'), std::string(100, 'b'), 2, 3},
          Case{380, KaMessageBox::Critical, std::string(60, 'a'), "", 2, 0},
          Case{380, KaMessageBox::Question, std::string(60, 'a'), "", 2, 0},
          Case{380, KaMessageBox::Critical, twoByte, "", 2, 0}, Case{380, KaMessageBox::NoIcon, "short", "", 1, 0},
          Case{380, KaMessageBox::NoIcon, "", "", 0, 0},
          Case{380, KaMessageBox::NoIcon, std::string(47, 'a'), "", 1, 0},
          Case{380, KaMessageBox::NoIcon, std::string(49, 'a'), std::string(1, 'x'), 1, 1},
          Case{380, KaMessageBox::NoIcon, std::string(50, 'a'), std::string(1, 'x'), 2, 1},
          Case{100, KaMessageBox::NoIcon, std::string(28, 'a'), "", 2, 0},
          Case{100, KaMessageBox::NoIcon, std::string(29, 'a'), "", 3, 0}}) {
        SCOPED_TRACE(std::to_string(c.text.size()) + "/" + std::to_string(c.informative.size()));
        KaMessageBox box(nullptr);
        // The width comes before the texts, so they are wrapped for the width of this case.
        box.resize(c.width, 140);
        box.setIcon(c.icon);
        box.setText(c.text);
        box.setInformativeText(c.informative);
        const int textHeight = c.textLines == 0 ? 30 : 22 * c.textLines;
        EXPECT_EQ(box.textLabel()->height, textHeight);
        EXPECT_EQ(box.informativeLabel()->getVisible(), !c.informative.empty());
        if (!c.informative.empty()) {
            EXPECT_EQ(box.informativeLabel()->geometry().y, textHeight + 6) << "below the main text";
            EXPECT_GE(box.informativeLabel()->height, 20 * c.informativeLines + 8) << "never laid out 0 high";
        }
        // In the first case the main text takes 44 and the informative text 6 + 60 + 8, which
        // makes 118. An empty informative text adds nothing, not even the gap of 6.
        const int texts = textHeight + (c.informative.empty() ? 0 : 6 + 20 * c.informativeLines + 8);
        EXPECT_GE(box.contentWidget()->height, texts);
        // The content may exceed its texts by at most 12 pixels, unless they are short, when up to
        // 120 is allowed. For 118 the limit is 130; for the single line of 22 it is 120.
        EXPECT_LE(box.contentWidget()->height, std::max(texts + 12, 120));
    }
    KaMessageBox huge(nullptr);
    huge.setText(std::string(100 * 1024, 'z'));
    // Rounds up to whole lines: 102400 characters make 2090 lines, so the label is 45980 pixels
    // high.
    EXPECT_EQ(huge.textLabel()->height, 22 * ((100 * 1024 + 48) / 49)); // 49 characters a line
}

TEST_F(MessageBoxTest, IconKindDecidesTheColumn) {
    struct Case {
        int icon;
        bool shown;
        int textX;
    };
    // With an icon the text starts at 54, which is the icon's 40 plus a gap of 14. Values outside
    // the enum, here 9 and -3, behave like NoIcon: nothing is shown and the text moves back to 0.
    for (const Case& c : {Case{KaMessageBox::Information, true, 54}, Case{KaMessageBox::Warning, true, 54},
                          Case{KaMessageBox::Critical, true, 54}, Case{KaMessageBox::Question, true, 54},
                          Case{KaMessageBox::NoIcon, false, 0}, Case{9, false, 0}, Case{-3, false, 0}}) {
        KaMessageBox box(nullptr);
        box.setIcon(static_cast<KaMessageBox::Icon>(c.icon));
        EXPECT_EQ(box.iconWidget()->getVisible(), c.shown) << c.icon;
        EXPECT_EQ(box.textLabel()->geometry().x, c.textX) << c.icon;
        if (c.shown) {
            EXPECT_EQ(box.iconWidget()->geometry(), (KaRect{0, 0, 40, 40}));
        }
    }
}

TEST_F(MessageBoxTest, IconDiscsInTheirColours) {
    struct Case {
        int kind;
        int width;
        KaPoint probe;
        KaColor expected;
    };
    const KaColor windowBackground{249, 249, 249};
    // In a widget 60 wide, x 13 hits the disc and x 8 misses it, so the disc stays in the middle
    // and does not stretch with the widget. The cases without an icon probe the centre, where a
    // disc would be.
    for (const Case& c :
         {Case{KaMessageBox::Critical, 40, {6, 20}, {239, 68, 68}},
          Case{KaMessageBox::Warning, 40, {6, 20}, {180, 83, 9}},
          Case{KaMessageBox::Information, 40, {6, 20}, {59, 130, 246}},
          Case{KaMessageBox::Question, 40, {6, 20}, {59, 130, 246}},
          Case{KaMessageBox::Warning, 60, {13, 20}, {180, 83, 9}},
          Case{KaMessageBox::Warning, 60, {8, 20}, windowBackground},
          Case{KaMessageBox::NoIcon, 40, {20, 20}, windowBackground}, Case{7, 40, {20, 20}, windowBackground}}) {
        KaMessageBox::IconWidget icon(nullptr);
        icon.setKind(c.kind);
        KaWidgetWindowHarness harness(integration, &icon, c.width, 40);
        // Matters most to the background cases, which a window not yet painted could match by
        // chance.
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
        EXPECT_TRUE(pumpUntil([&] { return pixel(harness, c.probe.x, c.probe.y) == c.expected; }))
            << c.kind << " at " << c.probe.x;
    }
}

// Opened in its window, a box is as high as its texts wrapped in the fonts it draws
// with: each line feed starts a line, and a path breaks between its folders, so none of
// it is cut at the foot of the box.
TEST_F(MessageBoxTest, OpenedBoxIsAsHighAsItsWrappedLines) {
    struct Case {
        const char* name;
        const char* informative;
        std::size_t lines;
    };
    const Case cases[] = {
        {"one short line", "Time: 1", 1},
        {"four short lines", "Time: 1\nFolder: /a\nLog: /a/b.log\nDump: /a/c.txt", 4},
        {"eight short lines", "1\n2\n3\n4\n5\n6\n7\n8", 8},
    };
    for (const Case& c : cases) {
        KaMessageBox box(nullptr);
        box.setIcon(KaMessageBox::Warning);
        box.setText("Short.");
        box.setInformativeText(c.informative);
        // Returns while the box is still open, so the checks below run on a live window until
        // done(0) closes it.
        box.showModal();
        ASSERT_NE(box.nativeWindow(), nullptr) << c.name;
        const KaFont font =
            box.informativeLabel()->resolvedStyleSnapshot_(box.informativeLabel()->styleStateFlags_()).font;
        // A single letter at a width of 1000 can't wrap, so this is the height of one line in the
        // label's own font.
        const int lineHeight = KaWidgetPlatformAdapter::wrappedTextHeight(box.nativeHandle, "x", font, 1000);
        ASSERT_GT(lineHeight, 0) << c.name;
        EXPECT_GE(box.informativeLabel()->height, static_cast<int>(c.lines) * lineHeight) << c.name;
        // The label ends above the button bar, inside the window.
        const KaRect label = box.informativeLabel()->geometry();
        // The label's position is relative to the content widget, so the content's y is added
        // before comparing with the bar, which is placed in the box.
        EXPECT_LE(box.contentWidget()->geometry().y + label.y + label.height, box.buttonBar()->geometry().y) << c.name;
        box.done(0);
    }
}

// A file's name wider than the box's text column is never cut over two lines: the box
// widens, within the screen's work area, and the name is drawn whole on one line, read back
// from the screen. A name wider than the screen leaves the box no wider than the work area.
TEST_F(MessageBoxTest, AFileNameWiderThanTheColumnShowsWholeOnOneLine) {
    const KaRect area = integration->workArea();
    // The log file's name has to fit the screen for its case to mean anything.
    ASSERT_GT(area.width, 600);
    const struct {
        const char* name;
        std::string file;
        bool fitsTheScreen;
    } cases[] = {
        {"a log file's name", "application_startup_failure_20260131_235959_report.log", true},
        {"a name past the screen", std::string(400, 'n') + ".log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KaMessageBox box(nullptr);
        box.setIcon(KaMessageBox::Critical);
        box.setText("The last start failed.");
        box.setInformativeText("Time: 20260131_235959\nLog: /var/tmp/reports/" + c.file);
        box.showModal();
        ASSERT_NE(box.nativeWindow(), nullptr);
        const KaLabel* label = box.informativeLabel();
        const KaFont font = label->resolvedStyleSnapshot_(label->styleStateFlags_()).font;
        const int fileWidth = KaWidgetPlatformAdapter::textWidthUntil(box.nativeHandle, c.file, font, c.file.size(), 0);
        // The 380 pixels less both margins (36) and the icon column (54) leave 290 for text. The
        // name must be wider than that by more than 10, or the box could pass without widening.
        ASSERT_GT(fileWidth, 380 - 36 - 54 + 10) << "the name fits the box as it opens: nothing to widen for";
        EXPECT_LE(box.width, area.width) << "wider than the screen";
        // A name wider than the screen can't be shown whole on one line, so only the limit on the
        // box's width is checked.
        if (!c.fitsTheScreen) {
            box.done(0);
            continue;
        }
        EXPECT_GE(label->width, fileWidth);
        // The label's lines of ink: the widest holds the whole name.
        const KaRect room{label->absoluteX, label->absoluteY, label->width, label->height};
        std::vector<unsigned long> pixels;
        // Clears the pixels first, so a failed capture leaves them empty and the poll below tries
        // again.
        const auto grab = [&] {
            pixels.clear();
            XImage* image =
                XGetImage(integration->display(), box.nativeWindow()->nativeHandle(), room.x, room.y,
                          static_cast<unsigned>(room.width), static_cast<unsigned>(room.height), AllPlanes, ZPixmap);
            if (image == nullptr)
                return;
            for (int y = 0; y < room.height; ++y)
                for (int x = 0; x < room.width; ++x)
                    pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
        };
        // Takes the label's top left pixel as the background, so that corner must be free of ink
        // and pixels must not be empty. A difference above 60 in one channel is enough, which
        // leaves out faint edge smoothing.
        const auto isInk = [&](unsigned long value) {
            const unsigned long back = pixels.front();
            const auto channel = [](unsigned long v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
            return std::abs(channel(value, 16) - channel(back, 16)) > 60 ||
                   std::abs(channel(value, 8) - channel(back, 8)) > 60 ||
                   std::abs(channel(value, 0) - channel(back, 0)) > 60;
        };
        std::vector<int> spans;
        ASSERT_TRUE(pumpUntil([&] {
            grab();
            spans.clear();
            if (pixels.empty())
                return false;
            int left = -1;
            int right = -1;
            // Runs one row past the bottom. That row reads no pixels and counts as blank, so a
            // line of text touching the last row is still closed and recorded.
            for (int y = 0; y <= room.height; ++y) {
                bool ink = false;
                for (int x = 0; y < room.height && x < room.width; ++x)
                    if (isInk(pixels[static_cast<std::size_t>(y * room.width + x)])) {
                        ink = true;
                        left = left < 0 ? x : std::min(left, x);
                        right = std::max(right, x);
                    }
                // A blank row after ink ends a line of text. Ink from x 3 to x 310 is recorded as
                // 308 wide.
                if (!ink && left >= 0) {
                    spans.push_back(right - left + 1);
                    left = right = -1;
                }
            }
            // The text holds a line feed, so fewer than two lines means the drawing isn't complete
            // yet.
            return spans.size() >= 2;
        })) << "no lines of text drawn";
        // Ink can be slightly narrower than the measured width, hence the 4 pixels of tolerance.
        EXPECT_GE(*std::max_element(spans.begin(), spans.end()), fileWidth - 4)
            << "no line holds the whole name: it is cut over two lines";
        box.done(0);
    }
}
