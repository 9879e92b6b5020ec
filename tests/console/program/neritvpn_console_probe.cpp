// The console program with what its tests need beyond the real command line:
//   --domain NAME          look for the agent in this IPC domain instead of "hollin"
//   --sigterm-at STEP      raise SIGTERM right after that start-up step
//   --sign-in-with TEXT    press Sign In once, with TEXT as the password (and the form's address,
//                          demo@nerit.example when it holds none), when the agent is bound and
//                          has told its sign-in state (or the wait for it is over)
//   --tray-quit 1          choose the tray's Quit once the agent reports a signed-in session
//                          (the X11 tray shows no menu a test could click)
//   --print-texts 1        print on standard output, as they change, what the window says
//                          where a test cannot read it from pixels: every new line of the
//                          Monitor log ("log| "), the agent the console is bound to ("agent| "
//                          and its pid, or "none"), the status bar ("status| "), the catalog
//                          card's line ("catalog| "), the rules' summary ("summary| ") and
//                          help line ("hint| ") and the count of rules in each state ("rules| "),
//                          the loading window's line without its cycling dots ("loading| "),
//                          the sign-in window's status line ("signin| "), its e-mail
//                          field ("email| ") and the line under its form ("channel| ",
//                          empty while hidden)
//   --print-text-boxes 1   at each SIGUSR1, print where each one-line text of the shown windows
//                          shows and how wide it is whole ("box| "), and where each control
//                          shows ("control| ", ConsoleTextBoxPrinter.h)
// Everything else is the real program: crash handling, the controller, the teardown.
#include "ConsoleTextBoxPrinter.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

#include "console/NeritVpnConsoleUi.h"
#include "console/NeritVpnConsoleView.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"
#include "console/VpnWrappedLabel.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/windows/KaStatusBar.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// Checks every 50 ms until the agent is bound and its sign-in state has come (or the wait for
// it is over, for an agent that tells none), then signs in once, as a user does on the
// window that state filled; gives up on SIGTERM. (The state's first delivery can come after
// the binding, and it replaces what the window says.)
void signInWhenBound(NeritVpnConsoleController& controller, const KaString& password) {
    KaTimer::singleShot(50, [&controller, password] {
        if (KaCoreApplication::terminateRequested())
            return;
        const NeritVpnConsoleState& state = controller.state();
        if (!state.agentConnected || (state.authStateCount == 0 && !state.initialDelayElapsed)) {
            signInWhenBound(controller, password);
            return;
        }
        if (KaLineEdit* field = controller.ui().passwordEdit)
            field->setText(password);
        // An empty form sends nothing: the sign-in needs an address.
        if (KaLineEdit* field = controller.ui().emailEdit; field != nullptr && field->text().trimmed().empty())
            field->setText("demo@nerit.example");
        controller.signIn();
    });
}

// Checks every 50 ms until the agent reports a signed-in session, then chooses the tray's
// Quit; gives up on SIGTERM.
void quitFromTrayWhenSignedIn(NeritVpnConsoleController& controller) {
    KaTimer::singleShot(50, [&controller] {
        if (KaCoreApplication::terminateRequested())
            return;
        const NeritVpnConsoleState& state = controller.state();
        KaSystemTrayIcon* tray = controller.windows().tray;
        if (!state.agentConnected || state.authStatus != "ready" || tray == nullptr) {
            quitFromTrayWhenSignedIn(controller);
            return;
        }
        for (const KaSystemTrayIcon::Action& action : tray->actions())
            if (action.text == "Quit" && action.callback) {
                action.callback();
                return;
            }
    });
}

// The texts a test reads, printed once each time they change.
class TextPrinter {
public:
    explicit TextPrinter(NeritVpnConsoleController& controller) : controller_(controller) {}

    // Looks every 50 ms for as long as the loop runs.
    void start() {
        KaTimer::singleShot(50, [this] {
            if (KaCoreApplication::terminateRequested())
                return;
            printChanges();
            start();
        });
    }

private:
    void printChanges() {
        const NeritVpnConsoleUi& ui = controller_.ui();
        if (ui.logEditor != nullptr) {
            const KaList<KaString> lines = ui.logEditor->toPlainText().split('\n');
            // A cleared log starts the count again.
            if (lines.size() < logLines_)
                logLines_ = 0;
            for (std::size_t line = logLines_; line < lines.size(); ++line)
                if (!lines[line].empty())
                    say("log| " + lines[line]);
            logLines_ = lines.size();
        }
        // Before the status, both read at the same moment: a status line printed after this
        // one was shown while the console knew of the agent it names.
        const NeritVpnConsoleState& state = controller_.state();
        sayChange(agent_, "agent| ",
                  state.agentConnected ? KaString::number(static_cast<long>(state.agentPid)) : KaString("none"));
        if (KaStatusBar* bar = controller_.windows().statusBar)
            sayChange(status_, "status| ", bar->messageText());
        if (ui.catalogStatusLabel != nullptr)
            sayChange(catalog_, "catalog| ", ui.catalogStatusLabel->getText());
        if (ui.loadingOverlay != nullptr) {
            KaString loading = ui.loadingOverlay->getText();
            while (loading.endsWith("."))
                loading.pop_back();
            sayChange(loading_, "loading| ", loading);
        }
        if (ui.loginStatusLabel != nullptr)
            sayChange(signIn_, "signin| ", ui.loginStatusLabel->getText());
        if (ui.emailEdit != nullptr)
            sayChange(email_, "email| ", ui.emailEdit->text());
        if (ui.signInChannelLabel != nullptr)
            sayChange(channel_, "channel| ",
                      ui.signInChannelLabel->getVisible() ? ui.signInChannelLabel->getText() : KaString());
        if (VpnRangeRulesEditor* rules = ui.rangeRulesEditor) {
            sayChange(summary_, "summary| ", rules->summaryLabel()->getText());
            sayChange(hint_, "hint| ", rules->hintLabel()->getText());
            std::map<std::string, int> states;
            const VpnRangeRulesModel& model = *rules->model();
            for (int row = 0; row < model.rowCount(); ++row)
                ++states[model.data(model.index(row, 2), VpnRangeRulesModel::StateRole).toString()];
            KaString counts;
            for (const auto& [state, count] : states)
                counts += (counts.empty() ? "" : " ") + state + "=" + std::to_string(count);
            sayChange(rules_, "rules| ", counts);
        }
    }
    static void sayChange(KaString& last, const char* prefix, const KaString& now) {
        if (now == last)
            return;
        last = now;
        say(prefix + now);
    }
    static void say(const KaString& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    NeritVpnConsoleController& controller_;
    std::size_t logLines_ = 0;
    KaString status_;
    KaString agent_;
    KaString catalog_;
    KaString loading_;
    KaString signIn_;
    KaString email_;
    KaString channel_;
    KaString summary_;
    KaString hint_;
    KaString rules_;
};

} // namespace

int main(int argc, char** argv) {
    NeritVpnConsoleRunOptions options;
    int sigtermAt = -1;
    KaString password;
    bool signIn = false;
    bool printTexts = false;
    bool printTextBoxes = false;
    bool trayQuit = false;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        const char* value = argv[index + 1];
        if (option == "--domain")
            options.domain = value;
        else if (option == "--sigterm-at")
            sigtermAt = std::atoi(value);
        else if (option == "--sign-in-with") {
            password = value;
            signIn = true;
        } else if (option == "--tray-quit")
            trayQuit = std::string(value) == "1";
        else if (option == "--print-texts")
            printTexts = std::string(value) == "1";
        else if (option == "--print-text-boxes")
            printTextBoxes = std::string(value) == "1";
    }
    options.stepReached = [sigtermAt](int step) {
        if (step == sigtermAt)
            std::raise(SIGTERM);
    };
    std::unique_ptr<TextPrinter> printer;
    std::unique_ptr<ConsoleTextBoxPrinter> boxPrinter;
    options.controllerStarted = [&](NeritVpnConsoleController& controller) {
        if (signIn)
            signInWhenBound(controller, password);
        if (trayQuit)
            quitFromTrayWhenSignedIn(controller);
        if (printTexts) {
            printer = std::make_unique<TextPrinter>(controller);
            printer->start();
        }
        if (printTextBoxes) {
            boxPrinter = std::make_unique<ConsoleTextBoxPrinter>(controller);
            boxPrinter->start();
        }
    };
    return neritVpnConsoleMain(
        argc, argv, [&options](int count, char** words) { return runNeritVpnConsoleWith(count, words, options); });
}
