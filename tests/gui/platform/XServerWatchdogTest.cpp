// The watchdog that bounds a benchmark's waits on its private X server: a server that
// stops answering ends the process with an error within the limit, SIGTERM ends a process
// blocked in an X call, and a server that answers is left alone. Each case runs in a child
// process with a server of its own, which the watchdog ends before it ends the process, so
// that no socket file of the server outlives it.
#include <gtest/gtest.h>

#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaX11ProcessSetup.h"
#include "support/KaChildProcess.h"
#include "support/KaXServerWatchdog.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kalyx::test;
using namespace std::chrono_literals;

// The socket file of a server on ":N" and the file's identity, "" when there is none. The
// time the file was made is part of it: a later server's socket file can get the same inode.
std::string socketFileOf(const std::string& display) {
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "";
    return path + " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

// A child case: its own server, started only in the child, and a connection to it. The
// child names its server and the server's socket file first: "server :N <socket file>".
class XServerWatchdogChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isTestChild())
            GTEST_SKIP() << "runs only as another test's child: XServerWatchdogTest";
        server_.emplace();
        ASSERT_TRUE(server_->started()) << server_->error();
        std::printf("server %s %s\n", server_->display().c_str(), socketFileOf(server_->display()).c_str());
        std::fflush(stdout);
        display_ = KaX11ProcessSetup::openDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }

    // What a benchmark's watchdog runs before it ends the process.
    std::function<void()> endServer() {
        return [this] { server_->end(2s); };
    }

    // Talks to the server for three seconds under a watchdog, then ends by itself: the fixture
    // ends the server as a process that ends by itself does.
    void workForThreeSeconds() {
        {
            KaXServerWatchdog watchdog(server_->display(), 1000ms, endServer());
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < end) {
                XNoOp(display_);
                XSync(display_, False);
                std::this_thread::sleep_for(50ms);
            }
        }
        XCloseDisplay(display_);
    }

    std::optional<KaXvfbServer> server_;
    Display* display_ = nullptr;
};

// Child: the server stops (SIGSTOP) while the process waits for its reply.
TEST_F(XServerWatchdogChild, WaitOnASilentServer) {
    KaXServerWatchdog watchdog(server_->display(), 1000ms, endServer());
    std::this_thread::sleep_for(200ms);
    ::kill(server_->pid(), SIGSTOP);
    XSync(display_, False); // never returns: the server answers nothing
    std::exit(0);
}

// Child: SIGTERM reaches a process whose core application caught it, blocked in an X call.
TEST_F(XServerWatchdogChild, StopSignalWhileBlocked) {
    KaCoreApplication application;
    KaXServerWatchdog watchdog(server_->display(), 60000ms, endServer());
    ::kill(server_->pid(), SIGSTOP);
    std::raise(SIGTERM);
    XSync(display_, False);
    std::exit(0);
}

// Child: a server that answers, and a process that ends by itself after a few seconds.
TEST_F(XServerWatchdogChild, WorkOnAnAnsweringServer) {
    workForThreeSeconds();
}

// Child: the same once the server's socket file is gone, as another server starting with
// -displayfd leaves it; the server still answers on its abstract socket.
TEST_F(XServerWatchdogChild, WorkOnAServerWhoseSocketFileIsGone) {
    ASSERT_EQ(::unlink(("/tmp/.X11-unix/X" + server_->display().substr(1)).c_str()), 0);
    workForThreeSeconds();
}

TEST(XServerWatchdogTest, EndsAWaitOnTheServerWithinItsBounds) {
    struct Case {
        const char* child;
        int status;
        const char* says;
    };
    for (const Case& c : {Case{"WaitOnASilentServer", 1, "did not answer within 1000 ms; giving up"},
                          Case{"StopSignalWhileBlocked", KaXServerWatchdog::kStopSignalStatus, "stopped by a signal"},
                          Case{"WorkOnAnAnsweringServer", 0, ""}, Case{"WorkOnAServerWhoseSocketFileIsGone", 0, ""}}) {
        SCOPED_TRACE(c.child);
        ChildProcessOptions options;
        options.timeout = 30s;
        const auto started = std::chrono::steady_clock::now();
        const ChildProcessResult result = runTestInChild(std::string("XServerWatchdogChild.") + c.child, options);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.exitCode, c.status) << result.describe();
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.describe();
        // The server's socket file is gone, or another server's by now. A server that another
        // process started meanwhile may have removed the file already: Xvfb -displayfd removes
        // the file of each display number it tries, a taken one's too; then there is none.
        std::istringstream named(result.out.substr(std::min(result.out.find("server :"), result.out.size())));
        std::string word, display, path, identity;
        named >> word >> display >> path >> identity;
        ASSERT_FALSE(display.empty()) << result.describe();
        if (!identity.empty()) {
            EXPECT_NE(socketFileOf(display), path + " " + identity) << "the server's socket file outlived it\n"
                                                                    << result.describe();
        }
        // The limit, the watchdog's once-a-second rhythm and a server's start and stop.
        EXPECT_LT(took, 15s) << result.describe();
    }
}

} // namespace
