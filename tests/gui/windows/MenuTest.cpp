/*
 * Exercises a popup menu without a display: where its list lands in the root widget, how keys and
 * mouse events move through list, overlay and submenus, and what is left when menus or actions are
 * deleted. The fixture builds a root with a press-counting widget and a menu under it. A test adds
 * rows, calls popup, sends input straight to the list or overlay or routes it from the root, then
 * checks visibility, hover row, signals or recorded paint calls. The list has to be popped up
 * before rows can be located or painted. Tests that loop over cases rebuild the fixture for each
 * case.
 */
#include "WindowsTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/widgets/KaAction.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaMenuPopupOverlay.h"
#include "support/KaLoopTestSupport.h"

#include <memory>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace menu_test {

using namespace kalyx::test;

namespace {

// Key codes in X keysym numbering, handed to sendKey unchanged.
constexpr int kEscape = 0xFF1B;
constexpr int kUp = 0xFF52;
constexpr int kDown = 0xFF54;
constexpr int kReturn = 0xFF0D;

// A widget under the menus that takes every press.
class PressTarget : public KaWidget {
public:
    using KaWidget::KaWidget;
    void mousePressEvent(MouseEvent* event) override {
        // The count tells whether a press got past the menu's list and overlay: 0 means it was
        // held back, 1 that it came through once.
        ++presses;
        event->accept();
    }
    int presses = 0;
};

// Holds the widget tree the tests share, with helpers that read the menu's current popup state
// instead of caching it.
class MenuTest : public WindowsFixture {
protected:
    // Looping tests call this again by hand to start a case from a fresh tree with an empty menu.
    // Row and submenu pointers from the previous case must not be used after that.
    void SetUp() override {
        root = std::make_unique<KaWidget>(nullptr);
        root->resize(800, 600);
        below = new PressTarget(root.get());
        below->setGeometry(0, 0, 800, 600);
        menu = new KaMenu(below);
    }

    // Appends a row to the target, so its row index is the number of rows added before it. A
    // separator is an action with a flag and takes an index too.
    KaAction* addRow(KaMenu* target, const KaString& text, bool enabled = true, bool separator = false) {
        auto* action = new KaAction(target);
        action->setText(text);
        action->setEnabled(enabled);
        action->setSeparator(separator);
        target->addAction(action);
        return action;
    }

    // Null until the menu has been popped up, and it reads through the menu, so it must not be
    // called once the menu is deleted.
    KaMenu::PopupList* list() const { return menu->popupList(); }
    // A list that does not exist counts as hidden, so this can be asked before the first popup.
    bool listShown(KaMenu* m) const { return m->popupList() != nullptr && m->popupList()->getVisible(); }
    bool overlayShown() const { return menu->overlay() != nullptr && menu->overlay()->getVisible(); }
    // A point inside row `row` of the menu's list, in root coordinates.
    KaPoint rowPoint(KaMenu* m, int row) const {
        // Needs an existing list, as the pointer is not checked. The row's rectangle is relative
        // to the list, so the list's origin is added to reach root coordinates.
        const KaRect g = m->popupList()->geometry();
        const KaRect r = m->popupList()->rowRect(row);
        return {g.x + r.x + 10, g.y + r.y + 10};
    }

    // The one owning pointer here; the two below are plain pointers into its tree.
    std::unique_ptr<KaWidget> root;
    PressTarget* below = nullptr;
    KaMenu* menu = nullptr;
};

TEST_F(MenuTest, PopupPlacesTheListInsideTheRoot) {
    // Without a display every non-empty text measures 5000 px: one row makes the list 5080 wide.
    struct Case {
        int rootWidth, rootHeight;
        bool wideRow;
        int x, y;
        KaRect expected;
    };
    // An empty list is 220 by 8 and keeps 2 px from the root's edges: 0 and 1 both become 2, 700
    // becomes 800 - 220 - 2 = 578, and 595 becomes 600 - 8 - 2 = 590. Where the list is larger
    // than the root, that coordinate becomes 0. One row adds 28 px, giving the height 36.
    const Case cases[] = {
        {800, 600, false, 0, 0, {2, 2, 220, 8}},         {800, 600, false, 1, 1, {2, 2, 220, 8}},
        {800, 600, false, 700, 595, {578, 590, 220, 8}}, {800, 600, true, 50, 10, {0, 10, 5080, 36}},
        {100, 4, false, 50, 50, {0, 0, 220, 8}},
    };
    for (const Case& c : cases) {
        // Without a fresh menu the row added by the wide case would still be there in the last
        // case, which expects an empty list.
        SetUp();
        // The size is set before the popup because the list is placed against it.
        root->resize(c.rootWidth, c.rootHeight);
        if (c.wideRow)
            addRow(menu, "A");
        menu->popup(c.x, c.y);
        ASSERT_NE(list(), nullptr);
        EXPECT_EQ(rectText(list()->geometry()), rectText(c.expected)) << c.x << "," << c.y;
        EXPECT_TRUE(overlayShown());
        EXPECT_EQ(rectText(menu->overlay()->geometry()), rectText({0, 0, c.rootWidth, c.rootHeight}));
    }
}

TEST_F(MenuTest, OverlayFollowsTheRootSize) {
    menu->popup(0, 0);
    // Resized while the menu is up and with no second popup, so the overlay has to react to the
    // root's change itself.
    root->resize(640, 480);
    EXPECT_EQ(rectText(menu->overlay()->geometry()), "0,0,640,480");
}

TEST_F(MenuTest, MenuWithoutWidgetAncestorShowsNothing) {
    // With no parent there is no root to show a list in, so popup creates no list and does not
    // emit aboutToShow either.
    KaMenu orphan;
    int shown = 0;
    KaObject::connect(&orphan, &KaMenu::aboutToShow, [&] { ++shown; });
    orphan.popup(10, 10);
    EXPECT_EQ(orphan.popupList(), nullptr);
    EXPECT_EQ(shown, 0);
}

// Rows are 0 "A", 1 the separator and 2 the disabled "B". From no hover, Up goes to the last row,
// 2; Down wraps from 2 to 0, and the next Down passes over 1 to reach 2.
TEST_F(MenuTest, KeysStepOverSeparatorsButNotDisabledRows) {
    int ran = 0;
    menu->addAction("A", [&] { ++ran; });
    addRow(menu, "", true, true);
    KaAction* b = addRow(menu, "B", false);
    KaObject::connect(b, &KaAction::triggered, [&](bool) { ++ran; });
    menu->popup(0, 0);

    EXPECT_TRUE(sendKey(list(), kUp));
    EXPECT_EQ(list()->hoverRow(), 2);
    EXPECT_TRUE(sendKey(list(), kReturn)); // disabled: accepted, nothing runs
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(listShown(menu));
    EXPECT_TRUE(sendKey(list(), kDown));
    EXPECT_EQ(list()->hoverRow(), 0);
    EXPECT_TRUE(sendKey(list(), kDown));
    EXPECT_EQ(list()->hoverRow(), 2);
    // A key the list has no use for is reported as not taken, unlike Return on a disabled row.
    EXPECT_FALSE(sendKey(list(), 'a'));
    EXPECT_TRUE(sendKey(list(), kUp));
    EXPECT_EQ(list()->hoverRow(), 0);
    // The same key on an enabled row runs the action and closes the menu.
    EXPECT_TRUE(sendKey(list(), kReturn));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(listShown(menu));
}

TEST_F(MenuTest, KeysOnAnEmptyMenuAreTakenAndDoNothing) {
    menu->popup(0, 0);
    for (int key : {kUp, kDown, kReturn}) {
        EXPECT_TRUE(sendKey(list(), key));
        // -1 means no row is hovered; with no rows to step to, it stays that way.
        EXPECT_EQ(list()->hoverRow(), -1);
    }
    EXPECT_TRUE(listShown(menu));
    EXPECT_TRUE(sendKey(list(), kEscape));
    EXPECT_FALSE(listShown(menu));
}

TEST_F(MenuTest, EscapeOnListOrOverlayHidesTheWholeChain) {
    for (bool onOverlay : {false, true}) {
        SetUp();
        KaAction* parentRow = addRow(menu, "");
        auto* sub = new KaMenu(menu);
        addRow(sub, "");
        parentRow->submenu = sub;
        int hides = 0;
        KaObject::connect(menu, &KaMenu::aboutToHide, [&] { ++hides; });
        menu->popup(0, 0);
        // Hovering a row by key is enough to open its submenu; no Return is needed.
        EXPECT_TRUE(sendKey(list(), kDown));
        ASSERT_TRUE(listShown(sub));
        EXPECT_EQ(menu->openSubmenu(), sub);
        // Escape goes either to the overlay or to the innermost list, and from both places it must
        // close the parent menu as well. The cast gives both branches of the conditional one type.
        KaWidget* target = onOverlay ? static_cast<KaWidget*>(menu->overlay()) : sub->popupList();
        EXPECT_TRUE(sendKey(target, kEscape));
        EXPECT_FALSE(listShown(menu));
        EXPECT_FALSE(listShown(sub));
        EXPECT_FALSE(overlayShown());
        // Closing the chain emits the parent's aboutToHide once, not once per list.
        EXPECT_EQ(hides, 1);
        EXPECT_EQ(menu->openSubmenu(), nullptr);
    }
}

// The log records the state seen inside each slot, so it proves the order: the list hides, the
// check flips, the action's signal fires, then the menu's.
TEST_F(MenuTest, CheckableRowFlipsBeforeTriggeredAndHidesFirst) {
    std::vector<std::string> log;
    KaAction* row = addRow(menu, "Check");
    row->setCheckable(true);
    KaObject::connect(row, &KaAction::triggered, [&](bool checked) {
        log.push_back(std::string("triggered ") + (checked ? "1" : "0") + " list " +
                      (listShown(menu) ? "shown" : "hidden") + " checked " + (row->getChecked() ? "1" : "0"));
    });
    KaObject::connect(menu, &KaMenu::triggered, [&](KaAction* action) {
        log.push_back(std::string("menu ") + (action == row ? "row" : "other"));
    });
    KaObject::connect(menu, &KaMenu::aboutToHide, [&] { log.push_back("hide"); });
    menu->popup(0, 0);
    const KaPoint p = rowPoint(menu, 0);
    routeMouse(*root, EventType::MousePress, p.x, p.y);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The untouched press count shows that the list consumed the press.
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "triggered 1 list hidden checked 1", "menu row"}));
    EXPECT_EQ(below->presses, 0);
}

TEST_F(MenuTest, PressOnDisabledRowOrSeparatorIsNotTaken) {
    addRow(menu, "", true, true);
    addRow(menu, "B", false);
    menu->popup(0, 0);
    for (int row : {0, 1}) {
        const KaPoint p = rowPoint(menu, row);
        const KaRect g = list()->geometry();
        // The direct call takes a point relative to the list, so its origin is subtracted again.
        // It reports the press as not taken, yet the same press routed from the root neither
        // closes the menu nor reaches the widget below.
        EXPECT_FALSE(sendPress(list(), p.x - g.x, p.y - g.y));
        routeMouse(*root, EventType::MousePress, p.x, p.y);
        EXPECT_TRUE(listShown(menu));
    }
    EXPECT_EQ(below->presses, 0);
}

// Deletes the action or the menu from inside a slot that the press is still running, at three
// points of the trigger sequence. The guards turn null on deletion, so they can be asked
// afterwards where raw pointers could not.
TEST_F(MenuTest, ObjectsDeletedInTheirOwnSlotsEndQuietly) {
    enum class Victim { Action, Menu, MenuFromMenuSignal };
    for (Victim victim : {Victim::Action, Victim::Menu, Victim::MenuFromMenuSignal}) {
        SetUp();
        KaAction* row = addRow(menu, "");
        KaPointer<KaAction> rowGuard(row);
        KaPointer<KaMenu> menuGuard(menu);
        int menuTriggered = 0;
        // Connected before the slot that deletes the menu, so the count is taken while the menu
        // still exists.
        KaObject::connect(menu, &KaMenu::triggered, [&](KaAction*) { ++menuTriggered; });
        if (victim == Victim::MenuFromMenuSignal)
            KaObject::connect(menu, &KaMenu::triggered, [&](KaAction*) { delete menuGuard.data(); });
        else
            KaObject::connect(row, &KaAction::triggered, [&, victim](bool) {
                if (victim == Victim::Action)
                    delete rowGuard.data();
                else
                    delete menuGuard.data();
            });
        menu->popup(0, 0);
        // Fetched before the press, since list() goes through the menu and two of the cases delete
        // it.
        KaMenu::PopupList* shown = list();
        KaPointer<KaMenu::PopupList> listGuard(shown);
        const KaPoint p = rowPoint(menu, 0);
        routeMouse(*root, EventType::MousePress, p.x, p.y);
        EXPECT_TRUE(rowGuard.isNull() || victim != Victim::Action);
        EXPECT_EQ(menuGuard.isNull(), victim != Victim::Action);
        // Deleting either object in the action's slot stops the sequence before the menu's own
        // signal; only the last case gets that far.
        EXPECT_EQ(menuTriggered, victim == Victim::MenuFromMenuSignal ? 1 : 0);
        ASSERT_TRUE(listGuard);
        EXPECT_FALSE(listGuard->getVisible());
        // The orphaned list still paints and takes input without its menu.
        paintCalls(*listGuard);
        EXPECT_TRUE(sendKey(listGuard.data(), kDown));
    }
}

TEST_F(MenuTest, DestroyedMenuHidesItsListAndOverlay) {
    addRow(menu, "");
    menu->popup(0, 0);
    KaPointer<KaMenu::PopupList> shownList(list());
    KaPointer<KaMenu::PopupOverlay> shownOverlay(menu->overlay());
    // The member pointer dangles from here on, so the checks use the guards taken above and not
    // list() or overlay().
    delete menu;
    ASSERT_TRUE(shownList && shownOverlay);
    EXPECT_FALSE(shownList->getVisible());
    EXPECT_FALSE(shownOverlay->getVisible());
    // A hidden overlay must not swallow input: the press arrives at the widget below.
    routeMouse(*root, EventType::MousePress, 400, 400);
    EXPECT_EQ(below->presses, 1);
}

TEST_F(MenuTest, RowDeletedWhileShownIsSkipped) {
    KaAction* a = addRow(menu, "A");
    addRow(menu, "B");
    // A null action is ignored and adds no row, so the count stays at 2.
    menu->addAction(nullptr);
    EXPECT_EQ(menu->rowCount(), 2);
    menu->popup(0, 0);
    delete a;
    const auto texts = callsStartingWith(paintCalls(*list()), "drawText");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("'B'"), std::string::npos);
    EXPECT_TRUE(sendKey(list(), kDown));
    // The deleted action's row is neither painted nor hovered, but "B" keeps index 1 instead of
    // moving up to 0.
    EXPECT_EQ(list()->hoverRow(), 1);
}

// The submenu sits 4 px from its parent list. On the right that is 2 + 220 + 4 = 226; from 578 it
// would start at 802, past the root's edge, so it goes left to 578 - 220 - 4 = 354. Its top lines
// up with the top of the parent row.
TEST_F(MenuTest, SubmenuOpensBesideItsRowOrLeftAtTheRightEdge) {
    struct Case {
        int x;
        int expectedSubX;
    };
    // Lists are 220 wide; a parent at 578 leaves no room on the right of an 800-px root.
    for (const Case& c : {Case{0, 226}, Case{700, 354}}) {
        SetUp();
        addRow(menu, "");
        KaAction* parentRow = addRow(menu, "");
        auto* sub = new KaMenu(menu);
        addRow(sub, "");
        parentRow->submenu = sub;
        menu->popup(c.x, 40);
        const KaPoint p = rowPoint(menu, 1);
        // Moving the pointer over the row opens the submenu; no press is involved.
        routeMouse(*root, EventType::MouseMove, p.x, p.y);
        ASSERT_TRUE(listShown(sub));
        const KaRect parentRect = list()->geometry();
        EXPECT_EQ(rectText(sub->popupList()->geometry()),
                  rectText({c.expectedSubX, parentRect.y + list()->rowRect(1).y, 220, 36}));
        EXPECT_EQ(menu->openSubmenuRow(), 1);
        // Back onto the plain row: the submenu closes.
        const KaPoint q = rowPoint(menu, 0);
        routeMouse(*root, EventType::MouseMove, q.x, q.y);
        EXPECT_FALSE(listShown(sub));
        EXPECT_EQ(menu->openSubmenu(), nullptr);
    }
}

TEST_F(MenuTest, OverlayPressOutsideClosesAndReachesTheWidgetBelow) {
    addRow(menu, "");
    menu->popup(0, 0);
    // One press does two things: it closes the menu and still counts in the widget underneath.
    routeMouse(*root, EventType::MousePress, 500, 500);
    EXPECT_FALSE(listShown(menu));
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(below->presses, 1);
}

TEST_F(MenuTest, OverlayPressInsideTheBarItemHidesOnlyTheOverlay) {
    addRow(menu, "");
    menu->setOpenedFromBar(true);
    // The anchor covers x from 300 to 346 and y from 0 to 28, so the press at 320,10 falls inside
    // it. The list stays open while the press goes on to the widget below.
    menu->setAnchorRect({300, 0, 46, 28});
    menu->popup(300, 28);
    routeMouse(*root, EventType::MousePress, 320, 10);
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(menu->popupList()->getVisible());
    EXPECT_EQ(below->presses, 1);
}

// For a menu opened from the bar, a pointer that is over neither the anchor nor the list starts
// the close timer, and a return to either one stops it.
TEST_F(MenuTest, HoverCloseTimerUsesTheLastPositionTheOverlaySaw) {
    addRow(menu, "");
    menu->setOpenedFromBar(true);
    menu->setAnchorRect({0, 0, 46, 28});
    menu->popup(0, 28);
    routeMouse(*root, EventType::MouseMove, 500, 500);
    ASSERT_NE(menu->hoverCloseTimer(), nullptr);
    EXPECT_TRUE(menu->hoverCloseTimer()->isActive());
    EXPECT_EQ(menu->lastPointer(), (KaPoint{500, 500}));
    routeMouse(*root, EventType::MouseMove, 20, 10); // back on the bar item
    EXPECT_FALSE(menu->hoverCloseTimer()->isActive());
    routeMouse(*root, EventType::MouseMove, 500, 500);
    EXPECT_TRUE(menu->hoverCloseTimer()->isActive());
    const KaPoint onRow = rowPoint(menu, 0); // back onto the list, which the overlay does not see
    routeMouse(*root, EventType::MouseMove, onRow.x, onRow.y);
    EXPECT_FALSE(menu->hoverCloseTimer()->isActive());
    // The stored position is in root coordinates and is updated over the list too, so it matches
    // rowPoint directly.
    EXPECT_EQ(menu->lastPointer(), onRow);
    routeMouse(*root, EventType::MouseMove, 500, 500);
    // The list hides when the timer fires and not during the move, so the event loop has to run
    // until then.
    EXPECT_TRUE(pumpUntil(app, [&] { return !listShown(menu); }));
    EXPECT_FALSE(overlayShown());
}

TEST_F(MenuTest, MenusNotOpenedFromTheBarIgnoreThePointerLeaving) {
    addRow(menu, "");
    menu->popup(0, 28);
    routeMouse(*root, EventType::MouseMove, 500, 500);
    // The timer is not even created for such a menu, so a null pointer is the expected result
    // here.
    EXPECT_EQ(menu->hoverCloseTimer(), nullptr);
    EXPECT_TRUE(listShown(menu));
}

TEST_F(MenuTest, ListGeometryAndPaintFollowActionChanges) {
    KaAction* a = addRow(menu, "");
    KaAction* check = addRow(menu, "");
    check->setCheckable(true);
    check->setChecked(true);
    menu->popup(0, 0);
    // 4 px above and below the rows plus 28 for each: 8 + 2 * 28 = 64. The separator added later
    // takes a full 28 as well, which gives 92.
    EXPECT_EQ(list()->contentHeight(), 64);
    // Changed while the list is shown: the content size follows at once, without another popup.
    a->setText("wide");
    EXPECT_EQ(list()->contentWidth(), 5080);
    addRow(menu, "", true, true);
    EXPECT_EQ(list()->contentHeight(), 92);
    const auto calls = paintCalls(*list());
    // The check mark of row 1 and the separator line of row 2 (the list keeps its 220 px until the next popup).
    EXPECT_TRUE(containsCall(calls, "drawLine 17,46-20,49 #24.28.36 2"));
    EXPECT_TRUE(containsCall(calls, "drawLine 10,74-210,74 #226.232.240 1"));
}

// A row's key shows at the row's right end, in a column of its own past the widest text: the
// list widens by the key and a gap; quieter than the text, and greyed with a disabled row.
TEST_F(MenuTest, RowsShowTheirKeysRightAlignedInAColumnOfTheirOwn) {
    addRow(menu, "Logout");
    KaAction* quit = addRow(menu, "Quit");
    menu->popup(0, 0);
    // Without a native window every text measures the fallback 5000 px.
    const int withoutKeys = list()->contentWidth();
    EXPECT_EQ(withoutKeys, 2 * 4 + 50 + 5000 + 22);
    quit->setShortcutText("Ctrl+Q");
    // 32 px of gap and 5000 for the key's own text come on top of the width without keys.
    EXPECT_EQ(list()->contentWidth(), withoutKeys + 32 + 5000);
    // The shown list keeps its old width, so it is closed and opened again before the painted
    // positions are compared.
    menu->hide();
    menu->popup(0, 0);
    // Paints the list anew on each call, so a later change to an action shows up. Returns the
    // first matching call, or an empty string if the text was not drawn.
    const auto textOf = [&](const std::string& text) {
        for (const std::string& call : callsStartingWith(paintCalls(*list()), "drawText "))
            if (call.find(" '" + text + "' ") != std::string::npos)
                return call;
        return std::string();
    };
    const std::string name = textOf("Quit");
    const std::string key = textOf("Ctrl+Q");
    ASSERT_FALSE(key.empty());
    // The row's text rectangle, the text at its left (36) and the key at its right (38).
    EXPECT_EQ(key.substr(0, key.find(" '")), name.substr(0, name.find(" '")));
    EXPECT_NE(name.find("' 36 #24.28.36"), std::string::npos) << name;
    EXPECT_NE(key.find("' 38 #71.85.105"), std::string::npos) << key;
    EXPECT_TRUE(textOf("Logout").find("Ctrl") == std::string::npos);
    // Disabled while the list is open: the next paint greys the key with no new popup.
    quit->setEnabled(false);
    EXPECT_NE(textOf("Ctrl+Q").find("' 38 #148.163.184"), std::string::npos);
}

} // namespace

} // namespace menu_test
