#include "console/NeritVpnConsoleRun.h"

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleListModels.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/NeritVpnConsoleSignInRecord.h"
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/NeritVpnConsoleState.h"
#include "console/NeritVpnConsoleUi.h"

#include "core/object/KaPointer.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/platform/KaWindowClass.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/EventType.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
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

// A later start on another display than the running console's: the window brought forward
// there is out of the user's sight here, so a line on standard output and a box on this
// display say where the console runs; the start ends when the user dismisses the box (or
// on SIGTERM). No box without a display to show it on.
void tellWhereTheConsoleRuns_(const KaString& holderDisplay) {
    const char* own = std::getenv("DISPLAY");
    if (holderDisplay.empty() || own == nullptr || *own == '\0' ||
        NeritVpnConsoleSingleInstance::sameDisplay(holderDisplay, KaString(own)))
        return;
    std::fputs((neritVpnConsoleRunsElsewhereText(holderDisplay) + "\n").c_str(), stdout);
    std::fflush(stdout);
    KaWindowClass::set(kNeritVpnConsoleInstanceName, kNeritVpnConsoleClassName);
    KaGuiApplication application;
    try {
        application.setPlatformIntegration(new KaX11PlatformIntegration());
    } catch (const std::exception&) {
        return; // this display cannot be reached: the line on standard output says it
    }
    KaPointer<KaMessageBox> box = new KaMessageBox(nullptr);
    box->setWindowTitle(kNeritVpnConsoleRunsElsewhereTitle);
    box->setIcon(KaMessageBox::Information);
    box->setText(neritVpnConsoleRunsElsewhereText(holderDisplay));
    box->setInformativeText("Its window was brought forward there. One console runs for each account: quit it "
                            "there (Session > Quit) to use it on this display.");
    box->setStandardButtons(KaMessageBox::Ok);
    KaObject::connect(box.data(), &KaDialog::finished, [&application](int) { application.exit(0); });
    box->showModal();
    application.exec();
    delete box.data();
}

} // namespace

KaString neritVpnConsoleRunsElsewhereText(const KaString& display) {
    return "NERIT VPN Console is already running on display " + display + ".";
}

KaString neritVpnConsoleDomainFromEnvironment() {
    const char* domain = std::getenv(kNeritVpnConsoleDomainVariable);
    return (domain != nullptr && *domain != '\0') ? KaString(domain) : KaString(kNeritVpnAgentDomain);
}

bool neritVpnConsoleWantsUsage(int argc, char** argv) {
    for (int index = 1; index < argc && argv != nullptr; ++index)
        if (argv[index] != nullptr && (std::string(argv[index]) == "--help" || std::string(argv[index]) == "-h"))
            return true;
    return false;
}

std::optional<std::string> neritVpnConsoleUnknownArgument(int argc, char** argv) {
    for (int index = 1; index < argc && argv != nullptr; ++index) {
        const char* word = argv[index] != nullptr ? argv[index] : "";
        const std::string text(word);
        if (text != "--help" && text != "-h" && !neritVpnConsoleIsCrashTestOption(word))
            return text;
    }
    return std::nullopt;
}

KaString neritVpnConsoleUnknownArgumentText(const std::string& word) {
    const bool option = word.size() > 1 && word[0] == '-';
    return KaString("neritvpn-console: ") + (option ? "unknown option '" : "unexpected argument '") + KaString(word) +
           "'";
}

KaString neritVpnConsoleUsageText() {
    return "Usage: neritvpn-console [--help]\n"
           "\n"
           "The desktop console of the local NERIT VPN agent: it finds the agent that serves this\n"
           "machine, signs the user in, shows the VPNs and their devices and sets the traffic filter.\n"
           "A second start while a console of this account runs brings that console's window\n"
           "forward and ends; on another display it first says there where the console runs.\n"
           "Quitting (Ctrl+Q, Session > Quit, closing the window) ends this console only; the\n"
           "agent runs on.\n"
           "\n"
           "Options:\n"
           "  -h, --help           print this text and end\n"
           "\n"
           "Environment:\n"
           "  DISPLAY              the X display the windows open on (Xlib reads XAUTHORITY too)\n"
           "  HOME                 the home: settings in <home>/NERIT/NeritVpnConsole, the runtime log\n"
           "                       and crash reports in <home>/KaCrashDumps/NeritVpnConsole (when unset\n"
           "                       or empty, the home the password database gives the user)\n"
           "  XDG_RUNTIME_DIR      the session's runtime folder: the settings' place when the home\n"
           "                       cannot hold them, and the one-console lock's when the home cannot\n"
           "  " +
           KaString(kNeritVpnConsoleDomainVariable) + "  the IPC domain the agent is looked for in (default " +
           kNeritVpnAgentDomain +
           ")\n"
           "  KA_IPC_SHM_PREFIX    a prefix before the names of every shared-memory object; the\n"
           "                       agent must run with the same one (default none)\n"
           "  KA_IPC_SHM_MODE      the octal mode of this console's own shared-memory objects\n"
           "                       (default 0600, 0666 for root)\n"
           "  KA_LOGGING_RULES     logging rules, pattern[.level]=on|off separated by ';'\n"
           "                       (KA_DEBUG_RULES when it is unset)\n"
           "  KA_WIDGET_PERF_TRACE set and not 0: the widgets count their paint and layout work\n"
           "                       (for tests and benchmarks; nothing is shown)\n";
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
        tellWhereTheConsoleRuns_(instance.holderDisplay());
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
    // Every window of the console, its boxes included, names the program to the desktop.
    KaWindowClass::set(kNeritVpnConsoleInstanceName, kNeritVpnConsoleClassName);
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
