// The central refresh on the private X server: the real sign-in and loading windows, a
// console window with the lines the refresh writes, and the session record driven by hand.
#include "ConsoleTemporaryHome.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/NeritVpnConsoleView.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaStatusBar.h"

#include <gtest/gtest.h>

#include "support/KaXvfbWindowFixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class NeritVpnConsoleViewTest : public kalyx::test::KaXvfbWindowFixture {
protected:
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        console_ = std::make_unique<KaMainWindow>(L"NERIT VPN Console", 600, 400);
        signIn_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 440, 530);
        loading_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 340, 300);
        tray_ = std::make_unique<KaSystemTrayIcon>();
        buildNeritVpnConsoleLoginWindowUi(*signIn_, ui_);
        buildNeritVpnConsoleLoadingWindowUi(*loading_, ui_);
        ui_.monitorStatusLabel = new KaLabel("", console_.get());
        ui_.catalogStatusLabel = new KaLabel("", console_.get());
        ui_.usersHintLabel = new KaLabel("", console_.get());
        ui_.clearLogButton = new KaPushButton("Clear Log", console_.get());
        ui_.statusLight = new KaStatusLight(console_.get());
        console_->ensureChrome();
        view_ = std::make_unique<NeritVpnConsoleView>(
            state_, ui_,
            NeritVpnConsoleWindows{console_.get(), signIn_.get(), loading_.get(), console_->statusBar(), tray_.get()});
    }
    void TearDown() override {
        view_.reset();
        tray_.reset();
        loading_.reset();
        signIn_.reset();
        console_.reset();
        KaXvfbWindowFixture::TearDown();
    }
    // Which windows are up: console, sign-in, loading.
    std::string shown() const {
        return std::string(console_->getVisible() ? "C" : "-") + (signIn_->getVisible() ? "S" : "-") +
               (loading_->getVisible() ? "L" : "-");
    }

    neritvpn::test::ConsoleTemporaryHome home_{"view"};
    NeritVpnConsoleState state_;
    NeritVpnConsoleUi ui_{};
    std::unique_ptr<KaMainWindow> console_;
    std::unique_ptr<KaMainWindow> signIn_;
    std::unique_ptr<KaMainWindow> loading_;
    std::unique_ptr<KaSystemTrayIcon> tray_;
    std::unique_ptr<NeritVpnConsoleView> view_;
};

} // namespace

TEST_F(NeritVpnConsoleViewTest, WithoutAnAgentTheLoadingWindowSearchesWithCyclingDots) {
    view_->centralRefresh();
    EXPECT_EQ(shown(), "--L");
    EXPECT_EQ(state_.shownWindow, kNeritVpnShownLoading);
    EXPECT_TRUE(ui_.loadingOverlay->getActive());
    EXPECT_EQ(ui_.loadingOverlay->getText(), "Looking for the local VPN agent");
    EXPECT_EQ(ui_.loginStatusLabel->text(), "Client agent disconnected");
    EXPECT_EQ(ui_.loginStatusLabel->getStyleSheet(), neritVpnConsoleToneStyleSheet(0));
    EXPECT_FALSE(ui_.signInButton->getEnable());
    EXPECT_FALSE(ui_.clearLogButton->getEnable());
    EXPECT_EQ(ui_.monitorStatusLabel->text(), "Agent disconnected  |  RX 0  |  TX 0  |  DROP 0");
    for (const char* dots : {".", "..", "...", ""}) {
        view_->animationTick();
        EXPECT_EQ(ui_.loadingOverlay->getText(), KaString("Looking for the local VPN agent") + dots);
    }
}

TEST_F(NeritVpnConsoleViewTest, SignedOutAgentWaitsForTheGraceThenFocusesTheEmailField) {
    state_.agentConnected = true;
    view_->centralRefresh();
    EXPECT_EQ(shown(), "--L");
    EXPECT_EQ(ui_.loadingOverlay->getText(), "Querying the VPN server");
    EXPECT_TRUE(ui_.signInButton->getEnable());
    state_.initialDelayElapsed = true;
    view_->centralRefresh();
    EXPECT_EQ(shown(), "-S-");
    EXPECT_FALSE(ui_.loadingOverlay->getActive());
    EXPECT_TRUE(pumpUntil([&] { return ui_.emailEdit->getFocus(); }));

    state_.authError = "Wrong password";
    view_->centralRefresh();
    EXPECT_EQ(ui_.loginStatusLabel->text(), "Wrong password");
    EXPECT_EQ(ui_.loginStatusLabel->getStyleSheet(), neritVpnConsoleToneStyleSheet(3));
}

// X11 gives the tray no presence: the connected notice keeps the console window up (it
// is the only way left to disconnect or sign out) and carries the notice in its status bar.
TEST_F(NeritVpnConsoleViewTest, ReadySessionKeepsTheConsoleShownWhenItsVpnComesUp) {
    state_.agentConnected = true;
    state_.authStatus = "ready";
    state_.email = "me@x.y";
    state_.signInEmail = "me@x.y"; // signed in from this window
    neritVpnConsoleApplyCatalogState(state_, R"({"status":"ready","hotspots":[{"id":"v1","name":"Office"}]})");
    view_->centralRefresh();
    EXPECT_EQ(shown(), "C--");
    EXPECT_EQ(ui_.catalogStatusLabel->getStyleSheet(), neritVpnConsoleToneStyleSheet(2));
    EXPECT_TRUE(ui_.emailEdit->getReadOnly());
    EXPECT_EQ(ui_.emailEdit->text(), "me@x.y");

    state_.activeHotspotId = "v1";
    state_.tunOpen = true;
    state_.wsStateCode = 1;
    state_.wsStateDetail = "VPN up";
    view_->centralRefresh();
    EXPECT_FALSE(tray_->hasNativePresence());
    EXPECT_EQ(shown(), "C--");
    EXPECT_EQ(tray_->messageTitle(), "NERIT VPN");
    EXPECT_EQ(tray_->messageText(), "Connected to Office");
    EXPECT_EQ(state_.lastActiveHotspotId, "v1");
    EXPECT_NE(console_->statusBar()->messageText().find("Connected to Office"), KaString::npos);
    EXPECT_EQ(ui_.statusLight->state(), 1);
    view_->centralRefresh(); // same state: the notice has fired for this VPN
    EXPECT_EQ(shown(), "C--");

    // Back to the console's choice with that VPN still up: the console comes back.
    state_.authStatus = "reconnecting";
    view_->centralRefresh();
    EXPECT_EQ(shown(), "--L");
    state_.authStatus = "ready";
    view_->centralRefresh();
    EXPECT_EQ(shown(), "C--");
    EXPECT_FALSE(ui_.loadingOverlay->getActive());
}

// Before sign-in a checked "Custom base URL" leaves the field to the user, focused or not;
// unchecked, the field shows the session's URL again.
TEST_F(NeritVpnConsoleViewTest, ACustomUrlSurvivesRefreshesWhileItsBoxIsChecked) {
    state_.agentConnected = true;
    state_.initialDelayElapsed = true;
    view_->centralRefresh();
    EXPECT_TRUE(ui_.baseUrlEdit->getReadOnly());
    ASSERT_TRUE(pumpUntil([&] { return ui_.emailEdit->getFocus(); })); // the sign-in focus step has run
    ui_.customBaseUrlCheck->setCheckState(KaCheckBox::Checked);
    view_->centralRefresh();
    ASSERT_FALSE(ui_.baseUrlEdit->getReadOnly());
    ui_.baseUrlEdit->setProperty("Focus", KaAny(true));
    ASSERT_TRUE(pumpUntil([&] { return ui_.baseUrlEdit->getFocus(); }));
    ui_.baseUrlEdit->setText("https://custom.example");
    view_->centralRefresh();
    EXPECT_EQ(ui_.baseUrlEdit->text(), "https://custom.example");
    ui_.baseUrlEdit->setProperty("Focus", KaAny(false));
    state_.baseUrl = "https://agent.example"; // an authState payload with the agent's URL
    view_->centralRefresh();
    EXPECT_EQ(ui_.baseUrlEdit->text(), "https://custom.example");
    ui_.customBaseUrlCheck->setCheckState(KaCheckBox::Unchecked);
    view_->centralRefresh();
    EXPECT_EQ(ui_.baseUrlEdit->text(), "https://agent.example");
}

// The wait for the sign-in's outcome at exit still runs events: a second start asking for
// the window, a tray double-click and the connected notice without a tray all ask for a
// window after the close, and none may come back.
TEST_F(NeritVpnConsoleViewTest, ClosedWindowsStayClosedWhateverAsksForThemLater) {
    state_.agentConnected = true;
    state_.initialDelayElapsed = true;
    view_->centralRefresh();
    ASSERT_EQ(shown(), "-S-");
    view_->closeWindows();
    ASSERT_EQ(shown(), "---");

    view_->showConsoleWindow();
    EXPECT_EQ(shown(), "---");
    view_->showSignInWindow();
    EXPECT_EQ(shown(), "---");
    view_->showLoadingWindow();
    EXPECT_EQ(shown(), "---");
    EXPECT_FALSE(ui_.loadingOverlay->getActive());

    // The agent confirms the sign-in with a VPN up and no tray to carry the notice.
    state_.authStatus = "ready";
    state_.email = "me@x.y";
    neritVpnConsoleApplyCatalogState(state_, R"({"status":"ready","hotspots":[{"id":"v1","name":"Office"}]})");
    state_.activeHotspotId = "v1";
    state_.tunOpen = true;
    state_.wsStateCode = 1;
    state_.wsStateDetail = "VPN up";
    ASSERT_FALSE(tray_->hasNativePresence());
    view_->centralRefresh();
    EXPECT_EQ(shown(), "---");
    // Nor on a later turn of the loop (the focus step the first sign-in window asked for).
    EXPECT_FALSE(pumpUntil([&] { return shown() != "---"; }, std::chrono::milliseconds(200)));
}

// The form is this account's: the session's address goes into the e-mail field only when
// this account signed in with it (this window, a pending sign-in, the remembered address);
// another account's session leaves the field to this account's own address or what its
// user typed.
TEST_F(NeritVpnConsoleViewTest, TheFormTakesTheSessionsAddressOnlyWhenItIsThisAccounts) {
    const struct {
        const char* name;
        const char* status;
        const char* email;
        const char* remembered;
        const char* pending;
        const char* typed;
        const char* field;
    } cases[] = {
        {"another user's session", "ready", "bob@x.y", "me@x.y", "", "", "me@x.y"},
        {"another user's sign-in under way", "authenticating", "bob@x.y", "me@x.y", "", "typed@x.y", "typed@x.y"},
        {"after another user's session ended", "logged_out", "", "me@x.y", "", "", "me@x.y"},
        {"this account's pending sign-in accepted", "ready", "NEW@x.y", "", "new@x.y", "", "NEW@x.y"},
        {"this account's restored session", "ready", "Me@X.y", "me@x.y", "", "", "Me@X.y"},
    };
    for (const auto& c : cases) {
        state_ = NeritVpnConsoleState{};
        state_.agentConnected = true;
        state_.initialDelayElapsed = true;
        state_.authStatus = c.status;
        state_.email = c.email;
        state_.rememberedEmail = c.remembered;
        state_.pendingSignInEmail = c.pending;
        ui_.emailEdit->setReadOnly(false);
        ui_.emailEdit->setText(c.typed);
        view_->centralRefresh();
        EXPECT_EQ(ui_.emailEdit->text(), c.field) << c.name;
    }
}

// The line under the sign-in form shows while the connected agent's sign-in channel is open
// to every account, and moves nothing of the form when it does.
TEST_F(NeritVpnConsoleViewTest, TheOpenChannelLineShowsUnderTheFormAndMovesNothing) {
    state_.agentConnected = true;
    state_.initialDelayElapsed = true;
    view_->centralRefresh();
    ASSERT_EQ(shown(), "-S-");
    EXPECT_FALSE(ui_.signInChannelLabel->getVisible());
    const int buttonY = ui_.signInButton->mapToGlobal(KaPoint{0, 0}).y;
    const int passwordY = ui_.passwordEdit->mapToGlobal(KaPoint{0, 0}).y;
    state_.signInChannelOpenToAll = true;
    view_->centralRefresh();
    EXPECT_TRUE(ui_.signInChannelLabel->getVisible());
    EXPECT_EQ(ui_.signInChannelLabel->getText(), kNeritVpnSignInChannelOpenText);
    EXPECT_EQ(ui_.signInButton->mapToGlobal(KaPoint{0, 0}).y, buttonY);
    EXPECT_EQ(ui_.passwordEdit->mapToGlobal(KaPoint{0, 0}).y, passwordY);
    // Under everything else of the window.
    EXPECT_GT(ui_.signInChannelLabel->mapToGlobal(KaPoint{0, 0}).y,
              ui_.loginStatusLabel->mapToGlobal(KaPoint{0, 0}).y + ui_.loginStatusLabel->height - 1);
    state_.agentConnected = false;
    view_->centralRefresh();
    EXPECT_FALSE(ui_.signInChannelLabel->getVisible());
}
