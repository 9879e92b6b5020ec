// A status bar message wider than its room, measured in the fonts of the real X server:
// it shows the longest head of whole characters that fits with "…" after it, and on screen
// its last ink is the three dots, short of the label's edge, where a message cut at the
// edge would run on in a letter.
#include "WindowsTestSupport.h"

#include "gui/controls/KaLabel.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/windows/KaStatusBar.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbWindowFixture.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace status_bar_message_xvfb_test {

using namespace kalyx::test;

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// Columns of ink in a label's box, split where a column holds none.
struct InkRun {
    int first = 0;
    int last = 0;
    int top = 0;
    int bottom = 0;
};
struct InkRuns {
    std::vector<InkRun> columns;
    int top = 0;    // of all the ink
    int bottom = 0; // of all the ink
};

// Ink is any pixel clearly darker than white paper, so a glyph's faint smoothing at its
// sides does not join two runs.
bool isInk(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xFF;
    const unsigned long g = (pixel >> 8) & 0xFF;
    const unsigned long b = pixel & 0xFF;
    return r + g + b < 3 * 200;
}

InkRuns inkRuns(const std::vector<unsigned long>& pixels, int stride, const KaWidget& box) {
    InkRuns runs;
    runs.top = INT_MAX;
    runs.bottom = -1;
    bool open = false;
    for (int x = box.absoluteX; x < box.absoluteX + box.width; ++x) {
        int top = INT_MAX;
        int bottom = -1;
        for (int y = box.absoluteY; y < box.absoluteY + box.height; ++y)
            if (isInk(pixels[static_cast<std::size_t>(y) * stride + x])) {
                top = std::min(top, y);
                bottom = y;
            }
        if (bottom < 0) {
            open = false;
            continue;
        }
        if (!open)
            runs.columns.push_back({x, x, top, bottom});
        InkRun& run = runs.columns.back();
        run.last = x;
        run.top = std::min(run.top, top);
        run.bottom = std::max(run.bottom, bottom);
        runs.top = std::min(runs.top, top);
        runs.bottom = std::max(runs.bottom, bottom);
        open = true;
    }
    return runs;
}

class StatusBarMessageXvfbTest : public KaXvfbWindowFixture {
protected:
    int measure(const KaWidget& widget, const std::string& text) {
        return KaWidgetPlatformAdapter::textWidthUntil(widget.nativeHandle, text, widget.resolveStyledFont(0),
                                                       text.size(), 0);
    }
};

TEST_F(StatusBarMessageXvfbTest, AMessageTooWideEndsInAnEllipsisAndLeavesTheEdgeClear) {
    KaWidget root(nullptr);
    root.setStyleSheet("KaWidget { background-color: rgb(255, 255, 255); border-width: 0px; }");
    auto* bar = new KaStatusBar(&root);
    KaWidgetWindowHarness harness(integration, &root, 420, 40);
    bar->setGeometry(0, 0, 420, 26);
    // Glyphs of two bytes with no blank between them: ink runs up to wherever the text is cut.
    std::string message = "Signed in as ";
    for (int i = 0; i < 40; ++i)
        message += "\xC3\x84\xC3\xB6\xC3\xA9"; // "Äöé"
    bar->setMessageText(message);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    repaint(root, harness);

    const KaLabel* label = bar->messageLabel();
    ASSERT_NE(label, nullptr);
    const std::string shown = label->getText();
    EXPECT_EQ(bar->messageText(), message);
    EXPECT_EQ(label->getToolTips(), message);
    ASSERT_GT(shown.size(), kEllipsis.size());
    ASSERT_EQ(shown.substr(shown.size() - kEllipsis.size()), kEllipsis) << shown;
    const std::string head = shown.substr(0, shown.size() - kEllipsis.size());
    ASSERT_EQ(message.substr(0, head.size()), head);
    EXPECT_NE(static_cast<unsigned char>(message[head.size()]) & 0xC0U, 0x80U) << "cut inside a character";
    // The longest such head: one character more does not fit.
    EXPECT_LE(measure(*label, shown), label->width);
    const std::size_t next = static_cast<unsigned char>(message[head.size()]) >= 0xC0 ? 2 : 1;
    EXPECT_GT(measure(*label, message.substr(0, head.size() + next) + kEllipsis), label->width);

    // On screen the message ends in three dots on the line's foot, the last ink of the
    // label and short of its right edge; the paper is the window's white below the bar.
    const int w = 420;
    const std::vector<unsigned long> pixels = grabWindow(harness, w, 40, "status-bar-message-ellipsis");
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w) * 40);
    ASSERT_EQ(pixels[static_cast<std::size_t>(35) * w + 10], rgb(255, 255, 255));
    const InkRuns runs = inkRuns(pixels, w, *label);
    ASSERT_GE(runs.columns.size(), 4u) << "the message shows hardly at all";
    EXPECT_GT(runs.columns.back().last, label->absoluteX + label->width / 2) << "the message shows hardly at all";
    EXPECT_LT(runs.columns.back().last, label->absoluteX + label->width - 2) << "ink runs up to the label's edge";
    const int lineHeight = runs.bottom - runs.top + 1;
    ASSERT_GE(lineHeight, 8) << "no line of text";
    // The letter before the dots stands on the line; each dot sits there too.
    const InkRun& letter = runs.columns[runs.columns.size() - 4];
    EXPECT_GT(letter.bottom - letter.top + 1, lineHeight / 2) << "no letter before the dots";
    for (std::size_t i = runs.columns.size() - 3; i < runs.columns.size(); ++i) {
        const InkRun& dot = runs.columns[i];
        SCOPED_TRACE("dot at x " + std::to_string(dot.first));
        EXPECT_LE(dot.bottom - dot.top + 1, lineHeight / 4) << "taller than a dot";
        EXPECT_LE(std::abs(dot.bottom - letter.bottom), 1) << "not on the line";
    }
}

} // namespace

} // namespace status_bar_message_xvfb_test
