// The console program with what its tests need beyond the real command line:
//   --domain NAME          look for the agent in this IPC domain instead of "hollin"
//   --sigterm-at STEP      raise SIGTERM right after that start-up step
//   --sign-in-with TEXT    press Sign In once, with TEXT as the password, when the agent is bound
// Everything else is the real program: crash handling, the controller, the teardown.
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// Checks every 50 ms until the agent is bound, then signs in once; gives up on SIGTERM.
void signInWhenBound(NeritVpnConsoleController& controller, const KaString& password) {
    KaTimer::singleShot(50, [&controller, password] {
        if (KaCoreApplication::terminateRequested())
            return;
        if (!controller.state().agentConnected) {
            signInWhenBound(controller, password);
            return;
        }
        if (KaLineEdit* field = controller.ui().passwordEdit)
            field->setText(password);
        controller.signIn();
    });
}

} // namespace

int main(int argc, char** argv) {
    NeritVpnConsoleRunOptions options;
    int sigtermAt = -1;
    KaString password;
    bool signIn = false;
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
        }
    }
    options.stepReached = [sigtermAt](int step) {
        if (step == sigtermAt)
            std::raise(SIGTERM);
    };
    if (signIn)
        options.controllerStarted = [password](NeritVpnConsoleController& controller) {
            signInWhenBound(controller, password);
        };
    return neritVpnConsoleMain(
        argc, argv, [&options](int count, char** words) { return runNeritVpnConsoleWith(count, words, options); });
}
