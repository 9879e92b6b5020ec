#pragma once

// Shared pieces of the GUI platform tests: the private X server, a peer client
// that plays the display server's other clients, and a second process for the
// clipboard.

// The framework's headers come before Xlib's, whose macros (None, Status) would
// collide with enumerators in them.
#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/platform/KaX11PlatformWindow.h"
#include "gui/platform/KaX11ProcessSetup.h"
#include "support/KaXvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/KaScopedKeysyms.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kalyx::test {

// Every GUI test starts from here: a private server (failing, never skipping,
// without one) and Xlib's thread mode before the first connection.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        KaX11ProcessSetup::ensure();
        KaXvfbServer& server = KaXvfbServer::shared();
        ASSERT_TRUE(server.started()) << "Xvfb could not start: " << server.error();
        ::setenv("DISPLAY", server.display().c_str(), 1);
    }
};

// Another client of the same server, opened by the test.
class PeerDisplay {
public:
    PeerDisplay() : display_(KaX11ProcessSetup::openDisplay()) {}
    ~PeerDisplay() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    PeerDisplay(const PeerDisplay&) = delete;
    PeerDisplay& operator=(const PeerDisplay&) = delete;

    Display* get() const { return display_; }
    operator Display*() const { return display_; }

    // The pixel at (x, y) of a window as the server has it, 0xRRGGBB.
    unsigned long pixel(Window window, int x, int y) const {
        XSync(display_, False);
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xDEADBEEF;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    bool isViewable(Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void sendButton(Window window, int type, unsigned int button, int x, int y, Time time, unsigned int state = 0) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display_);
        event.xbutton.button = button;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.time = time;
        event.xbutton.state = state;
        event.xbutton.same_screen = True;
        send_(window, event);
    }

    void sendKey(Window window, int type, unsigned int keycode, unsigned int state = 0) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display_);
        event.xkey.keycode = keycode;
        event.xkey.state = state;
        event.xkey.time = CurrentTime;
        event.xkey.same_screen = True;
        send_(window, event);
    }

    void sendEvent(Window window, XEvent& event) { send_(window, event); }

    unsigned int keycodeFor(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

private:
    void send_(Window window, XEvent& event) {
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    Display* display_;
};

// A child process whose standard output is read line by line.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> texts = arguments;
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }

    ~PeerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The next line of output; calls between() while waiting (to pump our side).
    std::string readLine(const std::function<void()>& between = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (buffer_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (between)
                between();
            pollfd descriptor{out_, POLLIN, 0};
            if (::poll(&descriptor, 1, 2) > 0) {
                char chunk[4096];
                const ssize_t count = ::read(out_, chunk, sizeof chunk);
                if (count <= 0)
                    break;
                buffer_.append(chunk, static_cast<std::size_t>(count));
            }
        }
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos)
            return "<no line>";
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Polls the condition, running the step between tries, within a generous limit.
inline bool pollUntil(const std::function<bool()>& condition, const std::function<void()>& step,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kalyx::test
