// The controller in this process on the private X server, against the stand-in agent as
// a second process: the real sign-in, loading and filtering builders, a console window
// holding them, and the controller's log kept by the test.
#include "console/NeritVpnConsoleController.h"
#include "ConsoleManyRanges.h"
#include "ConsoleTemporaryHome.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsoleFilterForm.h"
#include "console/NeritVpnConsoleIdentity.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"
#include "console/VpnWrappedLabel.h"

#include "core/io/KaSettings.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaStatusBar.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"

#include <gtest/gtest.h>

#include "support/KaAnyLogCapture.h"
#include "support/KaXvfbWindowFixture.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include "ConsoleScreenshot.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Xlib's event-type macros would shadow the widget event names.
#undef KeyPress
#undef KeyRelease

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using neritvpn::test::manyRanges;
using neritvpn::test::TestAgentProcess;

class NeritVpnConsoleControllerTest : public kalyx::test::KaXvfbWindowFixture {
protected:
    void SetUp() override {
        neritvpn::test::trackAgentObject(domain_, kNeritVpnAgentPath, "NeritVpnAgent", ka::ipc::test::selfPid());
        ka::ipc::test::trackObject(domain_, "hollin/gui", "__config__|gui");
        for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
            ka::ipc::test::trackRpc(domain_, "hollin/gui", method, {ka::ipc::test::selfPid()});
        KaXvfbWindowFixture::SetUp();
        rebuild();
    }
    // Fresh windows, widget table and controller (the old controller, if any, ended
    // first): start() wires the widgets, so a second controller needs new ones.
    void rebuild() {
        endControllerAndWindows();
        ui_ = NeritVpnConsoleUi{};
        log_.clear();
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
    // The controller ends (letting its waiting calls and pushes finish) while the loop
    // still exists: a fiber still parked when the loop goes would be freed unwound.
    void endControllerAndWindows() {
        if (controller_)
            controller_->shutDown(*application);
        controller_.reset();
        loading_.reset();
        signIn_.reset();
        console_.reset();
    }
    void TearDown() override {
        endControllerAndWindows();
        KaXvfbWindowFixture::TearDown();
    }
    bool popupShown() const {
        return ui_.emailCompleter->popup() != nullptr && ui_.emailCompleter->popup()->getVisible();
    }
    int popupRows() const { return ui_.emailCompleter->proxy()->rowCount(); }
    // The agent's printed calls of that procedure, read for a while (1.5 s at most, less
    // once it has been quiet for 300 ms).
    static std::vector<std::string> callsOf(TestAgentProcess& agent, const std::string& procedure) {
        std::vector<std::string> calls;
        const auto deadline = std::chrono::steady_clock::now() + 1500ms;
        for (std::string line; std::chrono::steady_clock::now() < deadline && !(line = agent.nextLine(300ms)).empty();)
            if (line.rfind("call " + procedure + " ", 0) == 0)
                calls.push_back(line.substr(6 + procedure.size()));
        return calls;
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
    neritvpn::test::ConsoleTemporaryHome home_{"controller"};
    NeritVpnConsoleUi ui_{};
    std::unique_ptr<KaMainWindow> console_;
    std::unique_ptr<KaMainWindow> signIn_;
    std::unique_ptr<KaMainWindow> loading_;
    KaSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<NeritVpnConsoleController> controller_;
    std::vector<KaString> log_;
};

// Presses and releases the key of the keysym through XTEST, with Shift when the key
// gives the keysym only shifted.
void pressKeysym(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XFlush(display);
}

void typeText(Display* display, const std::string& text) {
    for (const char c : text)
        pressKeysym(display, static_cast<KeySym>(static_cast<unsigned char>(c))); // Latin-1 keysyms are ASCII
}

} // namespace

// A user with the keyboard only: the e-mail, Tab, the password, Enter. The keys go
// through the X server to the sign-in window; the address remembered once the agent
// accepts it is the one typed.
TEST_F(NeritVpnConsoleControllerTest, KeyboardOnlySignIn) {
    controller_->start();
    TestAgentProcess agent(domain_, R"({"password":"pw-7"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_EQ(agent.command(R"(["publish","authState","{\"status\":\"logged_out\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }));
    controller_->view().showSignInWindow();
    ASSERT_TRUE(pump([&] { return shown().find('S') != std::string::npos && ui_.emailEdit->getFocus(); }));
    Display* display = integration->display();
    const auto window = static_cast<Window>(signIn_->platformWindow()->nativeHandle());
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    typeText(display, "kim@example.com");
    ASSERT_TRUE(pump([&] { return ui_.emailEdit->text() == "kim@example.com"; })) << ui_.emailEdit->text();
    pressKeysym(display, XK_Tab);
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->getFocus(); }));
    EXPECT_EQ(ui_.emailEdit->text(), "kim@example.com") << "Tab typed nothing";
    typeText(display, "pw-7");
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text() == "pw-7"; }));
    pressKeysym(display, XK_Return);
    // The field is emptied once the call has its answer. "authenticating" is not waited for:
    // the agent's answer can replace it before the loop's next look.
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }, 30s));
    const std::vector<std::string> calls = callsOf(agent, "loginUser");
    ASSERT_EQ(calls.size(), 1u) << "Return sent no sign-in";
    EXPECT_NE(calls[0].find("<password matches>"), std::string::npos) << calls[0];

    // Remembered once the agent says the user is signed in.
    ASSERT_TRUE(pump([&] { return !neritVpnConsoleRememberedEmail().empty(); }));
    const KaString remembered = neritVpnConsoleRememberedEmail();
    EXPECT_EQ(remembered, "kim@example.com");
    for (const char c : remembered)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "control character remembered";
}

TEST_F(NeritVpnConsoleControllerTest, FindsTheAgentWaitsOutTheGraceAndSignsIn) {
    const auto start = std::chrono::steady_clock::now();
    controller_->start();
    controller_->postStartupReport();
    EXPECT_EQ(shown(), "--L");
    EXPECT_EQ(log_, (std::vector<KaString>{"NERIT VPN native console started", "Searching for the VPN agent..."}));
    EXPECT_FALSE(ui_.signInButton->getEnable());
    EXPECT_EQ(ui_.loginStatusLabel->text(), "Client agent disconnected");

    TestAgentProcess agent(domain_, R"({"password":"pw-1"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_EQ(agent.command(R"(["publish","authState","{\"status\":\"logged_out\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return logged("Connected to the VPN agent"); }));
    EXPECT_TRUE(ui_.signInButton->getEnable());
    ASSERT_GE(log_.size(), 3u);
    EXPECT_EQ(log_[2], "Connected to the VPN agent"); // the agent's own lines come after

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
    // The state changes and the window follows at once; the call is a task of its own. The
    // sign-in window stays up and says the sign-in goes on.
    EXPECT_EQ(controller_->state().authStatus, "authenticating");
    EXPECT_EQ(shown(), "-S-");
    EXPECT_EQ(ui_.loginStatusLabel->text(), "Signing in...");
    EXPECT_FALSE(ui_.signInButton->getEnable());
    EXPECT_EQ(ui_.passwordEdit->text(), "pw-1");
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }, 30s));

    ASSERT_EQ(send(agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\"me@example.com\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return shown() == "C--"; }));
    for (const KaString& line : log_)
        EXPECT_EQ(line.find("pw-1"), KaString::npos) << line;
}

// A form that lacks the address or the password sends nothing: the sign-in window's line
// says what is missing and the field to fill has the focus (the address first); the
// password typed stays for the next press.
TEST_F(NeritVpnConsoleControllerTest, AnIncompleteFormSaysWhatIsMissingAndSendsNothing) {
    controller_->start();
    TestAgentProcess agent(domain_, R"({"password":"pw-5"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_EQ(agent.command(R"(["publish","authState","{\"status\":\"logged_out\"}"])"), "ok");
    ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }));
    controller_->view().showSignInWindow();
    const struct {
        const char* email;
        const char* password;
        const char* said;
        bool focusPassword;
    } cases[] = {{"", "", "Enter your e-mail address and password.", false},
                 {"   ", "pw-5", "Enter your e-mail address.", false},
                 {"me@example.com", "", "Enter your password.", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ui_.emailEdit->setText(c.email);
        ui_.passwordEdit->setText(c.password);
        ui_.signInButton->clicked();
        EXPECT_EQ(ui_.loginStatusLabel->text(), c.said);
        EXPECT_NE(controller_->state().authStatus, "authenticating");
        EXPECT_EQ(ui_.passwordEdit->text(), c.password);
        EXPECT_TRUE(pump([&] { return (c.focusPassword ? ui_.passwordEdit : ui_.emailEdit)->getFocus(); }));
    }
    EXPECT_TRUE(callsOf(agent, "loginUser").empty());
}

TEST(NeritVpnConsoleSignInForm, TheGapNamesWhatIsMissing) {
    EXPECT_EQ(neritVpnConsoleSignInFormGap("", ""), "Enter your e-mail address and password.");
    EXPECT_EQ(neritVpnConsoleSignInFormGap(" \t", "x"), "Enter your e-mail address.");
    EXPECT_EQ(neritVpnConsoleSignInFormGap("a@b.c", ""), "Enter your password.");
    EXPECT_EQ(neritVpnConsoleSignInFormGap("a@b.c", " "), "") << "a password is taken as typed";
}

// The tray's Quit asks the agent to shut down only when it runs under this account and its
// objects are closed to every other (0600): one that does not answer is waited for 1.5 s,
// said, and the loop stops. An agent whose objects other accounts may open (0666) is never
// asked, and Ctrl+Q's quit never asks any agent: the loop stops at once.
TEST_F(NeritVpnConsoleControllerTest, TheTraysQuitAsksOnlyAnAgentServingThisAccountAlone) {
    const struct {
        const char* mode;
        bool fromTray;
        bool asks;
    } cases[] = {{"0600", true, true}, {"0666", true, false}, {"0600", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.fromTray ? ", the tray's Quit" : ", Ctrl+Q"));
        rebuild();
        // The agent makes its objects anew, in its own mode.
        for (const char* procedure : neritvpn::test::agentProcedures())
            ka::ipc::test::shmUnlink(ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath,
                                                                    ka::ipc::rpcRequestQueueName(procedure)));
        neritvpn::test::AgentRunAs own;
        own.environment = {{"KA_IPC_SHM_MODE", c.mode}};
        TestAgentProcess agent(domain_,
                               neritvpn::test::AgentArguments{{"--script", R"({"answers":{"requestShutdown":null}})"}},
                               "NeritVpnAgent", own);
        ASSERT_TRUE(agent.ready());
        controller_->start();
        ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }, 15s));
        const auto start = std::chrono::steady_clock::now();
        if (c.fromTray)
            controller_->quitFromTray();
        else
            controller_->quit();
        EXPECT_TRUE(neritVpnConsoleQuitRequested());
        neritVpnConsoleQuitRequested() = false;
        EXPECT_EQ(logged("Requesting backend shutdown..."), c.asks);
        EXPECT_EQ(logged("The VPN agent serves other accounts too: it keeps running"), c.fromTray && !c.asks);
        // The loop runs on while a request waits, then stops with its exit code untouched.
        EXPECT_EQ(application->exec(60'000'000), 0);
        EXPECT_FALSE(application->isRunning()) << "the loop ended by its time limit, not by the quit";
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.asks) {
            EXPECT_GE(took, 1400ms);
            EXPECT_EQ(log_.back(), "WARNING: Backend shutdown request failed: rpc: timeout");
        } else {
            EXPECT_LT(took, 1000ms);
        }
        EXPECT_EQ(callsOf(agent, "requestShutdown").empty(), !c.asks);
    }
}

// Which agent a quit may stop: one of this account's own whose objects no other account may
// open. Root's agent for the machine's accounts, one of another account, one whose objects a
// group or every account may open, or one whose owner or objects cannot be told, never.
TEST(NeritVpnConsoleQuitRule, OnlyAnAgentOfThisAccountClosedToOthersMayBeStopped) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> owner;
        std::uint32_t own;
        std::optional<unsigned> mode;
        bool mayStop;
    } cases[] = {
        {"own, closed", 1001, 1001, 0600u, true},
        {"root's own console, closed", 0, 0, 0600u, true},
        {"root's, open to all", 0, 1001, 0666u, false},
        {"root's, closed, another user's console", 0, 1001, 0600u, false},
        {"root's own console, open to all", 0, 0, 0666u, false},
        {"own, a group's", 1001, 1001, 0660u, false},
        {"own, readable by others", 1001, 1001, 0604u, false},
        {"another account's", 1002, 1001, 0600u, false},
        {"owner unknown", std::nullopt, 1001, 0600u, false},
        {"no queues", 1001, 1001, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(neritVpnConsoleQuitMayStopAgent(c.owner, c.own, c.mode), c.mayStop);
    }
}

TEST_F(NeritVpnConsoleControllerTest, ConnectionPushesTheTenFilterKeysInOrder) {
    controller_->start();
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] { return logged("Connected to the VPN agent"); }));
    // The probe runs every 3 s: found by the first or second probe after the agent is up,
    // as a loaded machine can delay the first past its slot (a shuffled run: 4.96 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6000ms);
    std::vector<std::string> keys;
    ASSERT_TRUE(pump([&] {
        for (std::string line; !(line = agent.nextLine(5ms)).empty();) {
            const std::string prefix = "call setRemoteConfig [\"";
            if (line.rfind(prefix, 0) == 0)
                keys.push_back(line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
        }
        return keys.size() >= 10;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"filter/protocol", "filter/forward_mode", "filter/src_ip",
                                              "filter/dst_ip", "filter/port_min", "filter/port_max", "vpn/full_mode",
                                              "vpn/range_mode", "vpn/allowed_ranges", "vpn/blocked_ranges"}));
    EXPECT_TRUE(callsOf(agent, "setRemoteConfig").empty()); // ten, not more
}

// An agent killed while a key of the push waits for its answer: the teardown still lets
// that call run out and the push end, so no fiber is left parked when the loop goes.
TEST_F(NeritVpnConsoleControllerTest, ShutDownEndsAPushWaitingOnAKilledAgent) {
    controller_->start();
    {
        TestAgentProcess agent(domain_, R"({"answers":{"setRemoteConfig":null}})");
        ASSERT_TRUE(agent.ready());
        bool waiting = false;
        ASSERT_TRUE(pump([&] {
            for (std::string line; !waiting && !(line = agent.nextLine(5ms)).empty();)
                waiting = line.rfind("call setRemoteConfig ", 0) == 0;
            return waiting;
        }));
        ASSERT_TRUE(controller_->hasWorkInFlight());
    }
    controller_->shutDown(*application);
    EXPECT_FALSE(controller_->hasWorkInFlight());
}

// Only an agent run by this user or by root is bound, and one whose owner changes is not
// sent the password. (An agent at another path is refused by the session's own tests.)
TEST_F(NeritVpnConsoleControllerTest, AnAgentOfAnotherUserIsNeverSentThePassword) {
    // Any process but this one is run by uid 12345.
    neritVpnConsoleSetProcessOwnerLookup([](std::uint32_t pid) -> std::optional<std::uint32_t> {
        return pid != static_cast<std::uint32_t>(getpid()) ? 12345u : static_cast<std::uint32_t>(getuid());
    });
    controller_->start();
    {
        TestAgentProcess agent(domain_, "{}");
        ASSERT_TRUE(agent.ready());
        (void)pump([] { return false; }, 3500ms); // past the first probe
        EXPECT_FALSE(controller_->state().agentConnected);
        EXPECT_FALSE(logged("Connected to the VPN agent"));
        ui_.passwordEdit->setText("pw-2");
        controller_->signIn();
        EXPECT_TRUE(callsOf(agent, "loginUser").empty());
    }
    neritVpnConsoleSetProcessOwnerLookup({});

    // Bound while trusted, then its owner changes: Sign In empties the field but sends nothing.
    rebuild();
    controller_->start();
    TestAgentProcess agent(domain_, R"({"password":"pw-3"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }));
    const std::uint32_t agentPid = static_cast<std::uint32_t>(agent.pid());
    neritVpnConsoleSetProcessOwnerLookup([agentPid](std::uint32_t pid) -> std::optional<std::uint32_t> {
        return pid == agentPid ? 12345u : static_cast<std::uint32_t>(getuid());
    });
    ui_.emailEdit->setText("me@example.com");
    ui_.passwordEdit->setText("pw-3");
    controller_->signIn();
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }));
    EXPECT_TRUE(callsOf(agent, "loginUser").empty());
    // The same agent trusted again gets the call: the check above could have seen one.
    neritVpnConsoleSetProcessOwnerLookup({});
    ui_.passwordEdit->setText("pw-3");
    controller_->signIn();
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }));
    const std::vector<std::string> calls = callsOf(agent, "loginUser");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("<password matches>"), std::string::npos) << calls[0];
}

// The e-mail field offers the remembered addresses: filled at start, shown on typing or
// Down while the field has the focus (never for the focus alone) and filtered by its text,
// taken from the list, and refreshed when the agent accepts a sign-in with a new address.
TEST_F(NeritVpnConsoleControllerTest, TheEmailFieldOffersTheRememberedAddresses) {
    neritVpnConsoleRememberLoginIdentity(kNeritVpnDefaultBaseUrl, "bob@example.com");
    neritVpnConsoleRememberLoginIdentity(kNeritVpnDefaultBaseUrl, "alice@example.com");
    rebuild();
    controller_->start();
    EXPECT_EQ(ui_.emailEdit->text(), "alice@example.com");
    ASSERT_EQ(ui_.emailCompleter->model()->rowCount(), 2);
    EXPECT_FALSE(popupShown()); // filled without the focus: nothing opens

    controller_->view().showSignInWindow();
    // A remembered address puts the focus into the password field, as the window shows.
    ASSERT_TRUE(ui_.passwordEdit->getFocus());
    EXPECT_FALSE(popupShown());
    // The user's click into the e-mail field, before the loop turns: the focus stays there.
    ui_.emailEdit->requestFocusOwnership_();
    ASSERT_TRUE(ui_.emailEdit->getFocus());
    EXPECT_FALSE(popupShown()) << "coming into the field opened the list unasked";
    const auto key = [&](int keysym) {
        KeyEvent event(EventType::KeyPress, keysym);
        KaCoreApplication::sendEvent(ui_.emailEdit, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(key(0xFF54)); // Down opens it
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(popupRows(), 1); // the field's own text is the prefix
    EXPECT_TRUE(key(0xFF1B));  // Escape
    EXPECT_FALSE(popupShown());
    ui_.emailEdit->setText("b");
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(popupRows(), 1);
    ui_.emailEdit->setText("");
    EXPECT_EQ(popupRows(), 2);
    kalyx::test::pumpIdle(*application);
    EXPECT_TRUE(ui_.emailEdit->getFocus()) << "the later focus step took the field back";
    // Both suggestions read at 4.5:1 or better on the list, the current one and the other.
    {
        KaListView* list = ui_.emailCompleter->popup();
        const KaRect viewport = list->contentViewportRect({0, 0, list->width, list->height});
        const auto window = signIn_->platformWindow()->nativeHandle();
        const auto shot = [&] {
            return neritvpn::test::ConsoleScreenshot(integration->display(), window, signIn_->width, signIn_->height);
        };
        const auto rowRect = [&](int row) {
            return KaRect{list->absoluteX + viewport.x, list->absoluteY + viewport.y + row * list->rowHeight(),
                          viewport.width, list->rowHeight()};
        };
        ASSERT_TRUE(pump([&] { return shot().ink(rowRect(1)).ratio > 1.0; })) << "the list is drawn";
        const neritvpn::test::ConsoleScreenshot image = shot();
        image.save("console_signin_suggestions");
        for (int row = 0; row < 2; ++row) {
            const auto ink = image.ink(rowRect(row));
            EXPECT_GE(ink.ratio, kalyx::test::kMinimumTextContrast)
                << "suggestion " << row << ": " << kalyx::test::kaColorText(ink.ink) << " on "
                << kalyx::test::kaColorText(ink.background);
        }
    }
    // The keyboard reaches the list through the field: Down moves, Escape closes,
    // Return picks; one click on a row picks it too.
    const KaString second = ui_.emailCompleter->proxy()
                                ->data(ui_.emailCompleter->proxy()->index(1, 0, KaModelIndex()), DisplayRole)
                                .toString();
    EXPECT_TRUE(key(0xFF54)); // Down
    EXPECT_EQ(ui_.emailCompleter->currentCompletion(), second);
    EXPECT_TRUE(key(0xFF1B)); // Escape
    EXPECT_FALSE(popupShown());
    ui_.emailEdit->setText("a");
    ui_.emailEdit->setText("");
    ASSERT_TRUE(popupShown());
    EXPECT_TRUE(key(0xFF54));
    EXPECT_TRUE(key(0xFF0D)); // Return
    EXPECT_EQ(ui_.emailEdit->text(), second);
    EXPECT_FALSE(popupShown());
    ui_.emailEdit->setText("");
    ASSERT_TRUE(popupShown());
    KaListView* list = ui_.emailCompleter->popup();
    const KaModelIndex first = ui_.emailCompleter->proxy()->index(0, 0, KaModelIndex());
    list->selectionModel()->setCurrentIndex(first, true, true);
    list->clicked(first);
    EXPECT_EQ(ui_.emailEdit->text(), ui_.emailCompleter->proxy()->data(first, DisplayRole).toString());
    ui_.emailEdit->setText("");
    ui_.emailCompleter->activated("bob@example.com");
    EXPECT_EQ(ui_.emailEdit->text(), "bob@example.com");
    EXPECT_TRUE(ui_.emailEdit->getFocus());
    EXPECT_FALSE(popupShown());
    ui_.passwordEdit->requestFocusOwnership_();
    EXPECT_TRUE(pump([&] { return !popupShown(); })); // losing the focus hides it a moment later

    // A sign-in the agent refuses adds nothing; the one it accepts is offered first, once
    // the agent says it is signed in.
    TestAgentProcess agent(domain_, R"({"password":"pw-4"})");
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(pump([&] { return controller_->state().agentConnected; }));
    const auto rows = [&] { return ui_.emailCompleter->model()->rowCount(); };
    ui_.emailEdit->setText("dave@example.com");
    ui_.passwordEdit->setText("wrong");
    controller_->signIn();
    ASSERT_TRUE(pump([&] { return !controller_->state().authError.empty(); }));
    EXPECT_EQ(rows(), 2);
    ui_.emailEdit->setText("carol@example.com");
    ui_.passwordEdit->setText("pw-4");
    controller_->signIn();
    EXPECT_EQ(rows(), 2) << "remembered before the agent's word";
    ASSERT_TRUE(pump([&] { return rows() == 3; }));
    EXPECT_EQ(ui_.emailCompleter->model()->data(ui_.emailCompleter->model()->index(0, 0), DisplayRole).toString(),
              "carol@example.com");
    EXPECT_EQ(neritVpnConsoleRememberedEmailHistory(),
              (KaList<KaString>{"carol@example.com", "alice@example.com", "bob@example.com"}));
    ASSERT_TRUE(pump([&] { return ui_.passwordEdit->text().empty(); }));
}

namespace {

std::string settingsPath() {
    return KaSettings(KaString("NERIT"), KaString("NeritVpnConsole")).filePath();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

} // namespace

// A password an earlier version stored as the last address and in the history is gone
// from the file before the window shows anything: the field stays empty, the list offers
// only the real address, the log names the keys (never the value), and the filter form
// and the base URL in the same file are kept.
TEST_F(NeritVpnConsoleControllerTest, AStoredNonAddressIsDroppedAtStartWithTheRestKept) {
    const std::string filter = R"("filter": {"active": true,"allowedRanges": "10.0.0.0/8"})";
    writeText(settingsPath(), "{" + filter +
                                  R"(,"login": {"baseUrl": "https://custom.example","emailHistory": )"
                                  R"("Zq7kW2pX\nann@example.com","lastEmail": "Zq7kW2pX"}})");
    rebuild();
    EXPECT_EQ(readText(settingsPath()), "{" + filter +
                                            R"(,"login": {"baseUrl": "https://custom.example",)"
                                            R"("emailHistory": "ann@example.com"}})");
    controller_->start();
    EXPECT_EQ(ui_.emailEdit->text(), "");
    EXPECT_EQ(ui_.baseUrlEdit->text(), "https://custom.example");
    ASSERT_EQ(ui_.emailCompleter->model()->rowCount(), 1);
    EXPECT_EQ(ui_.emailCompleter->model()->data(ui_.emailCompleter->model()->index(0, 0), DisplayRole).toString(),
              "ann@example.com");
    EXPECT_TRUE(neritVpnConsoleIsChecked(ui_.filteringActiveCheck));
    EXPECT_TRUE(logged("Stored sign-in value dropped, not an e-mail address: lastEmail"));
    EXPECT_TRUE(logged("Stored sign-in value dropped, not an e-mail address: emailHistory"));
    for (const KaString& line : log_)
        EXPECT_EQ(line.find("Zq7kW2pX"), KaString::npos) << line;
}

// A settings file that does not parse costs the user their settings: it is kept aside at
// once, said once in the log (naming the copy) and in the status bar before anything is
// pushed, and warned about once on the log's error side.
TEST_F(NeritVpnConsoleControllerTest, AnUnreadableSettingsFileIsKeptAsideAndSaidOnceBeforeTheFirstPush) {
    const std::string path = settingsPath();
    const std::string truncated = R"({"filter": {"active": true, "rangeMode": 1, "allowedRanges": "10.0.0.0/8)";
    writeText(path, truncated);
    KaAnyLogCapture warnings;
    rebuild();
    controller_->start();
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(pump([&] { return logged("Connected to the VPN agent"); }));
    EXPECT_FALSE(callsOf(agent, "setRemoteConfig").empty());

    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0)
            copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readText(copies[0]), truncated);
    EXPECT_EQ(readText(path), "{}") << "every later read starts from an empty store";

    std::vector<std::size_t> said;
    for (std::size_t index = 0; index < log_.size(); ++index)
        if (log_[index].startsWith("ERROR: The settings file could not be read"))
            said.push_back(index);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(log_[said[0]].startsWith("ERROR: The settings file could not be read; it is kept as " + copies[0] +
                                         " and the console started from defaults (it does not parse: "))
        << log_[said[0]];
    const auto connected = std::find(log_.begin(), log_.end(), "Connected to the VPN agent");
    EXPECT_LT(said[0], static_cast<std::size_t>(connected - log_.begin()));
    const std::string copyName = std::filesystem::path(copies[0]).filename().string();
    EXPECT_TRUE(console_->statusBar()->messageText().startsWith("Settings unreadable: kept as " + copyName +
                                                                ", started from defaults  |  "))
        << console_->statusBar()->messageText();
    int settingsWarnings = 0;
    for (const KaAnyLogCapture::Record& record : warnings.records())
        settingsWarnings += record.level == "WARNING" && record.category == "ka.core.io.kasettings" ? 1 : 0;
    EXPECT_EQ(settingsWarnings, 1);
    // The form is the defaults': filtering off.
    EXPECT_FALSE(neritVpnConsoleIsChecked(ui_.filteringActiveCheck));
}

// A push the agent does not take all of is said once in the log and in the status bar,
// and its rules do not read as applied; a later push that goes through clears it.
TEST_F(NeritVpnConsoleControllerTest, AFilterPushThatFailsIsSaidOnceInTheLogAndTheStatusBar) {
    const std::string ranges = manyRanges(320);
    writeText(settingsPath(), R"({"filter": {"active": true, "rangeMode": 1, "allowedRanges": ")" + ranges + R"("}})");
    rebuild();
    controller_->start();
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    const KaString failure = "ERROR: Filter settings not sent to the agent: vpn/allowed_ranges: its " +
                             KaString::number(static_cast<std::uint64_t>(ranges.size())) +
                             " bytes are more than the 4039 one request to the agent can carry";
    ASSERT_TRUE(pump([&] { return logged(failure); }));
    EXPECT_TRUE(console_->statusBar()->messageText().startsWith(
        "Filter not applied, not sent to the VPN agent: Allow list  |  "))
        << console_->statusBar()->messageText();
    const VpnRangeRulesModel& model = *ui_.rangeRulesEditor->model();
    ASSERT_EQ(model.rowCount(), 320);
    EXPECT_EQ(model.data(model.index(0, 2), VpnRangeRulesModel::StateRole).toString(), "Not sent");

    // The same failure again is not said again.
    ASSERT_TRUE(pump([&] { return !controller_->hasWorkInFlight(); }));
    while (!agent.nextLine(300ms).empty()) {
    }
    ui_.protocolCombo->setCurrentIndex(1);
    bool lastKeyCame = false;
    ASSERT_TRUE(pump([&] {
        for (std::string line; !lastKeyCame && !(line = agent.nextLine(5ms)).empty();)
            lastKeyCame = line.find(R"("vpn/blocked_ranges")") != std::string::npos;
        return lastKeyCame && !controller_->hasWorkInFlight();
    }));
    kalyx::test::pumpIdle(*application);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), failure), 1);

    // Another agent is told the same, and it is said again.
    agent.kill(SIGKILL);
    agent.wait();
    ASSERT_TRUE(pump([&] { return logged("Backend lost"); }, 30s));
    TestAgentProcess next(domain_);
    ASSERT_TRUE(next.ready());
    ASSERT_TRUE(pump([&] { return std::count(log_.begin(), log_.end(), failure) == 2; }, 30s));

    ui_.allowedRangesEdit->setText("10.0.0.0/8");
    ASSERT_TRUE(pump([&] { return logged("Filter settings sent to the agent"); }));
    EXPECT_EQ(console_->statusBar()->messageText().find("Filter not applied"), KaString::npos)
        << console_->statusBar()->messageText();
    EXPECT_EQ(model.data(model.index(0, 2), VpnRangeRulesModel::StateRole).toString(), "Active");
}

// The form goes to the settings file after a quiet pause, not at every key, and what is
// still waiting when the console ends is saved then.
TEST_F(NeritVpnConsoleControllerTest, TheFilterFormIsSavedAfterAQuietPauseAndAtShutDown) {
    const std::string path = settingsPath();
    controller_->start();
    ASSERT_FALSE(std::filesystem::exists(path));
    ui_.filteringActiveCheck->setCheckState(KaCheckBox::Checked);
    const std::string typed = "10.20.30.4";
    for (std::size_t length = 1; length <= typed.size(); ++length)
        ui_.sourceIpEdit->setText(typed.substr(0, length));
    EXPECT_FALSE(std::filesystem::exists(path)) << "written while the user was still typing";
    const auto typedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] { return std::filesystem::exists(path); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - typedAt, std::chrono::milliseconds(kNeritVpnFilterSaveDelayMs - 100));
    EXPECT_NE(readText(path).find("'" + typed + "\""), std::string::npos) << readText(path);
    EXPECT_NE(readText(path).find(R"("active": true)"), std::string::npos) << readText(path);

    // A change just before the end is not lost to the pause.
    ui_.sourceIpEdit->setText("10.9.9.9");
    controller_->shutDown(*application);
    EXPECT_NE(readText(path).find("'10.9.9.9\""), std::string::npos) << readText(path);
}
