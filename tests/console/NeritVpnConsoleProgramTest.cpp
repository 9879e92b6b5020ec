// The console program as a child process with a temporary HOME: without an X server, and
// on the private Xvfb ended by SIGTERM.
#include "support/KaXvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

struct ProgramRun {
    pid_t pid = -1;
    int output = -1;

    // Starts the program with HOME set and DISPLAY set (or removed when empty).
    ProgramRun(const fs::path& home, const std::string& display) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            setenv("HOME", home.c_str(), 1);
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            execl(NERITVPN_CONSOLE_PROGRAM, NERITVPN_CONSOLE_PROGRAM, static_cast<char*>(nullptr));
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
    TempHome() {
        char pattern[] = "/tmp/neritvpn_program_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempHome() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path crashFolder() const { return path / "KaCrashDumps" / "NeritVpnConsole"; }
};

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(NeritVpnConsoleProgram, WithoutAnXServerItExitsOneAndLeavesTheRecord) {
    TempHome home;
    {
        ProgramRun run(home.path, "");
        EXPECT_EQ(run.wait(), 1);
    }
    const fs::path marker = home.crashFolder() / "last_startup_failure.txt";
    ASSERT_TRUE(fs::exists(marker));
    std::stringstream text;
    text << std::ifstream(marker).rdbuf();
    EXPECT_NE(text.str().find("\nstage=opening\nmessage=Unable to connect to the X server.\n"), std::string::npos)
        << text.str();
}

TEST(NeritVpnConsoleProgram, OnTheXServerSigtermEndsItWithExitZero) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    TempHome home;
    ProgramRun run(home.path, server.display());
    // Up once its crash folder exists (made at start, before any window).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(home.crashFolder()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1500ms);
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(countOf(run.readOutput(), "MainWindow is being deleted."), 3);
    EXPECT_FALSE(fs::exists(home.crashFolder() / "last_startup_failure.txt"));
}
