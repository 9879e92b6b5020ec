#pragma once

#include "core/platform/KaCrashReport.h"
#include "core/types/KaString.h"

#include <csignal>

// Leaves a crash log with a backtrace and the marker "last_crash.txt" in the
// application's crash folder when the process dies on SIGSEGV, SIGABRT,
// SIGFPE, SIGILL or SIGBUS, both the user's alone (0600): a backtrace tells
// what the process was doing. The process still ends by its signal. The next
// start reads the marker with takeLastCrashReport. A bus error inside a guarded
// shared mapping (KaGuardedMappings) is no crash: it is repaired and the process
// goes on.
class KaCrashHandler {
public:
    // Stores the trimmed name and its crash folder; installs the signal actions
    // once, when "KA_CRASH_DUMPS" is "1", "true", "yes" or "on".
    static void install(const KaString& appName);
    static KaString crashDirectory();
    // Reads and deletes the marker; true when it names a log or a dump.
    static bool takeLastCrashReport(KaCrashReport& report);
    // The same read, leaving the marker for removeLastCrashReport (a report that only
    // counts as seen once the user has been shown it).
    static bool readLastCrashReport(KaCrashReport& report);
    static void removeLastCrashReport();

    KaCrashHandler() = delete;

private:
    static KaString& appNameStorage_();
    static KaString& crashDirStorage_();
    static bool& installedStorage_();

    static KaString computeCrashDir_(const KaString& appName);
    static KaString joinPath_(const KaString& a, const KaString& b);
    static bool crashDumpsEnabled_();
    static void createCrashFolder_(const KaString& folder);
    static bool isOwnFolder_(const char* folder);
    static void prepareSignalStorage_();
    static void installSignalActions_();
    static void signalHandler_(int signal);
    // SIGBUS: a fault in a guarded shared mapping (KaGuardedMappings) is repaired, any
    // other is a crash.
    static void busHandler_(int signal, siginfo_t* info, void* context);
    static void writeCrashFiles_(int signal);
};
