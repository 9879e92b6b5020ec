#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Before anything else: the usage needs no display, no lock and no agent.
    if (neritVpnConsoleWantsUsage(argc, argv)) {
        std::fputs(neritVpnConsoleUsageText().c_str(), stdout);
        return 0;
    }
    return neritVpnConsoleMain(argc, argv, runNeritVpnConsole);
}
