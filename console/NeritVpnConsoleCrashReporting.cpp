/*
 * Leaves a record when a console run ends badly and shows it in a message box at a later start.
 * The entry function installs the handlers before anything else can fail, then calls the given run
 * function and turns an escaping exception into a start-up failure record. Fatal paths write their
 * record first and then raise SIGSEGV, so that the crash handler ends the process. On the reading
 * side a crash report wins over a failure record, and the open box is shared through one
 * file-level pointer by the functions that show, raise and dismiss it.
 */
#include "console/NeritVpnConsoleCrashReporting.h"

#include "console/NeritVpnStartupFailureFiles.h"

#include "core/object/KaPointer.h"
#include "core/platform/KaCrashHandler.h"
#include "core/platform/KaOwnFolder.h"
#include "core/platform/KaPathText.h"
#include "core/types/KaDebug.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/windows/KaMessageBox.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kAppName = "NeritVpnConsole";

// Set only while neritVpnConsoleShowLastCrashReport waits in exec(); the raise and dismiss
// functions reach the box through it and do nothing when it is null.
KaPointer<KaMessageBox> g_openBox;

// The common last step of the crash test and both fatal handlers.
[[noreturn]] void raiseSegmentationFault() {
    ::raise(SIGSEGV);
    // The crash handler ends the process; this only runs if it could not.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    // _Exit runs no atexit handlers or static destructors, which could fail in a broken process.
    // The status follows the shell's convention for a signal death: 128 + 11 = 139 on Linux.
    std::_Exit(128 + SIGSEGV);
}

// Must not return, as std::terminate requires. Ending with SIGSEGV instead of abort() also keeps
// signalAbortHandler_ from writing a second record over the same failure.
[[noreturn]] void terminateHandler_() {
    const char* message = "Unhandled termination";
    // Null when terminate was called with no exception in flight, for example by destroying a
    // joinable std::thread; the default message then stays.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // An exception_ptr cannot be inspected directly; rethrowing inside this try is the way
            // to reach what().
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = error.what() ? error.what() : "";
        } catch (...) {
            message = "Unknown C++ exception";
        }
    }
    neritVpnStartupFailureWriteRaw("terminate", message);
    raiseSegmentationFault();
}

[[noreturn]] void signalAbortHandler_(int) {
    neritVpnStartupFailureWriteRaw("abort", "Abort signal raised");
    raiseSegmentationFault();
}

// Why the crash folder cannot be used, to follow "No folder ... (".
std::string unusableFolderReason(const KaString& folder) {
    // A folder was named but refused, so the reason comes from opening it again with the same
    // access as ownCrashFolder.
    if (!folder.empty()) {
        const KaOwnFolder own = KaOwnFolder::open(folder.toStdString(), KaOwnFolder::Access::OthersMayRead);
        return "the folder " + folder.toStdString() + " " + KaOwnFolder::describe(own.problem());
    }
    const KaOwnFolder home = KaOwnFolder::home();
    if (home.path().empty())
        return "no home folder is known";
    // The home folder itself is usable here, so the obstacle must lie in the folders below it.
    if (home.valid())
        return "the folders for them in the home folder " + home.path() + " are not the user's own";
    return "the home folder " + home.path() + " " + KaOwnFolder::describe(home.problem());
}

// The crash folder when it is a folder of the user's own; else empty, said once on
// standard error (the log itself has nowhere to go).
KaString ownCrashFolder() {
    const KaString folder = KaCrashHandler::crashDirectory();
    if (!folder.empty() && KaOwnFolder::open(folder.toStdString(), KaOwnFolder::Access::OthersMayRead).valid())
        return folder;
    std::fprintf(stderr,
                 "No folder of this user's own can hold the runtime log and crash reports (%s): the console runs "
                 "without them.\n",
                 unusableFolderReason(folder).c_str());
    std::fflush(stderr);
    return KaString();
}

// Adds one "label value" line and leaves out the whole line for an empty value, so the box shows
// no bare labels.
void appendLine(KaString& text, const char* label, const KaString& value) {
    if (!value.empty())
        text += KaString(label) + value + "\n";
}

} // namespace

bool neritVpnConsoleIsCrashTestOption(const char* argument) {
    if (!argument)
        return false;
    return std::strcmp(argument, "-crash_test") == 0 || std::strcmp(argument, "--crash-test") == 0 ||
           std::strcmp(argument, "--crash-handler-smoke") == 0;
}

void neritVpnConsoleTriggerCrashTest() {
    raiseSegmentationFault();
}

void neritVpnConsoleInstallCrashHandling() {
    static bool installed = false;
    if (installed)
        return;
    // Set before the work, so a second call returns at once even if the first stopped half way.
    installed = true;
    ::setenv("KA_CRASH_DUMPS", "1", 1);
    KaCrashHandler::install(kAppName);
    const KaString folder = ownCrashFolder();
    // Called even with an empty folder; only the log and the two handlers below depend on having
    // one.
    neritVpnStartupFailurePrepare(folder);
    if (folder.empty())
        return;
    KaDebug& logger = KaDebug::instance();
    logger.setAppName(kAppName);
    logger.setLogFilePath(KaPathText::join(folder, "NeritVpnConsole_runtime.log").toStdString());
    logger.setFileLoggingEnabled(true);
    std::set_terminate(terminateHandler_);
    ::signal(SIGABRT, signalAbortHandler_);
}

void neritVpnConsolePersistStartupFailure(const KaString& stage, const KaString& message) {
    neritVpnStartupFailureWriteRaw(stage.c_str(), message.c_str());
}

void neritVpnConsoleOpenClosedStandardDescriptors() {
    // open takes the lowest free number: while it is a standard one, that one was closed.
    for (;;) {
        // With 0 and 2 closed, the calls return 0, then 2, then 3; the 3 is above STDERR_FILENO,
        // so it is closed and the loop ends.
        const int descriptor = ::open("/dev/null", O_RDWR);
        if (descriptor < 0)
            return;
        if (descriptor > STDERR_FILENO) {
            ::close(descriptor);
            return;
        }
    }
}

int neritVpnConsoleMain(int argc, char** argv, const std::function<int(int, char**)>& run) {
    neritVpnConsoleOpenClosedStandardDescriptors();
    neritVpnConsoleInstallCrashHandling();
    // Starts at 1 to skip the program name. The handlers are already installed, so the test crash
    // takes the same path as a real one.
    for (int index = 1; index < argc && argv; ++index) {
        if (neritVpnConsoleIsCrashTestOption(argv[index]))
            neritVpnConsoleTriggerCrashTest();
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Run from a terminal, an exit status alone says nothing: name the usual cause.
        if (error.what() != nullptr && std::strcmp(error.what(), "Unable to connect to the X server.") == 0) {
            std::fputs("Cannot connect to the X display.\n", stderr);
            std::fflush(stderr);
        }
        // A null what() is stored as an empty message.
        neritVpnConsolePersistStartupFailure("opening", error.what() ? KaString(error.what()) : KaString());
    } catch (...) {
        neritVpnConsolePersistStartupFailure("opening", "Unknown startup exception");
    }
    return 1;
}

// Removes the marker as soon as it is read, whereas neritVpnConsoleShowLastCrashReport waits until
// the box is shown.
bool neritVpnConsoleTakePendingReport(NeritVpnConsoleReportBox& box) {
    const bool found = neritVpnConsoleReadPendingReport(box);
    if (found)
        neritVpnConsoleRemoveReportMarker(box);
    return found;
}

void neritVpnConsoleRemoveReportMarker(const NeritVpnConsoleReportBox& box) {
    // Only the marker the box was built from is removed, so the box must be one that
    // neritVpnConsoleReadPendingReport filled.
    if (box.fromCrash)
        KaCrashHandler::removeLastCrashReport();
    else
        neritVpnRemoveStartupMarker();
}

// On false the box is left untouched.
bool neritVpnConsoleReadPendingReport(NeritVpnConsoleReportBox& box) {
    KaCrashReport crash;
    if (KaCrashHandler::readLastCrashReport(crash)) {
        box.fromCrash = true;
        box.title = "NERIT VPN Console crash report";
        box.icon = KaMessageBox::Warning;
        box.text = "The previous NERIT VPN Console session ended unexpectedly.";
        KaString details;
        appendLine(details, "Time: ", crash.crashTime);
        appendLine(details, "Folder: ", crash.crashDir);
        appendLine(details, "Log: ", crash.logPath);
        appendLine(details, "Dump: ", crash.dumpPath);
        // Each appended line ends in a newline; trimming drops the last one.
        box.informativeText = details.trimmed();
        return true;
    }
    // A crash marker that names no file is spent: it must not hide the failure record.
    KaCrashHandler::removeLastCrashReport();
    NeritVpnStartupFailureRecord record;
    if (!neritVpnReadStartupMarker(record))
        return false;
    if (record.message.empty() && record.log.empty()) {
        neritVpnRemoveStartupMarker(); // nothing to show: consumed without a box
        return false;
    }
    box.fromCrash = false;
    box.title = "NERIT VPN Console startup failure";
    box.icon = KaMessageBox::Critical;
    box.text = "The previous NERIT VPN Console launch failed during opening.";
    KaString details;
    appendLine(details, "Time: ", record.time);
    appendLine(details, "Stage: ", record.stage);
    appendLine(details, "Reason: ", record.message);
    appendLine(details, "Log: ", record.log);
    box.informativeText = details.trimmed();
    return true;
}

void neritVpnConsoleShowLastCrashReport(KaWidget* parent, KaWidget* over) {
    NeritVpnConsoleReportBox report;
    if (!neritVpnConsoleReadPendingReport(report))
        return;
    auto* box = new KaMessageBox(parent);
    // The report counts as delivered once its box is up, not when it is read: a console
    // ended before that shows it at the next start.
    KaObject::connect(box, &KaDialog::shown, [report] { neritVpnConsoleRemoveReportMarker(report); });
    box->setWindowTitle(report.title);
    box->setIcon(static_cast<KaMessageBox::Icon>(report.icon));
    box->setText(report.text);
    box->setInformativeText(report.informativeText);
    box->setStandardButtons(KaMessageBox::Ok);
    if (over != nullptr)
        box->setTransientFor(over);
    // Must be set before exec(), which returns only once the box is closed; until then other code
    // finds the box here.
    g_openBox = box;
    box->exec();
    // Cleared before the delete, so no later call can pick up a box that is going away.
    g_openBox = nullptr;
    delete box;
}

void neritVpnConsoleRaiseReportBox(KaWidget* over) {
    KaMessageBox* box = g_openBox.data();
    if (box == nullptr)
        return;
    // A window manager keeps the box over the window it belongs to: the one up now.
    if (over != nullptr)
        box->setTransientFor(over);
    // Mapping a mapped native window raises it.
    if (KaPlatformWindow* window = box->nativeWindow())
        window->show();
}

// Only ends the dialog; the function waiting in exec() then clears the pointer and deletes the
// box.
void neritVpnConsoleDismissReportBox() {
    if (KaMessageBox* box = g_openBox.data())
        box->done(0);
}
