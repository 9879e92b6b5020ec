// The example program a newcomer starts from (examples/hello), run as a user runs it on the
// private X server: its window comes up with the styled label painted, a click on the
// button changes the label's text, and a close request ends it with status 0 and no warning.
#include <gtest/gtest.h>

#include "windows_test_support.h"

#include "gui/platform/KaX11ProcessSetup.h"

#include "support/KaX11CloseRequest.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kalyx::test;

namespace {

constexpr unsigned long kLabelFill = 0x1E6EC8; // the example's rgb(30, 110, 200)

// The example running as a child process, its standard error kept in a file; killed at the
// end of a test that did not see it end.
class ExampleProcess {
public:
    explicit ExampleProcess(const std::string& errorFile) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err >= 0)
                ::dup2(err, 2);
            ::execl(KALYX_HELLO_EXAMPLE, KALYX_HELLO_EXAMPLE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ExampleProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ExampleProcess(const ExampleProcess&) = delete;
    ExampleProcess& operator=(const ExampleProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The wait status once the process has ended within the limit, else -1.
    int waitForEnd(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The viewable top-level window with this title, or 0.
Window findWindow(Display* display, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned index = 0; index < count && found == 0; ++index) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[index], &name) != 0 && name != nullptr) {
            if (title == name && XGetWindowAttributes(display, children[index], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                found = children[index];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// The window's pixels, row by row, as 0xRRGGBB; empty when they cannot be read.
std::vector<unsigned long> windowPixels(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return {};
    width = attributes.width;
    height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<unsigned long> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

struct LabelArea {
    int left = 0, top = 0, right = -1, bottom = -1;
    std::vector<unsigned long> pixels; // the area's pixels, row by row
};

// The box of the label's fill in the window and the pixels inside it (the text among them).
LabelArea labelArea(Display* display, Window window) {
    int width = 0;
    int height = 0;
    const std::vector<unsigned long> pixels = windowPixels(display, window, width, height);
    LabelArea area{width, height, -1, -1, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[static_cast<std::size_t>(y * width + x)] == kLabelFill) {
                area.left = std::min(area.left, x);
                area.top = std::min(area.top, y);
                area.right = std::max(area.right, x);
                area.bottom = std::max(area.bottom, y);
            }
    for (int y = area.top; y <= area.bottom; ++y)
        for (int x = area.left; x <= area.right; ++x)
            area.pixels.push_back(pixels[static_cast<std::size_t>(y * width + x)]);
    return area;
}

TEST(HelloExampleXvfbTest, ShowsItsLabelChangesItOnAClickAndEndsWhenClosed) {
    if (std::string(KALYX_HELLO_EXAMPLE).empty())
        GTEST_SKIP() << "not in this build: the examples (KALYX_BUILD_EXAMPLES=OFF)";
    KaXvfbServer& server = KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    std::unique_ptr<Display, int (*)(Display*)> display(KaX11ProcessSetup::openDisplay(), XCloseDisplay);
    ASSERT_NE(display, nullptr);

    const std::string errorFile = "hello-example.err";
    ExampleProcess example(errorFile);
    ASSERT_TRUE(example.started());
    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = findWindow(display.get(), "Hello")) != 0; }, std::chrono::seconds(30)))
        << "no window 'Hello' came up";

    // The label is painted with its fill and some text in it, and two reads in a row agree:
    // the button is found below it and the text after the click compared with it, so it
    // must not be a picture of a paint halfway.
    LabelArea before;
    ASSERT_TRUE(waitFor(
        [&] {
            LabelArea now = labelArea(display.get(), window);
            const bool settled = now.left == before.left && now.top == before.top && now.right == before.right &&
                                 now.bottom == before.bottom && now.pixels == before.pixels;
            before = std::move(now);
            return settled && before.right - before.left > 100 && before.bottom - before.top > 20;
        },
        std::chrono::seconds(10)))
        << "the label's fill did not show";

    // The button sits below the label, across the same width.
    const int buttonX = (before.left + before.right) / 2;
    const int buttonY = before.bottom + 12 + 18;
    moveAndClick(display.get(), window, buttonX, buttonY, 1);
    EXPECT_TRUE(waitFor(
        [&] {
            const LabelArea after = labelArea(display.get(), window);
            return after.left == before.left && after.bottom == before.bottom && after.pixels != before.pixels;
        },
        std::chrono::seconds(10)))
        << "the label's text did not change on the click at " << buttonX << "," << buttonY;

    sendCloseRequest(display.get(), window);
    const int status = example.waitForEnd(std::chrono::seconds(20));
    std::ifstream errors(errorFile);
    std::stringstream text;
    text << errors.rdbuf();
    ASSERT_NE(status, -1) << "the example did not end on the close request";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text.str();
    EXPECT_EQ(text.str().find("[WARNING]"), std::string::npos) << text.str();
}

} // namespace
