/*
 * Checks how a status bar shares its width between the message label and the permanent widgets,
 * how long a message stays, how it is shortened to fit, and what the bar paints. SetUp builds a
 * new bar of 520 by 26, and the tests driven by a table call it again for each case, so no widget
 * or message is carried over. Results are read back as label and widget rectangles, as the stored
 * message, or as the recorded paint calls.
 */
#include "WindowsTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLabel.h"
#include "gui/windows/KaStatusBar.h"
#include "support/KaLoopTestSupport.h"

#include <memory>
#include <string>

using namespace kalyx::test;

namespace {

// A permanent widget with a chosen width hint.
class HintWidget : public KaWidget {
public:
    HintWidget(int hint, KaWidget* parent) : KaWidget(parent), hint_(hint) {}
    // The height of 10 has no say in the layout: the expected rectangles take theirs from the bar,
    // 18 in a bar of 26.
    KaSize sizeHint() const override { return {hint_, 10}; }

private:
    int hint_;
};

class StatusBarTest : public WindowsFixture {
protected:
    void SetUp() override {
        bar = std::make_unique<KaStatusBar>(nullptr);
        bar->resize(520, 26);
    }
    // The texts the bar paints, in order.
    std::vector<std::string> paintedTexts() {
        std::vector<std::string> texts;
        for (const std::string& call : callsStartingWith(paintCalls(*bar), "drawText ")) {
            // The text is what lies between the first and the last quote of the call, so a message
            // with quotes of its own comes back whole. A call with fewer than two quotes is
            // skipped.
            const auto open = call.find('\'');
            const auto close = call.rfind('\'');
            if (open != std::string::npos && close > open)
                texts.push_back(call.substr(open + 1, close - open - 1));
        }
        return texts;
    }
    std::unique_ptr<KaStatusBar> bar;
};

TEST_F(StatusBarTest, PermanentWidgetsPackToTheRightAndTheLabelTakesTheRest) {
    struct Case {
        int width, height;
        std::vector<int> hints;
        std::vector<KaRect> widgets; // in the order added
        KaRect label;
    };
    // The margin is 4, the gap 6, and a hint below 24 is raised to 24. With hints 10 and 30 in 520
    // px, the last widget ends at 516 and starts at 486, the first starts at 486 - 6 - 24 = 456,
    // and the label gets 456 - 6 - 4 = 446. In 40 px the widgets run out to the left, to x = -30,
    // and the label's width stops at 0 instead of going negative, as does the height in a bar 7 px
    // high.
    const std::vector<Case> cases = {
        {520, 26, {}, {}, {4, 4, 512, 18}},
        {520, 26, {10}, {{492, 4, 24, 18}}, {4, 4, 482, 18}},
        {520, 26, {0}, {{492, 4, 24, 18}}, {4, 4, 482, 18}},
        {520, 26, {10, 30}, {{456, 4, 24, 18}, {486, 4, 30, 18}}, {4, 4, 446, 18}},
        {40, 26, {30, 30}, {{-30, 4, 30, 18}, {6, 4, 30, 18}}, {4, 4, 0, 18}},
        {520, 7, {10}, {{492, 4, 24, 0}}, {4, 4, 482, 0}},
        {0, 0, {}, {}, {4, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SetUp();
        bar->resize(c.width, c.height);
        std::vector<KaWidget*> added;
        for (int hint : c.hints) {
            added.push_back(new HintWidget(hint, nullptr));
            bar->appendPermanentWidget(added.back());
        }
        for (std::size_t i = 0; i < added.size(); ++i) {
            EXPECT_EQ(added[i]->parent(), bar.get());
            EXPECT_EQ(rectText(added[i]->geometry()), rectText(c.widgets[i])) << c.width << "x" << c.height;
        }
        EXPECT_EQ(rectText(bar->messageLabel()->geometry()), rectText(c.label)) << c.width << "x" << c.height;
    }
}

TEST_F(StatusBarTest, DeletedPermanentWidgetTakesNoPlace) {
    auto* a = new HintWidget(10, bar.get());
    auto* b = new HintWidget(30, bar.get());
    bar->appendPermanentWidget(a);
    bar->appendPermanentWidget(b);
    delete a;
    // The bar closes up on the deletion itself, without a resize: b starts at 486, so the label is
    // 486 - 6 - 4 = 476 wide.
    EXPECT_EQ(rectText(bar->messageLabel()->geometry()), "4,4,476,18");
    bar->resize(300, 26);
    EXPECT_EQ(rectText(b->geometry()), "266,4,30,18");
    bar->appendPermanentWidget(nullptr);
    EXPECT_EQ(rectText(b->geometry()), "266,4,30,18");
}

// The border adds to the margin of 4 on each side: 3 + 4 = 7, which leaves 520 - 14 = 506 by 26 -
// 14 = 12.
TEST_F(StatusBarTest, SheetBorderNarrowsTheContent) {
    bar->setStyleSheet("KaStatusBar { border-width: 3px; }");
    bar->updateLayout();
    EXPECT_EQ(rectText(bar->messageLabel()->geometry()), "7,7,506,12");
}

TEST_F(StatusBarTest, MessageTextStaysUntilReplacedOrTimedOut) {
    bar->setMessageText("Connected");
    EXPECT_EQ(bar->messageText(), "Connected");
    EXPECT_EQ(bar->messageLabel()->getAlignment().mask(), 36u);
    // A timed message replaces the earlier text for good: when the 20 ms are over the bar is
    // empty, and "Connected" does not come back.
    bar->showMessage("Saved", 20);
    ASSERT_NE(bar->messageTimer(), nullptr);
    EXPECT_TRUE(pumpUntil(app, [&] { return bar->messageText().empty(); }));
    EXPECT_FALSE(bar->messageTimer()->isActive());
}

// Away from a screen each byte of the 12 px message counts 7 px: the 512 px label holds 73
// bytes. A message longer than that is painted as its longest head of whole characters
// with "…" after it, never cut inside a character, and is whole again when room comes.
TEST_F(StatusBarTest, AMessageThatDoesNotFitEndsInAnEllipsisAtACharacterBoundary) {
    const std::string ellipsis = "\xE2\x80\xA6";
    std::string accented = "a";
    for (int i = 0; i < 60; ++i)
        accented += "\xC3\xA9"; // two bytes each, after one: a cut by bytes alone would split one
    struct Case {
        const char* name;
        std::string message;
        int barWidth;
        std::string painted;
    };
    // The three bytes of the ellipsis take 21 px, which leaves (512 - 21) / 7 = 70 whole bytes for
    // the head. In the accented text byte 70 is the first half of a character, so the head falls
    // back to 69 bytes. The bar of 54 px has a label of 46, room for 3 letters; the label of 2 px
    // cannot hold the dots, so nothing is painted.
    const std::vector<Case> cases = {
        {"fits", "Signed in as demo@nerit.example", 520, "Signed in as demo@nerit.example"},
        {"exactly the room", std::string(73, 'x'), 520, std::string(73, 'x')},
        {"one byte over", std::string(74, 'x'), 520, std::string(70, 'x') + ellipsis},
        {"blanks before the cut go", std::string(69, 'x') + "     tail", 520, std::string(69, 'x') + ellipsis},
        {"two-byte characters", accented, 520, "a" + accented.substr(1, 68) + ellipsis},
        {"a narrow bar", "Catalog ready", 54, "Cat" + ellipsis},
        {"no room for the ellipsis alone", "Catalog ready", 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        bar->resize(c.barWidth, 26);
        bar->setMessageText(c.message);
        const std::vector<std::string> painted = paintedTexts();
        EXPECT_EQ(painted, c.painted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.painted});
        EXPECT_EQ(bar->messageText(), c.message) << "the bar keeps the whole message";
        // The tooltip carries the full message just when the painted text falls short of it, also
        // when nothing is painted.
        EXPECT_EQ(bar->messageLabel()->getToolTips(), c.painted == c.message ? "" : c.message);
    }

    SCOPED_TRACE("room that comes and goes");
    SetUp();
    bar->setMessageText(std::string(74, 'x'));
    bar->resize(600, 26);
    EXPECT_EQ(paintedTexts(), std::vector<std::string>{std::string(74, 'x')});
    EXPECT_EQ(bar->messageLabel()->getToolTips(), "");
    // 74 bytes no longer fit, and beside the dots (506 - 21) / 7 leaves 69.
    bar->appendPermanentWidget(new HintWidget(80, nullptr)); // the label keeps 506 px: 72 bytes
    EXPECT_EQ(paintedTexts(), std::vector<std::string>{std::string(69, 'x') + ellipsis});
    bar->showMessage("", 0);
    EXPECT_TRUE(paintedTexts().empty());
    EXPECT_EQ(bar->messageLabel()->getToolTips(), "");
}

TEST_F(StatusBarTest, PaintsTheTopLineAndASheetBackgroundOnlyWhenSet) {
    struct Case {
        const char* sheet;
        bool filled;
    };
    const Case cases[] = {{nullptr, false}, {"KaStatusBar { background-color: rgb(10,22,30); }", true}};
    for (const Case& c : cases) {
        SetUp();
        if (c.sheet != nullptr)
            bar->setStyleSheet(c.sheet);
        const auto calls = paintCalls(*bar);
        ASSERT_FALSE(calls.empty());
        // A background has to come before the top line, or it would cover it; without a sheet the
        // line is the first call.
        EXPECT_EQ(calls.front(),
                  c.filled ? "fillRect 0,0,520,26 #10.22.30 #10.22.30 0" : "drawLine 0,0-520,0 #218.218.218 1");
        EXPECT_TRUE(containsCall(calls, "drawLine 0,0-520,0 #218.218.218 1"));
        EXPECT_EQ(calls.back(), "finalize");
    }
}

} // namespace
