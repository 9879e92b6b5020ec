// A styled control keeps the look it last painted with; each change that look depends
// on (a sheet, a state, a property the sheet reads, the font, the text) must show in
// the next frame's pixels.
#include "ControlTestSupport.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbWindowFixture.h"

#include <functional>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

constexpr int kWindowWidth = 160;
constexpr int kWindowHeight = 90;

// Each state has a background of its own, so one pixel tells which rule was applied. Zero border
// width and radius keep the button's corner a plain background colour.
const char* const kLookSheet = "KaPushButton { background-color: #102030; border-width: 0px; border-radius: 0px;"
                               " color: #ffffff; }"
                               "KaPushButton:hover { background-color: #204060; }"
                               "KaPushButton:pressed { background-color: #306090; }"
                               "KaPushButton:checked { background-color: #4080c0; }"
                               "KaPushButton:disabled { background-color: #808080; }"
                               "KaPushButton:focus { background-color: #a0a000; }"
                               "KaPushButton#special { background-color: #00a000; }"
                               "KaLabel { background-color: #ffffff; color: #000000; }";

class StyledLookCacheXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        root = std::make_unique<KaWidget>(nullptr);
        root->setStyleSheet(kLookSheet);
        button = new KaPushButton("OK", root.get());
        button->setGeometry(0, 0, kWindowWidth, 40);
        label = new KaLabel("WW", root.get());
        label->setGeometry(0, 50, kWindowWidth, 40);
        harness = std::make_unique<KaWidgetWindowHarness>(integration, root.get(), kWindowWidth, kWindowHeight);
        // The window paints in its own time, so nothing may be read from it before the first paint
        // has been counted.
        ASSERT_TRUE(pumpUntil([&] { return harness->paints() > 0; }));
        // Painted twice, so that the second frame is the one drawn from the kept looks.
        repaint(*root, *harness);
    }

    // The harness goes first because it was built on root and on the base fixture's integration;
    // root follows, and the base fixture is taken down last.
    void TearDown() override {
        harness.reset();
        root.reset();
        KaXvfbWindowFixture::TearDown();
    }

    // A pixel near the corner lies on the background, away from the button's caption.
    KaColor buttonCorner() { return pixel(*harness, 4, 4); }

    // The rightmost column of the label holding a dark text pixel; -1 without one.
    int labelTextRightEdge(const std::string& screenshot) {
        // An empty grab skips the loop below and gives -1, the same answer as a label without dark
        // pixels.
        const std::vector<unsigned long> pixels = grabWindow(*harness, kWindowWidth, kWindowHeight, screenshot);
        int right = -1;
        // Rows start at 50, the label's top, so the button's pixels are not counted. The test
        // takes the green byte of each pixel: black text on white falls below 0x80.
        for (int y = 50; y < kWindowHeight && !pixels.empty(); ++y)
            for (int x = 0; x < kWindowWidth; ++x)
                if ((pixels[static_cast<std::size_t>(y * kWindowWidth + x)] >> 8 & 0xFF) < 0x80)
                    right = std::max(right, x);
        return right;
    }

    // Declared before the harness, so that even without TearDown the harness would be destroyed
    // first. The plain pointers below are set anew by each SetUp.
    std::unique_ptr<KaWidget> root;
    KaPushButton* button = nullptr;
    KaLabel* label = nullptr;
    std::unique_ptr<KaWidgetWindowHarness> harness;
};

TEST_F(StyledLookCacheXvfbTest, EachChangeOfWhatTheLookReadsShowsInTheNextFrame) {
    struct Case {
        const char* change;
        std::function<void(KaWidget& root, KaPushButton& button)> apply;
        KaColor corner;
    };
    // The expected corners are the sheet's hex colours in decimal: #204060 for hover is 32, 64,
    // 96. The focus row sets the property that the sheet reads and does not move the real focus.
    const Case cases[] = {
        {"parent sheet",
         [](KaWidget& root, KaPushButton&) {
             // The added rule has the same selector as the first one, so it wins by coming later:
             // #c03010 is 192, 48, 16.
             root.setStyleSheet(std::string(kLookSheet) + "KaPushButton { background-color: #c03010; }");
         },
         {192, 48, 16}},
        {"own sheet",
         [](KaWidget&, KaPushButton& button) { button.setStyleSheet("background-color: #10c030;"); },
         {16, 192, 48}},
        {"hover", [](KaWidget&, KaPushButton& button) { button.setHover(true); }, {32, 64, 96}},
        {"pressed", [](KaWidget&, KaPushButton& button) { button.setPressed(true); }, {48, 96, 144}},
        {"checked",
         [](KaWidget&, KaPushButton& button) {
             // The checked state is reached by a full click, which also ends the pressed state
             // whose colour could hide it. A failed ASSERT here leaves just this lambda, and the
             // loop goes on to the corner check.
             button.setCheckable(true);
             MouseEvent press = mouse(EventType::MousePress, 5, 5);
             MouseEvent release = mouse(EventType::MouseRelease, 5, 5);
             button.mousePressEvent(&press);
             button.mouseReleaseEvent(&release);
             ASSERT_TRUE(button.isChecked());
         },
         {64, 128, 192}},
        {"disabled", [](KaWidget&, KaPushButton& button) { button.setEnable(false); }, {128, 128, 128}},
        {"focus", [](KaWidget&, KaPushButton& button) { button.setProperty("Focus", KaAny(true)); }, {160, 160, 0}},
        {"object name", [](KaWidget&, KaPushButton& button) { button.setObjectName("special"); }, {0, 160, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Rebuilds the window and widgets for each row, so that a state such as disabled does not
        // carry over. The framework's own TearDown then cleans up after the last row.
        TearDown();
        SetUp();
        // The plain colour #102030 must be on the screen first; a look wrongly kept would show it
        // again after the change.
        ASSERT_EQ(buttonCorner(), (KaColor{16, 32, 48}));
        c.apply(*root, *button);
        repaint(*root, *harness);
        EXPECT_EQ(buttonCorner(), c.corner);
    }
}

TEST_F(StyledLookCacheXvfbTest, FontAndTextChangesShowInTheNextFrame) {
    const int before = labelTextRightEdge("styled_look_font_before");
    // Rules out -1, which would make the comparisons below pass too easily.
    ASSERT_GT(before, 0);
    KaFont larger = label->getFont();
    larger.pixelSize = 30;
    label->setFont(larger);
    repaint(*root, *harness);
    const int afterFont = labelTextRightEdge("styled_look_font_after");
    // The margin of 10 pixels keeps a small shift in drawing from counting as a larger font.
    EXPECT_GT(afterFont, before + 10);

    // The font stays at 30 pixels, so the further growth can come from the text alone.
    label->setText("WWWW");
    repaint(*root, *harness);
    EXPECT_GT(labelTextRightEdge("styled_look_text_after"), afterFont + 20);
}

} // namespace
