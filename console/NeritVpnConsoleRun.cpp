#include "console/NeritVpnConsoleRun.h"

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleListModels.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/NeritVpnConsoleUi.h"

#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/windows/KaMainWindow.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    buildNeritVpnConsoleUi(consoleWindow, ui);
    listModels.adopt(ui);
    buildNeritVpnConsoleLoginWindowUi(signInWindow, ui);
    buildNeritVpnConsoleLoadingWindowUi(loadingWindow, ui);
    consoleWindow.ensureChrome();
    reached(4);

    int exitCode = 0;
    {
        NeritVpnConsoleController controller(
            ui, NeritVpnConsoleWindows{&consoleWindow, &signInWindow, &loadingWindow, consoleWindow.statusBar(), tray},
            options.domain);
        reached(5);
        // The Monitor page's log view shows what the controller logs, and Clear Log empties it.
        controller.appendLog = [&ui](const KaString& line) { neritVpnConsoleAppendLog(ui.logEditor, line); };
        controller.clearLogView = [&ui] {
            if (ui.logEditor != nullptr)
                ui.logEditor->clear();
        };
        controller.stepReached = reached;
        controller.start();
        reached(15);
        if (options.controllerStarted)
            options.controllerStarted(controller);
        controller.postStartupReport();
        reached(19);
        exitCode = application.exec();
        controller.shutDown(application);
    }
    return exitCode;
}
