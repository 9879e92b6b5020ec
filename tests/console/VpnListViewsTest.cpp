#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnHotspotListView.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonDocument.h"
#include "gui/widgets/MouseEvent.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

KaJsonArray arrayOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

// Releases at (x, y), lets queued requests run and reports whether the view took the event.
bool release(KaListView& view, int x, int y) {
    MouseEvent event(EventType::MouseRelease, x, y, 1);
    view.mouseReleaseEvent(&event);
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        kalyx::test::pumpIdle(*application);
    return event.isAccepted();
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
        {257, 30, true, "switch a on"},                              // the badge's left edge
        {256, 30, true, "select a"},                                 // one to its left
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

TEST_F(VpnHotspotListViewTest, RequestsRunOnALaterLoopTurn) {
    KaCoreApplication* application = &app;
    MouseEvent event(EventType::MouseRelease, 100, 30, 1);
    view.mouseReleaseEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_TRUE(calls.empty()); // queued, not called inside the event
    EXPECT_TRUE(kalyx::test::pumpUntil(*application, [this] { return !calls.empty(); }));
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
}

} // namespace
