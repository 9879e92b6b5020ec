#pragma once

#include "X11TestSupport.h"
#include "support/KaLoopTestSupport.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalyx::test {

// A GUI application with the X11 integration installed, a peer client, and a log
// of the callbacks a window received.
class X11PumpTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (HasFatalFailure())
            return;
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        peer = std::make_unique<PeerDisplay>();
        ASSERT_NE(peer->get(), nullptr);
    }

    void TearDown() override {
        windows.clear();
        peer.reset();
        application.reset();
    }

    // Callbacks that append one line per call to the log.
    KaWindowCallbacks recordingCallbacks() {
        KaWindowCallbacks callbacks;
        auto mouse = [this](const char* name) {
            return [this, name](const KaMouseEvent& e) {
                record(std::string(name) + " " + std::to_string(e.x) + "," + std::to_string(e.y) + " b" +
                       std::to_string(e.button) + " n" + std::to_string(e.clickCount) + " w" +
                       std::to_string(e.wheelDelta) + (e.sideways ? " sideways" : "") + (e.ctrl ? " ctrl" : "") +
                       (e.shift ? " shift" : "") + (e.alt ? " alt" : ""));
            };
        };
        callbacks.onMousePress = mouse("press");
        callbacks.onMouseDoubleClick = mouse("double");
        callbacks.onMouseRelease = mouse("release");
        callbacks.onMouseMove = mouse("move");
        callbacks.onMouseWheel = mouse("wheel");
        callbacks.onMouseLeave = [this] { record("leave"); };
        auto key = [this](const char* name) {
            return [this, name](const KaKeyEvent& e) {
                record(std::string(name) + " sym" + std::to_string(e.keyCode) +
                       (e.hasCharacter ? " char" + std::to_string(e.character) : " nochar") + (e.ctrl ? " ctrl" : "") +
                       (e.shift ? " shift" : "") + (e.alt ? " alt" : "") + (e.autoRepeat ? " repeat" : ""));
            };
        };
        callbacks.onKeyPress = key("keypress");
        callbacks.onKeyRelease = key("keyrelease");
        callbacks.onClose = [this] { record("close"); };
        callbacks.onPaint = [this](const KaPlatformPaintEvent& e) {
            record("paint " + std::to_string(e.dirtyRect.x) + "," + std::to_string(e.dirtyRect.y) + "," +
                   std::to_string(e.dirtyRect.width) + "," + std::to_string(e.dirtyRect.height));
            lastPaint = e;
        };
        callbacks.onResize = [this](const KaPlatformSize& s) {
            record("resize " + std::to_string(s.width) + "x" + std::to_string(s.height));
        };
        return callbacks;
    }

    KaX11PlatformWindow* makeWindow(int width, int height, const KaWindowCallbacks& callbacks) {
        windows.emplace_back(integration->createWindow("test", width, height, callbacks, {}));
        XSync(integration->display(), False);
        return static_cast<KaX11PlatformWindow*>(windows.back().get());
    }

    // Shows a 200 x 100 recording window and gives it the server's keyboard focus, so
    // keys pressed on the server reach it; its native handle.
    Window showFocused() {
        KaX11PlatformWindow* window = makeWindow(200, 100, recordingCallbacks());
        window->show();
        const Window id = window->nativeHandle();
        EXPECT_TRUE(pollUntil([&] { return peer->isViewable(id); }, [&] { pumpOnce(); }));
        XSetInputFocus(*peer, id, RevertToParent, CurrentTime);
        XSync(*peer, False);
        return id;
    }

    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(line);
    }

    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }

    std::size_t loggedCount() { return logged().size(); }

    void clearLog() {
        std::lock_guard<std::mutex> lock(logMutex);
        log.clear();
    }

    // One round of our side: the pump, then every runnable posted callback.
    void pumpOnce() {
        integration->processPlatformEvents();
        pumpIdle(*application);
    }

    // Pumps until the log holds at least count lines.
    bool pumpUntilLogged(std::size_t count) {
        return pollUntil([&] { return loggedCount() >= count; }, [&] { pumpOnce(); });
    }

    // Round trip through the server: everything the peer sent before has reached
    // our connection when this returns, and has been pumped.
    void settle() {
        XSync(peer->get(), False);
        XSync(integration->display(), False);
        for (int i = 0; i < 3; ++i)
            pumpOnce();
    }

    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<PeerDisplay> peer;
    std::vector<std::unique_ptr<KaPlatformWindow>> windows;
    std::mutex logMutex;
    std::vector<std::string> log;
    KaPlatformPaintEvent lastPaint;
};

} // namespace kalyx::test
