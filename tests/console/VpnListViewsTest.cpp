#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnHotspotListView.h"
#include "console/VpnListRowRelease.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonDocument.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace vpn_list_views_test {

namespace {

KaJsonArray arrayOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

// Releases the button at (x, y), lets queued requests run and reports whether the view took the event.
bool release(KaListView& view, int x, int y, int button = MouseEvent::LeftButton) {
    MouseEvent event(EventType::MouseRelease, x, y, button);
    view.mouseReleaseEvent(&event);
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        kalyx::test::pumpIdle(*application);
    return event.isAccepted();
}

constexpr int kReturnKey = 0xff0d, kEnterKey = 0xff8d, kSpaceKey = 0x20, kDownKey = 0xff54, kEndKey = 0xff57;

struct KeyStroke {
    int key;
    bool ctrl = false;
    bool repeat = false; // a held key's repeat
};

// Sends the keys in turn, lets queued requests run and reports whether the last was taken.
bool pressKeys(KaListView& view, const std::vector<KeyStroke>& keys) {
    bool accepted = false;
    for (const KeyStroke& stroke : keys) {
        KeyEvent event(EventType::KeyPress, stroke.key);
        event.ctrl = stroke.ctrl;
        event.autoRepeat = stroke.repeat;
        view.keyPressEvent(&event);
        accepted = event.isAccepted();
    }
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        kalyx::test::pumpIdle(*application);
    return accepted;
}

struct KeyCase {
    const char* name;
    bool focused;
    std::vector<KeyStroke> keys;
    bool accepted;
    std::vector<std::string> calls;
    int currentRow;
};

// Each case from no current row: whether its last key was taken, the calls its keys made
// (gathered into `calls` by the view's handler) and the current row after them.
void expectKeyCases(KaListView& view, std::span<const KeyCase> cases, std::vector<std::string>& calls) {
    for (const KeyCase& c : cases) {
        view.selectionModel()->setCurrentIndex({}, true, true);
        view.setFocusState_(c.focused);
        calls.clear();
        EXPECT_EQ(pressKeys(view, c.keys), c.accepted) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        const KaModelIndex current = view.selectionModel()->currentIndex();
        EXPECT_EQ(current.isValid() ? current.row : -1, c.currentRow) << c.name;
    }
}

class VpnHotspotListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.update(arrayOf(R"([{"id":"a"},{"id":"b"},{"name":""}])"), "", "b");
        view.setItemDelegate(new VpnHotspotItemDelegate());
        view.setModel(&model);
        view.resize(300, 400);
        view.selectHandler = [this](const KaString& id) { calls.push_back("select " + id); };
        view.switchHandler = [this](const KaString& id, bool on) {
            calls.push_back("switch " + id + (on ? " on" : " off"));
        };
    }

    // Widgets and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    VpnHotspotListModel model;
    VpnHotspotListView view;
    std::vector<std::string> calls;
};

TEST_F(VpnHotspotListViewTest, ListSettings) {
    EXPECT_TRUE(view.uniformRowHeights());
    EXPECT_EQ(view.rowHeight(), 60);
    EXPECT_EQ(view.contentMargin(), 5);
    EXPECT_EQ(view.spacing(), 0);
    EXPECT_EQ(view.verticalScrollBarPolicy(), 0);
    EXPECT_EQ(view.spinTimer.intervalUs(), 100000);
    EXPECT_FALSE(view.spinTimer.isActive());
}

TEST_F(VpnHotspotListViewTest, ReleasesBecomeSwitchOrInspectRequests) {
    // Right edge 295; row 0 from 5, row 1 from 65, row 2 (no id) from 125.
    struct Case {
        int x, y;
        bool accepted;
        const char* call;
    };
    const std::vector<Case> cases = {
        {256, 30, true, "switch a on"},                              // the badge's left edge
        {255, 30, true, "select a"},                                 // one to its left
        {293, 30, true, "switch a on"},                              // its right edge
        {270, 8, true, "select a"},                                  // above the card, still on the row
        {270, 61, true, "select a"},                                 // below the card
        {270, 90, true, "switch b off"},                             // b is the active VPN
        {100, 90, true, "select b"},     {270, 150, false, nullptr}, // a row without id goes to the list
        {100, 390, false, nullptr},                                  // below the rows
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(release(view, c.x, c.y), c.accepted) << c.x << "," << c.y;
        EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.x << "," << c.y;
    }
    // Without a switch handler a badge release is still taken.
    view.switchHandler = nullptr;
    calls.clear();
    EXPECT_TRUE(release(view, 260, 30));
    EXPECT_TRUE(calls.empty());
    // An event another widget already took is passed on untouched.
    MouseEvent taken(EventType::MouseRelease, 100, 30, 1);
    taken.accept();
    view.mouseReleaseEvent(&taken);
    EXPECT_TRUE(calls.empty());
}

// Only the left button chooses: a middle, right or other button's release (the wheel's
// among them, should one come) over the badge or the row asks for nothing.
TEST_F(VpnHotspotListViewTest, OnlyTheLeftButtonsReleaseChooses) {
    for (const int button : {0, 2, 3, 4}) {
        for (const KaPoint at : {KaPoint{270, 30}, KaPoint{100, 30}}) {
            calls.clear();
            EXPECT_FALSE(release(view, at.x, at.y, button)) << "button " << button << " at " << at.x;
            EXPECT_TRUE(calls.empty()) << "button " << button << " at " << at.x;
        }
    }
}

// Rows enough for the scroll bar: the rows end left of it, and the badge is hit where it
// is painted, scrolled or not.
TEST_F(VpnHotspotListViewTest, TheBadgeIsHitWhereItIsPaintedBesideTheScrollBar) {
    std::string rows = "[";
    for (int row = 0; row < 12; ++row)
        rows += std::string(row == 0 ? "" : ",") + R"({"id":"v)" + std::to_string(row) + R"("})";
    model.update(arrayOf(rows + "]"), "", "");
    ASSERT_NE(view.verticalScrollBar(), nullptr);
    ASSERT_TRUE(view.verticalScrollBar()->getVisible());
    // The 14-wide bar narrows the content to 5..281: the badge at 242..279, 10..59 on row 0.
    struct Case {
        int scroll, x, y;
        const char* call;
    };
    const std::vector<Case> cases = {
        {0, 242, 30, "switch v0 on"},
        {0, 241, 30, "select v0"},
        {0, 279, 30, "switch v0 on"},
        {0, 280, 30, "select v0"},
        {0, 260, 10, "switch v0 on"},
        {0, 260, 59, "switch v0 on"},
        {0, 260, 60, "select v0"},
        // Scrolled by 100: row 2 from 25, its badge at 30..79.
        {100, 242, 30, "switch v2 on"},
        {100, 242, 29, "select v2"},
        {100, 279, 79, "switch v2 on"},
        {100, 279, 80, "select v2"},
        {100, 260, 90, "switch v3 on"},
    };
    for (const auto& c : cases) {
        view.verticalScrollBar()->setValue(c.scroll);
        ASSERT_EQ(view.verticalScrollBar()->value(), c.scroll);
        calls.clear();
        EXPECT_TRUE(release(view, c.x, c.y)) << c.scroll << ": " << c.x << "," << c.y;
        EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.scroll << ": " << c.x << "," << c.y;
    }
}

// Return, keypad Enter and Space ask for the key row as a click on it does: the first row
// before any is current, else the row the arrows moved to; a row without id asks nothing,
// and a held key asks once.
TEST_F(VpnHotspotListViewTest, ChoosingKeysInspectTheKeyRow) {
    const KeyCase cases[] = {
        {"Return on the first row", true, {{kReturnKey}}, true, {"select a"}, 0},
        {"keypad Enter", true, {{kEnterKey}}, true, {"select a"}, 0},
        {"Down then Return", true, {{kDownKey}, {kReturnKey}}, true, {"select b"}, 1},
        {"Down then Space", true, {{kDownKey}, {kSpaceKey}}, true, {"select b"}, 1},
        {"a row without id", true, {{kEndKey}, {kSpaceKey}}, false, {}, 2},
        {"Ctrl+Space is not a choice", true, {{kSpaceKey, true}}, false, {}, -1},
        {"without the focus", false, {{kReturnKey}}, false, {}, -1},
        {"Return held",
         true,
         {{kReturnKey}, {kReturnKey, false, true}, {kReturnKey, false, true}},
         true,
         {"select a"},
         0},
    };
    expectKeyCases(view, cases, calls);
}

// A payload fills the model anew: the key row stays on its VPN wherever that row moved,
// and is gone with it.
TEST_F(VpnHotspotListViewTest, TheKeyRowFollowsItsIdAcrossPayloads) {
    struct Case {
        const char* name;
        int startRow; // -1: none current
        const char* payload;
        int currentRow;
    };
    const Case cases[] = {
        {"the row moved up", 1, R"([{"id":"b"},{"id":"a"}])", 0},
        {"the row stayed", 0, R"([{"id":"a"},{"id":"c"},{"id":"b"}])", 0},
        {"the row moved down", 0, R"([{"id":"c"},{"id":"b"},{"id":"a"}])", 2},
        {"the row is gone", 1, R"([{"id":"a"},{"id":"c"}])", -1},
        {"no row was current", -1, R"([{"id":"a"},{"id":"b"}])", -1},
    };
    for (const Case& c : cases) {
        VpnHotspotListModel rows;
        rows.update(arrayOf(R"([{"id":"a"},{"id":"b"},{"name":""}])"), "", "");
        VpnHotspotListView list;
        list.setModel(&rows);
        vpnlist::keepKeyRowAcrossResets(list, VpnHotspotListModel::IdRole);
        if (c.startRow >= 0)
            list.selectionModel()->setCurrentIndex(rows.index(c.startRow, 0), true, true);
        rows.update(arrayOf(c.payload), "", "");
        const KaModelIndex current = list.selectionModel()->currentIndex();
        EXPECT_EQ(current.isValid() ? current.row : -1, c.currentRow) << c.name;
    }
}

TEST_F(VpnHotspotListViewTest, RequestsRunOnALaterLoopTurn) {
    KaCoreApplication* application = &app;
    MouseEvent event(EventType::MouseRelease, 100, 30, 1);
    view.mouseReleaseEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_TRUE(calls.empty()); // queued, not called inside the event
    EXPECT_TRUE(kalyx::test::pumpUntil(*application, [this] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"select a"});
}

// A click on a VPN's switch while the loop's pool of posted work is full (an agent's
// flood) still switches it.
TEST_F(VpnHotspotListViewTest, ARequestGoesThroughASaturatedPool) {
    while (app.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true)) {
    }
    MouseEvent event(EventType::MouseRelease, 100, 30, 1);
    view.mouseReleaseEvent(&event);
    EXPECT_TRUE(kalyx::test::pumpUntil(app, [this] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"select a"});
}

TEST_F(VpnHotspotListViewTest, SpinnerStepsThroughTheDelegate) {
    auto* delegate = dynamic_cast<VpnHotspotItemDelegate*>(view.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (int tick = 1; tick <= 10; ++tick) {
        view.spinTick_();
        EXPECT_EQ(delegate->spinFrame, tick);
    }
    EXPECT_EQ(delegate->spinFrame % VpnHotspotItemDelegate::kSpinFrameCount, 0); // frame 9 wraps to 0
}

TEST_F(VpnHotspotListViewTest, RunningSpinTimerStepsTheFrames) {
    auto* delegate = dynamic_cast<VpnHotspotItemDelegate*>(view.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const auto started = std::chrono::steady_clock::now();
    view.spinTimer.start();
    EXPECT_TRUE(kalyx::test::pumpUntil(app, [delegate] { return delegate->spinFrame >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250)); // 100 ms a step
    view.spinTimer.stop();
    EXPECT_EQ(delegate->spinFrame, view.spinFrame);
}

TEST(VpnEndpointListViewTest, ReleasesOnTheSwitchOnly) {
    KaCoreApplication app;
    VpnEndpointListModel model;
    model.update(arrayOf(R"([{"id":"d1","vpnEnabled":true},{"id":"d2","controlOnline":false},{"username":""}])"));
    VpnEndpointListView view;
    view.setItemDelegate(new VpnEndpointItemDelegate());
    view.setModel(&model);
    view.resize(300, 400);
    std::vector<std::string> calls;
    view.switchHandler = [&calls](const KaString& id, bool on) { calls.push_back(id + (on ? " on" : " off")); };
    EXPECT_EQ(view.rowHeight(), 60);
    EXPECT_EQ(view.contentMargin(), 5);

    struct Case {
        int x, y;
        bool accepted;
        const char* call;
    };
    const std::vector<Case> cases = {
        {241, 24, true, "d1 off"},  {280, 45, true, "d1 off"}, {281, 30, false, nullptr}, {240, 30, false, nullptr},
        {260, 46, false, nullptr},  {260, 23, false, nullptr}, {241, 84, true, "d2 on"}, // offline still asks
        {260, 150, false, nullptr},                                                      // no id
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(release(view, c.x, c.y), c.accepted) << c.x << "," << c.y;
        EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.x << "," << c.y;
    }
    // Only the left button's release turns a switch.
    for (const int button : {0, 2, 3, 4}) {
        calls.clear();
        EXPECT_FALSE(release(view, 260, 30, button)) << "button " << button;
        EXPECT_TRUE(calls.empty()) << "button " << button;
    }
    // With rows enough for the scroll bar the content ends at 281: the switch is hit on
    // its painted track, 227..266.
    std::string many = "[";
    for (int row = 0; row < 12; ++row)
        many += std::string(row == 0 ? "" : ",") + R"({"id":"e)" + std::to_string(row) + R"("})";
    model.update(arrayOf(many + "]"));
    ASSERT_TRUE(view.verticalScrollBar() != nullptr && view.verticalScrollBar()->getVisible());
    const std::vector<Case> scrolled = {
        {227, 30, true, "e0 on"},  {226, 30, false, nullptr}, {266, 30, true, "e0 on"},
        {267, 30, false, nullptr}, {280, 30, false, nullptr},
    };
    for (const auto& c : scrolled) {
        calls.clear();
        EXPECT_EQ(release(view, c.x, c.y), c.accepted) << "beside the bar: " << c.x << "," << c.y;
        EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << "beside the bar: " << c.x << "," << c.y;
    }
}

// Return and Space on a device row turn its access the other way, as a release on its switch
// does; a held key turns it once.
TEST(VpnEndpointListViewTest, ChoosingKeysFlipTheKeyRowsSwitch) {
    KaCoreApplication app;
    VpnEndpointListModel model;
    model.update(arrayOf(R"([{"id":"d1","vpnEnabled":true},{"id":"d2","controlOnline":false},{"username":""}])"));
    VpnEndpointListView view;
    view.setItemDelegate(new VpnEndpointItemDelegate());
    view.setModel(&model);
    view.resize(300, 400);
    std::vector<std::string> calls;
    view.switchHandler = [&calls](const KaString& id, bool on) { calls.push_back(id + (on ? " on" : " off")); };
    const KeyCase cases[] = {
        {"Return on the first row", true, {{kReturnKey}}, true, {"d1 off"}, 0},
        {"Down then Space", true, {{kDownKey}, {kSpaceKey}}, true, {"d2 on"}, 1},
        {"a row without id", true, {{kEndKey}, {kSpaceKey}}, false, {}, 2},
        {"without the focus", false, {{kSpaceKey}}, false, {}, -1},
        {"Space held", true, {{kSpaceKey}, {kSpaceKey, false, true}, {kSpaceKey, false, true}}, true, {"d1 off"}, 0},
    };
    expectKeyCases(view, cases, calls);
}

} // namespace

} // namespace vpn_list_views_test
