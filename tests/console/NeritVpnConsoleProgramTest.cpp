// The console program as a child process with a temporary HOME: without an X server, and
// on the private Xvfb ended by SIGTERM.
#include "console/NeritVpnConsoleRun.h"

#include "support/KaTestPrivateFolders.h"
#include "support/KaXvfbServer.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_program_test {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using neritvpn::test::trackConsole;

struct ProgramRun {
    pid_t pid = -1;
    int output = -1;

    // Starts the program (or another build of it, with its options) with HOME set and
    // DISPLAY set (or removed when empty); with closeStandard, with descriptors 0, 1 and 2
    // closed (nothing of its output is read then).
    ProgramRun(const fs::path& home, const std::string& display, const char* program = NERITVPN_CONSOLE_PROGRAM,
               std::vector<std::string> options = {}, const std::string& domain = {}, bool closeStandard = false) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        options.insert(options.begin(), program);
        std::vector<char*> argv;
        for (std::string& word : options)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            close(pipeFds[0]);
            if (closeStandard) {
                close(pipeFds[1]);
                for (int standard = 0; standard <= 2; ++standard)
                    close(standard);
            }
            setenv("HOME", home.c_str(), 1);
            // The one-console lock lives there: parallel runs are separate sessions.
            setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            if (!domain.empty())
                setenv("NERITVPN_IPC_DOMAIN", domain.c_str(), 1);
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            execv(program, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        output = pipeFds[0];
    }
    ~ProgramRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }
    // The exit code, or -signal; -1000 when it did not end in time.
    int wait(std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1000;
    }
    std::string readOutput() {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(output, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }
};

struct TempHome {
    fs::path path;
    TempHome() { path = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_program"); }
    ~TempHome() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path crashFolder() const { return path / "KaCrashDumps" / "NeritVpnConsole"; }
    fs::path marker() const { return crashFolder() / "last_startup_failure.txt"; }
    // A start-up failure left by an earlier run, so that this one puts up its box.
    void leaveStartupFailure() const {
        fs::create_directories(crashFolder());
        fs::permissions(crashFolder(), fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(marker()) << "time=20260101_000000\nstage=opening\nmessage=Earlier failure\nlog=\n";
        fs::permissions(marker(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
};

// True once a window with that title is mapped on the display.
bool windowShown(const std::string& display, const std::string& title) {
    const std::string command =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The real program in a domain of the test's own (never the production one), tracked.
struct DomainProgramRun {
    ka::ipc::test::IpcTestDomain domain;
    ProgramRun run;
    DomainProgramRun(const fs::path& home, const std::string& display)
        : run(home, display, NERITVPN_CONSOLE_PROGRAM, {}, domain.name().toStdString()) {
        trackConsole(domain, run.pid);
    }
};

} // namespace

TEST(NeritVpnConsoleProgram, WithoutAnXServerItExitsOneAndLeavesTheRecord) {
    TempHome home;
    {
        DomainProgramRun program(home.path, "");
        EXPECT_EQ(program.run.wait(), 1);
        // One line says why, for whoever started it from a terminal.
        EXPECT_EQ(program.run.readOutput(), "Cannot connect to the X display.\n");
    }
    const fs::path marker = home.crashFolder() / "last_startup_failure.txt";
    ASSERT_TRUE(fs::exists(marker));
    std::stringstream text;
    text << std::ifstream(marker).rdbuf();
    EXPECT_NE(text.str().find("\nstage=opening\nmessage=Unable to connect to the X server.\n"), std::string::npos)
        << text.str();
}

// --help (or -h) prints the usage with the environment variables the console reads and ends
// with status 0, on a display too: no window opens, nothing is written into the home.
TEST(NeritVpnConsoleProgram, HelpPrintsTheUsageAndTheEnvironmentAndEndsWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        TempHome home;
        ProgramRun run(home.path, server.display(), NERITVPN_CONSOLE_PROGRAM, {option});
        EXPECT_EQ(run.wait(), 0);
        const std::string text = run.readOutput();
        EXPECT_EQ(text, neritVpnConsoleUsageText().toStdString());
        EXPECT_EQ(text.rfind("Usage: neritvpn-console", 0), 0u) << text;
        for (const char* variable : {"DISPLAY", "HOME", "XDG_RUNTIME_DIR", "NERITVPN_IPC_DOMAIN", "KA_IPC_SHM_PREFIX",
                                     "KA_IPC_SHM_MODE", "KA_LOGGING_RULES", "KA_DEBUG_RULES", "KA_WIDGET_PERF_TRACE"})
            EXPECT_NE(text.find(variable), std::string::npos) << variable;
        EXPECT_FALSE(windowShown(server.display(), "NERIT VPN"));
        EXPECT_TRUE(fs::is_empty(home.path)) << "the usage wrote into the home";
    }
}

// A word the console does not know (a mistyped option, a near miss of a crash-test option, a
// stray argument) is refused as a command-line program refuses it: the word on standard
// error, then the usage, status 2, on a display too, with no window opened and nothing
// written into the home, whatever else the line holds. The options it knows stay its own: a
// crash-test option still ends it by SIGSEGV with its crash marker.
TEST(NeritVpnConsoleProgram, AWordItDoesNotKnowIsRefusedWithTheUsageAndStatusTwo) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    const struct {
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {{"--versio"}, "neritvpn-console: unknown option '--versio'"},
        {{"-x"}, "neritvpn-console: unknown option '-x'"},
        {{"--help=1"}, "neritvpn-console: unknown option '--help=1'"},
        {{"--crash_test"}, "neritvpn-console: unknown option '--crash_test'"},
        {{"--help", "--versio"}, "neritvpn-console: unknown option '--versio'"},
        {{"settings.json"}, "neritvpn-console: unexpected argument 'settings.json'"},
        {{"-"}, "neritvpn-console: unexpected argument '-'"},
        {{""}, "neritvpn-console: unexpected argument ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempHome home;
        ProgramRun run(home.path, server.display(), NERITVPN_CONSOLE_PROGRAM, c.words);
        EXPECT_EQ(run.wait(), 2);
        EXPECT_EQ(run.readOutput(), std::string(c.said) + "\n\n" + neritVpnConsoleUsageText().toStdString());
        EXPECT_FALSE(windowShown(server.display(), "NERIT VPN"));
        EXPECT_TRUE(fs::is_empty(home.path)) << "a refused command line wrote into the home";
    }
    TempHome home;
    ProgramRun crash(home.path, server.display(), NERITVPN_CONSOLE_PROGRAM, {"--crash-test"});
    EXPECT_EQ(crash.wait(), -SIGSEGV) << crash.readOutput();
    EXPECT_TRUE(fs::exists(home.crashFolder() / "last_crash.txt"));
}

// Its windows' closing line is said once, in the log's debug channel: on standard output
// only when the logging rules ask for the main window's debug lines, and in the runtime log.
TEST(NeritVpnConsoleProgram, OnTheXServerSigtermEndsItWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    for (const bool debug : {false, true}) {
        TempHome home;
        if (debug)
            setenv("KA_LOGGING_RULES", "ka.gui.windows.mainwindow.debug=on", 1);
        DomainProgramRun program(home.path, server.display());
        unsetenv("KA_LOGGING_RULES");
        ProgramRun& run = program.run;
        // Up and in its loop once a window shows: without an agent, the loading window.
        ASSERT_TRUE(waitFor([&] { return windowShown(server.display(), "NERIT VPN"); })) << "no window came up";
        kill(run.pid, SIGTERM);
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(countOf(run.readOutput(), "MainWindow is being deleted."), debug ? 1 : 0) << debug;
        std::stringstream log;
        log << std::ifstream(home.crashFolder() / "NeritVpnConsole_runtime.log").rdbuf();
        EXPECT_EQ(countOf(log.str(), "MainWindow is being deleted."), debug ? 1 : 0) << debug;
        EXPECT_FALSE(fs::exists(home.crashFolder() / "last_startup_failure.txt"));
    }
}

// Started with descriptors 0, 1 and 2 closed, as a careless launcher may start it: the
// console's own files (its lock, its show channel) do not take their numbers, so its
// output and closing lines never land in them. Each standard descriptor is /dev/null.
TEST(NeritVpnConsoleProgram, StartedWithClosedStandardDescriptorsItsLockAndShowChannelStayItsOwn) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    TempHome home;
    ka::ipc::test::IpcTestDomain domain;
    ProgramRun run(home.path, server.display(), NERITVPN_CONSOLE_PROGRAM, {}, domain.name().toStdString(), true);
    trackConsole(domain, run.pid);
    ASSERT_TRUE(waitFor([&] { return windowShown(server.display(), "NERIT VPN"); })) << "no window came up";
    for (int standard = 0; standard <= 2; ++standard) {
        std::error_code error;
        const fs::path target =
            fs::read_symlink("/proc/" + std::to_string(run.pid) + "/fd/" + std::to_string(standard), error);
        EXPECT_EQ(target, "/dev/null") << "descriptor " << standard << " " << error.message();
    }
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    // Nothing meant for standard output went into a lock: each holds the display it said.
    int locks = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.path)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".lock")
            continue;
        ++locks;
        std::stringstream text;
        text << std::ifstream(entry.path()).rdbuf();
        EXPECT_EQ(text.str(), "display=" + server.display() + "\n") << entry.path();
    }
    EXPECT_GT(locks, 0);
}

// SIGTERM with the report box up: the box ends, its parked task finishes, and nothing is
// left behind for the leak checker (which would change the exit code).
TEST(NeritVpnConsoleProgram, SigtermWithTheReportBoxUpEndsWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    TempHome home;
    home.leaveStartupFailure();
    DomainProgramRun program(home.path, server.display());
    ProgramRun& run = program.run;
    ASSERT_TRUE(waitFor([&] { return windowShown(server.display(), "NERIT VPN Console startup failure"); }));
    // The console removes it once the box reports itself shown, apart from the map seen here.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(home.marker()); }));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(countOf(run.readOutput(), "MainWindow is being deleted."), 0);
}

// SIGTERM right after each start-up step: every step before the loop still runs, the
// report and the steps after it are skipped (the earlier failure stays for the next
// start), the windows go, and the exit code is 0.
TEST(NeritVpnConsoleProgram, SigtermAtEachStartupStepEndsWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    struct Case {
        int step;
        bool earlierFailure; // a report is pending; the steps after it have none
    };
    const std::vector<Case> cases = {{1, true},  {2, true},  {3, true},   {4, true},  {5, true},
                                     {15, true}, {19, true}, {16, false}, {18, false}};
    // All runs at once: each has a HOME of its own; they share a test domain, which
    // outlives them.
    ka::ipc::test::IpcTestDomain domain;
    std::vector<std::unique_ptr<TempHome>> homes;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (const Case& c : cases) {
        homes.push_back(std::make_unique<TempHome>());
        if (c.earlierFailure)
            homes.back()->leaveStartupFailure();
        runs.push_back(std::make_unique<ProgramRun>(
            homes.back()->path, server.display(), NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--sigterm-at", std::to_string(c.step), "--domain", domain.name()}));
        trackConsole(domain, runs.back()->pid);
    }
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(runs[index]->wait(90s), 0) << "step " << c.step;
        EXPECT_EQ(countOf(runs[index]->readOutput(), "MainWindow is being deleted."), 0) << "step " << c.step;
        if (c.earlierFailure) { // the report was skipped: the failure stays for the next start
            EXPECT_TRUE(fs::exists(homes[index]->marker())) << "step " << c.step;
        }
    }
}

// SIGTERM while agent calls wait on an agent that never answers: the teardown ends them
// without waiting for their limits, and the process ends cleanly (status 0, nothing left
// parked for the leak check to find).
TEST(NeritVpnConsoleProgram, SigtermWhileCallsWaitOnASilentAgentEndsWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    struct Case {
        const char* script;
        const char* waitingCall;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        // The filter push on connection: the first of its ten calls never returns. (An
        // agent that answers nothing at all is never proven, so never bound: it answers
        // the proof's question and nothing of the push.)
        {R"({"answers":{"setRemoteConfig":null}})", "setRemoteConfig", {}},
        // Sign In after the push has gone through.
        {R"({"answers":{"loginUser":null}})", "loginUser", {"--sign-in-with", "pw-9"}},
    };
    for (const Case& c : cases) {
        ka::ipc::test::IpcTestDomain domain;
        neritvpn::test::TestAgentProcess agent(domain, c.script);
        ASSERT_TRUE(agent.ready()) << c.waitingCall;
        TempHome home;
        std::vector<std::string> options = {"--domain", domain.name()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ProgramRun run(home.path, server.display(), NERITVPN_CONSOLE_PROBE, options);
        // What the console leaves in the domain goes with the domain.
        trackConsole(domain, run.pid);
        // First the console's start and connection (any call of it), then the call itself.
        bool connected = false;
        bool called = false;
        const auto readLine = [&] {
            const std::string line = agent.nextLine(100ms);
            connected = connected || line.rfind("call ", 0) == 0;
            called = called || line.rfind(std::string("call ") + c.waitingCall + " ", 0) == 0;
        };
        ASSERT_TRUE(waitFor([&] {
            readLine();
            return connected;
        })) << "no call of the console came; waiting for "
            << c.waitingCall;
        ASSERT_TRUE(waitFor([&] {
            readLine();
            return called;
        })) << c.waitingCall;
        kill(run.pid, SIGTERM);
        EXPECT_EQ(run.wait(), 0) << c.waitingCall;
        const std::string output = run.readOutput();
        EXPECT_EQ(countOf(output, "MainWindow is being deleted."), 0) << c.waitingCall;
        EXPECT_EQ(countOf(output, "LeakSanitizer"), 0) << c.waitingCall << "\n" << output.substr(0, 3000);
    }
}

} // namespace nerit_vpn_console_program_test
