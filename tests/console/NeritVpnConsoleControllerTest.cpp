// The controller in this process on the private X server, against the stand-in agent as
// a second process: the real sign-in, loading and filtering builders, a console window
// holding them, and the controller's log kept by the test.
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/windows/KaMainWindow.h"

#include <gtest/gtest.h>

#include "support/KaXvfbWindowFixture.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using neritvpn::test::TestAgentProcess;

class NeritVpnConsoleControllerTest : public kalyx::test::KaXvfbWindowFixture {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/neritvpn-controller-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        setenv("HOME", home_.c_str(), 1);
        neritvpn::test::trackAgentObject(domain_, kNeritVpnAgentPath, "NeritVpnAgent", ka::ipc::test::selfPid());
        ka::ipc::test::trackObject(domain_, "hollin/gui", "__config__|gui");
        for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
            ka::ipc::test::trackRpc(domain_, "hollin/gui", method, {ka::ipc::test::selfPid()});
        KaXvfbWindowFixture::SetUp();
        console_ = std::make_unique<KaMainWindow>(L"NERIT VPN Console", 900, 600);
        signIn_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 440, 530);
        loading_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 340, 300);
        tray_ = new KaSystemTrayIcon(console_.get()); // goes with the console window
        ui_.centralWidget = new KaWidget(console_.get());
        buildNeritVpnConsoleFilteringPage_(ui_)->setParent(ui_.centralWidget);
        ui_.monitorStatusLabel = new KaLabel("", ui_.centralWidget);
        ui_.clearLogButton = new KaPushButton("Clear Log", ui_.centralWidget);
        buildNeritVpnConsoleLoginWindowUi(*signIn_, ui_);
        buildNeritVpnConsoleLoadingWindowUi(*loading_, ui_);
        console_->ensureChrome();
        controller_ = std::make_unique<NeritVpnConsoleController>(
            ui_, NeritVpnConsoleWindows{console_.get(), signIn_.get(), loading_.get(), console_->statusBar(), tray_},
            domain_.name());
        controller_->appendLog = [this](const KaString& line) { log_.push_back(line); };
    }
    void TearDown() override {
        if (controller_)
            controller_->shutDown(*application);
        controller_.reset();
        loading_.reset();
        signIn_.reset();
        console_.reset();
        KaXvfbWindowFixture::TearDown();
        setenv("HOME", oldHome_.c_str(), 1);
        std::filesystem::remove_all(home_);
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return pumpUntil(done, limit);
    }
    // Sends a command; the agent's records of calls may come before its answer.
    static std::string send(TestAgentProcess& agent, const std::string& command) {
        std::string answer = agent.command(command);
        while (answer.rfind("call ", 0) == 0)
            answer = agent.nextLine();
        return answer;
    }
    bool logged(const KaString& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
    std::string shown() const {
        return std::string(console_->getVisible() ? "C" : "-") + (signIn_->getVisible() ? "S" : "-") +
               (loading_->getVisible() ? "L" : "-");
    }
    ka::ipc::test::IpcTestDomain domain_;
    std::string home_;
    std::string oldHome_;
    NeritVpnConsoleUi ui_{};
    std::unique_ptr<KaMainWindow> console_;
    std::unique_ptr<KaMainWindow> signIn_;
    std::unique_ptr<KaMainWindow> loading_;
    KaSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<NeritVpnConsoleController> controller_;
    std::vector<KaString> log_;
};

} // namespace

TEST_F(NeritVpnConsoleControllerTest, FindsTheAgentWaitsOutTheGraceAndSignsIn) {
    const auto start = std::chrono::steady_clock::now();
    controller_->start();
    controller_->postStartupReport();
    EXPECT_EQ(shown(), "--L");
    EXPECT_EQ(log_,
              (std::vector<KaString>{"NERIT VPN native console started", "Searching for NeritVpnAgent backend..."}));
    EXPECT_FALSE(ui_.signInButton->getEnable());
    EXPECT_EQ(ui_.loginStatusLabel->text(), "Client agent disconnected");

    TestAgentProcess agent(domain_, R"({"password":"pw-1"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_EQ(agent.command(R"(["publish","authState","{\"status\":\"logged_out\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return logged("Backend auto-connected: hollin/NeritVpnAgent"); }));
    EXPECT_TRUE(ui_.signInButton->getEnable());
    ASSERT_GE(log_.size(), 3u);
    EXPECT_EQ(log_[2], "Backend auto-connected: hollin/NeritVpnAgent"); // the agent's own lines come after

    // Signed out: the loading window until the grace of 4 s has passed, then sign-in.
    if (std::chrono::steady_clock::now() - start < 3800ms) {
        EXPECT_EQ(shown(), "--L");
    }
    ASSERT_TRUE(pump([&] { return shown() == "-S-"; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4000ms);
    EXPECT_TRUE(pump([&] { return ui_.emailEdit->getFocus(); }));

    ui_.emailEdit->setText("me@example.com");
    ui_.passwordEdit->setText("pw-1");
    ui_.signInButton->clicked();
    // The state changes and the windows follow at once; the call is a task of its own.
    EXPECT_EQ(controller_->state().authStatus, "authenticating");
    EXPECT_EQ(shown(), "--L");
    EXPECT_EQ(ui_.loadingOverlay->getText().substr(0, 27), KaString("Validating your credentials"));
    EXPECT_EQ(ui_.passwordEdit->text(), "pw-1");
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }, 30s));

    ASSERT_EQ(send(agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\"me@example.com\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return shown() == "C--"; }));
    for (const KaString& line : log_)
        EXPECT_EQ(line.find("pw-1"), KaString::npos) << line;
}

TEST_F(NeritVpnConsoleControllerTest, QuitAsksASilentAgentAndStopsAfterTheLimit) {
    TestAgentProcess agent(domain_, R"({"answers":{"requestShutdown":null}})");
    ASSERT_TRUE(agent.ready());
    controller_->start();
    ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }, 15s));
    bool stopped = false;
    const auto start = std::chrono::steady_clock::now();
    controller_->quit();
    EXPECT_TRUE(neritVpnConsoleQuitRequested());
    neritVpnConsoleQuitRequested() = false;
    EXPECT_TRUE(logged("Requesting backend shutdown..."));
    ASSERT_TRUE(pump([&] {
        stopped = logged("WARNING: Backend shutdown request failed: rpc: timeout");
        return stopped;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
}
