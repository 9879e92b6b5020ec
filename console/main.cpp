#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    // Before anything else: the usage needs no display, no lock and no agent. A word the
    // console does not know is a mistyped option, said as a command-line program says it,
    // never a window opened as if nothing had been asked.
    if (const std::optional<std::string> unknown = neritVpnConsoleUnknownArgument(argc, argv)) {
        std::fputs((neritVpnConsoleUnknownArgumentText(*unknown) + "\n\n" + neritVpnConsoleUsageText()).c_str(),
                   stderr);
        return kNeritVpnConsoleUsageStatus;
    }
    if (neritVpnConsoleWantsUsage(argc, argv)) {
        std::fputs(neritVpnConsoleUsageText().c_str(), stdout);
        return 0;
    }
    return neritVpnConsoleMain(argc, argv, runNeritVpnConsole);
}
