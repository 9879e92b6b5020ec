/*
 * Exercises the console's crash option, its start-up failure files, its report boxes and its
 * marker parser. Tests that end the process or depend on HOME run the program entry in a forked
 * child with a scratch home, then judge it by the wait status and the files left below that home.
 * The parser is tested on plain text, and the marker file functions run inside the test process,
 * where a fixture points them at a scratch folder and resets them afterwards. A marker is written
 * by one run and consumed by a later one, so several tests check both what was written and that a
 * second read finds nothing.
 */
#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnStartupFailureFiles.h"

#include "core/types/KaDebug.h"

#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Owns a scratch folder from construction to destruction. Pass it by reference: a copy would
// delete the same folder when it goes out of scope, while the original still needs it.
struct TempHome {
    fs::path path;
    TempHome() { path = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_crash"); }
    ~TempHome() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would terminate the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Every file of that name anywhere below the home.
    std::vector<fs::path> find(const std::string& name) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (entry.path().filename() == name)
                found.push_back(entry.path());
        return found;
    }
    // Start-up log names vary after a fixed beginning, so they are looked up by prefix; rfind with
    // position 0 matches only at the start of the name.
    std::vector<fs::path> findPrefix(const std::string& prefix) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(entry.path());
        return found;
    }
};

// A file that can't be opened gives an empty string rather than an error, so a missing file shows
// up as a failed text check in the caller.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs body in a forked child whose HOME is home; answers the raw wait status.
int runInChild(const TempHome& home, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // HOME changes only in the child, so the test process keeps its own. Leaving through _exit
    // skips stack unwinding and exit handlers; otherwise the child's copy of TempHome could delete
    // the folder before the parent has looked into it.
    if (pid == 0) {
        ::setenv("HOME", home.path.c_str(), 1);
        ::_exit(body());
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means wait again.
    // Callers must decode the result with WIFSIGNALED or WIFEXITED before reading a signal or an
    // exit code from it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The program entry with the given arguments; run answers 7 when reached.
int runMain(
    std::vector<const char*> arguments, const std::function<int()>& run = [] { return 7; }) {
    // The program name takes slot 0, so argc counts it: one argument such as --verbose gives argc
    // 2 and an argv of three pointers, the last being the null terminator, which argc leaves out.
    arguments.insert(arguments.begin(), "neritvpn-console");
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    return neritVpnConsoleMain(static_cast<int>(arguments.size()), argv.data(), [&](int, char**) { return run(); });
}

} // namespace

// The match is case-sensitive and covers the whole argument, so a prefix, a leading space or an
// added =1 doesn't count. Null is accepted as input and answers false.
TEST(NeritVpnConsoleCrashTestOption, OnlyTheThreeExactSpellingsCount) {
    const struct {
        const char* argument;
        bool crashes;
    } cases[] = {
        {"-crash_test", true},
        {"--crash-test", true},
        {"--crash-handler-smoke", true},
        {"--crash_test", false},
        {"-crash-test", false},
        {"--Crash-Test", false},
        {"--crash-test=1", false},
        {" --crash-test", false},
        {"--crash-handler_smoke", false},
        {"", false},
        {nullptr, false},
        {"--crash-tes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neritVpnConsoleIsCrashTestOption(c.argument), c.crashes) << (c.argument ? c.argument : "(null)");
}

TEST(NeritVpnConsoleMain, CrashOptionDiesBySegfaultBeforeLaterArgumentsAndLeavesACrashMarker) {
    TempHome home;
    // The option sits behind an unrelated argument to show that it is found at any position, not
    // just the first. Had the run callback been reached, the child would have exited with 7
    // instead of dying by a signal.
    const int status = runInChild(home, [] { return runMain({"--verbose", "--crash-test", "-crash_test"}); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(home.find("last_crash.txt").size(), 1u);
    // A deliberate crash is not a start-up failure, so only the crash marker may exist here; an
    // abort, by contrast, leaves both.
    EXPECT_TRUE(home.find("last_startup_failure.txt").empty());
}

TEST(NeritVpnConsoleMain, NearMissesRunTheConsole) {
    TempHome home;
    const int status = runInChild(home, [] { return runMain({"--crash_test", "--CRASH-TEST", "--crash-test=yes"}); });
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 7 comes only from the default run callback, so it proves that the entry passed
    // these arguments by and reached the console.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(home.find("last_crash.txt").empty());
}

// Covers three ways out of run: a standard exception, whose text is trimmed; a thrown int, which
// has no text; and a message of blanks only, which trims to nothing and gets a different fallback
// from the int.
TEST(NeritVpnConsoleMain, EscapedExceptionsBecomeAnOpeningFailureAndExitOne) {
    const struct {
        std::function<int()> run;
        const char* messageLine;
    } cases[] = {
        {[]() -> int { throw std::runtime_error("  Unable to connect to the X server.  "); },
         "message=Unable to connect to the X server."},
        {[]() -> int { throw 42; }, "message=Unknown startup exception"},
        {[]() -> int { throw std::runtime_error("   "); }, "message=Unknown startup failure"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const int status = runInChild(home, [&] { return runMain({}, c.run); });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const auto markers = home.find("last_startup_failure.txt");
        ASSERT_EQ(markers.size(), 1u);
        const std::string marker = readAll(markers[0]);
        // The newlines on both sides require a whole line, so a longer stage name that merely
        // contains this one would not pass.
        EXPECT_NE(marker.find("\nstage=opening\n"), std::string::npos) << marker;
        EXPECT_NE(marker.find(std::string("\n") + c.messageLine + "\n"), std::string::npos) << marker;
        const auto logs = home.findPrefix("NeritVpnConsole_startup_");
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = readAll(logs[0]);
        EXPECT_EQ(log.rfind("NeritVpnConsole startup failure\ntime=", 0), 0u) << log;
        // The marker must name the very log file found on disk, since the later report takes its
        // log path from the marker.
        EXPECT_NE(marker.find("log=" + logs[0].string() + "\n"), std::string::npos);
        struct stat status2 {};
        ASSERT_EQ(::stat(markers[0].c_str(), &status2), 0);
        // The mask drops the file type bits that st_mode also holds, leaving the permissions to
        // compare.
        EXPECT_EQ(status2.st_mode & 0777, 0600u);
    }
}

// The default terminate handler itself calls abort, so the separate stage names matter: a
// terminate must be recorded as such and not as an abort. In both cases the process finally dies
// by SIGSEGV, not SIGABRT.
TEST(NeritVpnConsoleMain, TerminateAndAbortLeaveBothMarkersAndDieBySegfault) {
    const struct {
        std::function<int()> run;
        const char* stageLine;
        const char* messageLine;
    } cases[] = {
        {[]() -> int { std::abort(); }, "stage=abort", "message=Abort signal raised"},
        {[]() -> int { std::terminate(); }, "stage=terminate", "message=Unhandled termination"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const int status = runInChild(home, [&] { return runMain({}, c.run); });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(home.find("last_crash.txt").size(), 1u);
        const auto markers = home.find("last_startup_failure.txt");
        ASSERT_EQ(markers.size(), 1u);
        const std::string marker = readAll(markers[0]);
        EXPECT_NE(marker.find(std::string(c.stageLine) + "\n"), std::string::npos) << marker;
        EXPECT_NE(marker.find(std::string(c.messageLine) + "\n"), std::string::npos) << marker;
    }
}

// Every file the console keeps in its crash folder is the user's alone, as the rest of what
// it keeps: the runtime log (one an earlier version left open to others too), the crash
// log and its marker, the start-up failure log and its marker.
TEST(NeritVpnConsoleMain, EveryFileOfTheCrashFolderIsTheUsersAlone) {
    TempHome home;
    const fs::path folder = home.path / "KaCrashDumps" / "NeritVpnConsole";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path runtimeLog = folder / "NeritVpnConsole_runtime.log";
    std::ofstream(runtimeLog) << "an earlier version's line\n";
    // The log exists beforehand with wider permissions, so creating new files with a narrow mode
    // is not enough to pass; the run has to tighten this one too.
    fs::permissions(runtimeLog, static_cast<fs::perms>(0644), fs::perm_options::replace);
    const int status = runInChild(home, [] {
        return runMain({}, []() -> int {
            KaDebug::instance().logMessage(KaDebugContext{__FILE__, __LINE__, "run", KaDebugLevel::Error, "test"},
                                           "a line of this run");
            std::abort();
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        names.push_back(name);
        const auto mode = static_cast<unsigned>(entry.status().permissions() & fs::perms::mask);
        EXPECT_EQ(mode, 0600u) << name;
    }
    std::sort(names.begin(), names.end());
    // Counts names with the given start and end. The size check comes first because the
    // subtraction after it would wrap around for a name shorter than the suffix, and compare would
    // then throw. It also stops prefix and suffix from overlapping: a crash log needs at least 22
    // + 4 characters. An empty suffix makes this a pure prefix match.
    const auto named = [&names](const std::string& prefix, const std::string& suffix) {
        return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
            return name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    };
    EXPECT_EQ(named("NeritVpnConsole_runtime.log", ""), 1);
    EXPECT_EQ(named("NeritVpnConsole_crash_", ".log"), 1);
    EXPECT_EQ(named("last_crash.txt", ""), 1);
    EXPECT_EQ(named("NeritVpnConsole_startup_", ".log"), 1);
    EXPECT_EQ(named("last_startup_failure.txt", ""), 1);
    // Shows that the run logged into the existing file, so the mode checked above belongs to a log
    // really in use.
    EXPECT_NE(readAll(runtimeLog).find("a line of this run"), std::string::npos) << readAll(runtimeLog);
}

// With both markers present the starts show the crash box, then the failure box, then nothing.
TEST(NeritVpnConsoleReport, CrashReportFirstThenStartupFailureThenNothing) {
    TempHome home;
    ASSERT_TRUE(WIFSIGNALED(runInChild(home, [] { return runMain({}, []() -> int { std::abort(); }); })));
    // Each call is a fresh child on the same home, so only the files on disk carry over from one
    // start to the next. The exit code tells the result: 0 for no report, 1 for the crash box, 2
    // for the failure box and 3 for a box with unexpected content.
    auto nextBox = [&] {
        return runInChild(home, [] {
            neritVpnConsoleInstallCrashHandling();
            NeritVpnConsoleReportBox box;
            if (!neritVpnConsoleTakePendingReport(box))
                return 0;
            if (box.title == "NERIT VPN Console crash report" && box.icon == 2 &&
                box.text == "The previous NERIT VPN Console session ended unexpectedly." &&
                box.informativeText.startsWith("Time: ") && box.informativeText.find("\nLog: ") != KaString::npos)
                return 1;
            if (box.title == "NERIT VPN Console startup failure" && box.icon == 3 &&
                box.text == "The previous NERIT VPN Console launch failed during opening." &&
                box.informativeText.find("\nStage: abort\nReason: Abort signal raised\nLog: ") != KaString::npos)
                return 2;
            return 3;
        });
    };
    // Taking a report uses it up, and one start shows at most one box. The single abort above left
    // two markers, hence 1, then 2, then 0.
    for (int expected : {1, 2, 0}) {
        const int status = nextBox();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expected);
    }
}

// Keys ignore case and surrounding blanks, and a line splits at its first equals sign, so
// message=x=y keeps x=y as its value. Lines with no equals sign, an empty key or an unknown key
// are skipped, and a field that never appears stays empty.
TEST(NeritVpnStartupMarker, ParsesKeysLooselyAndKeepsTheLastOfARepeat) {
    const struct {
        const char* text;
        NeritVpnStartupFailureRecord expected;
    } cases[] = {
        {"time=1\nstage=abort\nmessage=boom\nlog=/x.log\n", {"1", "abort", "boom", "/x.log"}},
        {"  MESSAGE  =  spaced out  \n", {"", "", "spaced out", ""}},
        {"message=a\nmessage=b\nnoise\n=lonely\nother=1\nlog=\n", {"", "", "b", ""}},
        {"message=x=y\r\n", {"", "", "x=y", ""}},
        {"", {}},
        {"\x01\x02garbage\xff", {}},
    };
    for (const auto& c : cases) {
        const NeritVpnStartupFailureRecord record = neritVpnParseStartupMarker(c.text);
        EXPECT_EQ(record.time, c.expected.time) << c.text;
        EXPECT_EQ(record.stage, c.expected.stage) << c.text;
        EXPECT_EQ(record.message, c.expected.message) << c.text;
        EXPECT_EQ(record.log, c.expected.log) << c.text;
    }
}

class NeritVpnStartupFiles : public ::testing::Test {
protected:
    // The folder is handed over with a trailing slash, which the marker and log paths must not
    // double. This setting lives in the test process and outlasts a test, so TearDown clears it
    // before the home member is destroyed and its folder removed.
    void SetUp() override { neritVpnStartupFailurePrepare(KaString(home.path.string() + "/")); }
    void TearDown() override { neritVpnStartupFailurePrepare(KaString()); }
    fs::path marker() const { return home.path / "last_startup_failure.txt"; }
    TempHome home;
};

TEST_F(NeritVpnStartupFiles, BlankStageAndMessageGetFallbacksAndNoDoubleSlash) {
    neritVpnConsolePersistStartupFailure("", "   ");
    EXPECT_EQ(neritVpnStartupMarkerPath(), KaString(marker().string()));
    const std::string text = readAll(marker());
    EXPECT_NE(text.find("\nstage=startup\nmessage=Unknown startup failure\nlog=" + home.path.string() +
                        "/NeritVpnConsole_startup_"),
              std::string::npos)
        << text;
    NeritVpnStartupFailureRecord record;
    ASSERT_TRUE(neritVpnTakeStartupMarker(record));
    EXPECT_EQ(record.stage, "startup");
    // The time depends on the clock, so only its length is pinned.
    EXPECT_EQ(record.time.size(), 15u);
    EXPECT_FALSE(fs::exists(marker()));
    // The first take deleted the marker, so a second one must report that there is nothing.
    EXPECT_FALSE(neritVpnTakeStartupMarker(record));
}

TEST_F(NeritVpnStartupFiles, NonRegularMarkersAreRemovedUnreadAndNeverBlock) {
    const fs::path target = home.path / "elsewhere.txt";
    std::ofstream(target) << "message=from a link\n";
    // A directory, a FIFO and a symbolic link take turns at the marker path. Opening a FIFO for
    // reading normally waits for a writer, so a careless read would hang the test here. Each maker
    // needs the path free, so it also relies on the previous round's removal.
    const std::vector<std::function<void()>> makers = {
        [&] { fs::create_directory(marker()); },
        [&] { ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0); },
        [&] { fs::create_symlink(target, marker()); },
    };
    for (const auto& make : makers) {
        make();
        NeritVpnStartupFailureRecord record;
        EXPECT_FALSE(neritVpnTakeStartupMarker(record));
        // symlink_status looks at the link itself; a plain exists would follow it and miss a link
        // left dangling.
        EXPECT_FALSE(fs::exists(fs::symlink_status(marker())));
    }
    // Removing the marker must remove the link, not the file it points to.
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(NeritVpnStartupFiles, WriterNeverFollowsALinkAndAHugeMarkerIsReadOnlyInPart) {
    const fs::path target = home.path / "victim.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, marker());
    neritVpnConsolePersistStartupFailure("abort", "x");
    EXPECT_EQ(readAll(target), "keep");
    // Clears the path whether or not the link is still there, so the stream below creates a
    // regular file instead of writing through to the target.
    fs::remove(marker());

    // The second message starts after 14 + 204800 + 1 bytes. The last of a repeated key wins, so a
    // full read would give "beyond the limit"; getting "first" shows that reading stopped before
    // that point.
    std::string huge = "message=first\n" + std::string(200 * 1024, 'a') + "\nmessage=beyond the limit\n";
    std::ofstream(marker(), std::ios::binary) << huge;
    NeritVpnStartupFailureRecord record;
    ASSERT_TRUE(neritVpnTakeStartupMarker(record));
    EXPECT_EQ(record.message, "first");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(NeritVpnStartupFiles, AFolderOfAnotherOwnerGetsNothing) {
    // Only root can give a folder away. Root also ignores permission bits, so a marker missing
    // afterwards comes from a check of the owner and not from a refused write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: handing the folder to another user";
    ASSERT_EQ(::chown(home.path.c_str(), 65534, 65534), 0);
    neritVpnConsolePersistStartupFailure("opening", "x");
    EXPECT_FALSE(fs::exists(marker()));
    ASSERT_EQ(::chown(home.path.c_str(), 0, 0), 0);
}
