/*
 * Checks the label's size hint, its change signals and how it treats mouse events. The size tests
 * vary font, padding, border and limits and compare the hint with worked numbers, up to values
 * that no longer fit an int. The signal test records emissions in a log and compares the whole log
 * at the end, so an extra signal fails as well as a missing one.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaLabel.h"

#include <climits>

using namespace kalyx::test;

namespace {

using LabelTest = ControlFixture;

TEST_F(LabelTest, SizeHintRule) {
    struct Case {
        const char* sheet;
        const char* text;
        int width;
        int height;
    };
    // At 14 pixels a glyph counts trunc(14 * 0.6) = 8 and a line trunc(14 * 1.4) = 19, so "ab" is
    // 16 by 19. Padding and border count on both sides, but border-style none drops the border's
    // share. The limits come last: min-width lifts 16 to 50 and max-height cuts 19 to 10.
    const std::vector<Case> cases = {
        {"KaLabel { font-size: 14px; }", "ab", 16, 19},
        {"KaLabel { font-size: 14px; padding: 3px 5px; }", "", 10, 19 + 6},
        {"KaLabel { font-size: 14px; border-width: 2px; }", "ab", 16 + 4, 19 + 4},
        {"KaLabel { font-size: 14px; border-width: 2px; border-style: none; }", "ab", 16, 19},
        {"KaLabel { font-size: 14px; min-width: 50px; max-height: 10px; }", "ab", 50, 10},
    };
    for (const Case& c : cases) {
        KaLabel label(c.text);
        label.setStyleSheet(c.sheet);
        EXPECT_EQ(label.sizeHint().width, c.width) << c.sheet;
        EXPECT_EQ(label.sizeHint().height, c.height) << c.sheet;
        EXPECT_EQ(label.minimumSizeHint().width, c.width) << c.sheet;
    }
}

TEST_F(LabelTest, PointSizeGivesThePixelSize) {
    KaLabel label("abc");
    KaFont font = label.getFont();
    font.pointSize = 9;
    // With the pixel size at 0 the point size decides: 9 points are 9 * 96 / 72 = 12 pixels, and
    // three glyphs of 7 make 21.
    font.pixelSize = 0;
    label.setFont(font);
    // px = 12: glyph max(4, trunc(7.2)) = 7, height trunc(16.8) = 16.
    EXPECT_EQ(label.sizeHint().width, 21);
    EXPECT_EQ(label.sizeHint().height, 16);
}

TEST_F(LabelTest, SetTextAndAlignmentSignalOnlyOnChange) {
    KaLabel label;
    std::vector<std::string> log;
    KaObject::connect(&label, &KaLabel::TextChanged, [&log](const KaString& t) { log.push_back("text " + t); });
    KaObject::connect(&label, &KaLabel::AlignmentChanged, [&log](const KaFlagSet<DrawTextFormat>& a) {
        log.push_back("align " + std::to_string(a.mask()));
    });
    // A new label already has this text and, below, alignment mask 36, so neither call may signal;
    // only the second of each pair does.
    label.setText("Label");
    label.setText("Hello");
    label.setAlignment(KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{36}));
    label.setAlignment(KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{37}));
    EXPECT_EQ(log, (std::vector<std::string>{"text Hello", "align 37"}));
}

TEST_F(LabelTest, LabelHasNoClick) {
    KaLabel label;
    MouseEvent press = mouse(EventType::MousePress, 5, 5);
    label.mousePressEvent(&press);
    MouseEvent release = mouse(EventType::MouseRelease, 5, 5);
    label.mouseReleaseEvent(&release);
    // A press and release at the same spot would be a click on a button; here the release stays
    // unaccepted.
    EXPECT_FALSE(release.isAccepted());
    label.mousePressEvent(nullptr);
    label.paintEvent(nullptr);
}

TEST_F(LabelTest, HugeTextAndExtremeLimitsStayInRange) {
    KaLabel label(KaString(10 * 1024 * 1024, 'x'));
    // 10485760 characters times 7 is 73400320, which still fits an int, so this hint is exact.
    EXPECT_EQ(label.sizeHint().width, 10 * 1024 * 1024 * 7); // 9 points: px 12, glyph 7
    KaFont font = label.getFont();
    // Now a single line is already taller than INT_MAX at 1.4 times the pixel size, so both width
    // and height must stop at the limit.
    font.pixelSize = INT_MAX;
    label.setFont(font);
    EXPECT_EQ(label.sizeHint().width, INT_MAX) << "saturates instead of wrapping";
    EXPECT_EQ(label.sizeHint().height, INT_MAX);
    // The huge font stays in place while negative padding and a very large minimum are added; the
    // hint must not turn negative, and painting must still produce a call.
    label.setStyleSheet("KaLabel { padding: -5px; min-width: 99999999px; }");
    const KaSize hint = label.sizeHint();
    EXPECT_GE(hint.width, 0);
    EXPECT_GE(hint.height, 0);
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, 200, 30});
    label.paintEvent(&event);
    EXPECT_FALSE(painter.calls.empty());
}

} // namespace
