/*
 * Takes the X11 platform integration through its life: failed and repeated initialize, shutdown
 * from another thread or with a window still open, protocol errors and a lost connection. Several
 * cases initialize an integration, note its display, watch id or window handles, and check that
 * these are null or zero again after shutdown. X errors travel in two steps, recorded first and
 * logged by a later pump or flush, so those cases depend on the order of XSync, pump and log
 * capture. Losing the server ends the process, so that case runs in a child which another test
 * here starts and judges by its exit status and output.
 */
#include "X11TestSupport.h"

#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11ErrorLog.h"
#include "support/KaAnyLogCapture.h"
#include "support/KaChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using kalyx::test::PeerDisplay;
using kalyx::test::X11Test;

namespace {

class X11Integration : public X11Test {};

// DISPLAY changed for one scope, then restored.
class ScopedDisplayVariable {
public:
    // A null value removes the variable instead of setting it to an empty string, so a test can
    // tell "no DISPLAY" from a DISPLAY that names no server.
    explicit ScopedDisplayVariable(const char* value) {
        // The old text is copied before the variable changes, because setenv or unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("DISPLAY"))
            old_ = old;
        if (value == nullptr)
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", value, 1);
    }
    ~ScopedDisplayVariable() {
        // An empty old_ means DISPLAY did not exist before, so it is removed again; a DISPLAY that
        // was set but empty is put back as an empty string.
        if (old_)
            ::setenv("DISPLAY", old_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> old_;
};

TEST_F(X11Integration, WithoutServerInitializeThrowsAndStaysClosed) {
    // Two ways to fail: no DISPLAY at all, and a display number on which no server is expected to
    // listen. Both must give the same message.
    for (const char* value : {static_cast<const char*>(nullptr), ":32123"}) {
        ScopedDisplayVariable display(value);
        KaX11PlatformIntegration integration;
        try {
            integration.initialize(nullptr);
            FAIL() << "initialize must throw";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Unable to connect to the X server.");
        }
        EXPECT_EQ(integration.display(), nullptr);
        // After the failure only createWindow throws; the queries below give empty results.
        EXPECT_THROW(integration.createWindow("t", 10, 10, {}, {}), std::runtime_error);
        EXPECT_EQ(integration.clipboardText(), "");
        EXPECT_TRUE(integration.availableScreens().empty());
        // These three calls have nothing to compare: they pass by returning without a throw or a
        // crash while no display is open.
        integration.processPlatformEvents();
        integration.wakeUpGuiThread();
        integration.setClipboardText("x");
    }
}

TEST_F(X11Integration, GuiApplicationKeepsIntegrationWhoseInitializeFailed) {
    KaGuiApplication application;
    ScopedDisplayVariable display(nullptr);
    auto* integration = new KaX11PlatformIntegration();
    // The application keeps the pointer although the call throws, so the test must not delete it.
    EXPECT_THROW(application.setPlatformIntegration(integration), std::runtime_error);
    EXPECT_EQ(application.platformIntegration(), integration); // deleted with the application (ASan checks)
}

TEST_F(X11Integration, NullIntegrationIsRefused) {
    KaGuiApplication application;
    try {
        application.setPlatformIntegration(nullptr);
        FAIL() << "must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No platform integration available");
    }
}

TEST_F(X11Integration, SecondInitializeChangesNothingAndWatchIsMade) {
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    Display* display = integration->display();
    ASSERT_NE(display, nullptr);
    // Noted before the second initialize, so that a new connection, atom lookup or clipboard
    // window would show as a difference.
    const auto watch = integration->displayWatchId();
    const auto atom = integration->wmDeleteWindowAtom();
    const auto clipboardWindow = integration->clipboardWindow();
    EXPECT_NE(watch, 0u);
    EXPECT_NE(clipboardWindow, 0u);
    integration->initialize(&application);
    EXPECT_EQ(integration->display(), display);
    EXPECT_EQ(integration->displayWatchId(), watch);
    EXPECT_EQ(integration->wmDeleteWindowAtom(), atom);
    EXPECT_EQ(integration->clipboardWindow(), clipboardWindow);
    EXPECT_STREQ(integration->name(), "x11");
    // A count of one shows that the second initialize did not add another watch beside the first.
    EXPECT_EQ(application.ioDispatcher().watchCount(), 1u);
}

TEST_F(X11Integration, ShutdownIsSafeAnyTimeAndRemovesTheWatch) {
    KaX11PlatformIntegration never;
    never.shutdown();
    never.shutdown();

    KaGuiApplication application;
    KaX11PlatformIntegration integration;
    integration.initialize(&application);
    EXPECT_EQ(application.ioDispatcher().watchCount(), 1u);
    // Shut down from another thread: the watch still leaves the dispatcher it was made on.
    std::thread([&] { integration.shutdown(); }).join();
    EXPECT_EQ(application.ioDispatcher().watchCount(), 0u);
    EXPECT_EQ(integration.display(), nullptr);
    EXPECT_EQ(integration.displayWatchId(), 0u);
    integration.shutdown();
    // A closed integration may be opened again.
    integration.initialize(&application);
    EXPECT_NE(integration.display(), nullptr);
    integration.shutdown();
}

TEST_F(X11Integration, WithoutCoreApplicationNoWatchIsMade) {
    std::thread([] {
        KaX11PlatformIntegration integration;
        // The connection is made all the same; only the watch is left out, so the display is set
        // while the watch id stays 0.
        integration.initialize(nullptr);
        EXPECT_NE(integration.display(), nullptr);
        EXPECT_EQ(integration.displayWatchId(), 0u);
    }).join();
}

TEST_F(X11Integration, ApplicationDestroyedFirstLeavesNoDanglingWatch) {
    KaX11PlatformIntegration integration;
    {
        // The integration outlives this application. initialize gets a null pointer and still
        // makes a watch, so it finds the current application by itself; by the closing brace that
        // watch must have been given up.
        KaCoreApplication core;
        integration.initialize(nullptr);
        EXPECT_NE(integration.displayWatchId(), 0u);
    }
    EXPECT_EQ(integration.displayWatchId(), 0u);
    integration.shutdown(); // touches no destroyed dispatcher (ASan checks)
}

TEST_F(X11Integration, ShutdownWithLiveWindowsReleasesThemOnce) {
    KaX11PlatformIntegration integration;
    integration.initialize(nullptr);
    // The caller owns the window that createWindow returns, and this one outlives the shutdown
    // below. The integration only finds it by its id.
    std::unique_ptr<KaPlatformWindow> window(integration.createWindow("live", 50, 40, {}, {}));
    const auto id = window->nativeHandle();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(integration.findWindow(id), window.get());
    // Pending damage and a back buffer: shutdown releases both with the window.
    Display* display = integration.display();
    window->requestUpdate();
    {
        // The lock covers the shared map while operator[] adds the entry. It ends with this block,
        // before shutdown has to remove that entry: a std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
        auto& entry = KaX11BackbufferStore::sharedBackbuffers_()[KaX11BackbufferStore::keyOf(display, id)];
        entry.pixmap = XCreatePixmap(display, id, 8, 8, DefaultDepth(display, DefaultScreen(display)));
        entry.blitGc = XCreateGC(display, id, 0, nullptr);
    }
    // Checked before shutdown as well, since otherwise the check after it would pass even if
    // requestUpdate had recorded nothing.
    ASSERT_TRUE(KaWidgetPlatformAdapter::pendingWindow_(id).has_value());
    integration.shutdown();
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(id).has_value());
    // Uses the display saved earlier, as integration.display() is null by now; the entry was
    // stored under that pointer and the window id.
    EXPECT_FALSE(KaX11BackbufferStore::contains(display, id));
    EXPECT_EQ(integration.findWindow(id), nullptr);
    EXPECT_EQ(window->nativeHandle(), 0u);
    EXPECT_EQ(window->nativeDisplay(), nullptr);
    // A window that lost its native side must take further calls quietly; nothing but their return
    // is tested.
    window->show();
    window->resize(10, 10);
    window->requestUpdate();
    window.reset(); // frees nothing native, does not fail
}

TEST_F(X11Integration, ProtocolErrorIsLoggedAndProcessGoesOn) {
    KaAnyLogCapture log;
    KaX11PlatformIntegration integration;
    integration.initialize(nullptr);
    XMapWindow(integration.display(), 0x1fffff0); // no such window
    // XMapWindow only queues its request. XSync sends it and waits for the server, so the error
    // has reached the handler before the log is looked at.
    XSync(integration.display(), False);
    // The handler only records the error (it runs under Xlib's lock); the pump logs it.
    EXPECT_TRUE(log.messages("ka.gui.platform.x11").empty());
    integration.processPlatformEvents();
    bool logged = false;
    // Code 3 is BadWindow and request 8 is MapWindow, which has no minor code, hence 8.0.
    // Searching for a part lets the message carry more text.
    for (const auto& message : log.messages("ka.gui.platform.x11"))
        logged = logged || message.find("X error: code 3, request 8.0, resource 0x1fffff0") != std::string::npos;
    EXPECT_TRUE(logged);
    // The connection still answers after the error.
    EXPECT_FALSE(integration.availableScreens().empty());
}

// Run in a child: loses its own server while connected.
TEST(X11IntegrationChild, LoseTheServer) {
    if (!kalyx::test::isTestChild())
        GTEST_SKIP() << "runs only as another test's child: X11Integration.LostConnectionEndsProcessWithStatus1";
    KaX11ProcessSetup::ensure();
    kalyx::test::KaXvfbServer server;
    ASSERT_TRUE(server.started()) << server.error();
    KaX11PlatformIntegration integration;
    integration.initialize(nullptr);
    server.stop();
    // Each XSync needs an answer from the stopped server, which is how the loss is noticed. The
    // loop allows about ten seconds, 1000 rounds of 10 ms.
    for (int i = 0; i < 1000; ++i) {
        XNoOp(integration.display());
        XSync(integration.display(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Status 0 differs from the 1 the parent expects, so a loop that ran out would fail the parent
    // test.
    std::exit(0); // not reached: the lost connection ends the process
}

TEST_F(X11Integration, LostConnectionEndsProcessWithStatus1) {
    // The name must match the suite and test above, or the child does not run it.
    const auto result = kalyx::test::runTestInChild("X11IntegrationChild.LoseTheServer", {});
    EXPECT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exitCode, 1) << result.describe();
    // The two streams are joined, so the message may come on either.
    EXPECT_NE((result.out + result.err).find("Connection to the X server lost."), std::string::npos)
        << result.describe();
}

TEST_F(X11Integration, GuiApplicationIdentity) {
    EXPECT_EQ(KaGuiApplication::instance(), nullptr);
    {
        KaGuiApplication application;
        EXPECT_EQ(KaGuiApplication::instance(), &application);
        EXPECT_EQ(KaCoreApplication::instance(false), &application);
        EXPECT_EQ(application.runtimeApplicationDescriptor().runtimeKind, "gui");
        EXPECT_EQ(application.platformIntegration(), nullptr);
    }
    // The destructor clears the instance, so a later test can make its own application.
    EXPECT_EQ(KaGuiApplication::instance(), nullptr);
}

} // namespace

namespace {

TEST(X11ErrorLog, ManyErrorsFromManyThreadsAreLoggedOrCounted) {
    KaX11ErrorLog::flush(); // whatever earlier tests of this process left
    KaAnyLogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                KaX11ErrorLog::record(3, 100 + t, i, static_cast<std::uint64_t>(i));
        });
    }
    // All 200 records must be in before the flush, or the counts below would vary from run to run.
    for (std::thread& thread : threads)
        thread.join();
    KaX11ErrorLog::flush();
    const auto messages = capture.messages("ka.gui.platform.x11");
    // 200 errors: the ring keeps its capacity and counts the rest.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(KaX11ErrorLog::kCapacity) + 1);
    // Were the capacity 64, there would be 65 messages, the last one counting 136 errors.
    EXPECT_EQ(messages.back(), std::to_string(200 - KaX11ErrorLog::kCapacity) + " further X errors were not recorded");
    // The first flush emptied the ring and reset the count, so a second one adds no message.
    KaX11ErrorLog::flush();
    EXPECT_EQ(capture.messages("ka.gui.platform.x11").size(), messages.size());
}

} // namespace
