// Every test that installs the handler or stores a name runs in a forked
// child: the handler's state is process-wide and a crash must end the child,
// not the test program. The crashes are raised with raise(): a real fault
// would first be reported by the undefined-behaviour sanitizer in the
// sanitizer build, while a raised signal reaches the handler the same way in
// both builds (our action replaces the address sanitizer's own SIGSEGV
// handler, which it allows by default).

#include "core/platform/KaCrashHandler.h"
#include "core/runtime/KaBusFaultGuard.h"
#include "core/runtime/KaGuardedMappings.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kalyx::test::ForkResult;
using kalyx::test::modeOf;
using kalyx::test::pathExists;
using kalyx::test::readFile;
using kalyx::test::runInForkedChild;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// The same name stands as a literal in crashFolder(), in the log name pattern and in the expected
// marker texts, so a change here has to be made in those places too.
constexpr const char* kApp = "NeritVpnConsole";
// signalActions() compares the other handlers with that of the first entry, so SIGBUS, which is
// judged by a different rule, must not come first. The test of KA_CRASH_DUMPS expects one word for
// each of these five signals.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
// The C library adds this kernel flag to every action it installs.
constexpr int kRestorerFlag = 0x04000000;

// Formats a time as log names and markers carry it: eight digits, an underscore and six digits,
// such as 20240131_235959. Tests that cut a stamp out of a file name rely on this length of 15.
std::string localStamp(std::time_t when) {
    struct tm local {};
    ::localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
    return text;
}

// Collects the stamps a crash between the two times may carry, with a second of margin at both
// ends: from 100 to 101 gives the stamps of 99, 100, 101 and 102. The child picks its own second,
// so a test can only check that its stamp is in this set.
std::set<std::string> stampsBetween(std::time_t from, std::time_t to) {
    std::set<std::string> stamps;
    for (std::time_t t = from - 1; t <= to + 1; ++t)
        stamps.insert(localStamp(t));
    return stamps;
}

// Sorted because a directory is listed in no set order. Upper case sorts before lower case, so a
// log named "NeritVpnConsole_crash_..." comes before "last_crash.txt", and tests take entries[0]
// as the log. The error code keeps a missing folder from throwing; it gives an empty list.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Child side: the environment of one start of the application.
void prepareEnvironment(const std::string& home, const std::optional<std::string>& crashDumps) {
    ::setenv("HOME", home.c_str(), 1);
    // No value and an empty value are different cases. The variable is removed for the first,
    // since the child would otherwise inherit whatever the test program was started with.
    if (crashDumps)
        ::setenv("KA_CRASH_DUMPS", crashDumps->c_str(), 1);
    else
        ::unsetenv("KA_CRASH_DUMPS");
}

// Child side: "ours" when every crash signal runs a handler with an empty mask: one
// handler that resets on entry and takes no other flag, and for SIGBUS one that takes the
// fault's address (a fault in a guarded shared mapping is repaired, and the action must stay
// for the next); else "other".
std::string signalActions() {
    std::string text;
    // The action of the first signal is the reference: equal handler addresses show that the
    // signals other than SIGBUS share one handler.
    struct sigaction first {};
    ::sigaction(kCrashSignals[0], nullptr, &first);
    for (const int signal : kCrashSignals) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        bool emptyMask = true;
        // Only a result of 0 counts as absent, so a blocked signal and an error from sigismember
        // both make the mask count as not empty.
        for (int other = 1; other <= SIGRTMAX; ++other)
            emptyMask = emptyMask && sigismember(&action.sa_mask, other) == 0;
        // The flags are compared for equality below, so the flag added by the C library has to be
        // taken out first or no action would match.
        const int flags = action.sa_flags & ~kRestorerFlag;
        // For SIGBUS the flags must be SA_SIGINFO alone. With SA_RESETHAND as well, the first
        // repaired fault would put the default action back and the next one would end the process.
        const bool handled = signal == SIGBUS
                                 ? flags == static_cast<int>(SA_SIGINFO) && action.sa_sigaction != nullptr
                                 : action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
                                       action.sa_handler == first.sa_handler && flags == static_cast<int>(SA_RESETHAND);
        // Each word ends in a blank, so five matching signals give "ours ours ours ours ours "
        // with the last blank included.
        text += handled && emptyMask ? "ours " : "other ";
    }
    return text;
}

// Joins the result and five fields with five bars, so one string comparison checks the whole
// report. A failed call that left the report empty reads "false|||||".
std::string reportText(bool result, const KaCrashReport& report) {
    return std::string(result ? "true" : "false") + "|" + report.appName + "|" + report.crashTime + "|" +
           report.crashDir + "|" + report.logPath + "|" + report.dumpPath;
}

// Gives each test a fresh home folder that its children receive as HOME. Handler state ends with
// each child while files stay, so one child can crash and a later one can report it, like two
// starts of the application.
class KaCrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.valid()); }

    std::string crashFolder() const { return home / "KaCrashDumps/NeritVpnConsole"; }

    // Prepares the folder for tests that plant something before the first install. The mode is set
    // separately because create_directories applies the umask. A failed assertion here leaves only
    // this helper, not the calling test.
    void makeCrashFolder() {
        std::filesystem::create_directories(crashFolder());
        ASSERT_EQ(::chmod(crashFolder().c_str(), 0700), 0);
    }

    // Runs one start that ends in a crash. The afterInstall step runs once the handler has been
    // set up and before the signal, which lets a test spoil the folder at a point where install()
    // can no longer react. The returned text reaches the test only if the signal did not end the
    // child.
    ForkResult crashChild(int signal, const std::optional<std::string>& crashDumps = std::string("1"),
                          const std::function<void()>& afterInstall = {}) {
        // A local copy lets the lambda capture the path by value; naming the member inside it
        // would capture the fixture's pointer instead.
        const std::string homePath = home.path();
        return runInForkedChild([=]() -> std::string {
            prepareEnvironment(homePath, crashDumps);
            KaCrashHandler::install(KaString(kApp));
            if (afterInstall)
                afterInstall();
            ::raise(signal);
            return "survived the signal";
        });
    }

    // Runs a later start that asks for the report, one output line per call. Crash dumps are off
    // by default, so these tests also show that a report can be taken without the handler's
    // actions being installed.
    ForkResult takeReportChild(const std::optional<std::string>& crashDumps = std::nullopt, int calls = 1) {
        const std::string homePath = home.path();
        return runInForkedChild([=]() {
            prepareEnvironment(homePath, crashDumps);
            KaCrashHandler::install(KaString(kApp));
            std::string text;
            for (int i = 0; i < calls; ++i) {
                // A new report for each call, so a second call that fills in nothing cannot show
                // fields left by the first.
                KaCrashReport report;
                const bool result = KaCrashHandler::takeLastCrashReport(report);
                text += reportText(result, report) + "\n";
            }
            return text;
        });
    }

    TempDir home;
};

TEST_F(KaCrashHandlerTest, AFatalSignalLeavesALogAndAMarkerAndStillEndsTheProcess) {
    for (const int signal : kCrashSignals) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        // Logs of the previous signal would otherwise remain and break the count of exactly two
        // entries below.
        std::filesystem::remove_all(home / "KaCrashDumps");
        const std::time_t before = ::time(nullptr);

        const ForkResult result = crashChild(signal);

        const std::time_t after = ::time(nullptr);
        // The handler must not turn the crash into a normal exit: the parent has to see the
        // process end by the very signal that was raised.
        ASSERT_FALSE(result.exited) << result.describe();
        EXPECT_EQ(result.signal, signal) << result.describe();

        EXPECT_EQ(modeOf(home / "KaCrashDumps"), 0700u);
        EXPECT_EQ(modeOf(crashFolder()), 0700u);
        const std::vector<std::string> entries = folderEntries(crashFolder());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1], "last_crash.txt");
        std::smatch match;
        const std::regex logName("NeritVpnConsole_crash_(\\d{8}_\\d{6})\\.log");
        ASSERT_TRUE(std::regex_match(entries[0], match, logName)) << entries[0];
        // The stamp in the log's name is checked against the clock here and against the marker's
        // time line below, so both files must use the same one.
        const std::string stamp = match[1];
        EXPECT_TRUE(stampsBetween(before, after).count(stamp)) << stamp << " is not the local time of the crash";

        const std::string logPath = crashFolder() + "/" + entries[0];
        const std::string log = readFile(logPath);
        const std::string firstLine = "NeritVpnConsole crash (signal " + std::to_string(signal) + ")\n";
        EXPECT_EQ(log.substr(0, firstLine.size()), firstLine);
        EXPECT_GT(log.size(), firstLine.size() + 10) << "the backtrace follows the first line";
        // The whole marker is compared, so an additional line, such as one for a dump, would fail
        // the test as well.
        EXPECT_EQ(readFile(crashFolder() + "/last_crash.txt"),
                  "app=NeritVpnConsole\ntime=" + stamp + "\nlog=" + logPath + "\n");
    }
}

TEST_F(KaCrashHandlerTest, TheEnvironmentVariableDecidesWhetherActionsAreInstalled) {
    const struct {
        // Blanks around the value and its case do not matter, so " TRUE " and "\ttrue\n" switch
        // the dumps on. Being non-empty is not enough: "2" leaves them off.
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {std::nullopt, false}, {"", false},   {"0", false}, {"off", false},   {"2", false},
        {"1", true},           {"yes", true}, {"On", true}, {" TRUE ", true}, {"\ttrue\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("KA_CRASH_DUMPS=" + c.value.value_or("(unset)"));
        std::filesystem::remove_all(home / "KaCrashDumps");
        const std::string homePath = home.path();
        const auto value = c.value;

        const ForkResult result = runInForkedChild([=]() {
            prepareEnvironment(homePath, value);
            KaCrashHandler::install(KaString(kApp));
            return signalActions() + "|" + KaCrashHandler::crashDirectory();
        });

        ASSERT_TRUE(result.exited) << result.describe();
        const std::string actions = c.enabled ? "ours ours ours ours ours " : "";
        // With dumps on the exact actions are known. With them off, whatever was in place before
        // stays, which may differ between builds, so the test only requires that none is ours.
        if (c.enabled)
            EXPECT_EQ(result.output, actions + "|" + crashFolder());
        else
            EXPECT_EQ(result.output.find("ours"), std::string::npos) << result.output;
        // The words before the first bar contain no bar themselves, so the rest is the folder. It
        // is reported with dumps off too, as a later start needs it to find an earlier crash.
        EXPECT_EQ(result.output.substr(result.output.find('|') + 1), crashFolder());
        EXPECT_EQ(pathExists(crashFolder()), c.enabled) << "the folder is created only with crash dumps on";
    }
}

TEST_F(KaCrashHandlerTest, ABlankNameInstallsNothing) {
    const std::string homePath = home.path();
    const ForkResult result = runInForkedChild([=]() {
        prepareEnvironment(homePath, "1");
        // The name is trimmed before use, so blanks and tabs alone count as no name even though
        // dumps are switched on.
        KaCrashHandler::install(KaString(" \t "));
        KaCrashReport report;
        const bool taken = KaCrashHandler::takeLastCrashReport(report);
        return signalActions() + "|" + KaCrashHandler::crashDirectory() + "|" + reportText(taken, report);
    });

    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.output.find("ours"), std::string::npos) << result.output;
    // After the actions come a bar, an empty crash folder, another bar and the empty report
    // "false|||||", which together make "||false|||||".
    EXPECT_EQ(result.output.substr(result.output.find('|')), "||false|||||");
    EXPECT_FALSE(pathExists(home / "KaCrashDumps"));
}

TEST_F(KaCrashHandlerTest, TheCrashFolderHasExactlyOneSeparatorBeforeItsName) {
    // HOME may end in nothing, a slash or a backslash, and the result must be the same path. The
    // blanks around "  App " must not reach the folder's name either.
    for (const std::string suffix : {"", "/", "\\"}) {
        const std::string homePath = home.path() + suffix;
        const ForkResult result = runInForkedChild([=]() {
            prepareEnvironment(homePath, std::nullopt);
            KaCrashHandler::install(KaString("  App "));
            return std::string(KaCrashHandler::crashDirectory());
        });
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.output, home.path() + "/KaCrashDumps/App") << "HOME ending in '" << suffix << "'";
    }
}

TEST_F(KaCrashHandlerTest, TakingTheReportReadsTheMarkerLeniently) {
    const std::string folder = crashFolder();
    // The rows fix how lines are read: key and value are trimmed, keys ignore case, the split is
    // at the first equals sign and a later line replaces an earlier one. The application's name
    // comes from install(), so "app=Other" has no effect. The result is true only with a log or a
    // dump path, yet a false result still fills in the time and folder.
    const struct {
        const char* name;
        std::string marker;
        std::string expected; // result|app|time|folder|log|dump
    } cases[] = {
        {"clean", "app=Other\ntime=20240131_235959\nlog=/x/y.log\n",
         "true|NeritVpnConsole|20240131_235959|" + folder + "|/x/y.log|"},
        {"crlf, blanks, capitals", " APP = a \r\n Time = 20240101_000000 \r\nLOG = /x/y.log\r\nDump=/d.dmp \r\n",
         "true|NeritVpnConsole|20240101_000000|" + folder + "|/x/y.log|/d.dmp"},
        {"no log line", "app=NeritVpnConsole\ntime=20240131_235959\n",
         "false|NeritVpnConsole|20240131_235959|" + folder + "||"},
        {"empty values", "log=\ndump=  \n", "false|NeritVpnConsole||" + folder + "||"},
        {"dump only", "dump=/d.dmp", "true|NeritVpnConsole||" + folder + "||/d.dmp"},
        {"later line wins", "log=/first\nlog=/second=with=equals\n",
         "true|NeritVpnConsole||" + folder + "|/second=with=equals|"},
        {"junk", "no equals here\n=value without key\n\n", "false|NeritVpnConsole||" + folder + "||"},
    };
    makeCrashFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each row because taking the report removes the marker, even when the
        // result is false.
        ASSERT_TRUE(writeFile(folder + "/last_crash.txt", c.marker));

        // The two calls share one process and one install, so the empty second report shows that
        // the marker was consumed and that nothing was kept in memory.
        const ForkResult result = takeReportChild(std::nullopt, 2);

        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.output, c.expected + "\nfalse|||||\n") << "the second call finds no marker";
        EXPECT_FALSE(pathExists(folder + "/last_crash.txt"));
    }
}

TEST_F(KaCrashHandlerTest, TheReportOfACrashPointsToItsLog) {
    const ForkResult crash = crashChild(SIGSEGV);
    ASSERT_EQ(crash.signal, SIGSEGV) << crash.describe();
    const std::vector<std::string> entries = folderEntries(crashFolder());
    ASSERT_EQ(entries.size(), 2u);

    const ForkResult result = takeReportChild(std::string("1"));

    ASSERT_TRUE(result.exited) << result.describe();
    // Skips the prefix and takes the 15 characters of the stamp:
    // "NeritVpnConsole_crash_20240131_235959.log" gives "20240131_235959".
    const std::string stamp = entries[0].substr(std::string("NeritVpnConsole_crash_").size(), 15);
    EXPECT_EQ(result.output,
              "true|NeritVpnConsole|" + stamp + "|" + crashFolder() + "|" + crashFolder() + "/" + entries[0] + "|\n");
    EXPECT_EQ(folderEntries(crashFolder()), std::vector<std::string>{entries[0]}) << "the log is kept";
}

TEST_F(KaCrashHandlerTest, NothingToReportWithoutAMarkerOrBeforeInstall) {
    makeCrashFolder();
    const ForkResult withoutMarker = takeReportChild();
    ASSERT_TRUE(withoutMarker.exited) << withoutMarker.describe();
    EXPECT_EQ(withoutMarker.output, "false|||||\n");

    // A usable marker is put in place, so an empty report from the next child can only come from
    // install() not having been called.
    ASSERT_TRUE(writeFile(crashFolder() + "/last_crash.txt", "log=/x.log\n"));
    const ForkResult beforeInstall = runInForkedChild([]() {
        KaCrashReport report;
        const bool taken = KaCrashHandler::takeLastCrashReport(report);
        return reportText(taken, report) + "|" + KaCrashHandler::crashDirectory();
    });
    ASSERT_TRUE(beforeInstall.exited) << beforeInstall.describe();
    // Five bars belong to the empty report and the sixth stands before the empty crash folder.
    EXPECT_EQ(beforeInstall.output, "false||||||");
    EXPECT_TRUE(pathExists(crashFolder() + "/last_crash.txt"));
}

// A bus error in a guarded shared mapping (another process shrank the object) is no crash:
// the process reads zeros and goes on, and no crash files are written. One anywhere else
// is a crash as before. Either way, whether the crash handler or the mapping guard took
// the signal first.
TEST_F(KaCrashHandlerTest, ABusFaultIsACrashOnlyOutsideAGuardedMapping) {
    // Both orders are covered because whichever is installed second replaces the first one's
    // SIGBUS action, and the two still have to reach the same outcome.
    const struct {
        const char* name;
        bool guardFirst;
        bool guarded;
    } cases[] = {
        {"crash handler first, guarded", false, true},
        {"guard first, guarded", true, true},
        {"crash handler first, unguarded", false, false},
        {"guard first, unguarded", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / "KaCrashDumps");
        const std::string homePath = home.path();
        const ForkResult result = runInForkedChild([&c, homePath]() -> std::string {
            prepareEnvironment(homePath, "1");
            const long pageSize = ::sysconf(_SC_PAGESIZE);
            // An anonymous memory object stands for one shared with another process; shrinking it
            // from here causes the same fault as if the other side had done it.
            const int fd = ::memfd_create("shared", MFD_CLOEXEC);
            if (fd < 0 || ::ftruncate(fd, pageSize) != 0)
                return "no object";
            void* mapped =
                ::mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped == MAP_FAILED)
                return "no mapping";
            // The range is registered before the object shrinks, since the guard has to know the
            // mapping when the fault arrives.
            if (c.guarded)
                KaGuardedMappings::add(mapped, static_cast<std::size_t>(pageSize), "/object");
            if (c.guardFirst)
                KaBusFaultGuard::install();
            KaCrashHandler::install(KaString(kApp));
            if (!c.guardFirst)
                KaBusFaultGuard::install();
            // Stores 1 while the object still has its full page, so a later 0 cannot be mistaken
            // for old content. Cutting the length to 0 then puts the page wholly beyond the
            // object's end, where the next access raises SIGBUS. The volatile access keeps the
            // compiler from dropping the store or reusing its value.
            static_cast<volatile unsigned char*>(mapped)[0] = 1;
            (void)!::ftruncate(fd, 0);
            return "read " + std::to_string(static_cast<volatile unsigned char*>(mapped)[0]);
        });
        if (c.guarded) {
            ASSERT_TRUE(result.exited) << result.describe();
            EXPECT_EQ(result.output, "read 0");
            EXPECT_FALSE(pathExists(crashFolder() + "/last_crash.txt"));
        } else {
            EXPECT_EQ(result.signal, SIGBUS) << result.describe();
            const std::string marker = readFile(crashFolder() + "/last_crash.txt");
            // The time and log name vary from run to run, so only the fixed parts of the marker
            // are looked for.
            EXPECT_NE(marker.find("app=NeritVpnConsole\n"), std::string::npos) << marker;
            EXPECT_NE(marker.find("\nlog="), std::string::npos) << marker;
        }
    }
}

TEST_F(KaCrashHandlerTest, AnUnusableCrashFolderStillLetsTheProcessDieByItsSignal) {
    // HOME is a file: no folder of the user's own can hold crash files, so there is no
    // crash folder at all (and no handler to write into one).
    ASSERT_TRUE(writeFile(home / "file", "x"));
    const std::string fileHome = home / "file";
    // The runtime folder is the second choice when the home cannot be used, so its variable is
    // removed; otherwise the crash folder could be placed there and not be empty.
    const ForkResult noFolder = runInForkedChild([=]() -> std::string {
        prepareEnvironment(fileHome, "1");
        ::unsetenv("XDG_RUNTIME_DIR");
        KaCrashHandler::install(KaString(kApp));
        return std::string(KaCrashHandler::crashDirectory());
    });
    ASSERT_TRUE(noFolder.exited) << noFolder.describe();
    EXPECT_EQ(noFolder.output, "");
    EXPECT_EQ(readFile(fileHome), "x");

    // The folder disappears after installation.
    const std::string folder = crashFolder();
    // The handler has to cope with a path that was valid at install and is gone at the crash: it
    // must neither recreate the folder nor keep the process from ending.
    const ForkResult removed = crashChild(SIGSEGV, std::string("1"), [=]() { std::filesystem::remove_all(folder); });
    EXPECT_EQ(removed.signal, SIGSEGV) << removed.describe();
    EXPECT_FALSE(pathExists(folder));

    // The folder is replaced by a file after installation.
    const ForkResult replaced = crashChild(SIGABRT, std::string("1"), [=]() {
        // A file now stands where the folder was, so nothing can be created beneath it, and its
        // content must come through the crash unchanged.
        std::filesystem::remove_all(folder);
        writeFile(folder, "not a folder");
    });
    EXPECT_EQ(replaced.signal, SIGABRT) << replaced.describe();
    EXPECT_EQ(readFile(folder), "not a folder");
}

TEST_F(KaCrashHandlerTest, AnUnwritableCrashFolderStillLetsTheProcessDieByItsSignal) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "needs a normal account: permissions do not stop root from writing";
    const std::string folder = crashFolder();
    // Mode 0500 still lets the owner enter and list the folder but not create files in it, so the
    // log and marker cannot be opened for writing.
    const ForkResult result = crashChild(SIGSEGV, std::string("1"), [=]() { ::chmod(folder.c_str(), 0500); });
    ::chmod(folder.c_str(), 0700);

    EXPECT_EQ(result.signal, SIGSEGV) << result.describe();
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(KaCrashHandlerTest, AFolderOwnedByAnotherUserIsNotUsed) {
    makeCrashFolder();
    ASSERT_TRUE(writeFile(crashFolder() + "/last_crash.txt", "log=/planted.log\n"));
    // Picks an account other than the current one, even when the tests already run as 65534.
    const uid_t otherUser = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(crashFolder().c_str(), otherUser, otherUser) != 0)
        GTEST_SKIP() << "needs root: giving the folder to another user";

    const std::string homePath = home.path();
    const ForkResult seen = runInForkedChild([=]() {
        prepareEnvironment(homePath, "1");
        ::unsetenv("XDG_RUNTIME_DIR");
        KaCrashHandler::install(KaString(kApp));
        return std::string(KaCrashHandler::crashDirectory());
    });
    ASSERT_TRUE(seen.exited) << seen.describe();
    EXPECT_EQ(seen.output, "") << "no crash folder where another account's stands";
    // Nothing may be added to or removed from the other account's folder, and the planted marker
    // must keep its content.
    EXPECT_EQ(folderEntries(crashFolder()), std::vector<std::string>{"last_crash.txt"});
    EXPECT_EQ(readFile(crashFolder() + "/last_crash.txt"), "log=/planted.log\n");

    // Repeated with crash dumps off, because reading a marker must respect the folder's owner just
    // as writing does.
    const ForkResult report = takeReportChild();
    ASSERT_TRUE(report.exited) << report.describe();
    EXPECT_EQ(report.output, "false|||||\n");
    EXPECT_TRUE(pathExists(crashFolder() + "/last_crash.txt"));
}

TEST_F(KaCrashHandlerTest, LinksPlantedInTheCrashFolderAreNeverWrittenThrough) {
    makeCrashFolder();
    const std::string victim = home / "victim";
    ASSERT_TRUE(writeFile(victim, "untouched"));
    ASSERT_EQ(::symlink(victim.c_str(), (crashFolder() + "/last_crash.txt").c_str()), 0);
    const std::time_t now = ::time(nullptr);
    // The log's name depends on the second of the crash, which is not known yet, so links are laid
    // for 32 names, from one second before now to 30 seconds after. The crash is expected to fall
    // within that time.
    for (std::time_t t = now - 1; t <= now + 30; ++t) {
        const std::string log = crashFolder() + "/NeritVpnConsole_crash_" + localStamp(t) + ".log";
        ::symlink(victim.c_str(), log.c_str());
    }

    const ForkResult crash = crashChild(SIGSEGV);

    EXPECT_EQ(crash.signal, SIGSEGV) << crash.describe();
    EXPECT_EQ(readFile(victim), "untouched");
    struct stat status {};
    // lstat looks at the entry itself and not at a link's target, so a regular file here means
    // that the link was replaced and not followed.
    ASSERT_EQ(::lstat((crashFolder() + "/last_crash.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_NE(readFile(crashFolder() + "/last_crash.txt").find("log="), std::string::npos);
}

TEST_F(KaCrashHandlerTest, AMarkerThatIsALinkIsNotRead) {
    makeCrashFolder();
    const std::string target = home / "target";
    // The target holds a marker that would give a true result if it were read, so the empty report
    // below shows that the link itself was refused.
    ASSERT_TRUE(writeFile(target, "log=/x.log\n"));
    ASSERT_EQ(::symlink(target.c_str(), (crashFolder() + "/last_crash.txt").c_str()), 0);

    const ForkResult report = takeReportChild();

    ASSERT_TRUE(report.exited) << report.describe();
    EXPECT_EQ(report.output, "false|||||\n");
    EXPECT_EQ(readFile(target), "log=/x.log\n");
}

} // namespace
