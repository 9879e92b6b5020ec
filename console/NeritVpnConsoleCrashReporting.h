#pragma once

// The console's safety net: crash dumps always on, a start-up failure record for an
// exception out of the controller, std::terminate and SIGABRT, the crash-test options,
// and the one-time report of the previous run's crash or failed start.

#include "core/types/KaString.h"

#include <functional>

class KaWidget;

// True for exactly "-crash_test", "--crash-test" and "--crash-handler-smoke".
bool neritVpnConsoleIsCrashTestOption(const char* argument);
[[noreturn]] void neritVpnConsoleTriggerCrashTest();
// Crash handler for "NeritVpnConsole"; with a crash folder also the runtime log, the
// terminate handler and the SIGABRT handler. Once per process.
void neritVpnConsoleInstallCrashHandling();
// Writes the failure log and the marker; silent on every failure.
void neritVpnConsolePersistStartupFailure(const KaString& stage, const KaString& message);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, as a
// careless launcher may leave them: the next file the console opens (its lock, its show
// channel) would otherwise take that number and receive its output.
void neritVpnConsoleOpenClosedStandardDescriptors();

// The program's whole entry: closed standard descriptors opened on /dev/null, crash
// handling, crash-test options, then run; an exception out of run is recorded with stage
// "opening" and gives 1.
int neritVpnConsoleMain(int argc, char** argv, const std::function<int(int, char**)>& run);

// The box the next start shows, if any.
struct NeritVpnConsoleReportBox {
    KaString title;
    int icon = 0; // KaMessageBox::Icon
    KaString text;
    KaString informativeText;
    // The crash handler's report (else the start-up failure record).
    bool fromCrash = false;
};
// Takes the crash report first, else the start-up failure marker (consumed either way).
bool neritVpnConsoleTakePendingReport(NeritVpnConsoleReportBox& box);
// The same read, leaving the marker until neritVpnConsoleRemoveReportMarker (a start-up
// failure marker with nothing to show is removed at once).
bool neritVpnConsoleReadPendingReport(NeritVpnConsoleReportBox& box);
void neritVpnConsoleRemoveReportMarker(const NeritVpnConsoleReportBox& box);
// Puts an open report box above the console's windows again, made to belong to over
// (the window it reports over) when that is given; nothing when no box is up.
void neritVpnConsoleRaiseReportBox(KaWidget* over = nullptr);
// Shows the pending report modally over the window over (when given) and returns once
// it is dismissed; must run on a pool fiber of the GUI loop for the box to wait. While
// the box is up it is the only window of the console that takes keys and clicks.
void neritVpnConsoleShowLastCrashReport(KaWidget* parent, KaWidget* over = nullptr);
// Ends an open report box with done(0); nothing when none is up.
void neritVpnConsoleDismissReportBox();
