/*
 * Drives a header view over a three-section model and checks its section geometry, mouse handling,
 * painting and padding parsing. The tests call the event handlers directly and read the outcome
 * back from the signal arguments the fixture collects, or from the paint calls that paintCalls
 * returns as text. Stretching of the last section is on at first, so tests that need plain 160 px
 * sections switch it off before they compute coordinates.
 */
#include "ItemViewTestSupport.h"

#include "gui/views/KaHeaderView.h"

#include <climits>

using namespace kalyx::test;

namespace {

// Collects the header's signals in two lists that grow over a whole test, so a test that looks at
// a single step has to clear them first.
class HeaderViewTest : public ViewFixture {
protected:
    HeaderViewTest() : model(3, 3) {
        header.setModel(&model);
        header.resize(600, 32);
        KaObject::connect(&header, &KaHeaderView::sectionResized, [this](int s, int o, int n) {
            resized.push_back({s, o, n});
        });
        KaObject::connect(&header, &KaHeaderView::sectionClicked, [this](int s) { clicks.push_back(s); });
    }
    IdentityModel model;
    KaHeaderView header{nullptr};
    std::vector<std::array<int, 3>> resized;
    std::vector<int> clicks;
};

// With 600 px the last section takes what the other two leave, 600 - 320 = 280. With 400 px only
// 80 would be left, so it keeps its own 160 and the sections run past the viewport to 480, a
// coordinate that already hits nothing.
TEST_F(HeaderViewTest, LastSectionGrowsButNeverShrinks) {
    header.setViewportLength(600);
    EXPECT_EQ(header.sectionSize(0), 160);
    EXPECT_EQ(header.sectionSize(1), 160);
    EXPECT_EQ(header.sectionSize(2), 280);
    header.setViewportLength(400);
    EXPECT_EQ(header.sectionSize(2), 160);
    EXPECT_EQ(header.sectionStart(2), 320);
    EXPECT_EQ(header.sectionAt(479), 2);
    EXPECT_EQ(header.sectionAt(480), -1);
    EXPECT_EQ(header.sectionAt(-1), -1);
}

TEST_F(HeaderViewTest, StoredSizesAreClampedAndReportOldValues) {
    header.setStretchLastSection(false);
    struct Case {
        int size, stored, shown;
    };
    // A stored 0 means the section has no size of its own and is shown at 160; positive sizes are
    // brought into 24 to 10000. The order of the cases matters: -7 follows 0, so the stored value
    // does not change and the branch without a signal is reached.
    for (const Case& c :
         {Case{10, 24, 24}, Case{20000, 10000, 10000}, Case{0, 0, 160}, Case{-7, 0, 160}, Case{90, 90, 90}}) {
        const int before = header.storedSectionSize(1);
        resized.clear();
        header.setSectionSize(1, c.size);
        EXPECT_EQ(header.storedSectionSize(1), c.stored) << c.size;
        EXPECT_EQ(header.sectionSize(1), c.shown) << c.size;
        if (before != c.stored) {
            ASSERT_EQ(resized.size(), 1u) << c.size;
            EXPECT_EQ(resized[0], (std::array<int, 3>{1, before, c.stored}));
        } else {
            EXPECT_TRUE(resized.empty()) << c.size;
        }
    }
    // Section numbers out of range change nothing.
    resized.clear();
    for (int s : {-1, 3, 70000, INT_MAX})
        header.setSectionSize(s, 50);
    EXPECT_TRUE(resized.empty());
}

// The boundary is at 160 and its grip reaches 4 px to both sides, so 156 and 164 start a resize
// while 155 and 165 click a section. The sections end at 480, so a press at 599 does neither and
// stays unaccepted.
TEST_F(HeaderViewTest, EdgeBandResizesAndOutsideItClicks) {
    header.setStretchLastSection(false);
    struct Case {
        int x;
        bool resizing;
        int clicked;
    };
    for (const Case& c : {Case{156, true, -1}, Case{164, true, -1}, Case{155, false, 0}, Case{165, false, 1},
                          Case{600 - 1, false, -1}}) {
        clicks.clear();
        MouseEvent p = press(c.x, 10);
        header.mousePressEvent(&p);
        EXPECT_EQ(header.isResizing(), c.resizing) << c.x;
        EXPECT_EQ(clicks.empty() ? -1 : clicks[0], c.clicked) << c.x;
        EXPECT_EQ(p.isAccepted(), c.resizing || c.clicked >= 0) << c.x;
        MouseEvent r = release(c.x, 10);
        header.mouseReleaseEvent(&r);
    }
    // Dragging the edge grows section 0 step by step; to the left it stops at 24.
    MouseEvent p = press(160, 10);
    header.mousePressEvent(&p);
    for (int x = 170; x <= 190; x += 10) {
        MouseEvent m = move(x, 10);
        header.mouseMoveEvent(&m);
    }
    EXPECT_EQ(header.sectionSize(0), 190);
    // The list was not cleared in this test, so three entries also show that the presses in the
    // loop above changed no size.
    EXPECT_EQ(resized.size(), 3u);
    MouseEvent left = move(-500, 10);
    header.mouseMoveEvent(&left);
    EXPECT_EQ(header.sectionSize(0), 24);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(HeaderViewTest, TitlesCaretAndDividers) {
    class TitleModel : public IdentityModel {
    public:
        TitleModel() : IdentityModel(1, 3) {}
        KaAny headerData(int section, KaOrientation, int role) const override {
            return role == DisplayRole && section < 2 ? KaAny(KaString("H" + std::to_string(section))) : KaAny();
        }
    } titled;
    header.setModel(&titled);
    header.setStretchLastSection(false);
    header.setSortIndicatorShown(true);
    header.setSortIndicator(1, DescendingOrder);
    const auto calls = paintCalls(header);
    // Padding 10 on both sides; the sorted column reserves 18 px for the caret.
    EXPECT_EQ(countPrefix(calls, "drawText 10,0,140,32 'H0' 36 #15.23.42"), 1);
    // Section 1 starts at 160, so its text starts at 170 and is 160 - 20 - 18 = 122 px wide.
    EXPECT_EQ(countPrefix(calls, "drawText 170,0,122,32 'H1' 36"), 1);
    EXPECT_EQ(countPrefix(calls, "drawText 330,0,140,32 'Column 3' 36"), 1);
    // Downward caret: ax = 320 - 10, cy = 16.
    EXPECT_EQ(countPrefix(calls, "drawLine 297,14-302,19 #100.116.139 2"), 1);
    EXPECT_EQ(countPrefix(calls, "drawLine 307,14-302,19 #100.116.139 2"), 1);
    EXPECT_EQ(countPrefix(calls, "drawLine 160,6-160,26 #226.232.240 1"), 1);
    header.setSortIndicator(1, AscendingOrder);
    const auto up = paintCalls(header);
    // The ascending caret is the other one mirrored about cy: its arms start at 16 + 2 and meet at
    // 16 - 3.
    EXPECT_EQ(countPrefix(up, "drawLine 297,18-302,13 #100.116.139 2"), 1);
    EXPECT_EQ(countPrefix(up, "drawLine 307,18-302,13 #100.116.139 2"), 1);
}

TEST_F(HeaderViewTest, PaddingParsing) {
    struct Case {
        const char* text;
        std::array<int, 4> expected;
    };
    // The result runs top, right, bottom, left, filled up by the CSS rules for one to three
    // values; a fifth value is ignored. Leading digits are enough, so 3em gives 3. Negative
    // numbers and words give 0, and 300 is cut to 128, but a number too long to hold gives 0, not
    // the maximum.
    for (const Case& c : {Case{"4px 8px", {4, 8, 4, 8}}, Case{"1 2 3", {1, 2, 3, 2}}, Case{"5", {5, 5, 5, 5}},
                          Case{"1 2 3 4 5", {1, 2, 3, 4}}, Case{"", {0, 0, 0, 0}}, Case{"   ", {0, 0, 0, 0}},
                          Case{"300px", {128, 128, 128, 128}}, Case{"-4px 2", {0, 2, 0, 2}},
                          Case{"99999999999999px 7", {0, 7, 0, 7}}, Case{"abc 3em", {0, 3, 0, 3}}})
        EXPECT_EQ(KaHeaderView::parsePadding_(c.text), c.expected) << c.text;
}

TEST_F(HeaderViewTest, PaddingSidesFromTheSheetAreClamped) {
    header.setStretchLastSection(false);
    header.setStyleSheet("KaHeaderView { padding: 4px 8px; padding-left: 300px; }");
    const auto calls = paintCalls(header);
    // The left side is cut from 300 to 128, which leaves 160 - 128 - 8 = 24 px for the text; its
    // height is 32 - 4 - 4 = 24.
    EXPECT_EQ(countPrefix(calls, "drawText 128,4,24,24 'Column 1'"), 1);
}

TEST_F(HeaderViewTest, StretchingSharesTheLength) {
    IdentityModel four(1, 4);
    header.setModel(&four);
    header.setViewportLength(1000);
    header.setStretchSections(true);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(header.sectionSize(s), 250);
    header.setViewportLength(500); // the proportions survive a new length
    EXPECT_EQ(header.sectionSize(3), 125);

    IdentityModel hundred(1, 100);
    // Stretching stays on when the model changes. An equal share would be 1000 / 100 = 10 px,
    // below the minimum of 24, so the minimum wins.
    header.setModel(&hundred);
    header.setViewportLength(1000);
    long long total = 0;
    for (int s = 0; s < 100; ++s) {
        EXPECT_GE(header.sectionSize(s), 24);
        total += header.sectionSize(s);
    }
    EXPECT_EQ(header.sectionSize(99), 24);
    EXPECT_EQ(total, 2400); // every section at the minimum: the total stays above the length

    // Setting one size ends stretching and freezes the rest.
    header.setSectionSize(0, 50);
    EXPECT_FALSE(header.stretchSections());
    EXPECT_EQ(header.sectionSize(0), 50);
    // Ending the stretch writes the shown widths into the stored sizes; without that, section 1
    // would go back to 160.
    EXPECT_EQ(header.storedSectionSize(1), 24);
}

TEST_F(HeaderViewTest, HugeCountsAreCapped) {
    CountModel huge(1, INT_MAX);
    header.setModel(&huge);
    EXPECT_EQ(header.sectionCount(), KaHeaderView::kMaxSections);
    CountModel negative(1, -4);
    header.setModel(&negative);
    EXPECT_EQ(header.sectionCount(), 0);
    EXPECT_EQ(header.sectionAt(0), -1);
    paintCalls(header);
}

TEST_F(HeaderViewTest, ALowHeaderRoundsAllFourCornersWithHalfItsHeight) {
    // The table view's sheet for its header: top corners 12, bottom corners 0.
    header.setStyleSheet(KaHeaderView::kDefaultStyleSheet);
    struct Case {
        int height;
        const char* box;
        int squaredCorners; // bottom corners filled square after the rounded box
    };
    for (const Case& c :
         {Case{32, "fillRoundedRect 0,0,600,32 r12 ", 2}, Case{24, "fillRoundedRect 0,0,600,24 r12 ", 2},
          Case{20, "fillRoundedRect 0,0,600,20 r10 ", 0}, Case{9, "fillRoundedRect 0,0,600,9 r4 ", 0}}) {
        header.resize(600, c.height);
        const auto calls = paintCalls(header);
        ASSERT_FALSE(calls.empty()) << c.height;
        EXPECT_EQ(calls[0].rfind(c.box, 0), 0u) << c.height << ": " << calls[0];
        // The radius is 12 cut to half the height, rounded down, so 9 px gives 4. From 24 px up
        // the top keeps its 12, and the bottom corners are squared by two fills over the rounded
        // box.
        const int r = c.height >= 24 ? 12 : c.height / 2;
        const std::string bottomLeft = "fillRect 0," + std::to_string(c.height - r) + "," + std::to_string(r) + ",";
        const std::string bottomRight =
            "fillRect " + std::to_string(600 - r) + "," + std::to_string(c.height - r) + "," + std::to_string(r) + ",";
        EXPECT_EQ(countPrefix(calls, bottomLeft) + countPrefix(calls, bottomRight), c.squaredCorners) << c.height;
    }
}

TEST_F(HeaderViewTest, MalformedStyleValuesFallBack) {
    header.setStyleSheet("KaHeaderView { background-color: #12; border-width: 999px; border-radius: abc; "
                         "color: rgb(1,2); padding: 1 2 3 4 5 6; }");
    const auto calls = paintCalls(header);
    ASSERT_FALSE(calls.empty());
    // The unreadable fill and radius fall back to built-in values, while the readable border width
    // of 999px is cut to 20, the last number here.
    EXPECT_EQ(calls[0], "fillRoundedRect 0,0,600,32 r12 #248.250.252 #226.232.240 20");
}

} // namespace
