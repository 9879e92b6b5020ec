// A peer client's key press to the window's onKeyPress: the pump translates it and
// posts the callback on lane 1, where the loop runs it on a fiber. Baseline: a bare
// Xlib client reading the same event and looking its text up.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <memory>

namespace {

// Both loops receive a key sent over a second connection, so that it crosses the server as another
// client's input would. sendKey fills in and flushes the event; the receiving side then either
// pumps its integration and application until a counter moves, or reads the event directly. The
// window must exist on the server before the first send, which is why each setup syncs the
// receiver's connection.
void sendKey(Display* peer, Window window, unsigned int keycode) {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(peer);
    event.xkey.keycode = keycode;
    event.xkey.same_screen = True;
    // With an empty mask and no propagation the event goes to the client that created the window,
    // whatever that client selected.
    XSendEvent(peer, window, False, NoEventMask, &event);
    // The peer reads nothing afterwards that would flush its buffer, so without this the receiver
    // could wait for an event still unsent.
    XFlush(peer);
}

void BM_KalyxPeerKeyToCallback(benchmark::State& state) {
    gui_bench::ensureServer();
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    int keys = 0;
    KaWindowCallbacks callbacks;
    callbacks.onKeyPress = [&](const KaKeyEvent& event) {
        benchmark::DoNotOptimize(event.character);
        ++keys;
    };
    std::unique_ptr<KaPlatformWindow> window(integration->createWindow("bench", 200, 100, callbacks, {}));
    // Requests on separate connections have no order between them; without this round trip the
    // peer could name a window the server has not made yet.
    XSync(integration->display(), False);
    Display* peer = KaX11ProcessSetup::openDisplay();
    const unsigned int keycode = XKeysymToKeycode(peer, XK_a);
    const int fd = ConnectionNumber(integration->display());
    for (auto _ : state) {
        const int target = keys + 1;
        sendKey(peer, window->nativeHandle(), keycode);
        // Three stages: sleep until the socket has data, let the pump translate it, then run the
        // posted callback. The empty inner loop repeats while processEvent returns 0 and the key
        // is uncounted, spinning so that no sleep is added to the latency.
        while (keys < target) {
            gui_bench::waitReadable(fd);
            integration->processPlatformEvents();
            while (application.processEvent(false) == 0 && keys < target) {
            }
        }
    }
    XCloseDisplay(peer);
}
BENCHMARK(BM_KalyxPeerKeyToCallback)->Unit(benchmark::kMicrosecond);

void BM_BareXlibPeerKeyBaseline(benchmark::State& state) {
    gui_bench::ensureServer();
    Display* display = KaX11ProcessSetup::openDisplay();
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWEventMask, &attributes);
    // Same reason as above: the window must exist before the peer sends to it.
    XSync(display, False);
    Display* peer = KaX11ProcessSetup::openDisplay();
    const unsigned int keycode = XKeysymToKeycode(peer, XK_a);
    for (auto _ : state) {
        sendKey(peer, window, keycode);
        XEvent event;
        XWindowEvent(display, window, KeyPressMask, &event);
        char text[32];
        KeySym keysym = 0;
        // XLookupString returns a length and writes no terminator; only 31 of the 32 bytes are
        // offered to it.
        benchmark::DoNotOptimize(XLookupString(&event.xkey, text, 31, &keysym, nullptr));
    }
    XCloseDisplay(peer);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_BareXlibPeerKeyBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
