/*
 * Checks a menu bar's layout, mouse handling, painting and screen-order lookups on a widget tree
 * built without a window. Mouse events are mostly routed from the root, so an open menu's overlay
 * takes part as it would in use, while some presses and keys go directly to one widget. Results
 * are read from the item rectangles, the open and hover indexes, the popups' visibility and the
 * recorded paint calls. Item indexes count the left items first and then the right ones, each in
 * the order added.
 */
#include "WindowsTestSupport.h"

#include "gui/widgets/KaAction.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaMenuPopupOverlay.h"

#include <memory>

using namespace kalyx::test;

namespace {

// The X11 keysym of Escape.
constexpr int kEscape = 0xFF1B;

class MenuBarTest : public WindowsFixture {
protected:
    // Also called by hand inside loops to give each case a fresh bar. It replaces the tree and the
    // bar pointer but leaves chosen as it was, so a count carries over from one pass to the next.
    void SetUp() override {
        root = std::make_unique<KaWidget>(nullptr);
        root->resize(800, 600);
        bar = new KaMenuBar(root.get());
        // At the origin, bar coordinates equal root coordinates, which lets centre() supply points
        // for events routed from the root.
        bar->move(0, 0);
    }

    KaMenu* addRight(const KaString& title) {
        KaMenu* menu = bar->addMenuRight(title);
        menu->addAction("About...", [this] { ++chosen; });
        return menu;
    }

    // A menu without a popup list counts as not shown.
    static bool shown(KaMenu* menu) { return menu->popupList() != nullptr && menu->popupList()->getVisible(); }

    // The item must exist, as the index is not checked. With the default bar of 560 by 28, the
    // first right item is centred at (442, 14).
    KaPoint centre(int item) const {
        const KaRect r = bar->itemRects()[static_cast<std::size_t>(item)];
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    std::unique_ptr<KaWidget> root;
    KaMenuBar* bar = nullptr;
    int chosen = 0;
};

TEST_F(MenuBarTest, ItemGeometryWithoutDisplay) {
    // Without a display every title measures 5000 px, so every item is 220 wide.
    struct Case {
        int width;
        std::vector<KaString> left;
        std::vector<KaString> right;
        std::vector<KaRect> expected;
    };
    // Margins are 8 and gaps 6. At 560 the first right item starts at 560 - 8 - 220 = 332 and the
    // next at 332 - 6 - 220 = 106. Right items take their room first: at 300 "?" starts at 72, so
    // A is cut at 66, leaving 58. B is placed after A's uncut width, at 8 + 220 + 6 = 234, and
    // gets no width at all.
    const std::vector<Case> cases = {
        {560, {}, {"?"}, {{332, 0, 220, 28}}},
        {560, {}, {"?", "Session"}, {{332, 0, 220, 28}, {106, 0, 220, 28}}},
        {560, {"File"}, {"?"}, {{8, 0, 220, 28}, {332, 0, 220, 28}}},
        {300, {"A", "B"}, {"?"}, {{8, 0, 58, 28}, {234, 0, 0, 28}, {72, 0, 220, 28}}},
        {0, {}, {"?", "B"}, {{8, 0, 0, 28}, {8, 0, 0, 28}}},
        {0, {"A"}, {}, {{8, 0, 0, 28}}},
        {560, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        bar->resize(c.width, 28);
        for (const KaString& t : c.left)
            bar->addMenuLeft(t);
        for (const KaString& t : c.right)
            bar->addMenuRight(t);
        // Compared as text, so that a failure prints the coordinates of the whole row.
        std::vector<std::string> got;
        std::vector<std::string> want;
        for (const KaRect& r : bar->itemRects())
            got.push_back(rectText(r));
        for (const KaRect& r : c.expected)
            want.push_back(rectText(r));
        EXPECT_EQ(got, want) << "width " << c.width;
    }
}

// The item is laid out at the default width first; after the resize it must start at 800 - 8 - 220
// = 572.
TEST_F(MenuBarTest, ResizeRelaysTheItems) {
    bar->addMenuRight("?");
    bar->resize(800, 28);
    EXPECT_EQ(rectText(bar->itemRects()[0]), "572,0,220,28");
}

TEST_F(MenuBarTest, ClickOpensSameItemClosesOtherItemSwitches) {
    KaMenu* help = addRight("?");
    KaMenu* session = addRight("Session");
    // Session covers x 106 to 326 and "?" starts at 332, so 2 and 329 both miss, and a press that
    // misses is reported as not handled.
    EXPECT_FALSE(sendPress(bar, 2, 10));   // beside the items
    EXPECT_FALSE(sendPress(bar, 329, 10)); // between them

    click(*root, centre(0).x, centre(0).y);
    EXPECT_EQ(bar->openIndex(), 0);
    EXPECT_TRUE(shown(help));
    EXPECT_EQ(rectText(help->popupList()->geometry()), "0,28,5080,36"); // too wide: pushed to the left edge

    click(*root, centre(1).x, centre(1).y); // through the overlay onto the other item
    EXPECT_EQ(bar->openIndex(), 1);
    EXPECT_FALSE(shown(help));
    EXPECT_TRUE(shown(session));

    click(*root, centre(1).x, centre(1).y); // the same item again
    EXPECT_EQ(bar->openIndex(), -1);
    EXPECT_FALSE(shown(session));
    // The overlay has to go with the popup, or it would still lie over the root and catch later
    // clicks.
    EXPECT_FALSE(session->overlay()->getVisible());
}

TEST_F(MenuBarTest, MovingWithTheButtonHeldSwitchesMenus) {
    KaMenu* help = addRight("?");
    KaMenu* session = addRight("Session");
    // No release follows the press, so the move to the other item counts as a drag with the button
    // down.
    routeMouse(*root, EventType::MousePress, centre(0).x, centre(0).y);
    routeMouse(*root, EventType::MouseMove, centre(1).x, centre(1).y);
    EXPECT_EQ(bar->getHoverIndex(), 1);
    EXPECT_EQ(bar->openIndex(), 1);
    EXPECT_FALSE(shown(help));
    EXPECT_TRUE(shown(session));
}

TEST_F(MenuBarTest, HoverOnlyHighlightsWhileNoMenuIsOpen) {
    addRight("?");
    addRight("Session");
    int changes = 0;
    KaObject::connect(bar, &KaMenuBar::HoverIndexChanged, [&](int) { ++changes; });
    routeMouse(*root, EventType::MouseMove, centre(1).x, centre(1).y);
    // One pixel further is still the same item, so the signal must not fire a second time.
    routeMouse(*root, EventType::MouseMove, centre(1).x + 1, centre(1).y);
    EXPECT_EQ(bar->getHoverIndex(), 1);
    EXPECT_EQ(bar->openIndex(), -1);
    EXPECT_EQ(changes, 1);
    routeMouse(*root, EventType::MouseMove, 400, 300); // off the bar: the pill ends
    EXPECT_EQ(bar->getHoverIndex(), -1);
    EXPECT_TRUE(callsStartingWith(paintCalls(*bar), "fillRoundedRect").empty());
}

// The pointer leaves the bar for the open menu: when the menu closes the bar's pill
// must not stay on behind it.
TEST_F(MenuBarTest, HoverPillEndsWhenTheMenuCloses) {
    KaMenu* help = addRight("?");
    routeMouse(*root, EventType::MouseMove, centre(0).x, centre(0).y);
    click(*root, centre(0).x, centre(0).y);
    ASSERT_EQ(bar->openIndex(), 0);
    bar->setHoverIndex(0); // as the bar last saw the pointer
    // The key goes to the popup list, not the bar, so the bar has to learn of the closing from the
    // menu and then reset both indexes.
    EXPECT_TRUE(sendKey(help->popupList(), kEscape));
    EXPECT_EQ(bar->openIndex(), -1);
    EXPECT_EQ(bar->getHoverIndex(), -1);
    EXPECT_TRUE(callsStartingWith(paintCalls(*bar), "fillRoundedRect").empty());
}

TEST_F(MenuBarTest, OpenHighlightGoesWhenTheMenuHidesItself) {
    // The Escape pass runs first and chooses nothing, so the count of 1 in the second pass comes
    // from that pass alone.
    for (bool byAction : {false, true}) {
        SetUp();
        KaMenu* help = addRight("?");
        bar->openMenu(0);
        ASSERT_EQ(bar->openIndex(), 0);
        if (byAction) {
            const KaRect g = help->popupList()->geometry();
            // A press without a release is enough to trigger the action in the first row.
            routeMouse(*root, EventType::MousePress, g.x + 20, g.y + 10);
            EXPECT_EQ(chosen, 1);
        } else {
            EXPECT_TRUE(sendKey(help->popupList(), kEscape));
        }
        EXPECT_EQ(bar->openIndex(), -1);
        EXPECT_FALSE(shown(help));
        const auto fills = callsStartingWith(paintCalls(*bar), "fillRoundedRect");
        EXPECT_TRUE(fills.empty());
    }
}

TEST_F(MenuBarTest, BadIndexesAndDeadMenusAreHarmless) {
    KaMenu* help = addRight("?");
    // With one item, 1 is the first index past the end.
    for (int index : {-1, 1, 1000})
        bar->openMenu(index);
    EXPECT_EQ(bar->openIndex(), -1);
    // The bar keeps the item and its rectangle after the menu is gone, so it can still be opened,
    // clicked and painted.
    delete help;
    bar->openMenu(0); // marked open, no popup
    EXPECT_EQ(bar->openIndex(), 0);
    click(*root, centre(0).x, centre(0).y);
    EXPECT_EQ(bar->openIndex(), -1);
    // Nothing is compared here; painting an item whose menu was deleted just has to complete.
    paintCalls(*bar);
}

TEST_F(MenuBarTest, TitleInkFollowsTheSheetColourOnly) {
    struct Case {
        const char* sheet;
        const char* idleInk;
        const char* background;
        const char* hoverPill; // chosen with the ink, so that the hovered title stays readable
    };
    const Case cases[] = {
        {nullptr, "#30.30.30", "fillRect 0,0,560,28 #255.255.255 #255.255.255 0", "#224.238.255"},
        {"KaMenuBar { background-color: rgb(8,18,24); color: rgb(230,236,240); border-width: 1px; }", "#230.236.240",
         "fillRect 0,0,560,28 #8.18.24 #8.18.24 0", "#35.44.50"},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.sheet != nullptr)
            bar->setStyleSheet(c.sheet);
        bar->addMenuRight("?");
        bar->addMenuRight("Session");
        // One item is open and the other hovered, so a single paint shows both highlights. The
        // open item's ink and pill are the same under both sheets, while the hovered one's follow
        // the sheet. A pill is its item inset by 2 on each side: 106,0,220,28 becomes
        // 108,2,216,24.
        bar->openMenu(1);
        bar->setHoverIndex(0);
        const auto calls = paintCalls(*bar);
        EXPECT_TRUE(containsCall(calls, c.background)) << c.idleInk;
        EXPECT_TRUE(containsCall(calls, "drawText 332,0,220,28 '?' 37 " + std::string(c.idleInk)));
        EXPECT_TRUE(containsCall(calls, "drawText 106,0,220,28 'Session' 37 #0.84.166"));
        EXPECT_TRUE(containsCall(calls, "fillRoundedRect 108,2,216,24 r4 #198.222.252 #198.222.252 0"));
        EXPECT_TRUE(containsCall(calls, "fillRoundedRect 334,2,216,24 r4 " + std::string(c.hoverPill) + " " +
                                            c.hoverPill + " 0"));
    }
}

// What the window's keys ask of the bar: the leftmost item, the item beside another on
// screen (left items from the left in item order, right items from the right, wrapping)
// and the leftmost item whose title starts with a letter.
TEST_F(MenuBarTest, NeighboursOnScreenAndTitleInitials) {
    struct Case {
        std::vector<KaString> left;
        std::vector<KaString> right;
        // Right items are added from the edge inwards, so the later one stands further left: with
        // two on each side the screen order is 0, 1, 3, 2.
        std::vector<int> rightwards; // item indexes from the leftmost, stepping right
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{}, {"?"}, {0}},
        {{"File"}, {}, {0}},
        {{}, {"?", "Session"}, {1, 0}},
        {{"File", "Edit"}, {}, {0, 1}},
        {{"File", "Edit"}, {"?", "Session"}, {0, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const KaString& t : c.left)
            bar->addMenuLeft(t);
        for (const KaString& t : c.right)
            bar->addMenuRight(t);
        const auto count = static_cast<int>(c.rightwards.size());
        SCOPED_TRACE(count);
        EXPECT_EQ(bar->firstOnScreen(), count == 0 ? -1 : c.rightwards.front());
        if (count == 0) {
            // An empty bar has no neighbours, even when asked from an index that does not exist.
            EXPECT_EQ(bar->neighbourOnScreen(-1, 1), -1);
            EXPECT_EQ(bar->neighbourOnScreen(0, -1), -1);
            continue;
        }
        EXPECT_EQ(bar->neighbourOnScreen(-1, 1), c.rightwards.front()) << "from nothing, rightwards";
        EXPECT_EQ(bar->neighbourOnScreen(-1, -1), c.rightwards.back()) << "from nothing, leftwards";
        for (int i = 0; i < count; ++i) {
            const int here = c.rightwards[static_cast<std::size_t>(i)];
            EXPECT_EQ(bar->neighbourOnScreen(here, 1), c.rightwards[static_cast<std::size_t>((i + 1) % count)]);
            // Adding count before the modulo keeps the index from going negative: for i = 0 of 4
            // it gives 3, the wrap to the far end.
            EXPECT_EQ(bar->neighbourOnScreen(here, -1),
                      c.rightwards[static_cast<std::size_t>((i + count - 1) % count)]);
        }
    }

    SetUp();
    bar->addMenuLeft("file");
    // The literal is split because the d after \x89 is itself a hex digit and would be read as
    // part of the escape.
    bar->addMenuLeft("\xC3\x89"
                     "dition"); // starts with a letter of two bytes
    bar->addMenuRight("?");
    bar->addMenuRight("Fonts");
    bar->addMenuRight("");
    // Case is ignored for ASCII letters but not for the accented one, and a plain e does not match
    // it. F finds "file" rather than "Fonts", which stands further right, and 0 does not match the
    // empty title.
    const std::vector<std::pair<char32_t, int>> initials = {
        {U'f', 0}, {U'F', 0}, {U'?', 2}, {U'\u00C9', 1}, {U'\u00E9', -1}, {U'e', -1}, {U'x', -1}, {0, -1},
    };
    for (const auto& [letter, item] : initials)
        EXPECT_EQ(bar->itemForInitial(letter), item) << static_cast<unsigned>(letter);

    // Right items sharing a letter: the later one stands left of the earlier.
    SetUp();
    bar->addMenuRight("Sync");
    bar->addMenuRight("Session");
    EXPECT_EQ(bar->itemForInitial(U's'), 1);
}

TEST_F(MenuBarTest, BottomLineAndNoHighlightOnItemsCutBelowFourPixels) {
    bar->resize(300, 28);
    bar->addMenuLeft("A");
    bar->addMenuLeft("B");
    bar->addMenuRight("?");
    // At 300 A was still 58 wide, so it is this second resize that removes the room for its
    // highlight.
    bar->resize(77, 28); // V 69: "?" stops at the margin, 61 wide; A cut to max(8 - 8, 0)
    for (int hover : {0, 1}) {
        bar->setHoverIndex(hover);
        const auto calls = paintCalls(*bar);
        EXPECT_TRUE(callsStartingWith(calls, "fillRoundedRect").empty()) << hover;
        EXPECT_TRUE(containsCall(calls, "fillRect 0,27,77,1 #218.218.218 #218.218.218 0"));
    }
}

} // namespace
