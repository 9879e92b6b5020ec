#include "console/NeritVpnConsoleRun.h"

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleUi.h"

#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/windows/KaMainWindow.h"

#include <memory>

namespace {

// The console window: closing it only hides it, unless the tray's Quit asked to end.
class TrayWindow_ : public KaMainWindow {
public:
    using KaMainWindow::KaMainWindow;
    ~TrayWindow_() override = default;

    void closeEvent(CloseEvent* event) override {
        if (neritVpnConsoleQuitRequested()) {
            KaMainWindow::closeEvent(event);
            return;
        }
        event->setAccepted(false);
        hide();
    }
};

} // namespace

int runNeritVpnConsole(int, char**) {
    KaGuiApplication application;
    application.setPlatformIntegration(new KaX11PlatformIntegration());

    TrayWindow_ consoleWindow(L"NERIT VPN Console", 1260, 820);
    KaMainWindow signInWindow(L"NERIT VPN", 440, 530);
    KaMainWindow loadingWindow(L"NERIT VPN", 340, 300);
    auto* tray = new KaSystemTrayIcon(&consoleWindow);
    tray->setToolTip("NERIT VPN Console");

    NeritVpnConsoleUi ui{};
    buildNeritVpnConsoleUi(consoleWindow, ui);
    buildNeritVpnConsoleLoginWindowUi(signInWindow, ui);
    buildNeritVpnConsoleLoadingWindowUi(loadingWindow, ui);
    consoleWindow.ensureChrome();

    int exitCode = 0;
    {
        NeritVpnConsoleController controller(
            ui, NeritVpnConsoleWindows{&consoleWindow, &signInWindow, &loadingWindow, consoleWindow.statusBar(), tray});
        // The Monitor page's log view shows what the controller logs, and Clear Log empties it.
        controller.appendLog = [&ui](const KaString& line) { neritVpnConsoleAppendLog(ui.logEditor, line); };
        controller.clearLogView = [&ui] {
            if (ui.logEditor != nullptr)
                ui.logEditor->clear();
        };
        controller.start();
        controller.postStartupReport();
        exitCode = application.exec();
        controller.shutDown(application);
    }
    return exitCode;
}
