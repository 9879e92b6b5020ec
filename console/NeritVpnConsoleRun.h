#pragma once

// The console application as one call: the GUI application, the three windows, the
// controller and the GUI loop. Returns the loop's exit code; an X server that cannot be
// reached throws "Unable to connect to the X server.".

#include "console/NeritVpnConsoleAgentSession.h"

#include "core/types/KaString.h"

#include <functional>
#include <optional>
#include <string>

class NeritVpnConsoleController;

// What a run may be given besides the command line; the program passes the defaults.
struct NeritVpnConsoleRunOptions {
    // The IPC domain the agent is looked for in.
    KaString domain = kNeritVpnAgentDomain;
    // Told the number of each start-up step just finished: 1 the application, 2 the
    // windows, 3 the tray icon, 4 the builders, 5 the controller state, 15 the start-up
    // log lines, 16 the report (its box gone), 18 the tray actions, 19 just before the loop.
    std::function<void(int step)> stepReached;
    // Given the controller once its start-up steps before the report have run.
    std::function<void(NeritVpnConsoleController&)> controllerStarted;
};

// The environment variable naming the IPC domain of the program, so that tests (or a
// second console beside a developer's own) meet no agent of the real domain.
inline constexpr const char* kNeritVpnConsoleDomainVariable = "NERITVPN_IPC_DOMAIN";
// Its value, or the agent's domain when it is unset or empty.
KaString neritVpnConsoleDomainFromEnvironment();

// Whether the command line asks for the usage ("--help" or "-h" among its words).
bool neritVpnConsoleWantsUsage(int argc, char** argv);
// The first word of the command line the console does not know, or nothing: it knows
// "--help", "-h" and the crash-test options, and takes no other word.
std::optional<std::string> neritVpnConsoleUnknownArgument(int argc, char** argv);
// What the console says of that word on standard error, before the usage.
KaString neritVpnConsoleUnknownArgumentText(const std::string& word);
// The exit status of a command line the console does not take.
inline constexpr int kNeritVpnConsoleUsageStatus = 2;
// What --help prints: how the console is run and the environment variables it reads.
KaString neritVpnConsoleUsageText();

// What a later start on another display says there, in a box of this title and on
// standard output: where the running console is.
KaString neritVpnConsoleRunsElsewhereText(const KaString& display);
inline constexpr const char* kNeritVpnConsoleRunsElsewhereTitle = "NERIT VPN Console already running";

// Runs with the domain of the environment.
int runNeritVpnConsole(int argc, char** argv);
// The same with options (tests give a domain of their own and watch the start-up steps).
int runNeritVpnConsoleWith(int argc, char** argv, const NeritVpnConsoleRunOptions& options);
