#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

int main(int argc, char** argv) {
    return neritVpnConsoleMain(argc, argv, runNeritVpnConsole);
}
