#include <gtest/gtest.h>

#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/windows/KaMainWindow.h"
#include "windows_test_support.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaDebugTestAccess.h"
#include "support/KaX11CloseRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace main_window_test {

using namespace kalyx::test;

namespace {

constexpr const char* kClosingLine = KaMainWindow::kClosingLine;

int occurrences(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Opens the native handlers to the tests, records wheel and key events of its own
// and may refuse to close.
class ProbeWindow : public KaMainWindow {
public:
    ProbeWindow(std::vector<std::string>* log = nullptr, int w = 200, int h = 100)
        : KaMainWindow(L"probe", w, h), log_(log) {}

    using KaMainWindow::onNativeKeyPress_;
    using KaMainWindow::onNativeKeyRelease_;
    using KaMainWindow::onNativeMouseLeave_;
    using KaMainWindow::onNativeMouseMove_;
    using KaMainWindow::onNativeResize_;
    using KaMainWindow::onNativeWheel_;

    bool refuseClose = false;
    int closeEvents = 0;
    std::vector<KaRect> paintRects;

    void closeEvent(CloseEvent* e) override {
        ++closeEvents;
        if (refuseClose)
            e->setAccepted(false);
    }
    void wheelEvent(WheelEvent* e) override {
        if (log_)
            log_->push_back("window:wheel");
        e->setAccepted(false);
    }
    void keyPressEvent(KeyEvent* e) override {
        if (log_)
            log_->push_back("window:press");
        e->setAccepted(false);
    }
    void keyReleaseEvent(KeyEvent* e) override {
        if (log_)
            log_->push_back("window:release");
        e->setAccepted(false);
    }
    void paintEvent(PaintEvent* e) override {
        paintRects.push_back(e->rect);
        KaMainWindow::paintEvent(e);
    }

private:
    std::vector<std::string>* log_;
};

class MainWindowTest : public KaXvfbWindowFixture {
protected:
    void sendClose(KaMainWindow& window) {
        sendCloseRequest(integration->display(), window.platformWindow()->nativeHandle());
    }
};

} // namespace

TEST(MainWindowWithoutApplication, ConstructorThrowsTheAgreedText) {
    ASSERT_EQ(KaGuiApplication::instance(), nullptr);
    try {
        KaMainWindow window(L"x", 10, 10);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "KaGuiApplication instance must exist before creating KaMainWindow.");
    }
}

TEST_F(MainWindowTest, TakesTheClientSizeAndRepairsDegenerateSizes) {
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    for (const Case& c : {Case{320, 200, 320, 200}, Case{0, 0, 1, 1}, Case{-5, 40, 1, 40}}) {
        KaMainWindow window(L"size", c.width, c.height);
        EXPECT_EQ(window.width, c.expectedWidth) << c.width;
        EXPECT_EQ(window.height, c.expectedHeight) << c.height;
    }
}

TEST_F(MainWindowTest, NativeTitleIsUtf8OrEmptyForInvalidCodePoints) {
    struct Case {
        std::wstring title;
        std::string expected;
    };
    const std::wstring longTitle(10000, L'a');
    for (const Case& c :
         {Case{L"", ""},
          Case{L"Se\u00f1al \u2715", "Se\xc3\xb1"
                                     "al \xe2\x9c\x95"},
          Case{std::wstring(1, static_cast<wchar_t>(0xD800)), ""},
          Case{std::wstring(L"ab") + static_cast<wchar_t>(0x110000), ""}, Case{longTitle, std::string(10000, 'a')}}) {
        KaMainWindow window(c.title, 50, 50);
        char* name = nullptr;
        ASSERT_NE(XFetchName(integration->display(), window.platformWindow()->nativeHandle(), &name), 0);
        EXPECT_EQ(std::string(name), c.expected);
        XFree(name);
    }
}

// The closing line goes to the log's debug channel, never to standard output; with
// the window's category on it is there once.
class MainWindowClosingLine : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        KaDebugTestAccess::setRules("ka.gui.windows.mainwindow.debug=on");
        // Standard output then holds only what the window writes there itself.
        KaDebug::instance().setConsoleLoggingEnabled(false);
    }
    int closingLines() const { return occurrences(capture.messages("ka.gui.windows.mainwindow"), kClosingLine); }

    KaDebugStateGuard logger;
    KaAnyLogCapture capture;
};

// Of a program's windows the one closed says it as it stops the loop; a second close and
// every window's end say nothing more.
TEST_F(MainWindowClosingLine, TheCloseThatStopsTheLoopLogsTheLineOnceForAllWindows) {
    testing::internal::CaptureStdout();
    {
        ProbeWindow window;
        KaMainWindow other(L"other", 40, 40);
        window.show();
        application->postEvent([&] { sendClose(window); });
        const int code = application->exec(20 * 1000 * 1000);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(window.closeHandled());
        EXPECT_EQ(window.closeEvents, 1);
        EXPECT_TRUE(window.getVisible()); // a close neither hides nor destroys
        EXPECT_EQ(closingLines(), 1);

        // A second close asks the window again but neither logs nor stops the loop
        // again: the exit code stored meanwhile survives it.
        application->exit(5);
        sendClose(window);
        ASSERT_TRUE(pumpUntil([&] { return window.closeEvents == 2; }));
        pumpIdle(*application);
        EXPECT_EQ(application->exitCode(), 5);
    }
    EXPECT_EQ(closingLines(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A program ended by a signal closes no window: the last of its windows to go says it.
// Windows made again after that (none alive) are another set, which says it again.
TEST_F(MainWindowClosingLine, WithoutACloseTheLastWindowToGoLogsIt) {
    testing::internal::CaptureStdout();
    {
        auto first = std::make_unique<KaMainWindow>(L"first", 40, 40);
        auto second = std::make_unique<KaMainWindow>(L"second", 40, 40);
        KaMainWindow last(L"last", 40, 40);
        first.reset();
        second.reset();
        EXPECT_EQ(closingLines(), 0);
    }
    EXPECT_EQ(closingLines(), 1);
    { KaMainWindow again(L"again", 40, 40); }
    EXPECT_EQ(closingLines(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MainWindowTest, RefusingSubclassIsNeverClosed) {
    testing::internal::CaptureStdout();
    ProbeWindow window;
    window.refuseClose = true;
    window.show();
    sendClose(window);
    ASSERT_TRUE(pumpUntil([&] { return window.closeEvents == 1; }));
    pumpIdle(*application);
    EXPECT_FALSE(window.closeHandled());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MainWindowTest, PointerDeltaAndVelocity) {
    std::vector<std::string> log;
    ProbeWindow window(&log);
    auto* pad = new RecordingWidget(&window, "pad", &log);
    pad->setGeometry(0, 0, 200, 100);
    window.show();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The first move measures from (0, 0) and from the construction time (>= 5 ms ago).
    window.onNativeMouseMove_({30, 40});
    ASSERT_EQ(pad->mouseEvents.size(), 1u);
    MouseEvent first = pad->mouseEvents.back();
    EXPECT_EQ(first.deltaX, 30);
    EXPECT_EQ(first.deltaY, 40);
    EXPECT_GT(first.speedX, 0.0);
    EXPECT_LE(first.speedX, 30.0 / 5 * 1000);
    EXPECT_DOUBLE_EQ(first.speedX / first.speedY, 30.0 / 40.0);

    // After a leave the next move has neither delta nor velocity.
    window.onNativeMouseLeave_();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    window.onNativeMouseMove_({60, 70});
    EXPECT_EQ(pad->mouseEvents.back().deltaX, 0);
    EXPECT_EQ(pad->mouseEvents.back().deltaY, 0);
    EXPECT_EQ(pad->mouseEvents.back().speedX, 0.0);

    // Moves less than 1 ms apart: real delta, no velocity. Pairs the machine's load
    // stretched beyond 1 ms prove nothing and are tried again.
    bool checked = false;
    for (int attempt = 0; attempt < 200 && !checked; ++attempt) {
        // Both moves inside the timed span: the window stamps each move somewhere inside its call.
        const auto start = std::chrono::steady_clock::now();
        window.onNativeMouseMove_({10, 10});
        window.onNativeMouseMove_({13, 8});
        if (std::chrono::steady_clock::now() - start >= std::chrono::microseconds(900))
            continue;
        checked = true;
        EXPECT_EQ(pad->mouseEvents.back().deltaX, 3);
        EXPECT_EQ(pad->mouseEvents.back().deltaY, -2);
        EXPECT_EQ(pad->mouseEvents.back().speedX, 0.0);
        EXPECT_EQ(pad->mouseEvents.back().speedY, 0.0);
    }
    EXPECT_TRUE(checked);
}

TEST_F(MainWindowTest, WheelGoesFromTheDeepestChildUpToTheWindow) {
    struct Case {
        bool midAccepts;
        std::vector<std::string> expected;
    };
    for (const Case& c :
         {Case{false, {"leaf:wheel", "mid:wheel", "window:wheel"}}, Case{true, {"leaf:wheel", "mid:wheel"}}}) {
        std::vector<std::string> log;
        ProbeWindow window(&log);
        auto* mid = new RecordingWidget(&window, "mid", &log);
        mid->setGeometry(10, 10, 100, 60);
        mid->acceptWheel = c.midAccepts;
        auto* leaf = new RecordingWidget(mid, "leaf", &log);
        leaf->setGeometry(5, 5, 20, 20);
        window.show();
        window.onNativeWheel_({20, 20, 0, false, false, false, 120, 0});
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(MainWindowTest, KeysGoUpTheFocusChainThenToShortcuts) {
    struct Case {
        bool visible;
        bool release;
        std::vector<std::string> expected;
        int activations;
    };
    for (const Case& c : {Case{true, false, {"leaf:press", "mid:press", "window:press"}, 1}, Case{false, false, {}, 1},
                          Case{true, true, {"leaf:release", "mid:release", "window:release"}, 0}}) {
        std::vector<std::string> log;
        ProbeWindow window(&log);
        auto* mid = new RecordingWidget(&window, "mid", &log);
        auto* leaf = new RecordingWidget(mid, "leaf", &log);
        leaf->setFocusPolicy(FocusPolicyEnum::Strong);
        window.show();
        leaf->requestFocusOwnership_();
        if (!c.visible)
            window.hide();
        int activations = 0;
        auto* shortcut = new KaShortcut(&window, ShortcutKey::Character, 'q', false, false, false);
        KaObject::connect(shortcut, &KaShortcut::activated, [&] { ++activations; });
        const KaKeyEvent key{'q', false, false, false, 'q', true};
        if (c.release)
            window.onNativeKeyRelease_(key);
        else
            window.onNativeKeyPress_(key);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(activations, c.activations);
    }
}

TEST_F(MainWindowTest, DoubleClickThroughTheServerYieldsDoubleClickThenPress) {
    std::vector<std::string> log;
    ProbeWindow window(&log);
    auto* pad = new RecordingWidget(&window, "pad", &log);
    pad->setGeometry(0, 0, 200, 100);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.paintRects.size() > 0; }));
    moveAndClick(integration->display(), window.platformWindow()->nativeHandle(), 50, 50, 2);
    std::vector<std::string> buttons;
    ASSERT_TRUE(pumpUntil([&] {
        buttons.clear();
        for (const std::string& entry : log)
            if (entry != "pad:12")
                buttons.push_back(entry);
        return buttons.size() >= 5;
    }));
    EXPECT_EQ(buttons, (std::vector<std::string>{"pad:10", "pad:13", "pad:11", "pad:10", "pad:13"}));
}

TEST_F(MainWindowTest, QueuedInputForADestroyedWindowRunsNothing) {
    std::vector<std::string> log;
    auto* window = new ProbeWindow(&log);
    auto* pad = new RecordingWidget(window, "pad", &log);
    pad->setGeometry(0, 0, 200, 100);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->paintRects.size() > 0; }));
    const std::uint64_t native = window->platformWindow()->nativeHandle();
    moveAndClick(integration->display(), native, 20, 20, 1);
    sendCloseRequest(integration->display(), native);
    XSync(integration->display(), False);
    // The pump posts the callbacks; the window goes before the loop runs them.
    integration->processPlatformEvents();
    testing::internal::CaptureStdout();
    delete window;
    testing::internal::GetCapturedStdout();
    log.clear();
    pumpIdle(*application);
    EXPECT_TRUE(log.empty());
}

TEST_F(MainWindowTest, PaintClipTable) {
    ProbeWindow window(nullptr, 200, 100);
    window.show();
    // The first paint after show repaints everything, whatever it was asked.
    window.handlePaintRequest({{10, 10, 5, 5}, {200, 100}});
    ASSERT_EQ(window.paintRects.size(), 1u);
    EXPECT_EQ(window.paintRects.back(), (KaRect{0, 0, 200, 100}));
    EXPECT_FALSE(window.fullRepaintPending());

    struct Case {
        KaRect dirty;
        KaRect expected;
    };
    const KaRect whole{0, 0, 200, 100};
    for (const Case& c : {Case{{10, 20, 30, 40}, {10, 20, 30, 40}}, Case{{10, 20, 0, 40}, whole},
                          Case{{10, 20, 30, -1}, whole}, Case{{190, 90, 50, 50}, {190, 90, 10, 10}},
                          Case{{-5, -7, 30, 40}, {0, 0, 30, 40}}, Case{{200, 10, 5, 5}, whole},
                          Case{{10, 100, 5, 5}, whole}, Case{{150, 50, 2147483647, 2147483647}, {150, 50, 50, 50}}}) {
        window.handlePaintRequest({c.dirty, {200, 100}});
        EXPECT_EQ(window.paintRects.back(), c.expected) << c.dirty.x << "," << c.dirty.y;
    }

    // A native size report forces the next paint to cover the whole window.
    window.onNativeResize_({200, 100});
    EXPECT_TRUE(window.fullRepaintPending());
    window.handlePaintRequest({{1, 1, 2, 2}, {200, 100}});
    EXPECT_EQ(window.paintRects.back(), whole);
    // Without display, window or size in the request the window fills them in.
    window.handlePaintRequest({{1, 1, 2, 2}, {0, 0}, 0, 0, nullptr});
    EXPECT_EQ(window.paintRects.back(), (KaRect{1, 1, 2, 2}));
}

TEST_F(MainWindowTest, PaintRequestTakesTheClientSizeBeforeTheRequestsOwn) {
    ProbeWindow window(nullptr, 200, 100);
    window.show();
    XSync(integration->display(), False);
    // A request that carries a size the window no longer has (or never had).
    window.handlePaintRequest({{0, 0, 10, 10}, {150, 60}});
    EXPECT_EQ(window.width, 200);
    EXPECT_EQ(window.height, 100);
    ASSERT_FALSE(window.paintRects.empty());
    EXPECT_EQ(window.paintRects.back(), (KaRect{0, 0, 200, 100}));
}

TEST_F(MainWindowTest, PaintsItsTreeIntoTheWindow) {
    KaMainWindow window(L"pixels", 120, 80);
    window.setStyleSheet("KaMainWindow { background-color: rgb(10, 200, 30); }");
    window.show();
    const std::uint64_t native = window.platformWindow()->nativeHandle();
    EXPECT_TRUE(pumpUntil([&] { return windowPixel(integration->display(), native, 60, 40) == KaColor{10, 200, 30}; }));
}

} // namespace main_window_test
