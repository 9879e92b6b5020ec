// The console window as its builder leaves it, on the private X server: the widget
// table, the initial values, and the colours and readability of what it shows.
#include "ConsoleTemporaryHome.h"
#include "ConsoleTextFit.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleListModels.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnElidedLabel.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnHotspotListView.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaTableView.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaStatusBar.h"
#include "gui/windows/KaTabWidget.h"

#include <gtest/gtest.h>

#include "support/KaXvfbWindowFixture.h"

// Last: it brings in the X11 headers and their macros.
#include "ConsoleScreenshot.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using neritvpn::test::ConsoleScreenshot;

// The fixture turns widget geometry into pixel positions in a window capture. gtest builds a new
// fixture object for each test, so no widget or home directory object is shared between tests.
class ConsoleWindowTest : public kalyx::test::KaXvfbWindowFixture {
protected:
    // Takes a widget's place from its absolute coordinates, which the tests use directly as pixel
    // positions in a capture of the window. A rect is a snapshot: read it again after anything
    // that can move the widget.
    static KaRect rectOf(const KaWidget* widget) {
        return {widget->absoluteX, widget->absoluteY, widget->width, widget->height};
    }

    // Moves a rect given in owner's own coordinates, as tabRect and itemRects return it, into the
    // window's. A tab at x 5 in a tab widget at absoluteX 20 comes out at 25; the size is kept.
    // Pass the widget that the rect is relative to, or the sampled pixels lie elsewhere.
    static KaRect offset(const KaRect& rect, const KaWidget* owner) {
        return {rect.x + owner->absoluteX, rect.y + owner->absoluteY, rect.width, rect.height};
    }

    // A member rather than a local of SetUp, so it exists before SetUp runs and before a test
    // makes a window, and goes only after TearDown.
    neritvpn::test::ConsoleTemporaryHome home_{"home"};
};

// Builds three windows into one table, checks the values without painting, then opens the pages in
// tab order. Each page is waited for and then measured on one capture, so its checks all see the
// same frame. The steps build on each other: the rules are added on the Filtering page while it is
// open.
TEST_F(ConsoleWindowTest, BuildFillsTheTableWithItsInitialValuesAndShowsReadableDarkPages) {
    // The braces value-initialise the table, so a pointer that no builder fills is null and not
    // indeterminate. The null checks further down depend on it.
    NeritVpnConsoleUi ui{};
    // The list models have no parent: they go after the windows and their views.
    std::unique_ptr<VpnHotspotListModel> hotspots;
    // Locals are destroyed in reverse order of declaration, so both holders have to stay above the
    // three windows. Declared below them, they would delete the models while the views still
    // exist.
    std::unique_ptr<VpnEndpointListModel> endpoints;
    KaMainWindow window(L"NERIT VPN Console", 1260, 820);
    KaMainWindow login(L"NERIT VPN", 440, 530);
    KaMainWindow loading(L"NERIT VPN", 340, 300);
    buildNeritVpnConsoleUi(window, ui);
    // Ownership can be taken only after the build has filled the table. The table keeps its raw
    // pointers, which stay usable as long as these holders live.
    hotspots.reset(ui.hotspotModel);
    endpoints.reset(ui.endpointModel);
    buildNeritVpnConsoleLoginWindowUi(login, ui);
    buildNeritVpnConsoleLoadingWindowUi(loading, ui);

    // Every field but the dialog hosts'.
    const std::vector<std::pair<const char*, const void*>> fields = {
        {"centralWidget", ui.centralWidget},
        {"tabWidget", ui.tabWidget},
        {"sessionMenu", ui.sessionMenu},
        {"loadingOverlay", ui.loadingOverlay},
        {"loginForm", ui.loginForm},
        {"customBaseUrlCheck", ui.customBaseUrlCheck},
        {"baseUrlEdit", ui.baseUrlEdit},
        {"emailEdit", ui.emailEdit},
        {"emailCompleter", ui.emailCompleter},
        {"passwordEdit", ui.passwordEdit},
        {"signInButton", ui.signInButton},
        {"loginStatusLabel", ui.loginStatusLabel},
        {"vpnsContent", ui.vpnsContent},
        {"catalogStatusLabel", ui.catalogStatusLabel},
        {"hotspotModel", ui.hotspotModel},
        {"hotspotView", ui.hotspotView},
        {"usersTitleLabel", ui.usersTitleLabel},
        {"usersMetaLabel", ui.usersMetaLabel},
        {"usersHintLabel", ui.usersHintLabel},
        {"endpointModel", ui.endpointModel},
        {"endpointView", ui.endpointView},
        {"filteringActiveCheck", ui.filteringActiveCheck},
        {"protocolCombo", ui.protocolCombo},
        {"forwardModeCombo", ui.forwardModeCombo},
        {"sourceIpEdit", ui.sourceIpEdit},
        {"destinationIpEdit", ui.destinationIpEdit},
        {"portMinSpin", ui.portMinSpin},
        {"portMaxSpin", ui.portMaxSpin},
        {"routeAllTrafficCheck", ui.routeAllTrafficCheck},
        {"rangeModeCombo", ui.rangeModeCombo},
        {"allowedRangesEdit", ui.allowedRangesEdit},
        {"blockedRangesEdit", ui.blockedRangesEdit},
        {"rangeRulesEditor", ui.rangeRulesEditor},
        {"clearLogButton", ui.clearLogButton},
        {"monitorStatusLabel", ui.monitorStatusLabel},
        {"statusLight", ui.statusLight},
        {"logEditor", ui.logEditor},
    };
    // EXPECT and not ASSERT, so that one run names every field left null instead of stopping at
    // the first.
    for (const auto& [name, pointer] : fields)
        EXPECT_NE(pointer, nullptr) << name;
    // The sign-in and loading forms were built into plain main windows here, and these builders
    // leave both dialog pointers null.
    EXPECT_EQ(ui.loginDialog, nullptr);
    EXPECT_EQ(ui.loadingDialog, nullptr);

    // ASSERT, since the lines below read tabs 0 to 2 by index.
    ASSERT_EQ(ui.tabWidget->count(), 3);
    EXPECT_EQ(ui.tabWidget->tabText(0), "VPNs");
    EXPECT_EQ(ui.tabWidget->tabText(1), "Filtering");
    EXPECT_EQ(ui.tabWidget->tabText(2), "Monitor");
    EXPECT_EQ(ui.tabWidget->currentIndex(), 0);

    EXPECT_EQ(window.statusBar()->messageText(), "Native console ready");
    EXPECT_EQ(ui.statusLight->diameter(), 14);
    EXPECT_EQ(ui.statusLight->state(), 0);
    EXPECT_EQ(ui.statusLight->parentWidget(), window.statusBar());
    EXPECT_EQ(ui.monitorStatusLabel->text(), "No local VPN  |  TUN down  |  RX 0  |  TX 0  |  DROP 0");
    EXPECT_EQ(ui.catalogStatusLabel->text(), "No VPN catalog loaded");
    EXPECT_EQ(ui.usersTitleLabel->text(), "Select a VPN");
    EXPECT_EQ(ui.usersMetaLabel->text(), "");
    EXPECT_EQ(ui.usersHintLabel->text(), "Select a VPN to inspect its users");
    EXPECT_EQ(ui.hotspotView->model(), ui.hotspotModel);
    EXPECT_EQ(ui.endpointView->model(), ui.endpointModel);

    // Both boxes accept 0 to 65535, the whole range of a 16-bit port. With the lower one starting
    // at 0 and the upper one at 65535, the initial filter spans every port.
    for (const KaSpinBox* spin : {ui.portMinSpin, ui.portMaxSpin}) {
        EXPECT_EQ(spin->minimum(), 0);
        EXPECT_EQ(spin->maximum(), 65535);
    }
    EXPECT_EQ(ui.portMinSpin->value(), 0);
    EXPECT_EQ(ui.portMaxSpin->value(), 65535);
    EXPECT_EQ(ui.protocolCombo->count(), 4);
    EXPECT_EQ(ui.forwardModeCombo->count(), 2);
    EXPECT_EQ(ui.rangeModeCombo->currentText(), "Allow All");

    // "Session" stands left of the chrome's "?", which stays rightmost.
    KaMenuBar* bar = window.menuBar();
    ASSERT_EQ(bar->itemCount(), 2);
    // Item order is not screen order: item 0 is the "?" and item 1 is "Session". The right edge of
    // item 1 may touch the left edge of item 0 but not pass it: with "?" at x 1200, a 60-pixel
    // "Session" at 1140 ends at 1200 and passes.
    EXPECT_LE(bar->itemRects()[1].x + bar->itemRects()[1].width, bar->itemRects()[0].x);
    EXPECT_NE(ui.sessionMenu, window.helpMenu());

    window.show();
    // Each call captures the window afresh at its current size. Waits call it repeatedly to see
    // new frames, while the checks after a wait share one stored capture.
    auto shot = [&] {
        return ConsoleScreenshot(integration->display(), window.platformWindow()->nativeHandle(), window.width,
                                 window.height);
    };
    const KaRect catalogCard = rectOf(ui.hotspotView->parentWidget());
    const KaRect central = rectOf(ui.centralWidget);
    // Waits until the card's fill is on screen; measuring earlier could read a frame not yet
    // painted. The sample lies 4 pixels in from the left edge, because the edge column itself has
    // the border colour checked below.
    ASSERT_TRUE(pumpUntil([&] {
        return shot().at(catalogCard.x + 4, catalogCard.y + catalogCard.height / 2) == KaColor{16, 31, 40};
    })) << "card";
    EXPECT_EQ(catalogCard.width, 320);
    EXPECT_GT(rectOf(ui.endpointView->parentWidget()).width, 320);
    // The backing fields sit in the filter card but are never shown.
    EXPECT_FALSE(ui.allowedRangesEdit->isVisibleInHierarchy());
    EXPECT_FALSE(ui.blockedRangesEdit->isVisibleInHierarchy());

    const ConsoleScreenshot image = shot();
    image.save("console_window_vpns");
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
    // texts that were cut.
    EXPECT_EQ(neritvpn::test::cutTexts(window), std::vector<std::string>{}) << "text wider than its widget";
    EXPECT_EQ(image.at(central.x + 2, central.y + central.height / 2), (KaColor{10, 22, 30})) << "page";
    EXPECT_EQ(image.at(catalogCard.x, catalogCard.y + catalogCard.height / 2), (KaColor{47, 72, 82})) << "border";
    const KaRect firstTab = offset(ui.tabWidget->tabRect(0), ui.tabWidget);
    // The searched area reaches 6 pixels below the tab's rect, so the accent line is also found
    // when it is drawn just under the tab.
    EXPECT_TRUE(image.contains({firstTab.x, firstTab.y, firstTab.width, firstTab.height + 6}, KaColor{220, 154, 84}))
        << "indicator under VPNs";

    // Every text on the page reads at 4.5:1 or better against what is around it.
    std::vector<std::pair<std::string, KaRect>> inks;
    for (int i = 0; i < bar->itemCount(); ++i)
        inks.push_back({"menu title " + std::to_string(i), offset(bar->itemRects()[i], bar)});
    for (int i = 0; i < ui.tabWidget->count(); ++i)
        inks.push_back({"tab " + std::to_string(i), offset(ui.tabWidget->tabRect(i), ui.tabWidget)});
    inks.push_back({"status message", rectOf(window.statusBar()->messageLabel())});
    // Naming the element type lets pointers to classes derived from KaLabel share the list. A bare
    // braced list would need all its pointers to have the same type.
    for (const KaLabel* label :
         std::initializer_list<const KaLabel*>{ui.catalogStatusLabel, ui.usersTitleLabel, ui.usersHintLabel})
        inks.push_back({label->text(), rectOf(label)});
    for (const auto& [name, rect] : inks) {
        // An area of zero means the text was never laid out. Checking it first tells that failure
        // apart from poor contrast.
        EXPECT_GT(rect.width * rect.height, 0) << name;
        EXPECT_GE(image.inkContrast(rect), 4.5) << name;
    }

    // The Filtering page, reached by a click on its tab: its captions, check boxes and
    // fields read as well.
    const KaRect filteringTab = offset(ui.tabWidget->tabRect(1), ui.tabWidget);
    // The click goes through the X display, so it also exercises the tab bar's hit testing, which
    // setting the index would bypass. It needs window coordinates, hence the offset tab rect.
    neritvpn::test::clickAt(integration->display(), window.platformWindow()->nativeHandle(),
                            filteringTab.x + filteringTab.width / 2, filteringTab.y + filteringTab.height / 2);
    // The index can change before the page is painted, so the wait also asks for a visible check
    // box and a pixel that is no longer the default colour. The rects are read on each poll, as
    // the page may still be moving its widgets.
    ASSERT_TRUE(pumpUntil([&] {
        return ui.tabWidget->currentIndex() == 1 && ui.filteringActiveCheck->isVisibleInHierarchy() &&
               shot().at(rectOf(ui.rangeRulesEditor).x, rectOf(ui.rangeRulesEditor).y) != KaColor{};
    })) << "the Filtering tab did not open";
    ASSERT_TRUE(pumpUntil([&] {
        const KaRect policy = rectOf(ui.filteringActiveCheck->parentWidget());
        return shot().at(policy.x + 4, policy.y + policy.height / 2) == KaColor{16, 31, 40};
    }));
    const ConsoleScreenshot filtering = shot();
    filtering.save("console_window_filtering");
    EXPECT_EQ(neritvpn::test::cutTexts(window), std::vector<std::string>{}) << "text wider than its widget";
    // The same check while the VPNs tab was open would pass for fields on a closed page anyway.
    // Only here, with their own page open, does it show that the fields themselves are hidden.
    EXPECT_FALSE(ui.allowedRangesEdit->isVisibleInHierarchy());
    EXPECT_FALSE(ui.blockedRangesEdit->isVisibleInHierarchy());
    std::vector<std::pair<std::string, const KaWidget*>> texts = {
        {"Filtering active", ui.filteringActiveCheck},
        {"Route all traffic", ui.routeAllTrafficCheck},
        {"protocol", ui.protocolCombo},
        {"range mode", ui.rangeModeCombo},
    };
    // The caption over each field: the block's first label.
    for (const KaWidget* field :
         {static_cast<const KaWidget*>(ui.protocolCombo), static_cast<const KaWidget*>(ui.sourceIpEdit),
          static_cast<const KaWidget*>(ui.portMinSpin)})
        for (KaObject* child : field->parentWidget()->children())
            if (auto* caption = dynamic_cast<KaLabel*>(child)) {
                texts.push_back({caption->text(), caption});
                break;
            }
    for (const auto& [name, widget] : texts)
        EXPECT_GE(filtering.inkContrast(rectOf(widget)), 4.5) << name;

    // The rules editor's buttons paint their sheets' base colour (not the default light
    // grey), a checked box its sheet's checked colour, and the rules table its dark body
    // with every rule readable on it.
    VpnRangeRulesEditor* rules = ui.rangeRulesEditor;
    // One rule for each value of the flag, giving the table the two rows measured below.
    rules->addRule_(true);
    rules->addRule_(false);
    ui.routeAllTrafficCheck->setCheckState(KaCheckBox::Checked);
    // A point on the widget's fill: 4 pixels in, past the border, at half height. A widget at
    // (100, 50) that is 30 high gives (104, 65).
    const auto leftMiddle = [&](const KaWidget* widget) {
        const KaRect r = rectOf(widget);
        return KaPoint{r.x + 4, r.y + r.height / 2};
    };
    const KaPoint allow = leftMiddle(rules->newAllowButton());
    const KaPoint block = leftMiddle(rules->newBlockButton());
    const KaRect body = rectOf(rules->table());
    const KaRect box = rectOf(ui.routeAllTrafficCheck);
    const KaPoint indicator{box.x + 6, box.y + box.height / 2};
    // All four colours must be present in the same capture, so a half-updated frame does not
    // count. The body is sampled 12 pixels above its bottom, away from the two rows at its top. On
    // a timeout the message takes new captures, so its colours can be later than the last poll's.
    ASSERT_TRUE(pumpUntil([&] {
        const ConsoleScreenshot now = shot();
        return now.at(allow.x, allow.y) == KaColor{22, 40, 49} && now.at(block.x, block.y) == KaColor{22, 40, 49} &&
               now.at(indicator.x, indicator.y) == KaColor{220, 154, 84} &&
               now.at(body.x + 20, body.y + body.height - 12) == KaColor{11, 24, 31};
    })) << "New Allow "
        << kalyx::test::kaColorText(shot().at(allow.x, allow.y)) << ", New Block "
        << kalyx::test::kaColorText(shot().at(block.x, block.y)) << ", check box "
        << kalyx::test::kaColorText(shot().at(indicator.x, indicator.y)) << ", rules body "
        << kalyx::test::kaColorText(shot().at(body.x + 20, body.y + body.height - 12));
    const ConsoleScreenshot withRules = shot();
    withRules.save("console_window_filtering_rules");
    ASSERT_GE(rules->table()->model()->rowCount(), 2);
    // Literals, not values read from the table, so they must follow any change to what it draws
    // above its rows. With the body at y 100 and rows 28 high, row 0 starts at 138 and row 1 at
    // 166.
    const int headerBottom = body.y + 6 + 32;
    for (int row = 0; row < 2; ++row) {
        const KaRect rowRect{body.x + 8, headerBottom + row * rules->table()->rowHeight(), body.width - 16,
                             rules->table()->rowHeight()};
        // ink() is used here instead of inkContrast() because it also returns the two colours,
        // which the failure message prints.
        const auto ink = withRules.ink(rowRect);
        EXPECT_GE(ink.ratio, 4.5) << "rule row " << row << ": ink " << kalyx::test::kaColorText(ink.ink) << " on "
                                  << kalyx::test::kaColorText(ink.background);
    }

    // The Monitor page: its button and summary line are not cut either.
    const KaRect monitorTab = offset(ui.tabWidget->tabRect(2), ui.tabWidget);
    neritvpn::test::clickAt(integration->display(), window.platformWindow()->nativeHandle(),
                            monitorTab.x + monitorTab.width / 2, monitorTab.y + monitorTab.height / 2);
    ASSERT_TRUE(pumpUntil([&] {
        return ui.tabWidget->currentIndex() == 2 && ui.clearLogButton->isVisibleInHierarchy() &&
               shot().at(leftMiddle(ui.clearLogButton).x, leftMiddle(ui.clearLogButton).y) == KaColor{22, 40, 49};
    })) << "the Monitor tab did not open";
    const ConsoleScreenshot monitor = shot();
    monitor.save("console_window_monitor");
    EXPECT_EQ(neritvpn::test::cutTexts(window), std::vector<std::string>{}) << "text wider than its widget";
    EXPECT_GE(monitor.inkContrast(rectOf(ui.clearLogButton)), 4.5) << "Clear Log";
}

} // namespace

// The program's teardown order: the window with its views goes first, the list models
// after it, and none is left behind.
TEST_F(ConsoleWindowTest, ListModelsOutliveTheViewsAndGoAfterThem) {
    NeritVpnConsoleUi ui{};
    const void* hotspots = nullptr;
    // Kept as plain addresses: they outlast the objects and are only handed to isLive, never
    // dereferenced.
    const void* endpoints = nullptr;
    {
        // The outer scope makes the models holder outlive the window: the inner brace destroys the
        // window and its views, the outer one the models. The two pairs of checks sit right after
        // those braces.
        NeritVpnConsoleListModels models;
        {
            KaMainWindow window(L"NERIT VPN Console", 1260, 820);
            buildNeritVpnConsoleUi(window, ui);
            models.adopt(ui);
            hotspots = ui.hotspotModel;
            endpoints = ui.endpointModel;
            // Null pointers would let the final "not live" checks pass without proving anything,
            // so the test stops here.
            ASSERT_TRUE(hotspots && endpoints);
        }
        EXPECT_TRUE(KaObject::isLive(hotspots));
        EXPECT_TRUE(KaObject::isLive(endpoints));
    }
    EXPECT_FALSE(KaObject::isLive(hotspots));
    EXPECT_FALSE(KaObject::isLive(endpoints));
}

// The Monitor page's log: the time stamp, "VPN TX" and the rest of the line follow each
// other without gaps, in the console's own font and in a proportional one (a machine
// without a fixed-width face), so the line ends where its text drawn in one piece ends.
TEST_F(ConsoleWindowTest, LogLinesKeepTheirHighlightedRunsTogether) {
    NeritVpnConsoleUi ui{};
    // Both holders again stand before the window, so that it and its views are destroyed first.
    std::unique_ptr<VpnHotspotListModel> hotspots;
    std::unique_ptr<VpnEndpointListModel> endpoints;
    KaMainWindow window(L"NERIT VPN Console", 1260, 820);
    buildNeritVpnConsoleUi(window, ui);
    hotspots.reset(ui.hotspotModel);
    endpoints.reset(ui.endpointModel);
    const KaString line = "12:34:56 VPN TX 1200 bytes";
    neritVpnConsoleAppendLog(ui.logEditor, line);
    window.show();
    const auto shot = [&] {
        return ConsoleScreenshot(integration->display(), window.platformWindow()->nativeHandle(), window.width,
                                 window.height);
    };
    const KaRect monitorTab = offset(ui.tabWidget->tabRect(2), ui.tabWidget);
    neritvpn::test::clickAt(integration->display(), window.platformWindow()->nativeHandle(),
                            monitorTab.x + monitorTab.width / 2, monitorTab.y + monitorTab.height / 2);
    ASSERT_TRUE(pumpUntil([&] { return ui.tabWidget->currentIndex() == 2 && ui.logEditor->isVisibleInHierarchy(); }))
        << "the Monitor tab did not open";
    const KaColor accent{220, 154, 84};
    const KaColor background{11, 24, 31};
    // The editor may paint the current line in its own shade. Without excluding it, that fill
    // would count as ink up to the row's right end.
    const KaColor currentLine{17, 33, 42};
    // An empty name leaves the editor's font as built; the other name replaces it. The change is
    // not undone, so the pass with the console's own font has to come first.
    for (const char32_t* family : {U"", U"DejaVu Sans"}) {
        KaCodeEditor* log = ui.logEditor;
        if (*family != 0) {
            KaFont font = log->getFont();
            font.family = family;
            log->setFont(font);
            log->update();
        }
        // Computed anew in each pass, after the font is set, because the text's position and the
        // line height can change with it.
        const KaCodeEditor::ScrollLayout layout = log->computeScrollLayout_();
        const KaRect row{log->absoluteX + layout.textX, log->absoluteY + layout.textY, layout.viewportWidth,
                         log->lineHeightPx()};
        const int drawn =
            KaWidgetPlatformAdapter::textWidthUntil(log->nativeHandle, line, log->getFont(), line.size(), 0);
        // Prefix widths in the current font: 9 characters, "12:34:56 ", lead up to the accent and
        // 15 end just after "VPN TX". At 8 pixels a character the accent would span 72 to 120 and
        // the 26-character line would end at 208.
        const int accentFrom = KaWidgetPlatformAdapter::textWidthUntil(log->nativeHandle, line, log->getFont(), 9, 0);
        const int accentTo = KaWidgetPlatformAdapter::textWidthUntil(log->nativeHandle, line, log->getFont(), 15, 0);
        ASSERT_GT(drawn, 0);
        // The rightmost ink of the line, and the span of the accent ("VPN TX").
        int rightmost = -1;
        // Start values that any real pixel replaces. An accentRight still at -1 means that no
        // accent pixel was found, and the wait goes on.
        int accentLeft = INT_MAX;
        int accentRight = -1;
        ASSERT_TRUE(pumpUntil([&] {
            const ConsoleScreenshot image = shot();
            // The results live outside the lambda so that the message and the final checks can
            // read them. They must be reset on each poll, or the maximum from an older, wider
            // frame would stick and the wait could never succeed.
            rightmost = -1;
            accentLeft = INT_MAX;
            accentRight = -1;
            for (int y = row.y; y < row.y + row.height; ++y)
                for (int x = row.x; x < row.x + row.width; ++x) {
                    const KaColor c = image.at(x, y);
                    // Whatever is neither background counts as ink, so softened glyph edges are
                    // included. The accent below needs an exact match, so its span can come out
                    // slightly narrower than the text.
                    if (!(c == background) && !(c == currentLine))
                        rightmost = std::max(rightmost, x);
                    if (c == accent) {
                        accentLeft = std::min(accentLeft, x);
                        accentRight = std::max(accentRight, x);
                    }
                }
            // A frame of the earlier font may still be on screen: wait for the line to end
            // where its text ends, and fail only when it never does.
            return accentRight >= 0 && rightmost <= row.x + drawn + 1;
        })) << "the line ends at "
            << rightmost - row.x << ", its text at " << drawn;
        // The name depends on the pass, so the second picture does not overwrite the first.
        shot().save(*family != 0 ? "console_log_proportional" : "console_log");
        EXPECT_LE(rightmost, row.x + drawn + 1) << "font " << (*family != 0 ? "proportional" : "console");
        // The wait checks only that the line does not run too far; this also catches one that ends
        // too early. For a text 208 wide, the last ink must lie 204 to 209 pixels from the row's
        // start.
        EXPECT_GE(rightmost, row.x + drawn - 4) << "font " << (*family != 0 ? "proportional" : "console");
        // The accent is bounded from outside only, with one pixel of slack. A gap after the time
        // stamp pushes its right end past the limit, and an overlap pulls its left end before it.
        EXPECT_GE(accentLeft, row.x + accentFrom - 1);
        EXPECT_LE(accentRight, row.x + accentTo + 1);
    }
}
