#include "console/NeritVpnConsoleRun.h"

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleListModels.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/NeritVpnConsoleSignInRecord.h"
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/NeritVpnConsoleState.h"
#include "console/NeritVpnConsoleUi.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/EventType.h"
#include "gui/windows/KaMainWindow.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

// The console window: closing it only hides it, unless the tray's Quit asked to end.
// Without a tray the user can reach, a hidden window could never come back: closing
// it then ends the console as closing the sign-in window does.
class TrayWindow_ : public KaMainWindow {
public:
    using KaMainWindow::KaMainWindow;
    ~TrayWindow_() override = default;

    KaSystemTrayIcon* tray = nullptr;

    void closeEvent(CloseEvent* event) override {
        if (neritVpnConsoleQuitRequested() || tray == nullptr || !tray->hasNativePresence()) {
            KaMainWindow::closeEvent(event);
            return;
        }
        event->setAccepted(false);
        hide();
    }
};

// Runs a step once the watched window's first paint has gone out, so that the window is
// on the screen before the step's work; the fallback runs it when no paint comes.
class AfterFirstPaint_ : public KaObject {
public:
    static constexpr int kFallbackMs = 500;

    AfterFirstPaint_(KaMainWindow& window, std::function<void()> step) : window_(window), step_(std::move(step)) {
        window_.installEventFilter(this);
        KaTimer::singleShot(kFallbackMs, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired())
                runOnce();
        });
    }

    ~AfterFirstPaint_() override { window_.removeEventFilter(this); }
    AfterFirstPaint_(const AfterFirstPaint_&) = delete;
    AfterFirstPaint_& operator=(const AfterFirstPaint_&) = delete;

    bool eventFilter(KaObject*, KaEvent* event) override {
        // A paint of the still hidden window puts nothing on the screen.
        if (posted_ || event->type() != eventTypeNumber(EventType::Paint) || !window_.getVisible())
            return false;
        posted_ = true;
        // The window presents after this event returns; the step runs on the loop's next
        // turn, behind that.
        KaCoreApplication::instance()->postEvent([alive = std::weak_ptr<bool>(alive_), this] {
            KaTimer::singleShot(0, [alive, this] {
                if (!alive.expired())
                    runOnce();
            });
        });
        return false;
    }

private:
    void runOnce() {
        posted_ = true;
        if (auto step = std::exchange(step_, nullptr))
            step();
    }

    KaMainWindow& window_;
    std::function<void()> step_;
    bool posted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The loading window as the controller's first refresh brings it up, before the other
// windows are built: the user sees it while they are.
void showLoadingWindowFirst_(KaMainWindow& loadingWindow, const NeritVpnConsoleUi& ui) {
    if (ui.loadingOverlay) {
        ui.loadingOverlay->setText(neritVpnConsoleLoadingText(NeritVpnConsoleState{}));
        ui.loadingOverlay->setActive(true);
    }
    loadingWindow.show();
}

} // namespace

KaString neritVpnConsoleDomainFromEnvironment() {
    const char* domain = std::getenv(kNeritVpnConsoleDomainVariable);
    return (domain != nullptr && *domain != '\0') ? KaString(domain) : KaString(kNeritVpnAgentDomain);
}

int runNeritVpnConsole(int argc, char** argv) {
    NeritVpnConsoleRunOptions options;
    options.domain = neritVpnConsoleDomainFromEnvironment();
    return runNeritVpnConsoleWith(argc, argv, options);
}

int runNeritVpnConsoleWith(int, char**, const NeritVpnConsoleRunOptions& options) {
    const auto reached = [&options](int step) {
        if (options.stepReached)
            options.stepReached(step);
    };
    // Before any window: a second console only asks the first to show itself.
    NeritVpnConsoleSingleInstance instance(options.domain);
    if (!instance.acquired()) {
        std::fputs((std::string(kNeritVpnConsoleAlreadyRunning) + "\n").c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // Only the lock's holder keeps the word of its sign-in; the one an earlier, killed
    // console left is acted on before any agent can be reached.
    auto signInRecord = std::make_shared<NeritVpnConsoleSignInRecord>(
        instance.locked()
            ? NeritVpnConsoleSignInRecord::pathFor(NeritVpnConsoleSingleInstance::lockPath(options.domain))
            : KaString());
    bool leftoverWithdrawn = signInRecord->withdrawLeftover(options.domain);
    // A console of an earlier version kept its word beside the lock where it took it.
    if (!instance.earlierLockPath().empty()) {
        NeritVpnConsoleSignInRecord earlier(NeritVpnConsoleSignInRecord::pathFor(instance.earlierLockPath()));
        leftoverWithdrawn = earlier.withdrawLeftover(options.domain) || leftoverWithdrawn;
    }
    KaGuiApplication application;
    application.setPlatformIntegration(new KaX11PlatformIntegration());
    reached(1);

    // Declared before the windows: the list models go after the views that show them.
    NeritVpnConsoleListModels listModels;
    TrayWindow_ consoleWindow(L"NERIT VPN Console", 1260, 820);
    KaMainWindow signInWindow(L"NERIT VPN", 440, 530);
    KaMainWindow loadingWindow(L"NERIT VPN", 340, 300);
    reached(2);
    auto* tray = new KaSystemTrayIcon(&consoleWindow);
    tray->setToolTip("NERIT VPN Console");
    consoleWindow.tray = tray;
    reached(3);

    NeritVpnConsoleUi ui{};
    buildNeritVpnConsoleLoadingWindowUi(loadingWindow, ui);
    showLoadingWindowFirst_(loadingWindow, ui);

    // The console and sign-in windows and the controller come after the loading window's
    // first paint; a stop before then (SIGTERM) ends the console without them.
    std::optional<NeritVpnConsoleController> controller;
    const auto startController = [&] {
        buildNeritVpnConsoleUi(consoleWindow, ui);
        listModels.adopt(ui);
        buildNeritVpnConsoleLoginWindowUi(signInWindow, ui);
        consoleWindow.ensureChrome();
        reached(4);
        controller.emplace(
            ui, NeritVpnConsoleWindows{&consoleWindow, &signInWindow, &loadingWindow, consoleWindow.statusBar(), tray},
            options.domain);
        reached(5);
        // The Monitor page's log view shows what the controller logs, and Clear Log empties it.
        controller->appendLog = [&ui](const KaString& line) { neritVpnConsoleAppendLog(ui.logEditor, line); };
        controller->clearLogView = [&ui] {
            if (ui.logEditor != nullptr)
                ui.logEditor->clear();
        };
        controller->stepReached = reached;
        controller->keepSignInRecord(signInRecord);
        controller->start();
        if (leftoverWithdrawn)
            controller->appendLog("The unanswered sign-in request of an earlier console was taken back from the agent");
        reached(15);
        if (options.controllerStarted)
            options.controllerStarted(*controller);
        controller->postStartupReport();
        reached(19);
    };
    int exitCode = 0;
    {
        AfterFirstPaint_ afterPaint(loadingWindow, startController);
        exitCode = application.exec();
    }
    if (controller)
        controller->shutDown(application);
    controller.reset();
    return exitCode;
}
